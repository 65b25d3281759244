#include "devices/io/IoModelRows.h"

#include <iterator>

namespace io
{
namespace
{

using serial::First;
using serial::Once;
using serial::Sections;
using serial::Shifted;
using serial::TableSection;
using serial::TableSections;

// ---- Type 37 family (37, 38, 39, 47): blocks 0, 1, 2, written with 683 bytes; port 1 only.
constexpr uint32_t kDev37BlockLength = 683;

// Block 0: these rows, the I/O word, the address rows, the last two rows.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37DeviceRows[] = {
    {"NAME",           0, 0,  16, -1, FT_STRING},
    {"PASS",           0, 16, 16, -1, FT_STRING},
    {"IP_MODE",        0, 32, 1,  -1, FT_U8    },
    {"NET_CFG_SWITCH", 0, 33, 1,  -1, FT_U8    },
    {"CMD_PORT",       0, 34, 2,  -1, FT_U16   },
    {"WEB_PORT",       0, 36, 2,  -1, FT_U16   },
};

// The I/O word of types 37 and 39, and of types 38 and 47.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kIoStateRow[] = {
    {"IOSTASETTOE", 0, 38, 2, -1, FT_HEX16},
};
// columns: key, block, offset, length, bit, type
constexpr FieldRow kFunctionIoRow[] = {
    {"FUNCTION_IO", 0, 38, 2, -1, FT_U16},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37AddressRows[] = {
    {"IP",      0, 40, 4, -1, FT_IPV4},
    {"C1_PORT", 0, 44, 2, -1, FT_U16 },
    {"MASK",    0, 46, 4, -1, FT_IPV4},
    {"GATEWAY", 0, 50, 4, -1, FT_IPV4},
    {"DNS",     0, 54, 4, -1, FT_IPV4},
};

// Not in type 47.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37DeviceTailRows[] = {
    {"MAC",        0, 58, 6, -1, FT_MAC},
    {"SPEED_MODE", 0, 64, 1, -1, FT_U8 },
};

// Remote peers of port 1, older firmware: 20-byte addresses.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37ShortClientRows[] = {
    {"C%d_CLI_PP1", 1, 64,  2,  -1, FT_U16   },
    {"C%d_CLI_IP1", 1, 66,  20, -1, FT_STRING},
    {"C%d_CLI_PP2", 1, 86,  2,  -1, FT_U16   },
    {"C%d_CLI_IP2", 1, 88,  20, -1, FT_STRING},
    {"C%d_CLI_PP3", 1, 108, 2,  -1, FT_U16   },
    {"C%d_CLI_IP3", 1, 110, 20, -1, FT_STRING},
    {"C%d_CLI_PP4", 1, 130, 2,  -1, FT_U16   },
    {"C%d_CLI_IP4", 1, 132, 20, -1, FT_STRING},
};

// Remote peers of port 1, newer firmware: 64-byte addresses.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37LongClientRows[] = {
    {"C%d_CLI_PP1", 1, 64,  2,  -1, FT_U16   },
    {"C%d_CLI_IP1", 1, 66,  64, -1, FT_STRING},
    {"C%d_CLI_PP2", 1, 130, 2,  -1, FT_U16   },
    {"C%d_CLI_IP2", 1, 132, 64, -1, FT_STRING},
    {"C%d_CLI_PP3", 1, 196, 2,  -1, FT_U16   },
    {"C%d_CLI_IP3", 1, 198, 64, -1, FT_STRING},
    {"C%d_CLI_PP4", 1, 262, 2,  -1, FT_U16   },
    {"C%d_CLI_IP4", 1, 264, 64, -1, FT_STRING},
};

// Block 1 holds the address filters of the serial servers' block 0: the ranges from its first
// byte, the enable bits at byte 343.
constexpr int kFilterShift = -64;
constexpr int kFilterEnableShift = 343 - 59;
constexpr TableSection kFilters = serial::Moved(serial::kFilterRows, 1, kFilterShift);
constexpr TableSection kFilterEnables =
    serial::Moved(serial::kFilterEnableRows, 1, kFilterEnableShift);

