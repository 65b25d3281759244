/*
 * Describes the configuration blocks of type 48 as rows of key, position and form, and turns them
 * into the field table that key lookups go through. The constructor only sets the type code and
 * the block list; InitFieldTable builds the table from them later, block 0 first, then the port
 * rows once per port, then whatever AddModelFields adds. Value translation and the enable bits are
 * left to the keyrules helpers, which get this object's raw reader, field lookup and blocks.
 * Derived classes vary the result by replacing the code, the block list or a virtual method.
 */
#include "devices/serial/SerialServer.h"

#include "protocol/KeyRules.h"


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
    // Counted from 0, so a row inserted into kPortRows shifts the target of each index behind it.
    size_t index; // row of kPortRows replaced
    // Replaces the whole row, position included: row 26 moves from offset 136 to 160 because the
    // text before it grows from 40 to 64 bytes.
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
// The last row ends at 216 + 40 = 256, exactly the limit, so nothing can be added behind it.
static_assert(RowsEnd(kPortRows, PORT_BLOCK) <= 256, "port rows beyond the written block");
// MASK and MARK are two keys for bytes 36 to 39, so 27 rows do not mean 27 separate fields.
static_assert(sizeof(kBlock0Rows) / sizeof(kBlock0Rows[0]) == 27, "block 0 of type 48");
static_assert(sizeof(kPortRows) / sizeof(kPortRows[0]) == 29, "port rows of type 48");

// Type 48: blocks 0, 2, 3, 4, 5 (four ports).
constexpr uint8_t kBlockIds[] = {0, 2, 3, 4, 5};

} // namespace

// Derived constructors run after this one and may replace both settings, so the table is not built
// here.
CKRProtocolSerialServer::CKRProtocolSerialServer()
{
    SetModelType(48);
    SetBlockList(kBlockIds);
}

CKRProtocolSerialServer::~CKRProtocolSerialServer() = default;

int CKRProtocolSerialServer::IsMyType(int typeCode)
{
    // Compares with m_modelType, not m_typeCode, because the two can differ: a type 49 object
    // answers to 49 while its type code is still 48.
    return typeCode == m_modelType;
}

int CKRProtocolSerialServer::IsHiddenKey(const char *key)
{
    return keyrules::IsHiddenKey(key) ? 1 : 0;
}

int CKRProtocolSerialServer::TranslateValue(const char *key, const char * /*stored*/,
                                            std::string &out)
{
    // The stored value is not used; the helper gets the key and a raw reader for looking up other
    // keys of the device.
    return keyrules::TranslateDestination(
        key, [this](const char *k, std::string &v) { return GetRawConfig(k, v) != 0; }, out);
}

int CKRProtocolSerialServer::OnPreModify(const std::string &key, const char *value)
{
    // The lookup goes through the virtual FindField, so the bits are located in the table of the
    // actual model.
    return keyrules::ApplyEnableBits(
        key, value, [this](const char *k) { return FindField(k); }, m_blocks);
}

void CKRProtocolSerialServer::InitFieldTable()
{
    // A second run would append the rows again. It also means that a type code or block list
    // changed after the first build no longer affects the table.
    if (!m_fieldTable.empty())
        return;
    AppendRows(kBlock0Rows);
    const bool type50 = m_typeCode == 50;
    // With four ports the blocks are 2 to 5 and the table gets 27 + 4 * 29 = 143 rows before the
    // model's own.
    for (int n = 1; n <= PortCount(); ++n) {
        // Rows are appended one at a time so that a replaced row keeps its place in the order.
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
    // Inside the guarded part, so a model's extra rows are added once per table and come last.
    AddModelFields();
}

const FieldDescriptor *CKRProtocolSerialServer::FindField(const char *key)
{
    // A null key counts as unknown and never reaches the lookup.
    return key != nullptr ? LookupOwnField(key) : nullptr;
}

void CKRProtocolSerialServer::AddModelFields() {}
