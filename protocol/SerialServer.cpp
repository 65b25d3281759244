/*
 * Maps the configuration blocks of a serial device server to named settings and keeps the enable
 * bits and the device's MAC in step with what is written. InitFieldTable builds the rows from the
 * type and block list the constructor set, and reads and writes go through those rows.
 * TranslateValue shows a disabled destination as "invalid", and OnPreModify turns that word back
 * into a cleared bit in the block buffer. OnReceive notes which device the stored blocks came
 * from, and WriteConfig uses that MAC to choose the firmware version. A block must have been read
 * before its settings can be changed, because one without a buffer is skipped.
 */
#include "protocol/SerialServer.h"

#include "devices/legacy/versionmap/VersionMap.h"
#include "protocol/IpText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Block 0 of type 48. The eight enable bits come before the eight ranges they enable.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kBlock0Rows[] = {
    {"NAME",        0, 0,   16, -1, FT_STRING },
    {"PASS",        0, 16,  16, -1, FT_STRING },
    {"IP",          0, 32,  4,  -1, FT_IPV4   },
    {"MASK",        0, 36,  4,  -1, FT_IPV4   },
    {"MARK",        0, 36,  4,  -1, FT_IPV4   },
    {"GATEWAY",     0, 40,  4,  -1, FT_IPV4   },
    {"DNS",         0, 44,  4,  -1, FT_IPV4   },
    {"MAC",         0, 48,  6,  -1, FT_MAC    },
    {"IP_MODE",     0, 54,  1,  -1, FT_U8     },
    {"WEB_PORT",    0, 55,  2,  -1, FT_U16    },
    {"CMD_PORT",    0, 57,  2,  -1, FT_U16    },
    {"ENIPFILTER1", 0, 59,  1,  0,  FT_BIT    },
    {"ENIPFILTER2", 0, 59,  1,  1,  FT_BIT    },
    {"ENIPFILTER3", 0, 59,  1,  2,  FT_BIT    },
    {"ENIPFILTER4", 0, 59,  1,  3,  FT_BIT    },
    {"ENIPFILTER5", 0, 59,  1,  4,  FT_BIT    },
    {"ENIPFILTER6", 0, 59,  1,  5,  FT_BIT    },
    {"ENIPFILTER7", 0, 59,  1,  6,  FT_BIT    },
    {"ENIPFILTER8", 0, 59,  1,  7,  FT_BIT    },
    {"IPF1",        0, 64,  8,  -1, FT_IPRANGE},
    {"IPF2",        0, 72,  8,  -1, FT_IPRANGE},
    {"IPF3",        0, 80,  8,  -1, FT_IPRANGE},
    {"IPF4",        0, 88,  8,  -1, FT_IPRANGE},
    {"IPF5",        0, 96,  8,  -1, FT_IPRANGE},
    {"IPF6",        0, 104, 8,  -1, FT_IPRANGE},
    {"IPF7",        0, 112, 8,  -1, FT_IPRANGE},
    {"IPF8",        0, 120, 8,  -1, FT_IPRANGE},
};

