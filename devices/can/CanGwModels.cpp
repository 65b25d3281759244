#include "devices/can/CanGwModels.h"

#include "protocol/VersionText.h"

namespace
{

// Channel rows: offsets relative to the channel's base, keys with one %d for the channel,
// every row in block 0.
using ChannelRow = CanChannelRow;

// ---- Layout L1 (84 bytes; types 20 to 23)

enum : uint8_t {
    kL1All = 1,
    kL1Udp = 2, // the two-channel types 21 and 23 only
};

// "CAN%d_TCPWORK_MD" is two bytes long but only its first byte is the value.
// "CAN%d_TCP_CONN" and "CAN%d_UDP_CONN" name the same byte.
// columns: {key, block, offset, length, bit, type}, variants
// clang-format off
constexpr ChannelRow kL1Rows[] = {
    {{"CAN%d_TCPWORK_MD", 0, 0,  2,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_WORK_PORT",  0, 2,  2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_TIMEOUT",    0, 4,  2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_AT",         0, 6,  2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_BAUD",       0, 8,  4,  -1, FT_U32              }, kL1All | kL1Udp},
    {{"CAN%d_LISTEN_MD",  0, 12, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_PACK",       0, 13, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_PACKTS",     0, 14, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_BUF_CLEAR",  0, 15, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_TCP_TURBO",  0, 16, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_TCP_CONN",   0, 17, 1,  -1, FT_U8               }, kL1All | kL1Udp},
    {{"CAN%d_UDP_CONN",   0, 17, 1,  -1, FT_U8               }, kL1Udp         },
    {{"CAN%d_DES_PORT1",  0, 18, 2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_DES_IP1",    0, 20, 24, -1, FT_HOST_OR_IP_TAGGED}, kL1All | kL1Udp},
    {{"CAN%d_DES_PORT2",  0, 44, 2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_DES_IP2",    0, 46, 24, -1, FT_HOST_OR_IP_TAGGED}, kL1All | kL1Udp},
    {{"CAN%d_DES_PORT3",  0, 70, 2,  -1, FT_U16              }, kL1All | kL1Udp},
    {{"CAN%d_DES_IP3",    0, 72, 8,  -1, FT_IPRANGE_EXT      }, kL1All | kL1Udp},
};
// clang-format on

// The serial port and the I/O of types 20 to 23, after the channels.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kSerialIoRows[] = {
    {"CAN_COM_BAUD",   0, 232, 1, -1, FT_U8 },
    {"CAN_COM_DATAB",  0, 233, 1, -1, FT_U8 },
    {"CAN_COM_STOPB",  0, 234, 1, -1, FT_U8 },
    {"CAN_COM_PARITY", 0, 235, 1, -1, FT_U8 },
    {"CAN_IO_STATE",   0, 240, 2, -1, FT_U16},
    {"CAN_IO_CTL",     0, 242, 2, -1, FT_U16},
    {"CAN_AD",         0, 244, 2, -1, FT_U16},
    {"CAN_WRITE_FLAG", 0, 248, 2, -1, FT_U16},
};

// ---- Layout L2 (120 bytes, and the 992-byte timer list where present)

enum : uint8_t {
    kL2T = 1, // types 144 and 160
    kL2R = 2, // type 128 from "V1.01"
    kL2F = 4, // the eight-channel type
    kL2All = kL2T | kL2R | kL2F,
};

// columns: {key, block, offset, length, bit, type}, variants
// clang-format off
constexpr ChannelRow kL2Rows[] = {
    {{"CAN%d_TCPWORK_MD",        0, 0,  1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_WORK_PORT",         0, 1,  2, -1, FT_U16}, kL2All     },
    {{"CAN%d_TIMEOUT",           0, 3,  2, -1, FT_U16}, kL2All     },
    {{"CAN%d_AT",                0, 5,  2, -1, FT_U16}, kL2All     },
    {{"CAN%d_BAUD",              0, 7,  4, -1, FT_U32}, kL2All     },
    {{"CAN%d_LISTEN_MD",         0, 11, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_PACK",              0, 12, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_PACKTS",            0, 13, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_BUF_CLEAR",         0, 14, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_AF",                0, 15, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_STANDARD_LOW",      0, 17, 2, -1, FT_U16}, kL2T | kL2R},
    {{"CAN%d_STANDARD_TOP",      0, 19, 2, -1, FT_U16}, kL2T | kL2R},
    {{"CAN%d_EXTEND_LOW",        0, 21, 4, -1, FT_U32}, kL2T | kL2R},
    {{"CAN%d_EXTEND_TOP",        0, 25, 4, -1, FT_U32}, kL2T | kL2R},
    {{"CAN%d_ACC_CODE",          0, 17, 4, -1, FT_U32}, kL2F       },
    {{"CAN%d_ACC_MASK",          0, 21, 4, -1, FT_U32}, kL2F       },
    {{"CAN%d_NOTIFY_PORT",       0, 29, 2, -1, FT_U16}, kL2All     },
    {{"CAN%d_RECIEVE_BUFF",      0, 31, 2, -1, FT_U16}, kL2All     },
    {{"CAN%d_SEND_BUFF",         0, 33, 2, -1, FT_U16}, kL2All     },
    {{"CAN%d_SENDBUFF_STRATEGY", 0, 35, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_MININTERVAL",       0, 36, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_ROUTE",             0, 37, 2, -1, FT_U16}, kL2R | kL2F},
    {{"CAN%d_TIMER_TX_COUNT",    0, 50, 1, -1, FT_U8 }, kL2T | kL2R},
    {{"CAN%d_TCP_CONN",          0, 51, 1, -1, FT_U8 }, kL2All     },
    {{"CAN%d_IfFastenPort",      0, 52, 1, -1, FT_U8 }, kL2All     },
};
// clang-format on

constexpr uint32_t kL2Destinations = 53;
constexpr uint32_t kL2Size = 120;

// Up to 32 entries of 31 bytes; the entry count is "CAN%d_TIMER_TX_COUNT" of the channel,
// 69 bytes before the list.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kTimerListRow = {"CAN%d_TIMER_TX", 0, 119, 992, -1, FT_CAN_TIMER_LIST};
constexpr uint32_t kTimerListLength = 992;

static_assert(kTimerListRow.offset - 69 == 50, "the timer count lies 69 bytes before its list");
static_assert(kTimerListLength == 32 * 31, "32 timer entries of 31 bytes");

// ---- Layout L3 (100 bytes; type 128 below "V1.01" (variant A), type 236 (variant B)).
// Variant A has the TOP fields before the LOW fields, variant B the LOW fields first.

enum : uint8_t {
    kL3A = 1,
    kL3B = 2,
    kL3All = kL3A | kL3B,
};

// columns: {key, block, offset, length, bit, type}, variants
// clang-format off
constexpr ChannelRow kL3Rows[] = {
    {{"CAN%d_TCPWORK_MD",   0, 0,  1, -1, FT_U8 }, kL3All},
    {{"CAN%d_WORK_PORT",    0, 1,  2, -1, FT_U16}, kL3All},
    {{"CAN%d_TIMEOUT",      0, 3,  2, -1, FT_U16}, kL3All},
    {{"CAN%d_AT",           0, 5,  2, -1, FT_U16}, kL3All},
    {{"CAN%d_BAUD",         0, 7,  4, -1, FT_U32}, kL3All},
    {{"CAN%d_LISTEN_MD",    0, 11, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_PACK",         0, 12, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_PACKTS",       0, 13, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_BUF_CLEAR",    0, 14, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_AF",           0, 15, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_STANDARD_TOP", 0, 17, 2, -1, FT_U16}, kL3A  },
    {{"CAN%d_STANDARD_LOW", 0, 19, 2, -1, FT_U16}, kL3A  },
    {{"CAN%d_EXTEND_TOP",   0, 21, 4, -1, FT_U32}, kL3A  },
    {{"CAN%d_EXTEND_LOW",   0, 25, 4, -1, FT_U32}, kL3A  },
    {{"CAN%d_STANDARD_LOW", 0, 17, 2, -1, FT_U16}, kL3B  },
    {{"CAN%d_STANDARD_TOP", 0, 19, 2, -1, FT_U16}, kL3B  },
    {{"CAN%d_EXTEND_LOW",   0, 21, 4, -1, FT_U32}, kL3B  },
    {{"CAN%d_EXTEND_TOP",   0, 25, 4, -1, FT_U32}, kL3B  },
    {{"CAN%d_NOTIFY_PORT",  0, 29, 2, -1, FT_U16}, kL3All},
    {{"CAN%d_TCP_CONN",     0, 31, 1, -1, FT_U8 }, kL3All},
    {{"CAN%d_IfFastenPort", 0, 32, 1, -1, FT_U8 }, kL3A  },
};
// clang-format on

constexpr uint32_t kL3Destinations = 33;
constexpr uint32_t kL3Size = 100;

// ---- The six destinations of L2 and L3: 11 bytes each, relative to the first destination.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDestinationRows[] = {
    {"CAN%d_DES_PORT1",     0, 0,  2, -1, FT_U16 },
    {"CAN%d_MASK1",         0, 2,  1, -1, FT_U8  },
    {"CAN%d_DES_START_IP1", 0, 3,  4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP1",   0, 7,  4, -1, FT_IPV4},
    {"CAN%d_DES_PORT2",     0, 11, 2, -1, FT_U16 },
    {"CAN%d_MASK2",         0, 13, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP2", 0, 14, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP2",   0, 18, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT3",     0, 22, 2, -1, FT_U16 },
    {"CAN%d_MASK3",         0, 24, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP3", 0, 25, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP3",   0, 29, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT4",     0, 33, 2, -1, FT_U16 },
    {"CAN%d_MASK4",         0, 35, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP4", 0, 36, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP4",   0, 40, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT5",     0, 44, 2, -1, FT_U16 },
    {"CAN%d_MASK5",         0, 46, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP5", 0, 47, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP5",   0, 51, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT6",     0, 55, 2, -1, FT_U16 },
    {"CAN%d_MASK6",         0, 57, 1, -1, FT_U8  },
    {"CAN%d_DES_START_IP6", 0, 58, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP6",   0, 62, 4, -1, FT_IPV4},
};

template <size_t N> constexpr uint32_t End(const ChannelRow (&rows)[N])
{
    uint32_t end = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint32_t e = rows[i].row.offset + rows[i].row.length;
        end = e > end ? e : end;
    }
    return end;
}

static_assert(sizeof kL1Rows / sizeof kL1Rows[0] == 18, "layout L1");
static_assert(End(kL1Rows) == 80, "layout L1 ends inside its 84 bytes");
static_assert(RowsEnd(kSerialIoRows, 0) == 250, "serial and I/O rows");
static_assert(sizeof kL2Rows / sizeof kL2Rows[0] == 25, "layout L2 before the destinations");
static_assert(End(kL2Rows) <= kL2Destinations, "L2 head before its destinations");
static_assert(sizeof kL3Rows / sizeof kL3Rows[0] == 21, "layout L3 before the destinations");
static_assert(End(kL3Rows) <= kL3Destinations, "L3 head before its destinations");
static_assert(sizeof kDestinationRows / sizeof kDestinationRows[0] == 24, "six destinations");
static_assert(kL2Destinations + RowsEnd(kDestinationRows, 0) == kTimerListRow.offset,
              "L2 destinations end where the timer list starts");
static_assert(kL2Destinations + RowsEnd(kDestinationRows, 0) < kL2Size, "L2 group size");
static_assert(kL3Destinations + RowsEnd(kDestinationRows, 0) < kL3Size, "L3 group size");

// Channel bases.
constexpr uint32_t kL1Bases[] = {64, 148};
constexpr uint32_t kFirstBase = 61;
constexpr uint32_t kTimerStride = kL2Size + kTimerListLength; // a channel with its timer list

static_assert(kL1Bases[1] + 80 <= 232, "channel 2 of type 21 ends before the serial rows");
static_assert(kFirstBase + 3 * kTimerStride + kTimerListRow.offset + kTimerListLength == 4508,
              "type 128 from V1.10: the last timer list ends with the 4508-byte block");

// The last channel of every model ends inside the block its type writes (a channel group ends
// after its destinations, or after its timer list).
constexpr uint32_t kL2End = kL2Destinations + 66;
constexpr uint32_t kL3End = kL3Destinations + 66;
constexpr uint32_t kL2TimerEnd = kTimerListRow.offset + kTimerListLength;
static_assert(kFirstBase + kL3Size + kL3End <= 261, "type 236");
static_assert(kFirstBase + 3 * kL3Size + kL3End <= 460, "type 128 below V1.01");
static_assert(kFirstBase + 3 * kL2Size + kL2End <= 541, "type 128 below V1.10");
static_assert(kFirstBase + 7 * kL2Size + kL2End <= 1082, "type 136");
static_assert(kFirstBase + kL2End <= 180 && kFirstBase + kL2TimerEnd <= 1172, "type 160");
static_assert(kFirstBase + kL2Size + kL2End <= 300 &&
                  kFirstBase + kTimerStride + kL2TimerEnd <= 2284,
              "type 144");

// One channel in layout L1.
void AddL1Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant)
{
    AppendCanChannel(table, kL1Rows, variant, channel, base);
}

// One channel in layout L2: the head of the variant, the six destinations, and the timer list
// when the channel has one.
void AddL2Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant, bool timers)
{
    AppendCanChannel(table, kL2Rows, variant, channel, base);
    AppendCanChannel(table, kDestinationRows, channel, base + kL2Destinations);
    if (timers)
        AppendCanChannel(table, &kTimerListRow, 1, channel, base);
}

// One channel in layout L3.
void AddL3Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant)
{
    AppendCanChannel(table, kL3Rows, variant, channel, base);
    AppendCanChannel(table, kDestinationRows, channel, base + kL3Destinations);
}

// The firmware from which the L2 channels carry their timer lists.
bool HasTimerLists(const std::string &version)
{
    return VersionAtLeast(version, "V1.10");
}

} // namespace

namespace can
{
namespace
{

// Types 20 and 22: one channel at 64, then the serial and I/O rows.
void AddOneChannelL1(FieldTable &table, const std::string & /*version*/)
{
    AddL1Channel(table, 1, kL1Bases[0], kL1All);
    AppendRows(table, kSerialIoRows);
}

// Types 21 and 23: two channels at 64 and 148, each with its UDP row, then the serial and I/O
// rows.
void AddTwoChannelsL1(FieldTable &table, const std::string & /*version*/)
{
    AddL1Channel(table, 1, kL1Bases[0], kL1Udp);
    AddL1Channel(table, 2, kL1Bases[1], kL1Udp);
    AppendRows(table, kSerialIoRows);
}

// Type 144: with the timer lists, channel 2 starts behind channel 1's list.
void AddTwoChannelsL2(FieldTable &table, const std::string &version)
{
    const bool timers = HasTimerLists(version);
    AddL2Channel(table, 1, kFirstBase, kL2T, timers);
    AddL2Channel(table, 2, kFirstBase + (timers ? kTimerStride : kL2Size), kL2T, timers);
}

// Type 160.
void AddOneChannelL2(FieldTable &table, const std::string &version)
{
    AddL2Channel(table, 1, kFirstBase, kL2T, HasTimerLists(version));
}

// Type 128.
void AddFourChannels(FieldTable &table, const std::string &version)
{
    for (int n = 1; n <= 4; ++n) {
        const uint32_t i = static_cast<uint32_t>(n - 1);
        if (VersionBelow(version, "V1.01"))
            AddL3Channel(table, n, kFirstBase + kL3Size * i, kL3A);
        else if (!HasTimerLists(version))
            AddL2Channel(table, n, kFirstBase + kL2Size * i, kL2R, false);
        else
            AddL2Channel(table, n, kFirstBase + kTimerStride * i, kL2R, true);
    }
}

// Type 236.
void AddTwoChannelsL3(FieldTable &table, const std::string & /*version*/)
{
    AddL3Channel(table, 1, kFirstBase, kL3B);
    AddL3Channel(table, 2, kFirstBase + kL3Size, kL3B);
}

// Type 136.
void AddEightChannels(FieldTable &table, const std::string & /*version*/)
{
    for (uint32_t i = 0; i < 8; ++i)
        AddL2Channel(table, static_cast<int>(i + 1), kFirstBase + kL2Size * i, kL2F, false);
}

} // namespace

const CanModel kOneChannelL1 = {kDeviceRows, kDeviceRowCount, AddOneChannelL1};
const CanModel kTwoChannelsL1 = {kDeviceRows, kDeviceRowCount, AddTwoChannelsL1};
const CanModel kTwoChannelsL2 = {kDeviceRows, kDeviceRowCount, AddTwoChannelsL2};
const CanModel kOneChannelL2 = {kDeviceRows, kDeviceRowCount, AddOneChannelL2};
const CanModel kFourChannels = {kDeviceRows, kDeviceRowCount, AddFourChannels};
const CanModel kTwoChannelsL3 = {kDeviceRows, kDeviceRowCount, AddTwoChannelsL3};
const CanModel kEightChannels = {kDeviceRows, kDeviceRowCount, AddEightChannels};

} // namespace can
