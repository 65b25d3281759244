#include "devices/serial/SerialModels.h"

#include "protocol/VersionText.h"

#include <iterator>

namespace serial
{
namespace
{

// ---- Block 0, the device settings: pieces in the order the tables take them.

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDeviceRows[] = {
    {"NAME",    0, 0,  16, -1, FT_STRING},
    {"PASS",    0, 16, 16, -1, FT_STRING},
    {"IP",      0, 32, 4,  -1, FT_IPV4  },
    {"MASK",    0, 36, 4,  -1, FT_IPV4  },
    {"MARK",    0, 36, 4,  -1, FT_IPV4  },
    {"GATEWAY", 0, 40, 4,  -1, FT_IPV4  },
    {"DNS",     0, 44, 4,  -1, FT_IPV4  },
    {"MAC",     0, 48, 6,  -1, FT_MAC   },
    {"IP_MODE", 0, 54, 1,  -1, FT_U8    },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kServicePortRows[] = {
    {"WEB_PORT", 0, 55, 2, -1, FT_U16},
    {"CMD_PORT", 0, 57, 2, -1, FT_U16},
};

// ---- A serial port, built for each port n in block n + 1: pieces in table order.

// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortHeadRows[] = {
    {"C%d_OP",         PORT_BLOCK, 0, 1, -1, FT_U8 },
    {"C%d_PORT",       PORT_BLOCK, 1, 2, -1, FT_U16},
    {"C%d_IT",         PORT_BLOCK, 3, 2, -1, FT_U16},
    {"C%d_TCPAT",      PORT_BLOCK, 5, 2, -1, FT_U16},
    {"COM%d_ENABLEST", PORT_BLOCK, 7, 1, -1, FT_U8 },
};

// The two destinations, enabled by bits 0 and 1 of "COM%d_ENABLEST".
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortDestinationRows[] = {
    {"C%d_D1", PORT_BLOCK, 8, 1, -1, FT_U8},
    {"C%d_D2", PORT_BLOCK, 9, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortLineRows[] = {
    {"C%d_BAUD",      PORT_BLOCK, 10, 4, -1, FT_U32},
    {"C%d_DATAB",     PORT_BLOCK, 14, 1, -1, FT_U8 },
    {"C%d_STOPB",     PORT_BLOCK, 15, 1, -1, FT_U8 },
    {"C%d_PARITY",    PORT_BLOCK, 16, 1, -1, FT_U8 },
    {"C%d_SER_C",     PORT_BLOCK, 17, 1, -1, FT_U8 },
    {"C%d_SER_LEN",   PORT_BLOCK, 18, 2, -1, FT_U16},
    {"C%d_SER_T",     PORT_BLOCK, 20, 2, -1, FT_U16},
    {"C%d_BUF_CLS",   PORT_BLOCK, 22, 1, -1, FT_U8 },
    {"C%d_TCP_TURBO", PORT_BLOCK, 23, 1, -1, FT_U8 },
    {"C%d_TCP_CLS",   PORT_BLOCK, 24, 1, -1, FT_U8 },
    {"C%d_LINK_NUM",  PORT_BLOCK, 25, 1, -1, FT_U8 },
    {"C%d_LINK_P",    PORT_BLOCK, 26, 1, -1, FT_U8 },
    {"C%d_LINK_S",    PORT_BLOCK, 27, 1, -1, FT_U8 },
    {"C%d_LINK_T",    PORT_BLOCK, 28, 1, -1, FT_U8 },
};

// The ports of the first four remote peers.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortPeerPortRows[] = {
    {"C%d_CLI_PP1", PORT_BLOCK, 32, 2, -1, FT_U16},
    {"C%d_CLI_PP2", PORT_BLOCK, 34, 2, -1, FT_U16},
    {"C%d_CLI_PP3", PORT_BLOCK, 36, 2, -1, FT_U16},
    {"C%d_CLI_PP4", PORT_BLOCK, 38, 2, -1, FT_U16},
};

// Type 48: the addresses of the four remote peers, host names or IPv4 addresses.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPortPeerHostRows[] = {
    {"C%d_CLI_IP1", PORT_BLOCK, 96,  40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP2", PORT_BLOCK, 136, 40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP3", PORT_BLOCK, 176, 40, -1, FT_HOST_OR_IP},
    {"C%d_CLI_IP4", PORT_BLOCK, 216, 40, -1, FT_HOST_OR_IP},
};

// Every block of type 48 is written with 256 bytes.
static_assert(RowsEnd(kDeviceRows, 0) <= 256 && RowsEnd(kServicePortRows, 0) <= 256 &&
                  RowsEnd(kFilterEnableRows, 0) <= 256 && RowsEnd(kFilterRows, 0) <= 256,
              "block 0 rows beyond the written block");
static_assert(RowsEnd(kPortHeadRows, PORT_BLOCK) <= 256 &&
                  RowsEnd(kPortLineRows, PORT_BLOCK) <= 256 &&
                  RowsEnd(kPortPeerHostRows, PORT_BLOCK) <= 256,
              "port rows beyond the written block");

constexpr TableSection kTable48[] = {
    Once(kDeviceRows),       Once(kServicePortRows),      Once(kFilterEnableRows),
    Once(kFilterRows),       EachPort(kPortHeadRows),     EachPort(kPortDestinationRows),
    EachPort(kPortLineRows), EachPort(kPortPeerPortRows), EachPort(kPortPeerHostRows),
};

// ---- Type 49: the type-48 table, then these.

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev49Rows[] = {
    {"INITKEY",    0, 128, 64, -1, FT_FIXED_TEXT},
    {"C1_ENCRYPT", 0, 63,  1,  0,  FT_BIT       },
    {"C2_ENCRYPT", 0, 63,  1,  1,  FT_BIT       },
    {"C3_ENCRYPT", 0, 63,  1,  2,  FT_BIT       },
    {"C4_ENCRYPT", 0, 63,  1,  3,  FT_BIT       },
};

static_assert(RowsEnd(kDev49Rows, 0) <= 256, "type 49 block 0 is written with 256 bytes");

constexpr TableSection kTable49[] = {
    Once(kDev49Rows),
};

// ---- Type 40: the single serial port in block 2.

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev40TimeoutRow[] = {
    {"DEFAULT_TIMEOUT", 0, 128, 2, -1, FT_U16},
};

// The numbered keys count the four destinations, not ports. The timeout flag is the top bit of
// the 16-bit character timeout; "USER_BAUD" is four bytes on the device and handled as its
// first 16-bit value.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev40Block2Rows[] = {
    {"PORT_WORKTYPE",           2, 0,   1,  -1, FT_U8        },
    {"DEFAULT_TIMEOUT_MIXTURE", 2, 1,   1,  7,  FT_BIT       },
    {"CHAR_TIMEOUT_MIXTURE",    2, 1,   2,  -1, FT_U15       },
    {"MSG_TIMEOUT",             2, 3,   2,  -1, FT_U16       },
    {"TCP_TIMEOUT",             2, 5,   2,  -1, FT_U16       },
    {"TCPAT",                   2, 7,   2,  -1, FT_U16       },
    {"SLAVER_PORT",             2, 9,   2,  -1, FT_U16       },
    {"SER_MAX_CONNECT",         2, 11,  1,  -1, FT_U8        },
    {"IP_MAX_CONNECT",          2, 12,  1,  -1, FT_U8        },
    {"DYNAMIC_ID",              2, 13,  1,  -1, FT_U8        },
    {"STATIC_ID",               2, 14,  1,  -1, FT_U8        },
    {"ENABLE_IP1",              2, 15,  1,  0,  FT_BIT       },
    {"DST_IP1",                 2, 16,  32, -1, FT_HOST_OR_IP},
    {"DST_PORT1",               2, 48,  2,  -1, FT_U16       },
    {"PORT_MIN1",               2, 50,  1,  -1, FT_U8        },
    {"PORT_MAX1",               2, 51,  1,  -1, FT_U8        },
    {"ID_OFFSET1",              2, 52,  1,  -1, FT_S8        },
    {"ENABLE_IP2",              2, 15,  1,  1,  FT_BIT       },
    {"DST_IP2",                 2, 64,  32, -1, FT_HOST_OR_IP},
    {"DST_PORT2",               2, 96,  2,  -1, FT_U16       },
    {"PORT_MIN2",               2, 98,  1,  -1, FT_U8        },
    {"PORT_MAX2",               2, 99,  1,  -1, FT_U8        },
    {"ID_OFFSET2",              2, 100, 1,  -1, FT_S8        },
    {"ENABLE_IP3",              2, 15,  1,  2,  FT_BIT       },
    {"DST_IP3",                 2, 112, 32, -1, FT_HOST_OR_IP},
    {"DST_PORT3",               2, 144, 2,  -1, FT_U16       },
    {"PORT_MIN3",               2, 146, 1,  -1, FT_U8        },
    {"PORT_MAX3",               2, 147, 1,  -1, FT_U8        },
    {"ID_OFFSET3",              2, 148, 1,  -1, FT_S8        },
    {"ENABLE_IP4",              2, 15,  1,  3,  FT_BIT       },
    {"DST_IP4",                 2, 160, 32, -1, FT_HOST_OR_IP},
    {"DST_PORT4",               2, 192, 2,  -1, FT_U16       },
    {"PORT_MIN4",               2, 194, 1,  -1, FT_U8        },
    {"PORT_MAX4",               2, 195, 1,  -1, FT_U8        },
    {"ID_OFFSET4",              2, 196, 1,  -1, FT_S8        },
    {"STAND_BAUD",              2, 208, 1,  -1, FT_U8        },
    {"PORT_BAUD",               2, 209, 1,  -1, FT_U8        },
    {"USER_BAUD",               2, 210, 4,  -1, FT_U16       },
    {"DATA_BIT",                2, 214, 1,  -1, FT_U8        },
    {"STOP_BIT",                2, 215, 1,  -1, FT_U8        },
    {"PARITY_BIT",              2, 216, 1,  -1, FT_U8        },
};

static_assert(RowsEnd(kDev40TimeoutRow, 0) <= 256, "type 40 block 0 is written with 256 bytes");
static_assert(RowsEnd(kDev40Block2Rows, 2) <= 256, "type 40 block 2 is written with 256 bytes");

constexpr TableSection kTable40[] = {
    Once(kDeviceRows),      Once(kFilterEnableRows), Once(kFilterRows),
    Once(kDev40TimeoutRow), Once(kDev40Block2Rows),
};

// ---- Type 50 (also 58, 59, 60).

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev50VersionRows[] = {
    {"language",   0, 60, 1, -1, FT_U8},
    {"so_version", 0, 61, 1, -1, FT_U8},
    {"hw_version", 0, 62, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev50NetworkRows[] = {
    {"WEB_CONSOLE_EN", 0, 128, 1,  -1, FT_U8  },
    {"DNS2",           0, 129, 4,  -1, FT_IPV4},
    {"IPV6_IP",        0, 133, 16, -1, FT_IPV6},
    {"IPV6_MASK",      0, 149, 1,  -1, FT_U8  },
    {"IPV6_GATEWAY",   0, 150, 16, -1, FT_IPV6},
    {"IPV6_DNS",       0, 166, 16, -1, FT_IPV6},
    {"IPV6_MODE",      0, 182, 1,  -1, FT_U8  },
    {"IPV6_EUI",       0, 183, 1,  -1, FT_U8  },
};

// Type 50 names its two destinations DS and DE; no enable bit guards them.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev50DestinationRows[] = {
    {"C%d_DS", PORT_BLOCK, 8, 1, -1, FT_U8},
    {"C%d_DE", PORT_BLOCK, 9, 1, -1, FT_U8},
};

// The ports of remote peers 5 to 8, then the eight peer addresses (text), then the rest.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev50PortTailRows[] = {
    {"C%d_CLI_PP5",         PORT_BLOCK, 40,  2,  -1, FT_U16   },
    {"C%d_CLI_PP6",         PORT_BLOCK, 42,  2,  -1, FT_U16   },
    {"C%d_CLI_PP7",         PORT_BLOCK, 44,  2,  -1, FT_U16   },
    {"C%d_CLI_PP8",         PORT_BLOCK, 46,  2,  -1, FT_U16   },
    {"C%d_CLI_IP1",         PORT_BLOCK, 96,  64, -1, FT_STRING},
    {"C%d_CLI_IP2",         PORT_BLOCK, 160, 64, -1, FT_STRING},
    {"C%d_CLI_IP3",         PORT_BLOCK, 224, 64, -1, FT_STRING},
    {"C%d_CLI_IP4",         PORT_BLOCK, 288, 64, -1, FT_STRING},
    {"C%d_CLI_IP5",         PORT_BLOCK, 352, 64, -1, FT_STRING},
    {"C%d_CLI_IP6",         PORT_BLOCK, 416, 64, -1, FT_STRING},
    {"C%d_CLI_IP7",         PORT_BLOCK, 480, 64, -1, FT_STRING},
    {"C%d_CLI_IP8",         PORT_BLOCK, 544, 64, -1, FT_STRING},
    {"C%d_MULTI_CAST_EN",   PORT_BLOCK, 608, 1,  -1, FT_U8    },
    {"C%d_MULTI_CAST_PORT", PORT_BLOCK, 609, 2,  -1, FT_U16   },
    {"C%d_MULTI_CAST_ADDR", PORT_BLOCK, 611, 4,  -1, FT_IPV4  },
    {"C%d_COM_MODE",        PORT_BLOCK, 615, 1,  -1, FT_U8    },
    {"C%d_PACKE_EN",        PORT_BLOCK, 616, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR1",      PORT_BLOCK, 617, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR2",      PORT_BLOCK, 618, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR3",      PORT_BLOCK, 619, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR4",      PORT_BLOCK, 620, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR5",      PORT_BLOCK, 621, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR6",      PORT_BLOCK, 622, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR7",      PORT_BLOCK, 623, 1,  -1, FT_U8    },
    {"C%d_TRANS_DIR8",      PORT_BLOCK, 624, 1,  -1, FT_U8    },
    {"C%d_NET_MODE",        PORT_BLOCK, 625, 1,  -1, FT_U8    },
};

// Type 60: after each port's rows.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev60PortRows[] = {
    {"C%d_HEAD_ADD",     PORT_BLOCK, 626, 1,  -1, FT_U8    },
    {"C%d_HEAD_ADD_STR", PORT_BLOCK, 627, 32, -1, FT_STRING},
};

// Block 0 is sent with 184 bytes by current firmware; port blocks with at most 767.
static_assert(RowsEnd(kDev50NetworkRows, 0) == 184, "type 50 block 0 ends with the IPv6 rows");
static_assert(RowsEnd(kDev50PortTailRows, PORT_BLOCK) == 626, "type 50 port rows end at NET_MODE");
static_assert(RowsEnd(kDev60PortRows, PORT_BLOCK) <= 767, "type 60 port block is 767 bytes");

constexpr TableSection kTable50[] = {
    Once(kDeviceRows),
    Once(kServicePortRows),
    Once(kFilterEnableRows),
    Once(kDev50VersionRows),
    Once(kFilterRows),
    Once(kDev50NetworkRows),
    EachPort(kPortHeadRows),
    EachPort(kDev50DestinationRows),
    EachPort(kPortLineRows),
    EachPort(kPortPeerPortRows),
    EachPort(kDev50PortTailRows),
};

constexpr TableSection kTable60[] = {
    Once(kDeviceRows),
    Once(kServicePortRows),
    Once(kFilterEnableRows),
    Once(kDev50VersionRows),
    Once(kFilterRows),
    Once(kDev50NetworkRows),
    EachPort(kPortHeadRows),
    EachPort(kDev50DestinationRows),
    EachPort(kPortLineRows),
    EachPort(kPortPeerPortRows),
    EachPort(kDev50PortTailRows),
    EachPort(kDev60PortRows),
};

// ---- Block lists. Types with fewer ports keep the first entries of the type-48 list.
constexpr uint8_t kFiveBlocks[] = {0, 2, 3, 4, 5};
constexpr uint8_t kTwoBlocks[] = {0, 2};
constexpr uint8_t kThreeBlocks[] = {0, 2, 3};
constexpr uint8_t kNineBlocks[] = {0, 2, 3, 4, 5, 6, 7, 8, 9};

template <size_t N>
constexpr BlockModel Model(const uint8_t (&blocks)[N], TableSections table,
                           const TableSections *base = nullptr, uint8_t firstTypeCode = 0)
{
    BlockModel m{};
    m.wire = model::WireKind::MultiPortBlocks;
    m.blocks = blocks;
    m.blockCount = N;
    m.base = base;
    m.table = table;
    m.firstTypeCode = firstTypeCode;
    return m;
}

} // namespace

