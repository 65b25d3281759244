#include "devices/io/IoModels.h"

#include <cstring>

namespace
{

// ---- Type 37 family (37, 38, 39, 47): blocks 0, 1, 2, written with 683 bytes.
constexpr uint32_t kDev37BlockLength = 683;

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37Block0Rows[] = {
    {"NAME",           0, 0,  16, -1, FT_STRING},
    {"PASS",           0, 16, 16, -1, FT_STRING},
    {"IP_MODE",        0, 32, 1,  -1, FT_U8    },
    {"NET_CFG_SWITCH", 0, 33, 1,  -1, FT_U8    },
    {"CMD_PORT",       0, 34, 2,  -1, FT_U16   },
    {"WEB_PORT",       0, 36, 2,  -1, FT_U16   },
    {"IOSTASETTOE",    0, 38, 2,  -1, FT_HEX16 },
    {"IP",             0, 40, 4,  -1, FT_IPV4  },
    {"C1_PORT",        0, 44, 2,  -1, FT_U16   },
    {"MASK",           0, 46, 4,  -1, FT_IPV4  },
    {"GATEWAY",        0, 50, 4,  -1, FT_IPV4  },
    {"DNS",            0, 54, 4,  -1, FT_IPV4  },
    {"MAC",            0, 58, 6,  -1, FT_MAC   },
    {"SPEED_MODE",     0, 64, 1,  -1, FT_U8    },
};
// Row of kDev37Block0Rows that types 38 and 47 replace, and the rows up to "DNS" (type 47).
constexpr size_t kDev37IoRow = 6;
constexpr size_t kDev37RowsToDns = 12;
// columns: key, block, offset, length, bit, type
constexpr FieldRow kFunctionIoRow = {"FUNCTION_IO", 0, 38, 2, -1, FT_U16};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37FilterRows[] = {
    {"IPF1", 1, 0,  8, -1, FT_IPRANGE},
    {"IPF2", 1, 8,  8, -1, FT_IPRANGE},
    {"IPF3", 1, 16, 8, -1, FT_IPRANGE},
    {"IPF4", 1, 24, 8, -1, FT_IPRANGE},
    {"IPF5", 1, 32, 8, -1, FT_IPRANGE},
    {"IPF6", 1, 40, 8, -1, FT_IPRANGE},
    {"IPF7", 1, 48, 8, -1, FT_IPRANGE},
    {"IPF8", 1, 56, 8, -1, FT_IPRANGE},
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

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev37FilterEnableRows[] = {
    {"ENIPFILTER1", 1, 343, 1, 0, FT_BIT},
    {"ENIPFILTER2", 1, 343, 1, 1, FT_BIT},
    {"ENIPFILTER3", 1, 343, 1, 2, FT_BIT},
    {"ENIPFILTER4", 1, 343, 1, 3, FT_BIT},
    {"ENIPFILTER5", 1, 343, 1, 4, FT_BIT},
    {"ENIPFILTER6", 1, 343, 1, 5, FT_BIT},
    {"ENIPFILTER7", 1, 343, 1, 6, FT_BIT},
    {"ENIPFILTER8", 1, 343, 1, 7, FT_BIT},
};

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

static_assert(kDev37Block0Rows[kDev37IoRow].offset == kFunctionIoRow.offset, "I/O row");
static_assert(kDev37Block0Rows[kDev37RowsToDns - 1].offset == 54, "type 47 ends at DNS");
static_assert(kDev37PortRows[kDev47PortRows - 1].offset == 48, "type 47 ends at LINK_C");
static_assert(RowsEnd(kDev37Block0Rows, 0) <= kDev37BlockLength, "block 0 beyond 683 bytes");
static_assert(RowsEnd(kDev37LongClientRows, 1) <= kDev37BlockLength, "block 1 beyond 683");
static_assert(RowsEnd(kDev37FilterEnableRows, 1) <= kDev37BlockLength, "block 1 beyond 683");
static_assert(RowsEnd(kDev37PortRows, 2) <= kDev37BlockLength, "block 2 beyond 683 bytes");

constexpr uint8_t kDev37BlockIds[] = {0, 1, 2};

// ---- Types 32, 34, 35, 36: the serial-server table for one port (blocks 0 and 2), plus:

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev34Rows[] = {
    {"PPPOEUSERNAME", 0, 144, 32, -1, FT_STRING},
    {"PPPOEPWD",      0, 176, 32, -1, FT_STRING},
    {"PPPOE",         0, 208, 1,  -1, FT_U8    },
    {"PPPOEIP",       0, 209, 4,  -1, FT_IPV4  },
};

// Three keys on one byte.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev35Rows[] = {
    {"FUNCTION_IO",  0, 130, 1, -1, FT_U8},
    {"IOFUNCTIONRD", 0, 130, 1, -1, FT_U8},
    {"IOFUNCTIONWR", 0, 130, 1, -1, FT_U8},
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev32Rows[] = {
    {"SEEP_DUPLEX",   0, 130, 1,  -1, FT_U8    },
    {"PPPOEUSERNAME", 0, 144, 32, -1, FT_STRING},
    {"PPPOEPWD",      0, 176, 32, -1, FT_STRING},
    {"PPPOE",         0, 208, 1,  -1, FT_U8    },
    {"PPPOEIP",       0, 209, 4,  -1, FT_IPV4  },
    {"DDNSTYPE",      0, 213, 1,  -1, FT_U8    },
    {"DDNSNAME",      0, 224, 16, -1, FT_STRING},
    {"DDNSPWD",       0, 240, 16, -1, FT_STRING},
};

static_assert(RowsEnd(kDev34Rows, 0) <= 256, "type 34 block 0 is written with 256 bytes");
static_assert(RowsEnd(kDev32Rows, 0) <= 256, "type 32 block 0 is written with 256 bytes");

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

// ---- Types 230 and 234: everything in block 0 (572 and 624 bytes).

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev230Rows[] = {
    {"NAME",                     0, 0,   16, -1, FT_STRING},
    {"PASS",                     0, 16,  16, -1, FT_STRING},
    {"AT_CMD_CFG_EN",            0, 48,  1,  -1, FT_U8    },
    {"WEB_CONSOLE_EN",           0, 49,  1,  -1, FT_U8    },
    {"WEB_PORT",                 0, 50,  2,  -1, FT_U16   },
    {"NETBIOS_EN",               0, 52,  1,  -1, FT_U8    },
    {"NETBIOS_NAME",             0, 53,  16, -1, FT_STRING},
    {"SNMP_EN",                  0, 69,  1,  -1, FT_U8    },
    {"SNMP_COMMUNITY",           0, 70,  16, -1, FT_STRING},
    {"SNMP_CONTACT",             0, 86,  16, -1, FT_STRING},
    {"SNMP_LOCATION",            0, 102, 32, -1, FT_STRING},
    {"WIFI_MODE",                0, 135, 1,  -1, FT_U8    },
    {"DHCP_EN_STA",              0, 310, 1,  -1, FT_U8    },
    {"IP_ADDR_STA",              0, 216, 4,  -1, FT_IPV4  },
    {"GATEWAY",                  0, 220, 4,  -1, FT_IPV4  },
    {"MARK",                     0, 224, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR0",         0, 228, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR1",         0, 232, 4,  -1, FT_IPV4  },
    {"AP_SSID",                  0, 236, 32, -1, FT_STRING},
    {"AP_BSSID",                 0, 304, 6,  -1, FT_MAC   },
    {"AP_PASSWORD",              0, 272, 32, -1, FT_STRING},
    {"SSID",                     0, 136, 32, -1, FT_STRING},
    {"PASSWORD",                 0, 168, 32, -1, FT_STRING},
    {"SECURITY",                 0, 200, 4,  -1, FT_U32   },
    {"MAX_RATE_M",               0, 204, 4,  -1, FT_U32   },
    {"CHANNEL",                  0, 212, 1,  -1, FT_U8    },
    {"IP_ADDR_AP",               0, 208, 4,  -1, FT_IPV4  },
    {"DHCP_EN_AP",               0, 213, 1,  -1, FT_U8    },
    {"C1_SERIAL_MODE",           0, 313, 1,  -1, FT_U8    },
    {"C1_BAUD",                  0, 316, 4,  -1, FT_U32   },
    {"C1_DATAB",                 0, 320, 1,  -1, FT_U8    },
    {"C1_STOPB",                 0, 321, 1,  -1, FT_U8    },
    {"C1_PARITY",                0, 322, 1,  -1, FT_U8    },
    {"C1_PACK_LENGTH",           0, 324, 2,  -1, FT_U16   },
    {"C1_GAP_TIME",              0, 326, 2,  -1, FT_U16   },
    {"C1_OP",                    0, 328, 1,  -1, FT_U8    },
    {"C1_TCP_CONN_WHEN_NETDOWN", 0, 329, 1,  -1, FT_U8    },
    {"C1_TCP_ALIVE_TIME",        0, 330, 2,  -1, FT_U16   },
    {"C1_INACTIVITY_TIME_S",     0, 332, 2,  -1, FT_U16   },
    {"C1_MAX_CONNECT",           0, 334, 2,  -1, FT_U16   },
    {"C1_PORT",                  0, 336, 2,  -1, FT_U16   },
    {"C1_BUFF_CLR_MODE",         0, 338, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_CTRL",      0, 339, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_PASSWORD",  0, 340, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_SEND",      0, 341, 16, -1, FT_STRING},
    {"C1_MULTICAST_EN",          0, 357, 1,  -1, FT_U8    },
    {"C1_MULTICAST_PORT",        0, 358, 2,  -1, FT_U16   },
    {"C1_MULTICAST_ADDR",        0, 360, 4,  -1, FT_IPV4  },
    {"C1_DEST_IP_ADDR_01",       0, 364, 48, -1, FT_STRING},
    {"C1_DEST_PORT_01",          0, 556, 2,  -1, FT_U16   },
    {"C1_DEST_IP_ADDR_02",       0, 412, 48, -1, FT_STRING},
    {"C1_DEST_PORT_02",          0, 558, 2,  -1, FT_U16   },
    {"C1_DEST_IP_ADDR_03",       0, 460, 48, -1, FT_STRING},
    {"C1_DEST_PORT_03",          0, 560, 2,  -1, FT_U16   },
    {"C1_DEST_IP_ADDR_04",       0, 508, 48, -1, FT_STRING},
    {"C1_DEST_PORT_04",          0, 562, 2,  -1, FT_U16   },
    {"SOFT_VER",                 0, 564, 2,  -1, FT_U16   },
};

// columns: key, block, offset, length, bit, type
constexpr FieldRow kDev234Rows[] = {
    {"NAME",                     0, 0,   16, -1, FT_STRING},
    {"PASS",                     0, 16,  16, -1, FT_STRING},
    {"AT_CMD_CFG_EN",            0, 48,  1,  -1, FT_U8    },
    {"WEB_CONSOLE_EN",           0, 49,  1,  -1, FT_U8    },
    {"WEB_PORT",                 0, 50,  2,  -1, FT_U16   },
    {"NETBIOS_EN",               0, 52,  1,  -1, FT_U8    },
    {"NETBIOS_NAME",             0, 53,  16, -1, FT_STRING},
    {"SNMP_EN",                  0, 69,  1,  -1, FT_U8    },
    {"SNMP_COMMUNITY",           0, 70,  16, -1, FT_STRING},
    {"SNMP_CONTACT",             0, 86,  16, -1, FT_STRING},
    {"SNMP_LOCATION",            0, 102, 32, -1, FT_STRING},
    {"WIFI_MODE",                0, 135, 1,  -1, FT_U8    },
    {"DHCP_EN_STA",              0, 310, 1,  -1, FT_U8    },
    {"IP_ADDR_STA",              0, 216, 4,  -1, FT_IPV4  },
    {"GATEWAY",                  0, 220, 4,  -1, FT_IPV4  },
    {"MARK",                     0, 224, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR0",         0, 228, 4,  -1, FT_IPV4  },
    {"DNS_SERVER_ADDR1",         0, 232, 4,  -1, FT_IPV4  },
    {"AP_SSID",                  0, 236, 32, -1, FT_STRING},
    {"AP_BSSID",                 0, 304, 6,  -1, FT_MAC   },
    {"AP_PASSWORD",              0, 272, 32, -1, FT_STRING},
    {"SSID",                     0, 136, 32, -1, FT_STRING},
    {"PASSWORD",                 0, 168, 32, -1, FT_STRING},
    {"SECURITY",                 0, 200, 4,  -1, FT_U32   },
    {"MAX_RATE_M",               0, 204, 4,  -1, FT_U32   },
    {"CHANNEL",                  0, 212, 1,  -1, FT_U8    },
    {"IP_ADDR_AP",               0, 208, 4,  -1, FT_IPV4  },
    {"DHCP_EN_AP",               0, 213, 1,  -1, FT_U8    },
    {"C1_SERIAL_MODE",           0, 313, 1,  -1, FT_U8    },
    {"C1_BAUD",                  0, 316, 4,  -1, FT_U32   },
    {"C1_DATAB",                 0, 320, 1,  -1, FT_U8    },
    {"C1_STOPB",                 0, 321, 1,  -1, FT_U8    },
    {"C1_PARITY",                0, 322, 1,  -1, FT_U8    },
    {"C1_PACK_LENGTH",           0, 324, 2,  -1, FT_U16   },
    {"C1_GAP_TIME",              0, 326, 2,  -1, FT_U16   },
    {"C1_OP",                    0, 328, 1,  -1, FT_U8    },
    {"C1_TCP_CONN_WHEN_NETDOWN", 0, 329, 1,  -1, FT_U8    },
    {"C1_TCP_ALIVE_TIME",        0, 330, 2,  -1, FT_U16   },
    {"C1_INACTIVITY_TIME_S",     0, 332, 2,  -1, FT_U16   },
    {"C1_MAX_CONNECT",           0, 334, 2,  -1, FT_U16   },
    {"C1_PORT",                  0, 336, 2,  -1, FT_U16   },
    {"C1_BUFF_CLR_MODE",         0, 338, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_CTRL",      0, 339, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_PASSWORD",  0, 340, 1,  -1, FT_U8    },
    {"C1_TCP_CONNECT_SEND",      0, 341, 16, -1, FT_STRING},
    {"C1_MULTICAST_EN",          0, 357, 1,  -1, FT_U8    },
    {"C1_MULTICAST_PORT",        0, 358, 2,  -1, FT_U16   },
    {"C1_MULTICAST_ADDR",        0, 360, 4,  -1, FT_IPV4  },
    {"C1_DEST_IP_ADDR_01",       0, 364, 48, -1, FT_STRING},
    {"C1_DEST_PORT_01",          0, 460, 2,  -1, FT_U16   },
    {"C1_DEST_IP_ADDR_02",       0, 412, 48, -1, FT_STRING},
    {"C1_DEST_PORT_02",          0, 462, 2,  -1, FT_U16   },
    {"C2_SERIAL_MODE",           0, 465, 1,  -1, FT_U8    },
    {"C2_BAUD",                  0, 468, 4,  -1, FT_U32   },
    {"C2_DATAB",                 0, 472, 1,  -1, FT_U8    },
    {"C2_STOPB",                 0, 473, 1,  -1, FT_U8    },
    {"C2_PARITY",                0, 474, 1,  -1, FT_U8    },
    {"C2_PACK_LENGTH",           0, 476, 2,  -1, FT_U16   },
    {"C2_GAP_TIME",              0, 478, 2,  -1, FT_U16   },
    {"C2_OP",                    0, 480, 1,  -1, FT_U8    },
    {"C2_TCP_CONN_WHEN_NETDOWN", 0, 481, 1,  -1, FT_U8    },
    {"C2_TCP_ALIVE_TIME",        0, 482, 2,  -1, FT_U16   },
    {"C2_INACTIVITY_TIME_S",     0, 484, 2,  -1, FT_U16   },
    {"C2_MAX_CONNECT",           0, 486, 2,  -1, FT_U16   },
    {"C2_PORT",                  0, 488, 2,  -1, FT_U16   },
    {"C2_BUFF_CLR_MODE",         0, 490, 1,  -1, FT_U8    },
    {"C2_TCP_CONNECT_CTRL",      0, 491, 1,  -1, FT_U8    },
    {"C2_TCP_CONNECT_PASSWORD",  0, 492, 1,  -1, FT_U8    },
    {"C2_TCP_CONNECT_SEND",      0, 493, 16, -1, FT_STRING},
    {"C2_MULTICAST_EN",          0, 509, 1,  -1, FT_U8    },
    {"C2_MULTICAST_PORT",        0, 510, 2,  -1, FT_U16   },
    {"C2_MULTICAST_ADDR",        0, 512, 4,  -1, FT_IPV4  },
    {"C2_DEST_IP_ADDR_01",       0, 516, 48, -1, FT_STRING},
    {"C2_DEST_PORT_01",          0, 612, 2,  -1, FT_U16   },
    {"C2_DEST_IP_ADDR_02",       0, 564, 48, -1, FT_STRING},
    {"C2_DEST_PORT_02",          0, 614, 2,  -1, FT_U16   },
    {"SOFT_VER",                 0, 616, 2,  -1, FT_U16   },
};

static_assert(RowsEnd(kDev230Rows, 0) <= 572, "type 230 block 0 is 572 bytes");
static_assert(RowsEnd(kDev234Rows, 0) <= 624, "type 234 block 0 is 624 bytes");
static_assert(sizeof(kDev230Rows) / sizeof(kDev230Rows[0]) == 57, "type 230 rows");
static_assert(sizeof(kDev234Rows) / sizeof(kDev234Rows[0]) == 77, "type 234 rows");

constexpr uint8_t kBlock0Only[] = {0};

} // namespace

// ---- CKRProtocolDev37 and its family

struct CKRProtocolDev37::Layout {
    const char *shortThreshold; // what ShortLayoutThreshold answers
    bool functionIo;            // "FUNCTION_IO" in place of "IOSTASETTOE"
    size_t block0Rows;          // the first rows of kDev37Block0Rows
    bool shortFilterEnable;     // kDev37FilterEnableRows with the short client layout
    bool longFilterEnable;      // kDev37FilterEnableRows with the long client layout
    size_t portRows;            // the first rows of kDev37PortRows
};

namespace
{

constexpr size_t kDev37Block0Count = sizeof kDev37Block0Rows / sizeof kDev37Block0Rows[0];
constexpr size_t kDev37PortCount = sizeof kDev37PortRows / sizeof kDev37PortRows[0];
constexpr size_t kDev37ClientCount = sizeof kDev37LongClientRows / sizeof kDev37LongClientRows[0];
static_assert(sizeof kDev37ShortClientRows == sizeof kDev37LongClientRows, "client layouts");

using Layout37 = CKRProtocolDev37::Layout;
// columns: threshold, FUNCTION_IO, block-0 rows, enable bits (short, long layout), port rows
constexpr Layout37 kDev37Layout = {"V1.19", false, kDev37Block0Count, true, true, kDev37PortCount};
constexpr Layout37 kDev39Layout = {"V1.42", false, kDev37Block0Count, true, true, kDev37PortCount};
constexpr Layout37 kDev38Layout = {"V1.20", true, kDev37Block0Count, false, true, kDev37PortCount};
constexpr Layout37 kDev47Layout = {nullptr, true, kDev37RowsToDns, false, false, kDev47PortRows};

} // namespace

CKRProtocolDev37::CKRProtocolDev37() : CKRProtocolDev37(kDev37Layout)
{
    SetModelType(37);
}

CKRProtocolDev37::CKRProtocolDev37(const Layout &layout) : m_layout(&layout)
{
    SetBlockList(kDev37BlockIds);
}

const char *CKRProtocolDev37::ShortLayoutThreshold() const
{
    return m_layout->shortThreshold;
}

bool CKRProtocolDev37::UsesShortLayout() const
{
    const char *threshold = ShortLayoutThreshold();
    if (threshold == nullptr)
        return false;
    // A device no search has seen counts as the empty version.
    const std::string version = DeviceVersion(ConfiguredDeviceMac(), std::string());
    return std::strcmp(version.c_str(), threshold) <= 0;
}

void CKRProtocolDev37::InitFieldTable()
{
    // One object serves every device of its type: a table built for another device's layout
    // would parse and write this device's block 1 at the wrong offsets.
    const bool shortLayout = UsesShortLayout();
    if (!m_fieldTable.empty() && shortLayout == m_shortLayout)
        return;
    m_fieldTable.clear();
    m_shortLayout = shortLayout;
    BuildTable(shortLayout);
}

void CKRProtocolDev37::BuildTable(bool shortLayout)
{
    const Layout &l = *m_layout;
    for (size_t i = 0; i < l.block0Rows; ++i) {
        const FieldRow &row =
            l.functionIo && i == kDev37IoRow ? kFunctionIoRow : kDev37Block0Rows[i];
        AppendRowRange(&row, 1, 1);
    }
    AppendRows(kDev37FilterRows);
    AppendRowRange(shortLayout ? kDev37ShortClientRows : kDev37LongClientRows, kDev37ClientCount,
                   1);
    if (shortLayout ? l.shortFilterEnable : l.longFilterEnable)
        AppendRows(kDev37FilterEnableRows);
    AppendRowRange(kDev37PortRows, l.portRows, 1);
}

CKRProtocolDev39::CKRProtocolDev39() : CKRProtocolDev37(kDev39Layout)
{
    SetModelType(39);
}

CKRProtocolDev38::CKRProtocolDev38() : CKRProtocolDev37(kDev38Layout)
{
    SetModelType(38);
}

CKRProtocolDev47::CKRProtocolDev47() : CKRProtocolDev37(kDev47Layout)
{
    SetModelType(47);
}

// ---- Types 34, 36, 35, 32

CKRProtocolDev34::CKRProtocolDev34()
{
    SetModelType(34);
    SetBlockList(kOnePortBlockIds);
}

void CKRProtocolDev34::AddModelFields()
{
    AppendRows(kDev34Rows);
}

CKRProtocolDev36::CKRProtocolDev36()
{
    SetModelType(36);
}

CKRProtocolDev35::CKRProtocolDev35()
{
    SetModelType(35);
}

void CKRProtocolDev35::AddModelFields()
{
    AppendRows(kDev35Rows);
}

CKRProtocolDev32::CKRProtocolDev32()
{
    SetModelType(32);
    SetBlockList(kOnePortBlockIds);
}

void CKRProtocolDev32::AddModelFields()
{
    AppendRows(kDev32Rows);
}

// ---- Types 133, 230, 234: one block

CKRProtocolDev133::CKRProtocolDev133()
{
    SetModelType(133);
    SetBlockList(kBlock0Only);
}

void CKRProtocolDev133::InitFieldTable()
{
    if (m_fieldTable.empty())
        AppendRows(kDev133Rows);
}

CKRProtocolDev230::CKRProtocolDev230()
{
    SetModelType(230);
    SetBlockList(kBlock0Only);
}

void CKRProtocolDev230::InitFieldTable()
{
    if (m_fieldTable.empty())
        AppendRows(kDev230Rows);
}

CKRProtocolDev234::CKRProtocolDev234()
{
    SetModelType(234);
    SetBlockList(kBlock0Only);
}

void CKRProtocolDev234::InitFieldTable()
{
    if (m_fieldTable.empty())
        AppendRows(kDev234Rows);
}
