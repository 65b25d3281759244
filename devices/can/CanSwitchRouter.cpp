#include "devices/can/CanSwitchRouter.h"

namespace
{

// The channel head of both layouts; bytes +16 and +36 to +50 carry no key.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kHeadRows[] = {
    {"CAN%d_TCPWORK_MD",        0, 0,  1, -1, FT_U8 },
    {"CAN%d_WORK_PORT",         0, 1,  2, -1, FT_U16},
    {"CAN%d_TIMEOUT",           0, 3,  2, -1, FT_U16},
    {"CAN%d_AT",                0, 5,  2, -1, FT_U16},
    {"CAN%d_BAUD",              0, 7,  4, -1, FT_U32},
    {"CAN%d_LISTEN_MD",         0, 11, 1, -1, FT_U8 },
    {"CAN%d_PACK",              0, 12, 1, -1, FT_U8 },
    {"CAN%d_PACKTS",            0, 13, 1, -1, FT_U8 },
    {"CAN%d_BUF_CLEAR",         0, 14, 1, -1, FT_U8 },
    {"CAN%d_AF",                0, 15, 1, -1, FT_U8 },
    {"CAN%d_STANDARD_LOW",      0, 17, 2, -1, FT_U16},
    {"CAN%d_STANDARD_TOP",      0, 19, 2, -1, FT_U16},
    {"CAN%d_EXTEND_LOW",        0, 21, 4, -1, FT_U32},
    {"CAN%d_EXTEND_TOP",        0, 25, 4, -1, FT_U32},
    {"CAN%d_NOTIFY_PORT",       0, 29, 2, -1, FT_U16},
    {"CAN%d_RECIEVE_BUFF",      0, 31, 2, -1, FT_U16},
    {"CAN%d_SEND_BUFF",         0, 33, 2, -1, FT_U16},
    {"CAN%d_SENDBUFF_STRATEGY", 0, 35, 1, -1, FT_U8 },
    {"CAN%d_TCP_CONN",          0, 51, 1, -1, FT_U8 },
    {"CAN%d_IfFastenPort",      0, 52, 1, -1, FT_U8 },
};

// Switch: six destinations of 11 bytes from +53.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kSwitchRows[] = {
    {"CAN%d_DES_PORT1",     0, 53,  2, -1, FT_U16 },
    {"CAN%d_MASK1",         0, 55,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP1", 0, 56,  4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP1",   0, 60,  4, -1, FT_IPV4},
    {"CAN%d_DES_PORT2",     0, 64,  2, -1, FT_U16 },
    {"CAN%d_MASK2",         0, 66,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP2", 0, 67,  4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP2",   0, 71,  4, -1, FT_IPV4},
    {"CAN%d_DES_PORT3",     0, 75,  2, -1, FT_U16 },
    {"CAN%d_MASK3",         0, 77,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP3", 0, 78,  4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP3",   0, 82,  4, -1, FT_IPV4},
    {"CAN%d_DES_PORT4",     0, 86,  2, -1, FT_U16 },
    {"CAN%d_MASK4",         0, 88,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP4", 0, 89,  4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP4",   0, 93,  4, -1, FT_IPV4},
    {"CAN%d_DES_PORT5",     0, 97,  2, -1, FT_U16 },
    {"CAN%d_MASK5",         0, 99,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP5", 0, 100, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP5",   0, 104, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT6",     0, 108, 2, -1, FT_U16 },
    {"CAN%d_MASK6",         0, 110, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP6", 0, 111, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP6",   0, 115, 4, -1, FT_IPV4},
};