// One serial port, built for each port n in block n + 1.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortRows[] = {
    {"C%d_OP",         PORT_BLOCK, 0,   1,  -1, FT_U8        },
    {"C%d_PORT",       PORT_BLOCK, 1,   2,  -1, FT_U16       },
    {"C%d_IT",         PORT_BLOCK, 3,   2,  -1, FT_U16       },
    {"C%d_TCPAT",      PORT_BLOCK, 5,   2,  -1, FT_U16       },
    {"COM%d_ENABLEST", PORT_BLOCK, 7,   1,  -1, FT_U8        },
    {"C%d_D1",         PORT_BLOCK, 8,   1,  -1, FT_U8        },
    {"C%d_D2",         PORT_BLOCK, 9,   1,  -1, FT_U8        },
    {"C%d_BAUD",       PORT_BLOCK, 10,  4,  -1, FT_U32       },
    {"C%d_DATAB",      PORT_BLOCK, 14,  1,  -1, FT_U8        },
    {"C%d_STOPB",      PORT_BLOCK, 15,  1,  -1, FT_U8        },
    {"C%d_PARITY",     PORT_BLOCK, 16,  1,  -1, FT_U8        },
    {"C%d_SER_C",      PORT_BLOCK, 17,  1,  -1, FT_U8        },
    {"C%d_SER_LEN",    PORT_BLOCK, 18,  2,  -1, FT_U16       },
    {"C%d_SER_T",      PORT_BLOCK, 20,  2,  -1, FT_U16       },
    {"C%d_BUF_CLS",    PORT_BLOCK, 22,  1,  -1, FT_U8        },
    {"C%d_TCP_TURBO",  PORT_BLOCK, 23,  1,  -1, FT_U8        },
    {"C%d_TCP_CLS",    PORT_BLOCK, 24,  1,  -1, FT_U8        },
    {"C%d_LINK_NUM",   PORT_BLOCK, 25,  1,  -1, FT_U8        },
    {"C%d_LINK_P",     PORT_BLOCK, 26,  1,  -1, FT_U8        },
    {"C%d_LINK_S",     PORT_BLOCK, 27,  1,  -1, FT_U8        },
    {"C%d_LINK_T",     PORT_BLOCK, 28,  1,  -1, FT_U8        },
    {"C%d_CLI_PP1",    PORT_BLOCK, 32,  2,  -1, FT_U16       },
    {"C%d_CLI_PP2",    PORT_BLOCK, 34,  2,  -1, FT_U16       },
    {"C%d_CLI_PP3",    PORT_BLOCK, 36,  2,  -1, FT_U16       },
    {"C%d_CLI_PP4",    PORT_BLOCK, 38,  2,  -1, FT_U16       },
    {"C%d_CLI_IP1",    PORT_BLOCK, 96,  40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP2",    PORT_BLOCK, 136, 40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP3",    PORT_BLOCK, 176, 40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP4",    PORT_BLOCK, 216, 40, -1, FT_HOST_OR_IP},
};

// Rows of kPortRows that read differently when the table is built with type code 50: the two
// destinations are named DS and DE, the remote-peer addresses are 64-byte texts.
struct PortRowOverride {
    // Counted from 0, so 5 is "C%d_D1" and 25 is "C%d_CLI_IP1". Inserting or moving a row of
    // kPortRows shifts what these indexes replace, and the row count check below does not notice a
    // mere reordering.
    size_t index; // row of kPortRows replaced
    // Replaces the whole row, position included: "C%d_CLI_IP2" moves from offset 136 to 160
    // because each address before it grows from 40 to 64 bytes.
    FieldRow row;
};
// columns: index; key, block, offset, length, bit, type
constexpr PortRowOverride kPortRows50[] = {
    {5,  {"C%d_DS", PORT_BLOCK, 8, 1, -1, FT_U8}            },
    {6,  {"C%d_DE", PORT_BLOCK, 9, 1, -1, FT_U8}            },
    {25, {"C%d_CLI_IP1", PORT_BLOCK, 96, 64, -1, FT_STRING} },
    {26, {"C%d_CLI_IP2", PORT_BLOCK, 160, 64, -1, FT_STRING}},
    {27, {"C%d_CLI_IP3", PORT_BLOCK, 224, 64, -1, FT_STRING}},
    {28, {"C%d_CLI_IP4", PORT_BLOCK, 288, 64, -1, FT_STRING}},
};

// Every block of type 48 is written with 256 bytes.
static_assert(RowsEnd(kBlock0Rows, 0) <= 256, "block 0 rows beyond the written block");
// The last address row ends at 216 + 40 = 256, so the port block has no room for a row after it.
static_assert(RowsEnd(kPortRows, PORT_BLOCK) <= 256, "port rows beyond the written block");
static_assert(sizeof(kBlock0Rows) / sizeof(kBlock0Rows[0]) == 27, "block 0 of type 48");
static_assert(sizeof(kPortRows) / sizeof(kPortRows[0]) == 29, "port rows of type 48");

// Type 48: blocks 0, 2, 3, 4, 5 (four ports).
constexpr uint8_t kBlockIds[] = {0, 2, 3, 4, 5};

