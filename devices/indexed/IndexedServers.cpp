#include "devices/indexed/IndexedServers.h"

#include "protocol/ModelDetail.h"
#include "protocol/multiport/Packets.h"

#include <cstring>

namespace
{

// Block 0 bytes 0..15 hold the name of the device's text encoding and carry no key.
constexpr uint32_t kEncodingMarkLength = 16;
// Compared in full and with case in ParseAnswer; a block 0 that starts with other text selects
// encoding 0.
constexpr char kUtf8Mark[] = "UTF-8";

// ---- Device rows (blocks 0 and 1). Types 44 and 45 add kIoRows after "WEB_PORT".
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDeviceRowsHead[] = {
    {"NAME",            0, 16, 16, -1, FT_STRING},
    {"PASS",            0, 32, 16, -1, FT_STRING},
    {"WEB_VISITOR_PSW", 0, 48, 16, -1, FT_STRING},
    {"WEB_CONSOLE_EN",  0, 64, 1,  -1, FT_U8    },
    {"WEB_VISITOR_EN",  0, 65, 1,  -1, FT_U8    },
    {"CMD_PORT",        0, 66, 2,  -1, FT_U16   },
    {"WEB_PORT",        0, 68, 2,  -1, FT_U16   },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kIoRows[] = {
    {"IOSTATE",     0, 70, 2, -1, FT_HEX16},
    {"IOSTASETTOE", 0, 72, 2, -1, FT_HEX16},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDeviceRowsTail[] = {
    {"IP_MODE",     1, 0,  1, -1, FT_U8     },
    {"IP",          1, 1,  4, -1, FT_IPV4   },
    {"MASK",        1, 5,  4, -1, FT_IPV4   },
    {"GATEWAY",     1, 9,  4, -1, FT_IPV4   },
    {"DNS",         1, 13, 4, -1, FT_IPV4   },
    {"DNS2",        1, 17, 4, -1, FT_IPV4   },
    {"MAC",         1, 21, 6, -1, FT_MAC    },
    {"ENIPFILTER1", 1, 28, 2, 0,  FT_BIT    },
    {"ENIPFILTER2", 1, 28, 2, 1,  FT_BIT    },
    {"ENIPFILTER3", 1, 28, 2, 2,  FT_BIT    },
    {"ENIPFILTER4", 1, 28, 2, 3,  FT_BIT    },
    {"ENIPFILTER5", 1, 28, 2, 4,  FT_BIT    },
    {"ENIPFILTER6", 1, 28, 2, 5,  FT_BIT    },
    {"ENIPFILTER7", 1, 28, 2, 6,  FT_BIT    },
    {"ENIPFILTER8", 1, 28, 2, 7,  FT_BIT    },
    {"IPF1",        1, 30, 8, -1, FT_IPRANGE},
    {"IPF2",        1, 38, 8, -1, FT_IPRANGE},
    {"IPF3",        1, 46, 8, -1, FT_IPRANGE},
    {"IPF4",        1, 54, 8, -1, FT_IPRANGE},
};

// ---- Serial settings of port n (storage id 1 + n).
// columns: key, block, offset, length, bit, type
constexpr FieldRow kSerialRows[] = {
    {"C%d_COM_MODE",     PORT_BLOCK, 0,  1, -1, FT_U8 },
    {"C%d_PACKE_EN",     PORT_BLOCK, 1,  1, -1, FT_U8 },
    {"C%d_DS",           PORT_BLOCK, 2,  1, -1, FT_U8 },
    {"C%d_DE",           PORT_BLOCK, 3,  1, -1, FT_U8 },
    {"C%d_DATAB",        PORT_BLOCK, 4,  1, -1, FT_U8 },
    {"C%d_STOPB",        PORT_BLOCK, 5,  1, -1, FT_U8 },
    {"C%d_PARITY",       PORT_BLOCK, 6,  1, -1, FT_U8 },
    {"C%d_FLOW_CTRL_EN", PORT_BLOCK, 7,  1, -1, FT_U8 },
    {"C%d_BAUD",         PORT_BLOCK, 8,  4, -1, FT_U32},
    {"C%d_SER_T",        PORT_BLOCK, 12, 2, -1, FT_U16},
    {"C%d_SER_LEN",      PORT_BLOCK, 14, 2, -1, FT_U16},
};

// ---- Network settings of port n (storage id netStorageBase - 1 + n; the block column is
// replaced). Types 44 and 45 add kClearBufferRow after "C%d_LINK_NUM".
// columns: key, block, offset, length, bit, type
constexpr FieldRow kNetworkRowsHead[] = {
    {"C%d_WORK_EN",  PORT_BLOCK, 0, 1, -1, FT_U8},
    {"C%d_OP",       PORT_BLOCK, 1, 1, -1, FT_U8},
    {"C%d_LINK_P",   PORT_BLOCK, 2, 1, -1, FT_U8},
    {"C%d_LINK_NUM", PORT_BLOCK, 3, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kClearBufferRow[] = {
    {"C%d_CLR_BUF", PORT_BLOCK, 5, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kNetworkRowsTail[] = {
    {"C%d_LINK_T",          PORT_BLOCK, 6,   1,  -1, FT_U8    },
    {"C%d_UNLINK_T",        PORT_BLOCK, 7,   1,  -1, FT_U8    },
    {"C%d_LINK_S",          PORT_BLOCK, 8,   1,  -1, FT_U8    },
    {"C%d_MULTI_CAST_EN",   PORT_BLOCK, 9,   1,  -1, FT_U8    },
    {"C%d_MULTI_CAST_PORT", PORT_BLOCK, 10,  2,  -1, FT_U16   },
    {"C%d_MULTI_CAST_ADDR", PORT_BLOCK, 12,  4,  -1, FT_IPV4  },
    {"C%d_PORT",            PORT_BLOCK, 16,  2,  -1, FT_U16   },
    {"C%d_TCPAT",           PORT_BLOCK, 18,  2,  -1, FT_U16   },
    {"C%d_IT",              PORT_BLOCK, 20,  2,  -1, FT_U16   },
    {"C%d_LINK_TIPS",       PORT_BLOCK, 22,  32, -1, FT_STRING},
    {"C%d_CLI_IP1",         PORT_BLOCK, 54,  64, -1, FT_STRING},
    {"C%d_CLI_PP1",         PORT_BLOCK, 118, 2,  -1, FT_U16   },
    {"C%d_CLI_IP2",         PORT_BLOCK, 120, 64, -1, FT_STRING},
    {"C%d_CLI_PP2",         PORT_BLOCK, 184, 2,  -1, FT_U16   },
    {"C%d_CLI_IP3",         PORT_BLOCK, 186, 64, -1, FT_STRING},
    {"C%d_CLI_PP3",         PORT_BLOCK, 250, 2,  -1, FT_U16   },
    {"C%d_CLI_IP4",         PORT_BLOCK, 252, 64, -1, FT_STRING},
    {"C%d_CLI_PP4",         PORT_BLOCK, 316, 2,  -1, FT_U16   },
};

// ---- CAN channel n of type 46 (storage id block count - 3 + n; the block column is replaced).
// columns: key, block, offset, length, bit, type
constexpr FieldRow kCanRows[] = {
    {"CAN%d_CAN_ENABLE", PORT_BLOCK, 0,   1,  -1, FT_U8    },
    {"CAN%d_TCPWORK_MD", PORT_BLOCK, 1,   1,  -1, FT_U8    },
    {"CAN%d_TCP_CONN",   PORT_BLOCK, 2,   1,  -1, FT_U8    },
    {"CAN%d_TCP_TURBO",  PORT_BLOCK, 3,   1,  -1, FT_U8    },
    {"CAN%d_WORK_PORT",  PORT_BLOCK, 4,   4,  -1, FT_U32   },
    {"CAN%d_TIMEOUT",    PORT_BLOCK, 8,   4,  -1, FT_U32   },
    {"CAN%d_AT",         PORT_BLOCK, 12,  4,  -1, FT_U32   },
    {"CAN%d_BAUD",       PORT_BLOCK, 16,  4,  -1, FT_U32   },
    {"CAN%d_LISTEN_MD",  PORT_BLOCK, 20,  1,  -1, FT_U8    },
    {"CAN%d_PACK",       PORT_BLOCK, 21,  1,  -1, FT_U8    },
    {"CAN%d_PACKTS",     PORT_BLOCK, 22,  1,  -1, FT_U8    },
    {"CAN%d_BUF_CLEAR",  PORT_BLOCK, 23,  1,  -1, FT_U8    },
    {"CAN%d_DES_IP1",    PORT_BLOCK, 24,  64, -1, FT_STRING},
    {"CAN%d_DES_PORT1",  PORT_BLOCK, 88,  4,  -1, FT_U32   },
    {"CAN%d_DES_IP2",    PORT_BLOCK, 92,  64, -1, FT_STRING},
    {"CAN%d_DES_PORT2",  PORT_BLOCK, 156, 4,  -1, FT_U32   },
    {"CAN%d_DES_IP3",    PORT_BLOCK, 160, 64, -1, FT_STRING},
    {"CAN%d_DES_PORT3",  PORT_BLOCK, 224, 4,  -1, FT_U32   },
    {"CAN%d_DES_IP4",    PORT_BLOCK, 228, 64, -1, FT_STRING},
    {"CAN%d_DES_PORT4",  PORT_BLOCK, 292, 4,  -1, FT_U32   },
};

// Takes the array by reference so that N is deduced from it; a plain pointer would not compile,
// where a sizeof division could give a wrong count.
template <size_t N> constexpr size_t Count(const FieldRow (&)[N])
{
    return N;
}

// 7 rows in block 0 and 19 in block 1.
static_assert(Count(kDeviceRowsHead) + Count(kDeviceRowsTail) == 26, "device rows of type 43");
static_assert(Count(kIoRows) == 2, "rows types 44 and 45 add to block 0");
static_assert(Count(kSerialRows) == 11, "serial rows");
// 4 rows before the clear-buffer byte and 18 after it. The head ends at offset 4 and the tail
// starts at 6, which leaves offset 5 free for kClearBufferRow.
static_assert(Count(kNetworkRowsHead) + Count(kNetworkRowsTail) == 22, "network rows of type 43");
static_assert(Count(kClearBufferRow) == 1, "the row types 44 and 45 add to a network block");
// 12 settings and four destinations of two rows each.
static_assert(Count(kCanRows) == 20, "rows of one CAN channel");
// Types 41, 42, 43 and 46 write 400-byte blocks, 44 and 45 408-byte blocks.
static_assert(RowsEnd(kDeviceRowsHead, 0) <= 400 && RowsEnd(kIoRows, 0) <= 400 &&
                  RowsEnd(kDeviceRowsTail, 1) <= 400,
              "device rows beyond the written block");
static_assert(RowsEnd(kSerialRows, PORT_BLOCK) <= 400, "serial rows beyond the written block");
// The last port number ends at 316 + 2 = 318. The limit is that of the shorter 400-byte block, so
// it holds for the 408-byte models too.
static_assert(RowsEnd(kNetworkRowsHead, PORT_BLOCK) <= 400 &&
                  RowsEnd(kNetworkRowsTail, PORT_BLOCK) <= 400,
              "network rows beyond the written block");
// The fourth destination port ends at 292 + 4 = 296.
static_assert(RowsEnd(kCanRows, PORT_BLOCK) <= 400, "CAN rows beyond the written block");

// Appends rows with the key formatted with n, every row in the given block.
template <size_t N>
void AppendRowsIn(FieldTable &table, const FieldRow (&rows)[N], int n, uint8_t block)
{
    // The row's own block, PORT_BLOCK, is left out on purpose: one set of rows serves every port,
    // and only the caller knows the storage id of the port it is adding.
    for (const FieldRow &r : rows)
        CAnalyseData::AddPortField(table, n, r.key, block, r.offset, r.length, r.bit, r.type);
}

// The CAN block of type 46.
constexpr uint8_t kCanBlock = 4;

} // namespace

namespace indexed
{

const IndexedModel *IndexedModelOf(const model::ModelRow &row)
{
    return model::DetailOf<IndexedModel>(row, model::WireKind::IndexedBlocks);
}

} // namespace indexed

// ---- CKRProtocolIndexedServer

CKRProtocolIndexedServer::CKRProtocolIndexedServer(const model::ModelRow &row,
                                                   const indexed::IndexedModel &model)
    : m_model(&model), m_netStorageBase(row.writePorts + 2u)
{
    SetModelType(row.code);
    SetBlockListFrom(model.blocks, model.blockCount);
}

CKRProtocolIndexedServer::~CKRProtocolIndexedServer() = default;

void CKRProtocolIndexedServer::OnBeforeRead()
{
    // Parsing looks the fields up in this table, so it must be there before the first answer. The
    // models' InitFieldTable returns at once if it is already filled.
    InitFieldTable();
}

KRPacketList CKRProtocolIndexedServer::BuildRequestList()
{
    // With m_singleBlock at -1 the whole list is meant, otherwise just that block number, which is
    // the device's number and not a storage id.
    return multiport::BuildIndexedReadRequests(m_blockCount, m_singleBlock, m_blockIds);
}

// Returns the storage id of an answer, or -1 for one that is too short, was not in the request
// list or has no storage. In type 43, block 2 with index 3 gives 5, the serial settings of port 4.
int CKRProtocolIndexedServer::AnswerStorageId(const uint8_t *data, int length)
{
    // The bytes at 14 and 15 are read right after this test, which covers them as long as the data
    // offset is at least 16.
    if (length < static_cast<int>(AnswerDataOffset()))
        return -1;
    const uint8_t block = data[14];
    const uint8_t index = data[15];
    // The requests of one block are its repetitions in the list: index k answers the
    // (k + 1)-th of them.
    uint32_t requests = 0;
    for (uint32_t i = 0; i < m_blockCount; ++i)
        requests += m_blockIds[i] == block ? 1 : 0;
    // Without this test, index 4 of block 2 in type 43 would give storage 6 and overwrite the
    // network settings of port 1. A block number absent from the list has zero requests and fails
    // here for any index.
    if (index >= requests)
        return -1;
    uint32_t storage = static_cast<uint32_t>(block) + index;
    // Block number plus index is right for blocks 0 to 2 only. Block 3 follows the last serial
    // block, so in type 42 its index 1 goes to 4 + 1 = 5; block 4 of type 46 goes to 12 - 2 = 10
    // and 11.
    if (block == 3)
        storage = m_netStorageBase + index;
    else if (block == kCanBlock)
        storage = static_cast<uint32_t>(m_blockCount) - 2 + index;
    return storage < KR_BLOCK_COUNT ? static_cast<int>(storage) : -1;
}

void CKRProtocolIndexedServer::ParseAnswer(uint8_t storageId, const uint8_t *block, uint32_t count)
{
    if (storageId == 0) {
        // Block 0 names the device's text encoding; what follows in this read and the next
        // write use it.
        char mark[kEncodingMarkLength + 1] = {};
        std::memcpy(mark, block, count < kEncodingMarkLength ? count : kEncodingMarkLength);
        m_textEncoding = std::strcmp(mark, kUtf8Mark) == 0 ? 1 : 0;
        m_encodingByMac.Set(m_answerMac, m_textEncoding == 1 ? "1" : "0");
    } else if (m_blocksReceived == 0) {
        // The read's first answer is another block: the device's own encoding as its block 0
        // last gave it, not that of the device read before.
        m_textEncoding = m_encodingByMac.Get(m_answerMac) == "1" ? 1 : 0;
    }
    CKRProtocolKeyedBlocks::ParseAnswer(storageId, block, count);
}

void CKRProtocolIndexedServer::InitFieldTable()
{
    if (!m_fieldTable.empty())
        return;
    const bool withIoRows = m_model->withIoRows;
    AppendRows(kDeviceRowsHead);
    if (withIoRows)
        AppendRows(kIoRows);
    AppendRows(kDeviceRowsTail);
    for (uint32_t id = 2; id < m_netStorageBase; ++id)
        AppendRowsIn(m_fieldTable, kSerialRows, static_cast<int>(id - 1), static_cast<uint8_t>(id));
    for (uint32_t id = m_netStorageBase; id < m_blockCount; ++id) {
        const int port = static_cast<int>(id - m_netStorageBase + 1);
        AppendRowsIn(m_fieldTable, kNetworkRowsHead, port, static_cast<uint8_t>(id));
        if (withIoRows)
            AppendRowsIn(m_fieldTable, kClearBufferRow, port, static_cast<uint8_t>(id));
        AppendRowsIn(m_fieldTable, kNetworkRowsTail, port, static_cast<uint8_t>(id));
    }
    AddModelFields();
}

void CKRProtocolIndexedServer::AddModelFields() {}

// ---- CKRProtocolIndexedCanServer

CKRProtocolIndexedCanServer::CKRProtocolIndexedCanServer(const model::ModelRow &row,
                                                         const indexed::IndexedModel &model)
    : CKRProtocolIndexedServer(row, model)
{
}

void CKRProtocolIndexedCanServer::AddModelFields()
{
    for (int channel = 1; channel <= Model().canChannels; ++channel)
        AppendRowsIn(m_fieldTable, kCanRows, channel,
                     static_cast<uint8_t>(CanStorageBase() + channel - 1));
}

int CKRProtocolIndexedCanServer::GetConfigPort()
{
    return m_blocksReceived < CanStorageBase() ? static_cast<int>(KR_CONFIG_PORT)
                                               : static_cast<int>(m_canPort);
}

uint32_t CKRProtocolIndexedCanServer::RequestPort(size_t position)
{
    const int block = m_singleBlock != -1       ? m_singleBlock
                      : position < m_blockCount ? m_blockIds[position]
                                                : -1;
    return block == kCanBlock ? m_canPort : KR_CONFIG_PORT;
}

uint32_t CKRProtocolIndexedCanServer::WritePort(uint8_t blockId)
{
    return blockId >= CanStorageBase() ? m_canPort : KR_CONFIG_PORT;
}

CKRProtocolBase *CreateIndexedProtocol(const model::ModelRow &row)
{
    const indexed::IndexedModel *m = indexed::IndexedModelOf(row);
    if (m == nullptr)
        return nullptr;
    if (m->canChannels != 0)
        return new CKRProtocolIndexedCanServer(row, *m);
    return new CKRProtocolIndexedServer(row, *m);
}