// columns: block list, table, the table it extends, the type code held until a read sets one
constexpr BlockModel kModel48 = Model(kFiveBlocks, Sections(kTable48));
constexpr BlockModel kModel40 = Model(kTwoBlocks, Sections(kTable40));
constexpr BlockModel kModel49 = Model(kFiveBlocks, Sections(kTable49), &kModel48.table, 48);
constexpr BlockModel kModel50 = Model(kFiveBlocks, Sections(kTable50));
constexpr BlockModel kModel56 = Model(kThreeBlocks, Sections(kTable48));
constexpr BlockModel kModel58 = Model(kThreeBlocks, Sections(kTable50));
constexpr BlockModel kModel59 = Model(kTwoBlocks, Sections(kTable50));
constexpr BlockModel kModel60 = Model(kTwoBlocks, Sections(kTable60));
constexpr BlockModel kModel64 = Model(kNineBlocks, Sections(kTable48));
constexpr BlockModel kModel65 = Model(kNineBlocks, Sections(kTable48));

} // namespace serial

namespace
{

using namespace model;
using namespace model::columns;

// The older codes each current code stands for: older code, second code stored (0: none).
// clang-format off
constexpr TypeAlias kAliases50[] = {{248, 0}};
constexpr TypeAlias kAliases58[] = {{247, 0}};
constexpr TypeAlias kAliases59[] = {{246, 0}, {249, 0}};
// clang-format on

// Type 50: block 0 grows with V1.03, the port block with V1.02.
uint32_t Dev50Length(const std::string &v, uint8_t blockId)
{
    if (blockId == 0)
        return VersionAtLeast(v, "V1.03") ? 184 : 133;
    return 617 + (VersionAtLeast(v, "V1.02") ? 8 : 0);
}

// Types 58 and 59: block 0 grows with V1.02; V1.01 has the long port block.
uint32_t Dev58Length(const std::string &v, uint8_t blockId)
{
    if (blockId == 0)
        return VersionAtLeast(v, "V1.02") ? 184 : 133;
    if (VersionIs(v, "V1.01"))
        return 617 + 150;
    return 617 + (VersionAtLeast(v, "V1.02") ? 9 : 0);
}

// Type 60: block 0 and the port block.
uint32_t Dev60Length(const std::string & /*version*/, uint8_t blockId)
{
    return blockId == 0 ? 133 : 767;
}

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow48 = {48, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel48, 0, kFrame};
const ModelRow kRow50 = {50, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases50, std::size(kAliases50), kCommon, Dev50Length, true, false, &serial::kModel50, 0, kFrame};
const ModelRow kRow64 = {64, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel64, 0, kFrame};
const ModelRow kRow65 = {65, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel65, 0, kFrame};
const ModelRow kRow56 = {56, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel56, 0, kFrame};
const ModelRow kRow49 = {49, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel49, 0, kFrame};
const ModelRow kRow40 = {40, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &serial::kModel40, 0, kFrame};
const ModelRow kRow58 = {58, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases58, std::size(kAliases58), kCommon, Dev58Length, true, false, &serial::kModel58, 0, kFrame};
const ModelRow kRow59 = {59, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases59, std::size(kAliases59), kCommon, Dev58Length, true, false, &serial::kModel59, 0, kFrame};
const ModelRow kRow60 = {60, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, Dev60Length, true, false, &serial::kModel60, 0, kFrame};
// clang-format on