// Port 1 in block 2.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37PortRows[] = {
    {"C%d_OP",                  2, 0,   1,   -1, FT_U8    },
    {"C%d_LINK_P",              2, 1,   1,   -1, FT_U8    },
    {"C%d_LINK_NUM",            2, 2,   1,   -1, FT_U8    },
    {"C%d_TCP_TURBO",           2, 3,   1,   -1, FT_U8    },
    {"C%d_BUF_CLS",             2, 4,   1,   -1, FT_U8    },
    {"C%d_LINK_S",              2, 5,   1,   -1, FT_U8    },
    {"C%d_TCP_CLS",             2, 6,   1,   -1, FT_U8    },
    {"C%d_DB_SWITCH",           2, 7,   1,   -1, FT_U8    },
    {"C%d_DB_IP",               2, 8,   4,   -1, FT_IPV4  },
    {"C%d_DB_PORT",             2, 12,  2,   -1, FT_U16   },
    {"C%d_TCPAT",               2, 14,  2,   -1, FT_U16   },
    {"C%d_IT",                  2, 16,  2,   -1, FT_U16   },
    {"C%d_CNN_SEND",            2, 18,  16,  -1, FT_STRING},
    {"C%d_BAUD",                2, 34,  4,   -1, FT_U32   },
    {"C%d_DATAB",               2, 38,  1,   -1, FT_U8    },
    {"C%d_STOPB",               2, 39,  1,   -1, FT_U8    },
    {"C%d_PARITY",              2, 40,  1,   -1, FT_U8    },
    {"C%d_SER_T",               2, 44,  2,   -1, FT_U16   },
    {"C%d_SER_LEN",             2, 46,  2,   -1, FT_U16   },
    {"C%d_LINK_C",              2, 48,  1,   -1, FT_U8    },
    {"C%d_MODBUS_SWITCH",       2, 49,  1,   -1, FT_U8    },
    {"C%d_MODBUS_POLL",         2, 50,  1,   -1, FT_U8    },
    {"C%d_MODBUS_POLL_TIMEOUT", 2, 51,  2,   -1, FT_U16   },
    {"C%d_HTTPD_OPTION",        2, 53,  1,   -1, FT_U8    },
    {"C%d_TRIP_HEADER",         2, 54,  1,   -1, FT_U8    },
    {"C%d_HTTPD_URL",           2, 55,  100, -1, FT_STRING},
    {"C%d_HTTPD_CLIENT_HEADER", 2, 155, 180, -1, FT_STRING},
};
// Type 47 keeps the port rows up to "C%d_LINK_C".
constexpr size_t kDev47PortRows = 20;

static_assert(kDev37PortRows[kDev47PortRows - 1].offset == 48, "type 47 ends at LINK_C");
static_assert(RowsEnd(kDev37DeviceTailRows, 0) <= kDev37BlockLength, "block 0 beyond 683 bytes");
static_assert(RowsEnd(kDev37LongClientRows, 1) <= kDev37BlockLength, "block 1 beyond 683");
static_assert(RowsEnd(serial::kFilterEnableRows, 0) + kFilterEnableShift <= kDev37BlockLength,
              "block 1 beyond 683");
static_assert(RowsEnd(kDev37PortRows, 2) <= kDev37BlockLength, "block 2 beyond 683 bytes");
static_assert(sizeof kDev37ShortClientRows == sizeof kDev37LongClientRows, "client layouts");

// Newer firmware (long client rows), then older firmware (short client rows).
constexpr TableSection kTable37[] = {
    Once(kDev37DeviceRows),
    Once(kIoStateRow),
    Once(kDev37AddressRows),
    Once(kDev37DeviceTailRows),
    kFilters,
    Once(kDev37LongClientRows, 1),
    kFilterEnables,
    Once(kDev37PortRows, 1),
};
constexpr TableSection kShortTable37[] = {
    Once(kDev37DeviceRows),
    Once(kIoStateRow),
    Once(kDev37AddressRows),
    Once(kDev37DeviceTailRows),
    kFilters,
    Once(kDev37ShortClientRows, 1),
    kFilterEnables,
    Once(kDev37PortRows, 1),
};

// Type 38: the function word; the short layout has no filter enable bits.
constexpr TableSection kTable38[] = {
    Once(kDev37DeviceRows),
    Once(kFunctionIoRow),
    Once(kDev37AddressRows),
    Once(kDev37DeviceTailRows),
    kFilters,
    Once(kDev37LongClientRows, 1),
    kFilterEnables,
    Once(kDev37PortRows, 1),
};
constexpr TableSection kShortTable38[] = {
    Once(kDev37DeviceRows),
    Once(kFunctionIoRow),
    Once(kDev37AddressRows),
    Once(kDev37DeviceTailRows),
    kFilters,
    Once(kDev37ShortClientRows, 1),
    Once(kDev37PortRows, 1),
};