// Router: for port 1 and then port 2 a 32-bit routing mask, big-endian in the four bytes at
// +53 + 4(p-1). Entry i is bit (i-1) of the mask: byte +53 + 4(p-1) + 3 - (i-1)/8, bit
// (i-1) % 8. Rows byte by byte in ascending offset, bits 0 to 7 within a byte.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kRouterRows[] = {
    {"CAN%d_INDX25_PORT1", 0, 53, 1, 0, FT_BIT},
    {"CAN%d_INDX26_PORT1", 0, 53, 1, 1, FT_BIT},
    {"CAN%d_INDX27_PORT1", 0, 53, 1, 2, FT_BIT},
    {"CAN%d_INDX28_PORT1", 0, 53, 1, 3, FT_BIT},
    {"CAN%d_INDX29_PORT1", 0, 53, 1, 4, FT_BIT},
    {"CAN%d_INDX30_PORT1", 0, 53, 1, 5, FT_BIT},
    {"CAN%d_INDX31_PORT1", 0, 53, 1, 6, FT_BIT},
    {"CAN%d_INDX32_PORT1", 0, 53, 1, 7, FT_BIT},
    {"CAN%d_INDX17_PORT1", 0, 54, 1, 0, FT_BIT},
    {"CAN%d_INDX18_PORT1", 0, 54, 1, 1, FT_BIT},
    {"CAN%d_INDX19_PORT1", 0, 54, 1, 2, FT_BIT},
    {"CAN%d_INDX20_PORT1", 0, 54, 1, 3, FT_BIT},
    {"CAN%d_INDX21_PORT1", 0, 54, 1, 4, FT_BIT},
    {"CAN%d_INDX22_PORT1", 0, 54, 1, 5, FT_BIT},
    {"CAN%d_INDX23_PORT1", 0, 54, 1, 6, FT_BIT},
    {"CAN%d_INDX24_PORT1", 0, 54, 1, 7, FT_BIT},
    {"CAN%d_INDX9_PORT1",  0, 55, 1, 0, FT_BIT},
    {"CAN%d_INDX10_PORT1", 0, 55, 1, 1, FT_BIT},
    {"CAN%d_INDX11_PORT1", 0, 55, 1, 2, FT_BIT},
    {"CAN%d_INDX12_PORT1", 0, 55, 1, 3, FT_BIT},
    {"CAN%d_INDX13_PORT1", 0, 55, 1, 4, FT_BIT},
    {"CAN%d_INDX14_PORT1", 0, 55, 1, 5, FT_BIT},
    {"CAN%d_INDX15_PORT1", 0, 55, 1, 6, FT_BIT},
    {"CAN%d_INDX16_PORT1", 0, 55, 1, 7, FT_BIT},
    {"CAN%d_INDX1_PORT1",  0, 56, 1, 0, FT_BIT},
    {"CAN%d_INDX2_PORT1",  0, 56, 1, 1, FT_BIT},
    {"CAN%d_INDX3_PORT1",  0, 56, 1, 2, FT_BIT},
    {"CAN%d_INDX4_PORT1",  0, 56, 1, 3, FT_BIT},
    {"CAN%d_INDX5_PORT1",  0, 56, 1, 4, FT_BIT},
    {"CAN%d_INDX6_PORT1",  0, 56, 1, 5, FT_BIT},
    {"CAN%d_INDX7_PORT1",  0, 56, 1, 6, FT_BIT},
    {"CAN%d_INDX8_PORT1",  0, 56, 1, 7, FT_BIT},
    {"CAN%d_INDX25_PORT2", 0, 57, 1, 0, FT_BIT},
    {"CAN%d_INDX26_PORT2", 0, 57, 1, 1, FT_BIT},
    {"CAN%d_INDX27_PORT2", 0, 57, 1, 2, FT_BIT},
    {"CAN%d_INDX28_PORT2", 0, 57, 1, 3, FT_BIT},
    {"CAN%d_INDX29_PORT2", 0, 57, 1, 4, FT_BIT},
    {"CAN%d_INDX30_PORT2", 0, 57, 1, 5, FT_BIT},
    {"CAN%d_INDX31_PORT2", 0, 57, 1, 6, FT_BIT},
    {"CAN%d_INDX32_PORT2", 0, 57, 1, 7, FT_BIT},
    {"CAN%d_INDX17_PORT2", 0, 58, 1, 0, FT_BIT},
    {"CAN%d_INDX18_PORT2", 0, 58, 1, 1, FT_BIT},
    {"CAN%d_INDX19_PORT2", 0, 58, 1, 2, FT_BIT},
    {"CAN%d_INDX20_PORT2", 0, 58, 1, 3, FT_BIT},
    {"CAN%d_INDX21_PORT2", 0, 58, 1, 4, FT_BIT},
    {"CAN%d_INDX22_PORT2", 0, 58, 1, 5, FT_BIT},
    {"CAN%d_INDX23_PORT2", 0, 58, 1, 6, FT_BIT},
    {"CAN%d_INDX24_PORT2", 0, 58, 1, 7, FT_BIT},
    {"CAN%d_INDX9_PORT2",  0, 59, 1, 0, FT_BIT},
    {"CAN%d_INDX10_PORT2", 0, 59, 1, 1, FT_BIT},
    {"CAN%d_INDX11_PORT2", 0, 59, 1, 2, FT_BIT},
    {"CAN%d_INDX12_PORT2", 0, 59, 1, 3, FT_BIT},
    {"CAN%d_INDX13_PORT2", 0, 59, 1, 4, FT_BIT},
    {"CAN%d_INDX14_PORT2", 0, 59, 1, 5, FT_BIT},
    {"CAN%d_INDX15_PORT2", 0, 59, 1, 6, FT_BIT},
    {"CAN%d_INDX16_PORT2", 0, 59, 1, 7, FT_BIT},
    {"CAN%d_INDX1_PORT2",  0, 60, 1, 0, FT_BIT},
    {"CAN%d_INDX2_PORT2",  0, 60, 1, 1, FT_BIT},
    {"CAN%d_INDX3_PORT2",  0, 60, 1, 2, FT_BIT},
    {"CAN%d_INDX4_PORT2",  0, 60, 1, 3, FT_BIT},
    {"CAN%d_INDX5_PORT2",  0, 60, 1, 4, FT_BIT},
    {"CAN%d_INDX6_PORT2",  0, 60, 1, 5, FT_BIT},
    {"CAN%d_INDX7_PORT2",  0, 60, 1, 6, FT_BIT},
    {"CAN%d_INDX8_PORT2",  0, 60, 1, 7, FT_BIT},
};

