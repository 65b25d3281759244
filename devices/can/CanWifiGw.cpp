#include "devices/can/CanWifiGw.h"

#include "protocol/VersionText.h"

namespace
{

// Layouts B to E (byte 51).
// columns: key, block, offset, length, bit, type
constexpr FieldRow kAliveTestRow = {"WIRELESS_ALIVE_TEST_ENABLE", 0, 51, 1, -1, FT_U8};

// The Wi-Fi rows, relative to the Wi-Fi start, in two forms; "HIDE_SSID" in layout E only.
enum : uint8_t {
    kWifiForm1 = 1,
    kWifiForm2 = 2,
    kWifiHide = 4,
};

// columns: {key, block, offset, length, bit, type}, forms
// clang-format off
constexpr CanChannelRow kWifiRows[] = {
    {{"WIFI_ENABLE",  0, 0,   1,  -1, FT_U8    }, kWifiForm1 | kWifiForm2},
    {{"WIFI_NAME",    0, 1,   32, -1, FT_STRING}, kWifiForm1 | kWifiForm2},
    {{"WIFI_PWD",     0, 33,  64, -1, FT_STRING}, kWifiForm1 | kWifiForm2},
    {{"WIFI_FREQ",    0, 97,  1,  -1, FT_U8    }, kWifiForm2             },
    {{"WIFI_CHANNEL", 0, 97,  1,  -1, FT_U8    }, kWifiForm1             },
    {{"WIFI_CHANNEL", 0, 98,  1,  -1, FT_U8    }, kWifiForm2             },
    {{"WIFI_MODE",    0, 98,  1,  -1, FT_U8    }, kWifiForm1             },
    {{"WIFI_MODE",    0, 99,  1,  -1, FT_U8    }, kWifiForm2             },
    {{"WPA_MODE",     0, 99,  1,  -1, FT_U8    }, kWifiForm1             },
    {{"WPA_MODE",     0, 100, 1,  -1, FT_U8    }, kWifiForm2             },
    {{"HIDE_SSID",    0, 101, 1,  -1, FT_U8    }, kWifiHide              },
};
// clang-format on

// The head of every channel group.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kHeadRows[] = {
    {"CAN%d_TCPWORK_MD",  0, 0,  1, -1, FT_U8 },
    {"CAN%d_WORK_PORT",   0, 1,  2, -1, FT_U16},
    {"CAN%d_NOTIFY_PORT", 0, 3,  2, -1, FT_U16},
    {"CAN%d_TIMEOUT",     0, 5,  2, -1, FT_U16},
    {"CAN%d_AT",          0, 7,  2, -1, FT_U16},
    {"CAN%d_BAUD",        0, 9,  4, -1, FT_U32},
    {"CAN%d_LISTEN_MD",   0, 13, 1, -1, FT_U8 },
    {"CAN%d_PACK",        0, 14, 1, -1, FT_U8 },
    {"CAN%d_PACKTS",      0, 15, 1, -1, FT_U8 },
    {"CAN%d_BUF_CLEAR",   0, 16, 1, -1, FT_U8 },
    {"CAN%d_TCP_TURBO",   0, 17, 1, -1, FT_U8 },
    {"CAN%d_TCP_CONN",    0, 18, 1, -1, FT_U8 },
};

