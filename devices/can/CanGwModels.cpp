#include "devices/can/CanGwModels.h"

#include "devices/can/CanWifiGw.h"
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

// ---- Layouts L2 (120 bytes, and the 992-byte timer list where present) and L3 (100 bytes):
// one table of channel rows, a bit per variant. L3 has the TOP fields before the LOW fields in
// variant A, the LOW fields first in variant B; its connection rows lie 20 bytes earlier.

enum : uint8_t {
    kL2T = 1,  // types 144 and 160
    kL2R = 2,  // type 128 from "V1.01"
    kL2F = 4,  // the eight-channel type
    kL2S = 8,  // the switches and routers (their channel head: no interval, route or timers)
    kL3A = 16, // type 128 below "V1.01"
    kL3B = 32, // type 236
    kL2 = kL2T | kL2R | kL2F | kL2S,
    kL3 = kL3A | kL3B,
};

// columns: {key, block, offset, length, bit, type}, variants
// clang-format off
constexpr ChannelRow kChannelRows[] = {
    {{"CAN%d_TCPWORK_MD",        0, 0,  1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_WORK_PORT",         0, 1,  2, -1, FT_U16}, kL2 | kL3          },
    {{"CAN%d_TIMEOUT",           0, 3,  2, -1, FT_U16}, kL2 | kL3          },
    {{"CAN%d_AT",                0, 5,  2, -1, FT_U16}, kL2 | kL3          },
    {{"CAN%d_BAUD",              0, 7,  4, -1, FT_U32}, kL2 | kL3          },
    {{"CAN%d_LISTEN_MD",         0, 11, 1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_PACK",              0, 12, 1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_PACKTS",            0, 13, 1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_BUF_CLEAR",         0, 14, 1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_AF",                0, 15, 1, -1, FT_U8 }, kL2 | kL3          },
    {{"CAN%d_STANDARD_TOP",      0, 17, 2, -1, FT_U16}, kL3A               },
    {{"CAN%d_STANDARD_LOW",      0, 19, 2, -1, FT_U16}, kL3A               },
    {{"CAN%d_EXTEND_TOP",        0, 21, 4, -1, FT_U32}, kL3A               },
    {{"CAN%d_EXTEND_LOW",        0, 25, 4, -1, FT_U32}, kL3A               },
    {{"CAN%d_STANDARD_LOW",      0, 17, 2, -1, FT_U16}, kL2T | kL2R | kL2S | kL3B},
    {{"CAN%d_STANDARD_TOP",      0, 19, 2, -1, FT_U16}, kL2T | kL2R | kL2S | kL3B},
    {{"CAN%d_EXTEND_LOW",        0, 21, 4, -1, FT_U32}, kL2T | kL2R | kL2S | kL3B},
    {{"CAN%d_EXTEND_TOP",        0, 25, 4, -1, FT_U32}, kL2T | kL2R | kL2S | kL3B},
    {{"CAN%d_ACC_CODE",          0, 17, 4, -1, FT_U32}, kL2F               },
    {{"CAN%d_ACC_MASK",          0, 21, 4, -1, FT_U32}, kL2F               },
    {{"CAN%d_NOTIFY_PORT",       0, 29, 2, -1, FT_U16}, kL2 | kL3          },
    {{"CAN%d_RECIEVE_BUFF",      0, 31, 2, -1, FT_U16}, kL2                },
    {{"CAN%d_SEND_BUFF",         0, 33, 2, -1, FT_U16}, kL2                },
    {{"CAN%d_SENDBUFF_STRATEGY", 0, 35, 1, -1, FT_U8 }, kL2                },
    {{"CAN%d_MININTERVAL",       0, 36, 1, -1, FT_U8 }, kL2T | kL2R | kL2F },
    {{"CAN%d_ROUTE",             0, 37, 2, -1, FT_U16}, kL2R | kL2F        },
    {{"CAN%d_TIMER_TX_COUNT",    0, 50, 1, -1, FT_U8 }, kL2T | kL2R        },
    {{"CAN%d_TCP_CONN",          0, 51, 1, -1, FT_U8 }, kL2                },
    {{"CAN%d_IfFastenPort",      0, 52, 1, -1, FT_U8 }, kL2                },
    {{"CAN%d_TCP_CONN",          0, 31, 1, -1, FT_U8 }, kL3                },
    {{"CAN%d_IfFastenPort",      0, 32, 1, -1, FT_U8 }, kL3A               },
};
// clang-format on

constexpr uint32_t kL2Destinations = 53;
constexpr uint32_t kL2Size = 120;
constexpr uint32_t kL3Destinations = 33;
constexpr uint32_t kL3Size = 100;

// Up to 32 entries of 31 bytes; the entry count is "CAN%d_TIMER_TX_COUNT" of the channel,
// 69 bytes before the list.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kTimerListRow = {"CAN%d_TIMER_TX", 0, 119, 992, -1, FT_CAN_TIMER_LIST};
constexpr uint32_t kTimerListLength = 992;

static_assert(kTimerListRow.offset - 69 == 50, "the timer count lies 69 bytes before its list");
static_assert(kTimerListLength == 32 * 31, "32 timer entries of 31 bytes");

// ---- The six destinations of L2 and L3: 11 bytes each, relative to the first destination.
// A switch channel is an L2 channel without timer lists.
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

// ---- The routers: a switch channel head, then two routing masks in place of the destinations.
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

// The end of the rows that any of the variants has, and their number.
template <size_t N> constexpr uint32_t End(const ChannelRow (&rows)[N], uint8_t variants = 0xFF)
{
    uint32_t end = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint32_t e = rows[i].row.offset + rows[i].row.length;
        if ((rows[i].variants & variants) != 0)
            end = e > end ? e : end;
    }
    return end;
}
template <size_t N> constexpr size_t Count(const ChannelRow (&rows)[N], uint8_t variant)
{
    size_t count = 0;
    for (size_t i = 0; i < N; ++i)
        count += (rows[i].variants & variant) != 0 ? 1 : 0;
    return count;
}

static_assert(sizeof kL1Rows / sizeof kL1Rows[0] == 18, "layout L1");
static_assert(End(kL1Rows) == 80, "layout L1 ends inside its 84 bytes");
static_assert(RowsEnd(kSerialIoRows, 0) == 250, "serial and I/O rows");
static_assert(Count(kChannelRows, kL2T) == 22 && Count(kChannelRows, kL2R) == 23 &&
                  Count(kChannelRows, kL2F) == 20 && Count(kChannelRows, kL2S) == 20,
              "the channel heads of layout L2");
static_assert(Count(kChannelRows, kL3A) == 17 && Count(kChannelRows, kL3B) == 16,
              "the channel heads of layout L3");
static_assert(End(kChannelRows, kL2) <= kL2Destinations, "L2 head before its destinations");
static_assert(End(kChannelRows, kL3) <= kL3Destinations, "L3 head before its destinations");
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
              "type 144, and the switches' channel 2 in their 300 bytes");