// A row lost or entered twice in an edit changes the count and stops the build; a wrong offset
// leaves the count as it is and has to be checked by eye.
static_assert(sizeof kHeadRows / sizeof kHeadRows[0] == 20, "channel head");
// Four rows per destination (port, mask, start and end address), so 6 x 4 = 24.
static_assert(sizeof kSwitchRows / sizeof kSwitchRows[0] == 24, "six destinations");
// One row per entry and port, 2 x 32 = 64. Entry 10 of port 2, for example, is bit 9 of its mask:
// byte 53 + 4 + 3 - 1 = 59, bit 1.
static_assert(sizeof kRouterRows / sizeof kRouterRows[0] == 64, "two masks of 32 entries");
// The sixth destination starts at 53 + 5 x 11 = 108 and its end address takes +115 to +118. A
// longer table moves this end and with it the room the bases have to leave.
static_assert(RowsEnd(kSwitchRows, 0) == 119, "a switch channel uses bytes +0 to +118");
// Eight mask bytes follow the head, 53 + 8 = 61; the 64 rows share them because each takes a
// single bit.
static_assert(RowsEnd(kRouterRows, 0) == 61, "a router channel uses bytes +0 to +60");

// Indexed by channel number minus one. Channel 1 takes bytes 61 to 179 and channel 2 bytes 181 to
// 299; byte 180 belongs to neither.
constexpr uint32_t kSwitchBases[] = {61, 181};
// Channel 1 takes bytes 61 to 121 and channel 2 bytes 123 to 183. The channels lie 62 bytes apart
// here but 120 in a switch, so these bases go with the router rows only.
constexpr uint32_t kRouterBases[] = {61, 123};

// The switches write 300 bytes (2284 from V1.10), the routers 184.
static_assert(kSwitchBases[1] + RowsEnd(kSwitchRows, 0) <= 300, "switch channel 2");
// 61 + 61 = 122, one byte short of channel 2. With an overlap, two keys would share a byte and
// writing one channel would change the other.
static_assert(kRouterBases[0] + RowsEnd(kRouterRows, 0) <= kRouterBases[1], "router channels");
// 123 + 61 = 184 leaves no spare byte: a row added past +60 fails here unless the written length
// grows as well.
static_assert(kRouterBases[1] + RowsEnd(kRouterRows, 0) <= 184, "router channel 2");

// Both channels: the head, then the rows of the layout.
template <size_t N>
void AddChannels(FieldTable &table, const FieldRow (&layoutRows)[N], const uint32_t (&bases)[2])
{
    for (int n = 1; n <= 2; ++n) {
        AppendCanChannel(table, kHeadRows, n, bases[n - 1]);
        AppendCanChannel(table, layoutRows, n, bases[n - 1]);
    }
}

void AddSwitchChannels(FieldTable &table, const std::string & /*version*/)
{
    AddChannels(table, kSwitchRows, kSwitchBases);
}

void AddRouterChannels(FieldTable &table, const std::string & /*version*/)
{
    AddChannels(table, kRouterRows, kRouterBases);
}

} // namespace

namespace can
{

const CanModel kSwitch = {kDeviceRows, kDeviceRowCount, AddSwitchChannels};
const CanModel kRouter = {kDeviceRows, kDeviceRowCount, AddRouterChannels};

} // namespace can