// Type 47: block 0 up to "DNS", no filter enable bits, the port rows up to "C%d_LINK_C".
constexpr TableSection kTable47[] = {
    Once(kDev37DeviceRows),        Once(kFunctionIoRow),
    Once(kDev37AddressRows),       kFilters,
    Once(kDev37LongClientRows, 1), First(kDev37PortRows, kDev47PortRows, 1),
};

constexpr uint8_t kDev37BlockIds[] = {0, 1, 2};

// ---- Types 32, 34, 35, 36: the serial-server table for one port (blocks 0 and 2), then
// their own rows: the PPPoE settings (34, 36), the I/O function byte (35), or both the PPPoE
// and the duplex and dynamic DNS settings (32).

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDuplexRow[] = {
    {"SEEP_DUPLEX", 0, 130, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDynamicDnsRows[] = {
    {"DDNSTYPE", 0, 213, 1,  -1, FT_U8    },
    {"DDNSNAME", 0, 224, 16, -1, FT_STRING},
    {"DDNSPWD",  0, 240, 16, -1, FT_STRING},
};

// Three keys on one byte.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev35Rows[] = {
    {"FUNCTION_IO",  0, 130, 1, -1, FT_U8},
    {"IOFUNCTIONRD", 0, 130, 1, -1, FT_U8},
    {"IOFUNCTIONWR", 0, 130, 1, -1, FT_U8},
};

static_assert(RowsEnd(serial::kPppoeRows, 0) <= 256, "type 34 block 0 is written with 256 bytes");
static_assert(RowsEnd(kDynamicDnsRows, 0) <= 256, "type 32 block 0 is written with 256 bytes");

constexpr TableSection kTable34[] = {
    Once(serial::kPppoeRows),
};
constexpr TableSection kTable35[] = {
    Once(kDev35Rows),
};
constexpr TableSection kTable32[] = {
    Once(kDuplexRow),
    Once(serial::kPppoeRows),
    Once(kDynamicDnsRows),
};

constexpr uint8_t kOnePortBlockIds[] = {0, 2};

// ---- Type 133: block 0 of 154 bytes.

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev133Rows[] = {
    {"NAME",    0, 0,  16, -1, FT_STRING},
    {"PASS",    0, 16, 10, -1, FT_STRING},
    {"MAC",     0, 26, 6,  -1, FT_MAC   },
    {"CAR_NUM", 0, 52, 1,  -1, FT_U8    },
    {"MACHINE", 0, 53, 1,  -1, FT_U8    },
};

static_assert(RowsEnd(kDev133Rows, 0) <= 154, "type 133 block 0 is 154 bytes");

constexpr TableSection kTable133[] = {
    Once(kDev133Rows),
};

// ---- Types 230 and 234: everything in block 0 (572 and 624 bytes); the rows of port 2 of
// type 234 lie 152 bytes after those of port 1.
constexpr uint16_t kWifiPortStride = 152;

// columns: key, block, offset, length, bit, type
constexpr FieldRow kWifiDeviceRows[] = {
    {"NAME",             0, 0,   16, -1, FT_STRING},
    {"PASS",             0, 16,  16, -1, FT_STRING},
    {"AT_CMD_CFG_EN",    0, 48,  1,  -1, FT_U8    },
    {"WEB_CONSOLE_EN",   0, 49,  1,  -1, FT_U8    },
    {"WEB_PORT",         0, 50,  2,  -1, FT_U16   },
    {"NETBIOS_EN",       0, 52,  1,  -1, FT_U8    },
    {"NETBIOS_NAME",     0, 53,  16, -1, FT_STRING},
    {"SNMP_EN",          0, 69,  1,  -1, FT_U8    },
    {"SNMP_COMMUNITY",   0, 70,  16, -1, FT_STRING},
    {"SNMP_CONTACT",     0, 86,  16, -1, FT_STRING},
    {"SNMP_LOCATION",    0, 102, 32, -1, FT_STRING},
    {"WIFI_MODE",        0, 135, 1,  -1, FT_U8    },
    {"DHCP_EN_STA",      0, 310, 1,  -1, FT_U8    },
    {"IP_ADDR_STA",      0, 216, 4,  -1, FT_IPV4  },
    {"GATEWAY",          0, 220, 4,  -1, FT_IPV4  },
    {"MARK",             0, 224, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR0", 0, 228, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR1", 0, 232, 4,  -1, FT_IPV4  },
    {"AP_SSID",          0, 236, 32, -1, FT_STRING},
    {"AP_BSSID",         0, 304, 6,  -1, FT_MAC   },
    {"AP_PASSWORD",      0, 272, 32, -1, FT_STRING},
    {"SSID",             0, 136, 32, -1, FT_STRING},
    {"PASSWORD",         0, 168, 32, -1, FT_STRING},
    {"SECURITY",         0, 200, 4,  -1, FT_U32   },
    {"MAX_RATE_M",       0, 204, 4,  -1, FT_U32   },
    {"CHANNEL",          0, 212, 1,  -1, FT_U8    },
    {"IP_ADDR_AP",       0, 208, 4,  -1, FT_IPV4  },
    {"DHCP_EN_AP",       0, 213, 1,  -1, FT_U8    },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kWifiPortRows[] = {
    {"C%d_SERIAL_MODE",           0, 313, 1,  -1, FT_U8    },
    {"C%d_BAUD",                  0, 316, 4,  -1, FT_U32   },
    {"C%d_DATAB",                 0, 320, 1,  -1, FT_U8    },
    {"C%d_STOPB",                 0, 321, 1,  -1, FT_U8    },
    {"C%d_PARITY",                0, 322, 1,  -1, FT_U8    },
    {"C%d_PACK_LENGTH",           0, 324, 2,  -1, FT_U16   },
    {"C%d_GAP_TIME",              0, 326, 2,  -1, FT_U16   },
    {"C%d_OP",                    0, 328, 1,  -1, FT_U8    },
    {"C%d_TCP_CONN_WHEN_NETDOWN", 0, 329, 1,  -1, FT_U8    },
    {"C%d_TCP_ALIVE_TIME",        0, 330, 2,  -1, FT_U16   },
    {"C%d_INACTIVITY_TIME_S",     0, 332, 2,  -1, FT_U16   },
    {"C%d_MAX_CONNECT",           0, 334, 2,  -1, FT_U16   },
    {"C%d_PORT",                  0, 336, 2,  -1, FT_U16   },
    {"C%d_BUFF_CLR_MODE",         0, 338, 1,  -1, FT_U8    },
    {"C%d_TCP_CONNECT_CTRL",      0, 339, 1,  -1, FT_U8    },
    {"C%d_TCP_CONNECT_PASSWORD",  0, 340, 1,  -1, FT_U8    },
    {"C%d_TCP_CONNECT_SEND",      0, 341, 16, -1, FT_STRING},
    {"C%d_MULTICAST_EN",          0, 357, 1,  -1, FT_U8    },
    {"C%d_MULTICAST_PORT",        0, 358, 2,  -1, FT_U16   },
    {"C%d_MULTICAST_ADDR",        0, 360, 4,  -1, FT_IPV4  },
    {"C%d_DEST_IP_ADDR_01",       0, 364, 48, -1, FT_STRING},
};

// Type 230: four destinations of port 1, then the software version.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev230PortTailRows[] = {
    {"C%d_DEST_PORT_01",    0, 556, 2,  -1, FT_U16   },
    {"C%d_DEST_IP_ADDR_02", 0, 412, 48, -1, FT_STRING},
    {"C%d_DEST_PORT_02",    0, 558, 2,  -1, FT_U16   },
    {"C%d_DEST_IP_ADDR_03", 0, 460, 48, -1, FT_STRING},
    {"C%d_DEST_PORT_03",    0, 560, 2,  -1, FT_U16   },
    {"C%d_DEST_IP_ADDR_04", 0, 508, 48, -1, FT_STRING},
    {"C%d_DEST_PORT_04",    0, 562, 2,  -1, FT_U16   },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev230VersionRow[] = {
    {"SOFT_VER", 0, 564, 2, -1, FT_U16},
};

// Type 234: two destinations of each port, then the software version.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev234PortTailRows[] = {
    {"C%d_DEST_PORT_01",    0, 460, 2,  -1, FT_U16   },
    {"C%d_DEST_IP_ADDR_02", 0, 412, 48, -1, FT_STRING},
    {"C%d_DEST_PORT_02",    0, 462, 2,  -1, FT_U16   },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev234VersionRow[] = {
    {"SOFT_VER", 0, 616, 2, -1, FT_U16},
};

static_assert(RowsEnd(kDev230VersionRow, 0) <= 572, "type 230 block 0 is 572 bytes");
static_assert(RowsEnd(kDev234VersionRow, 0) <= 624, "type 234 block 0 is 624 bytes");
static_assert(RowsEnd(kWifiPortRows, 0) + kWifiPortStride <= 624, "port 2 of type 234");

constexpr TableSection kTable230[] = {
    Once(kWifiDeviceRows),
    Once(kWifiPortRows, 1),
    Once(kDev230PortTailRows, 1),
    Once(kDev230VersionRow),
};
constexpr TableSection kTable234[] = {
    Once(kWifiDeviceRows),
    Once(kWifiPortRows, 1),
    Once(kDev234PortTailRows, 1),
    Shifted(kWifiPortRows, 2, kWifiPortStride),
    Shifted(kDev234PortTailRows, 2, kWifiPortStride),
    Once(kDev234VersionRow),
};

constexpr uint8_t kBlock0Only[] = {0};

template <size_t N>
constexpr serial::BlockModel
Model(const uint8_t (&blocks)[N], TableSections table, const TableSections *base = nullptr,
      const char *shortThreshold = nullptr, TableSections shortTable = {nullptr, 0})
{
    serial::BlockModel m{};
    m.wire = model::WireKind::MultiPortBlocks;
    m.blocks = blocks;
    m.blockCount = N;
    m.base = base;
    m.table = table;
    m.shortThreshold = shortThreshold;
    m.shortTable = shortTable;
    return m;
}

constexpr const TableSections *kSerialTable = &serial::kModel48.table;

} // namespace

// columns: block list, table, the table it extends, short-layout threshold, short table
constexpr serial::BlockModel kModel37 =
    Model(kDev37BlockIds, Sections(kTable37), nullptr, "V1.19", Sections(kShortTable37));
constexpr serial::BlockModel kModel39 =
    Model(kDev37BlockIds, Sections(kTable37), nullptr, "V1.42", Sections(kShortTable37));
constexpr serial::BlockModel kModel38 =
    Model(kDev37BlockIds, Sections(kTable38), nullptr, "V1.20", Sections(kShortTable38));
constexpr serial::BlockModel kModel47 = Model(kDev37BlockIds, Sections(kTable47));
constexpr serial::BlockModel kModel34 = Model(kOnePortBlockIds, Sections(kTable34), kSerialTable);
constexpr serial::BlockModel kModel36 = Model(kOnePortBlockIds, Sections(kTable34), kSerialTable);
constexpr serial::BlockModel kModel35 = Model(kOnePortBlockIds, Sections(kTable35), kSerialTable);
constexpr serial::BlockModel kModel32 = Model(kOnePortBlockIds, Sections(kTable32), kSerialTable);
constexpr serial::BlockModel kModel133 = Model(kBlock0Only, Sections(kTable133));
constexpr serial::BlockModel kModel230 = Model(kBlock0Only, Sections(kTable230));
constexpr serial::BlockModel kModel234 = Model(kBlock0Only, Sections(kTable234));

} // namespace io