// The port number a per-port key carries from its second character on ("C3_D1" gives 3).
int PortOfKey(const char *key)
{
    // atoi stops at the underscore, so "C12_D1" gives 12. The empty key is tested first because
    // key + 1 would point past its terminator.
    return key[0] != '\0' ? std::atoi(key + 1) : 0;
}

// The pattern must take exactly one int. A result longer than 63 characters is cut.
std::string Formatted(const char *pattern, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

} // namespace

// Five block ids give PortCount() 4. No rows are built here, so a derived constructor can still
// set another type and block list before the table exists.
CKRProtocolSerialServer::CKRProtocolSerialServer()
{
    SetModelType(48);
    SetBlockList(kBlockIds);
}

CKRProtocolSerialServer::~CKRProtocolSerialServer() = default;

int CKRProtocolSerialServer::IsMyType(int typeCode)
{
    return typeCode == m_modelType;
}

int CKRProtocolSerialServer::IsHiddenKey(const char *key)
{
    if (key == nullptr)
        return 0;
    return std::strstr(key, "ENABLEST") != nullptr || std::strstr(key, "ENIPFILTER") != nullptr;
}

// Returns 1 with out set when the value is replaced, and 0 when the stored value stands. With
// "COM3_ENABLEST" at 2 (binary 10), "C3_D1" reads "invalid" because bit 0 is clear, while "C3_D2"
// keeps its value. A missing enable value also leaves the stored one in place.
int CKRProtocolSerialServer::TranslateValue(const char *key, const char *stored, std::string &out)
{
    (void)stored;
    if (key == nullptr)
        return 0;
    int bit;
    if (std::strstr(key, "_D1") != nullptr)
        bit = 0;
    else if (std::strstr(key, "_D2") != nullptr)
        bit = 1;
    else
        return 0;
    std::string enable;
    if (!GetRawConfig(Formatted("COM%d_ENABLEST", PortOfKey(key)).c_str(), enable))
        return 0;
    if ((std::atoi(enable.c_str()) >> bit & 1) != 0)
        return 0;
    out = "invalid";
    return 1;
}