// The routers' channels at 61 and 123, in the 184 bytes they write.
constexpr uint32_t kRouterBases[] = {kFirstBase, 123};
static_assert(sizeof kRouterRows / sizeof kRouterRows[0] == 64, "two masks of 32 entries");
static_assert(End(kChannelRows, kL2S) <= 53 && RowsEnd(kRouterRows, 0) == 61,
              "a router channel: its head, then the masks at +53 to +60");
static_assert(kRouterBases[0] + RowsEnd(kRouterRows, 0) <= kRouterBases[1], "router channels");
static_assert(kRouterBases[1] + RowsEnd(kRouterRows, 0) <= 184, "router channel 2");

// One channel in layout L1.
void AddL1Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant)
{
    AppendCanChannel(table, kL1Rows, variant, channel, base);
}

// One channel in layout L2: the head of the variant, the six destinations, and the timer list
// when the channel has one.
void AddL2Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant, bool timers)
{
    AppendCanChannel(table, kChannelRows, variant, channel, base);
    AppendCanChannel(table, kDestinationRows, channel, base + kL2Destinations);
    if (timers)
        AppendCanChannel(table, &kTimerListRow, 1, channel, base);
}

// One channel in layout L3.
void AddL3Channel(FieldTable &table, int channel, uint32_t base, uint8_t variant)
{
    AppendCanChannel(table, kChannelRows, variant, channel, base);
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

// ---- The device part of block 0. The first rows (bytes 0 to 50) are every CAN type's, the
// others (bytes 51 to 60) those of every type but the Wi-Fi gateway. "MASK" and "MARK" name the
// same four bytes.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kDeviceRows[] = {
    {"NAME",           0, 0,  16, -1, FT_STRING},
    {"PASS",           0, 16, 12, -1, FT_STRING},
    {"IP",             0, 28, 4,  -1, FT_IPV4  },
    {"MASK",           0, 32, 4,  -1, FT_IPV4  },
    {"MARK",           0, 32, 4,  -1, FT_IPV4  },
    {"GATEWAY",        0, 36, 4,  -1, FT_IPV4  },
    {"DNS",            0, 40, 4,  -1, FT_IPV4  },
    {"MAC",            0, 44, 6,  -1, FT_MAC   },
    {"IP_MODE",        0, 50, 1,  -1, FT_U8    },
    {"CONN_NUM",       0, 51, 1,  -1, FT_U8    },
    {"MULTI_BRD_IP",   0, 52, 4,  -1, FT_IPV4  },
    {"CANTCPDISCON",   0, 56, 1,  -1, FT_U8    },
    {"MULTI_BRD_PORT", 0, 57, 2,  -1, FT_U16   },
    {"CAN_MAX_TSPACE", 0, 59, 1,  -1, FT_U8    },
    {"TCP_REDUNDANCE", 0, 60, 1,  -1, FT_U8    },
};
constexpr size_t kNetworkRowCount = 9;