namespace
{

using namespace model;
using namespace model::columns;

// The older codes each current code stands for: older code, second code stored (0: none).
// clang-format off
constexpr TypeAlias kAliases230[] = {{231, 231}, {232, 232}};
constexpr TypeAlias kAliases234[] = {{235, 235}};
// clang-format on

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow32 = {32, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &io::kModel32, 0, kFrame};
const ModelRow kRow34 = {34, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &io::kModel34, 0, kFrame};
const ModelRow kRow36 = {36, "serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &io::kModel36, 0, kFrame};
const ModelRow kRow35 = {35, "I/O serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &io::kModel35, 0, kFrame};
const ModelRow kRow37 = {37, "I/O serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, &io::kModel37, 0, kFrame};
const ModelRow kRow38 = {38, "I/O serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, &io::kModel38, 0, kFrame};
const ModelRow kRow230 = {230, "Wi-Fi serial server", kBlocks, kNet, kUtf8, kEveryBlock, kChecked, kAliases230, std::size(kAliases230), kCommon, FixedWriteLength<572>, true, false, &io::kModel230, 0, kFrame};
const ModelRow kRow133 = {133, "one-block gateway", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<154>, false, false, &io::kModel133, 0, kFrame};
const ModelRow kRow39 = {39, "I/O serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, &io::kModel39, 0, kFrame};
const ModelRow kRow234 = {234, "Wi-Fi serial server", kBlocks, kNet, kUtf8, kEveryBlock, kChecked, kAliases234, std::size(kAliases234), kCommon, FixedWriteLength<624>, true, false, &io::kModel234, 0, kFrame};
const ModelRow kRow47 = {47, "I/O serial server", kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, &io::kModel47, 0, kFrame};
// clang-format on