// Changes the block buffer directly, without staging a value. The enable byte shares a block with
// the setting it belongs to, so the block that setting marks as changed carries the bit too.
void CKRProtocolSerialServer::SetEnableBit(const std::string &enableKey, int bit, bool on)
{
    const FieldDescriptor *field = FindField(enableKey.c_str());
    if (field == nullptr || field->block >= KR_BLOCK_COUNT || !m_blocks[field->block] ||
        field->offset >= KR_BLOCK_SIZE)
        return;
    // A negative bit means the row's own: "ENIPFILTER3" supplies bit 2. The "COM%d_ENABLEST" rows
    // are whole bytes with bit -1, so callers must name the bit for them.
    if (bit < 0)
        bit = field->bit;
    if (bit < 0 || bit > 7)
        return;
    uint8_t &byte = m_blocks[field->block][field->offset];
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    byte = on ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// A nonzero result tells the encoder to leave the field's bytes alone; with 0 it encodes the value
// as usual.
int CKRProtocolSerialServer::OnPreModify(const std::string &key, const char *value)
{
    const bool invalid = value != nullptr && std::strcmp(value, "invalid") == 0;
    const char *k = key.c_str();
    int bit = -1;
    if (std::strstr(k, "_D1") != nullptr)
        bit = 0;
    else if (std::strstr(k, "_D2") != nullptr)
        bit = 1;
    if (bit >= 0) {
        // The destination keeps its byte while disabled.
        SetEnableBit(Formatted("COM%d_ENABLEST", PortOfKey(k)), bit, !invalid);
        return invalid ? 1 : 0;
    }
    // "ENIPFILTER1" also contains "IPF", but atoi then starts at "PFILTER1" and gives 0. The rows
    // here have no "ENIPFILTER0", so no bit changes and the key is simply encoded.
    if (std::strstr(k, "IPF") != nullptr) {
        // The range is encoded as well: "invalid" clears its first byte.
        const int n = key.size() > 3 ? std::atoi(k + 3) : 0;
        SetEnableBit(Formatted("ENIPFILTER%d", n), -1, !invalid);
    }
    return 0;
}

void CKRProtocolSerialServer::InitFieldTable()
{
    // The table is built once. Type code and block list must be final before the first call, as a
    // later change does not rebuild the rows.
    if (!m_fieldTable.empty())
        return;
    // "MASK" and "MARK" cover the same four bytes, so both are read out, and if both are staged
    // the later one wins.
    AppendRows(kBlock0Rows);
    const bool type50 = m_typeCode == 50;
    // A port's block is derived from n and not looked up in the block list: ports 1 to 4 use
    // blocks 2 to 5, so a list has to run on from 2 without gaps.
    for (int n = 1; n <= PortCount(); ++n) {
        for (size_t i = 0; i < sizeof kPortRows / sizeof kPortRows[0]; ++i) {
            const FieldRow *row = &kPortRows[i];
            if (type50) {
                for (const PortRowOverride &o : kPortRows50) {
                    if (o.index == i)
                        row = &o.row;
                }
            }
            AppendRowRange(row, 1, n);
        }
    }
    // Runs last, so model rows follow the common ones. LookupField returns the first match, so a
    // repeated key would still be encoded through the earlier row.
    AddModelFields();
}

const FieldDescriptor *CKRProtocolSerialServer::FindField(const char *key)
{
    return key != nullptr ? LookupOwnField(key) : nullptr;
}

void CKRProtocolSerialServer::AddModelFields() {}

// What a search recorded wins over a version carried across a MAC change. MACs are compared as
// text, so both maps need the same spelling.
std::string CKRProtocolSerialServer::DeviceVersion(const std::string &mac,
                                                   const std::string &fallback) const
{
    std::string version;
    if (g_VersionByMac.Get(mac, version))
        return version;
    const auto it = m_versionByNewMac.find(mac);
    return it != m_versionByNewMac.end() ? it->second : fallback;
}

std::string CKRProtocolSerialServer::ConfiguredDeviceMac() const
{
    if (m_writing)
        return m_storedMac.empty() ? m_targetMac : m_storedMac;
    return m_answerMac.empty() ? m_targetMac : m_answerMac;
}

int CKRProtocolSerialServer::OnReceive(const uint8_t *data, int length, const char *sender)
{
    const int result = CKRProtocolMultiPortUDP::OnReceive(data, length, sender);
    // Copied only for an accepted answer, so a rejected one does not change which device the
    // stored blocks are attributed to.
    if (result != 0)
        m_storedMac = m_answerMac;
    return result;
}

int CKRProtocolSerialServer::WriteConfig(uint8_t typeCode, std::string version, int flag)
{
    // The block lengths follow the firmware of the device whose blocks are written, not that
    // of the last device of this type a search handed out.
    m_writing = true;
    const std::string deviceVersion = DeviceVersion(ConfiguredDeviceMac(), version);
    const int result = CKRProtocolMultiPortUDP::WriteConfig(typeCode, deviceVersion, flag);
    // Cleared before any return, so that ConfiguredDeviceMac goes back to the answering device
    // when the next answer is parsed.
    m_writing = false;
    if (result == 0)
        return result;

    bool macStaged = false;
    // The staged keys are examined after the write, so they must still be present at this point.
    for (const std::string &k : m_staged.keys)
        macStaged = macStaged || k == "MAC";
    if (!macStaged)
        return result;
    // Adopt the new MAC only when its field was written (a table without a MAC row, or a block
    // never read, sends nothing for it), in the form the device will answer with.
    const FieldDescriptor *field = FindField("MAC");
    if (field == nullptr || field->type != FT_MAC || field->block >= KR_BLOCK_COUNT ||
        !m_blocks[field->block] || field->offset + 6u > KR_BLOCK_SIZE)
        return result;
    // Taken from the bytes in the block, not the staged text: PutMac writes missing groups as 0,
    // and the device will answer with those bytes. For type 48 they are bytes 48 to 53.
    const std::string newMac = iptext::MacText(&m_blocks[field->block][field->offset]);
    // The version is filed under the new MAC because no search has seen it yet. Without this entry
    // the next write would fall back to the caller's version and could use the wrong block
    // lengths.
    m_versionByNewMac[newMac] = deviceVersion;
    m_storedMac = newMac;
    SetTargetMAC(newMac.c_str());
    return result;
}