// Group A: six destinations of addresses, 14 bytes apart.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kAddressDestinations[] = {
    {"CAN%d_DES_PORT1",     0, 19, 2, -1, FT_U16 },
    {"CAN%d_MASK1",         0, 21, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP1", 0, 25, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP1",   0, 29, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT2",     0, 33, 2, -1, FT_U16 },
    {"CAN%d_MASK2",         0, 35, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP2", 0, 39, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP2",   0, 43, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT3",     0, 47, 2, -1, FT_U16 },
    {"CAN%d_MASK3",         0, 49, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP3", 0, 53, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP3",   0, 57, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT4",     0, 61, 2, -1, FT_U16 },
    {"CAN%d_MASK4",         0, 63, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP4", 0, 67, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP4",   0, 71, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT5",     0, 75, 2, -1, FT_U16 },
    {"CAN%d_MASK5",         0, 77, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP5", 0, 81, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP5",   0, 85, 4, -1, FT_IPV4},
    {"CAN%d_DES_PORT6",     0, 89, 2, -1, FT_U16 },
    {"CAN%d_MASK6",         0, 91, 4, -1, FT_IPV4},
    {"CAN%d_DES_START_IP6", 0, 95, 4, -1, FT_IPV4},
    {"CAN%d_DES_END_IP6",   0, 99, 4, -1, FT_IPV4},
};

// Groups B and C: six destinations of texts, 66 bytes apart.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kTextDestinations[] = {
    {"CAN%d_DES_PORT1",     0, 19,  2,  -1, FT_U16   },
    {"CAN%d_MASK1",         0, 21,  16, -1, FT_STRING},
    {"CAN%d_DES_START_IP1", 0, 37,  32, -1, FT_STRING},
    {"CAN%d_DES_END_IP1",   0, 69,  16, -1, FT_STRING},
    {"CAN%d_DES_PORT2",     0, 85,  2,  -1, FT_U16   },
    {"CAN%d_MASK2",         0, 87,  16, -1, FT_STRING},
    {"CAN%d_DES_START_IP2", 0, 103, 32, -1, FT_STRING},
    {"CAN%d_DES_END_IP2",   0, 135, 16, -1, FT_STRING},
    {"CAN%d_DES_PORT3",     0, 151, 2,  -1, FT_U16   },
    {"CAN%d_MASK3",         0, 153, 16, -1, FT_STRING},
    {"CAN%d_DES_START_IP3", 0, 169, 32, -1, FT_STRING},
    {"CAN%d_DES_END_IP3",   0, 201, 16, -1, FT_STRING},
    {"CAN%d_DES_PORT4",     0, 217, 2,  -1, FT_U16   },
    {"CAN%d_MASK4",         0, 219, 16, -1, FT_STRING},
    {"CAN%d_DES_START_IP4", 0, 235, 32, -1, FT_STRING},
    {"CAN%d_DES_END_IP4",   0, 267, 16, -1, FT_STRING},
    {"CAN%d_DES_PORT5",     0, 283, 2,  -1, FT_U16   },
    {"CAN%d_MASK5",         0, 285, 16, -1, FT_STRING},
    {"CAN%d_DES_START_IP5", 0, 301, 32, -1, FT_STRING},
    {"CAN%d_DES_END_IP5",   0, 333, 16, -1, FT_STRING},
    {"CAN%d_DES_PORT6",     0, 349, 2,  -1, FT_U16   },
    {"CAN%d_MASK6",         0, 351, 16, -1, FT_STRING},
    {"CAN%d_DES_START_IP6", 0, 367, 32, -1, FT_STRING},
    {"CAN%d_DES_END_IP6",   0, 399, 16, -1, FT_STRING},
};

// The filter count and up to six filters of 9 bytes, relative to the count: group A has the
// count and three filters at 103, group B the same at 415, group C all six at 415.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kFilterRows[] = {
    {"CAN%d_FILTER_COUNT",  0, 0,  1, -1, FT_U8 },
    {"CAN%d_IS_EXT_FRAME1", 0, 1,  1, -1, FT_U8 },
    {"CAN%d_STARTID1",      0, 2,  4, -1, FT_U32},
    {"CAN%d_ENDID1",        0, 6,  4, -1, FT_U32},
    {"CAN%d_IS_EXT_FRAME2", 0, 10, 1, -1, FT_U8 },
    {"CAN%d_STARTID2",      0, 11, 4, -1, FT_U32},
    {"CAN%d_ENDID2",        0, 15, 4, -1, FT_U32},
    {"CAN%d_IS_EXT_FRAME3", 0, 19, 1, -1, FT_U8 },
    {"CAN%d_STARTID3",      0, 20, 4, -1, FT_U32},
    {"CAN%d_ENDID3",        0, 24, 4, -1, FT_U32},
    {"CAN%d_IS_EXT_FRAME4", 0, 28, 1, -1, FT_U8 },
    {"CAN%d_STARTID4",      0, 29, 4, -1, FT_U32},
    {"CAN%d_ENDID4",        0, 33, 4, -1, FT_U32},
    {"CAN%d_IS_EXT_FRAME5", 0, 37, 1, -1, FT_U8 },
    {"CAN%d_STARTID5",      0, 38, 4, -1, FT_U32},
    {"CAN%d_ENDID5",        0, 42, 4, -1, FT_U32},
    {"CAN%d_IS_EXT_FRAME6", 0, 46, 1, -1, FT_U8 },
    {"CAN%d_STARTID6",      0, 47, 4, -1, FT_U32},
    {"CAN%d_ENDID6",        0, 51, 4, -1, FT_U32},
};
constexpr size_t kThreeFilters = 10; // the count and three filters
constexpr uint32_t kAddressFilters = 103;
constexpr uint32_t kTextFilters = 415;

// The communication priority of groups A (from V1.08), B and C.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPriorityA = {"CAN%d_COMM_PRIORITY", 0, 131, 1, -1, FT_U8};
constexpr FieldRow kPriorityB = {"CAN%d_COMM_PRIORITY", 0, 443, 1, -1, FT_U8};
constexpr FieldRow kPriorityC = {"CAN%d_COMM_PRIORITY", 0, 470, 1, -1, FT_U8};

static_assert(sizeof kWifiRows / sizeof kWifiRows[0] == 11, "Wi-Fi rows of both forms");
static_assert(sizeof kHeadRows / sizeof kHeadRows[0] == 12, "channel head");
static_assert(RowsEnd(kHeadRows, 0) == 19, "the destinations follow the head");
static_assert(RowsEnd(kAddressDestinations, 0) == 103, "group A destinations");
static_assert(RowsEnd(kTextDestinations, 0) == 415, "group B and C destinations");
static_assert(sizeof kFilterRows / sizeof kFilterRows[0] == 19, "the count and six filters");
static_assert(RowsEnd(kAddressDestinations, 0) == kAddressFilters &&
                  kAddressFilters + RowsEnd(kFilterRows, kThreeFilters, 0) == kPriorityA.offset,
              "group A filters");
static_assert(RowsEnd(kTextDestinations, 0) == kTextFilters &&
                  kTextFilters + RowsEnd(kFilterRows, kThreeFilters, 0) == kPriorityB.offset,
              "group B filters");
static_assert(kTextFilters + RowsEnd(kFilterRows, 0) == kPriorityC.offset, "group C filters");

enum class Group { A, B, C };

// The Wi-Fi rows start at 61 in every layout.
constexpr uint32_t kWifiStart = 61;

// Group sizes: A 103, 131 with the filters, 132 with the priority; B 444; C 471. The groups
// of layouts D and E lie 20 bytes further apart than that.
struct Layout {
    uint8_t wifiForms;
    bool aliveTest;
    Group group;
    uint32_t channel1;
    uint32_t channel2;
};

// Layouts B to E, and A with its channel 2 base by version.
constexpr Layout kLayoutE = {kWifiForm2 | kWifiHide, true, Group::C, 174, 665};
constexpr Layout kLayoutD = {kWifiForm2, true, Group::B, 174, 638};
constexpr Layout kLayoutC = {kWifiForm1, true, Group::C, 161, 632};
constexpr Layout kLayoutB = {kWifiForm1, true, Group::B, 161, 605};
constexpr uint32_t kLayoutAChannel1 = 161;

// Each layout's last channel ends inside the block its version writes.
static_assert(kLayoutE.channel2 + kPriorityC.offset + 1 + 20 == 1156, "layout E");
static_assert(kLayoutD.channel2 + kPriorityB.offset + 1 + 20 == 1102, "layout D");
static_assert(kLayoutC.channel2 + kPriorityC.offset + 1 == 1103, "layout C");
static_assert(kLayoutB.channel2 + kPriorityB.offset + 1 <= 1049, "layout B");
static_assert(kWifiStart + 102 <= kLayoutE.channel1, "Wi-Fi form 2 before channel 1");
static_assert(kWifiStart + 100 <= kLayoutB.channel1, "Wi-Fi form 1 before channel 1");

// Layout A: group A, channel 2 right behind channel 1 at the size the version gives it.
Layout LayoutA(const std::string &v)
{
    uint32_t channel2 = kLayoutAChannel1 + RowsEnd(kAddressDestinations, 0); // 264
    if (VersionIs(v, "V1.07"))
        channel2 = kLayoutAChannel1 + kPriorityA.offset; // 292
    else if (VersionAtLeast(v, "V1.08"))
        channel2 = kLayoutAChannel1 + kPriorityA.offset + 1; // 293
    return {kWifiForm1, false, Group::A, kLayoutAChannel1, channel2};
}

// The tests in this order; the first that holds decides.
Layout LayoutFor(const std::string &v)
{
    if (VersionAtLeast(v, "V3.01") || VersionIs(v, "V2.12"))
        return kLayoutE;
    if (VersionIs(v, "V3.00"))
        return kLayoutD;
    if (VersionIs(v, "V2.11"))
        return kLayoutC;
    if (VersionAtLeast(v, "V2.03"))
        return kLayoutB;
    return LayoutA(v);
}

// One channel group: head, destinations, filter count and filters, priority.
void AddGroup(FieldTable &table, int channel, uint32_t base, Group group, const std::string &v)
{
    AppendCanChannel(table, kHeadRows, channel, base);
    switch (group) {
    case Group::A:
        AppendCanChannel(table, kAddressDestinations, channel, base);
        if (VersionAtLeast(v, "V1.07"))
            AppendCanChannel(table, kFilterRows, kThreeFilters, channel, base + kAddressFilters);
        if (VersionAtLeast(v, "V1.08"))
            AppendCanChannel(table, &kPriorityA, 1, channel, base);
        return;
    case Group::B:
        AppendCanChannel(table, kTextDestinations, channel, base);
        AppendCanChannel(table, kFilterRows, kThreeFilters, channel, base + kTextFilters);
        AppendCanChannel(table, &kPriorityB, 1, channel, base);
        return;
    case Group::C:
        AppendCanChannel(table, kTextDestinations, channel, base);
        AppendCanChannel(table, kFilterRows, channel, base + kTextFilters);
        AppendCanChannel(table, &kPriorityC, 1, channel, base);
        return;
    }
}

} // namespace

namespace can
{

void AddWifiGatewayRows(FieldTable &table, const std::string &version)
{
    const Layout layout = LayoutFor(version);
    if (layout.aliveTest)
        AppendRowRange(table, &kAliveTestRow, 1);
    AppendCanChannel(table, kWifiRows, layout.wifiForms, 0, kWifiStart);
    AddGroup(table, 1, layout.channel1, layout.group, version);
    AddGroup(table, 2, layout.channel2, layout.group, version);
}

WifiGatewayPlaces WifiGatewayLayout(const std::string &version)
{
    const Layout layout = LayoutFor(version);
    return {kWifiStart, layout.channel1, layout.channel2};
}

} // namespace can