constexpr size_t kDeviceRowCount = sizeof kDeviceRows / sizeof kDeviceRows[0];
static_assert(RowsEnd(kDeviceRows, kNetworkRowCount, 0) == 51,
              "the network rows end before byte 51");
static_assert(kDeviceRowCount == 15 && RowsEnd(kDeviceRows, 0) == kFirstBase,
              "the device part ends before the first channel");

// The Wi-Fi gateway's bytes 51 to 60 (byte 51 follows by layout, CanWifiGw.cpp).
// columns: key, block, offset, length, bit, type
constexpr FieldRow kWifiGwDeviceRows[] = {
    {"WEB_PORT",       0, 52, 2, -1, FT_U16},
    {"CMD_PORT",       0, 54, 2, -1, FT_U16},
    {"CANTCPDISCON",   0, 56, 1, -1, FT_U8 },
    {"CANREDUNDANCE",  0, 57, 1, -1, FT_U8 },
    {"CAN_MAX_PSPACE", 0, 58, 1, -1, FT_U8 },
    {"CAN_MAX_TSPACE", 0, 59, 1, -1, FT_U8 },
    {"TCP_REDUNDANCE", 0, 60, 1, -1, FT_U8 },
};

static_assert(sizeof kWifiGwDeviceRows / sizeof kWifiGwDeviceRows[0] == 7 &&
                  RowsEnd(kWifiGwDeviceRows, 0) == kFirstBase,
              "the Wi-Fi gateway's device rows end before byte 61");

// The device rows of a type after the network rows.
constexpr const FieldRow *kOwnDeviceRows = kDeviceRows + kNetworkRowCount;
constexpr size_t kOwnDeviceRowCount = kDeviceRowCount - kNetworkRowCount;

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

// Types 152 and 150: two channels at 61 and 181.
void AddSwitchChannels(FieldTable &table, const std::string & /*version*/)
{
    for (uint32_t i = 0; i < 2; ++i)
        AddL2Channel(table, static_cast<int>(i + 1), kFirstBase + kL2Size * i, kL2S, false);
}

// Types 151 and 149.
void AddRouterChannels(FieldTable &table, const std::string & /*version*/)
{
    for (int n = 1; n <= 2; ++n) {
        AppendCanChannel(table, kChannelRows, kL2S, n, kRouterBases[n - 1]);
        AppendCanChannel(table, kRouterRows, n, kRouterBases[n - 1]);
    }
}

} // namespace

const CanModel kOneChannelL1 = {kOwnDeviceRows, kOwnDeviceRowCount, AddOneChannelL1};
const CanModel kTwoChannelsL1 = {kOwnDeviceRows, kOwnDeviceRowCount, AddTwoChannelsL1};
const CanModel kTwoChannelsL2 = {kOwnDeviceRows, kOwnDeviceRowCount, AddTwoChannelsL2};
const CanModel kOneChannelL2 = {kOwnDeviceRows, kOwnDeviceRowCount, AddOneChannelL2};
const CanModel kFourChannels = {kOwnDeviceRows, kOwnDeviceRowCount, AddFourChannels};
const CanModel kTwoChannelsL3 = {kOwnDeviceRows, kOwnDeviceRowCount, AddTwoChannelsL3};
const CanModel kEightChannels = {kOwnDeviceRows, kOwnDeviceRowCount, AddEightChannels};
const CanModel kSwitch = {kOwnDeviceRows, kOwnDeviceRowCount, AddSwitchChannels};
const CanModel kRouter = {kOwnDeviceRows, kOwnDeviceRowCount, AddRouterChannels};
const CanModel kWifiGateway = {
    kWifiGwDeviceRows, sizeof kWifiGwDeviceRows / sizeof kWifiGwDeviceRows[0], AddWifiGatewayRows};

} // namespace can
