// The CAN families through the exports, against simulated devices of every type and of every
// firmware that selects a layout: the whole key list of a device whose block 0 was filled with
// known bytes through its documented layout (cases/can_layouts.h), a write of staged changes
// (the packet's block length, the restart, the bytes the device holds afterwards), two devices
// of one type on different firmware read and written in turn, the reported type codes that
// stand for a CAN type, answers shorter than the layout and staged values that do not fit.
#include "cases/can_layouts.h"
#include "sim/core/Fleet.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using canfix::Field;
using canfix::Kind;
using canfix::Layout;
using Bytes = std::vector<uint8_t>;
using rig::KV;
using rig::Listing;

const char kPassword[] = "pw";
const int kListMs = 3000;

// The text of a firmware version byte, as the search forms it.
std::string VersionText(uint8_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "V%d.%02d", (v + 100) / 100, (v + 100) % 100);
    return text;
}

sim::Mac DeviceMac(int type, uint8_t version)
{
    return sim::Mac{0x02, 0x4B, 0x52, 0x00, uint8_t(type), version};
}

void PutBytes(Bytes &block, uint32_t at, const Bytes &bytes)
{
    ASSERT_LE(at + bytes.size(), block.size()) << "a field beyond the device's block";
    std::copy(bytes.begin(), bytes.end(), block.begin() + at);
}

Bytes BigEndian(uint32_t v, size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(v >> (8 * (n - 1 - i)));
    return b;
}

Bytes TextField(const std::string &text, uint32_t length)
{
    Bytes b(length, 0);
    const size_t n = std::min<size_t>(text.size(), length - 1);
    std::copy(text.begin(), text.begin() + long(n), b.begin());
    return b;
}

std::string IpOf(uint32_t offset)
{
    return "10." + std::to_string(offset >> 8) + "." + std::to_string(offset & 0xFF) + ".7";
}

Bytes IpBytes(const std::string &text)
{
    unsigned a, b, c, d;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
}

// The timer entries a filled device holds: two entries, so "CAN%d_TIMER_TX_COUNT" is 2.
const char kFilledTimers[] = "02"
                             "16ab00t0"
                             "17ab01t1";

// Fills a block through the layout with values made from each field's offset (keys that share
// bytes get the same value) and returns the key list with the texts they read as.
KV Fill(const Layout &layout, Bytes &block, const sim::Mac &mac)
{
    KV expected;
    for (const Field &f : layout) {
        std::string text;
        switch (f.kind) {
        case Kind::Text:
            text = f.key == "PASS" ? kPassword : "t" + std::to_string(f.offset);
            text = text.substr(0, f.length - 1);
            PutBytes(block, f.offset, TextField(text, f.length));
            break;
        case Kind::U8: {
            const bool count = f.key.find("_TIMER_TX_COUNT") != std::string::npos;
            const unsigned v = count ? 2 : f.offset % 200 + 3;
            PutBytes(block, f.offset, {uint8_t(v)});
            text = std::to_string(v);
            break;
        }
        case Kind::U16: {
            const unsigned v = (f.offset * 13 + 100) & 0xFFFF;
            PutBytes(block, f.offset, BigEndian(v, 2));
            text = std::to_string(v);
            break;
        }
        case Kind::U32: {
            const unsigned v = f.offset * 1000 + 7;
            PutBytes(block, f.offset, BigEndian(v, 4));
            text = std::to_string(v);
            break;
        }
        case Kind::Ip:
            text = IpOf(f.offset);
            PutBytes(block, f.offset, IpBytes(text));
            break;
        case Kind::Mac:
            PutBytes(block, f.offset, Bytes(mac.begin(), mac.end()));
            text = sim::FormatMac(mac);
            break;
        case Kind::Bit: {
            const bool on = (f.offset + unsigned(f.bit)) % 3 == 0;
            if (on)
                block.at(f.offset) |= uint8_t(1u << f.bit);
            text = on ? "1" : "0";
            break;
        }
        case Kind::Tagged: // a host name: the tag byte is not F0
            text = "h" + std::to_string(f.offset) + ".lan";
            PutBytes(block, f.offset, TextField(text, f.length));
            break;
        case Kind::RangeExt:
            PutBytes(block, f.offset, {10, 1, 2, 1, 10, 1, 2, 9});
            text = "10.1.2.1-10.1.2.9";
            break;
        case Kind::Timers:
            for (uint8_t i = 0; i < 2; ++i) {
                Bytes entry(31, 0);
                entry[0] = i;
                entry[1] = uint8_t(16 + i);
                entry[2] = 0xAB;
                entry[3] = i;
                entry[4] = 't';
                entry[5] = uint8_t('0' + i);
                PutBytes(block, f.offset + 31u * i, entry);
            }
            text = kFilledTimers;
            break;
        }
        expected.emplace_back(f.key, text);
    }
    return expected;
}

// A staged value and the bytes it leaves at the field.
struct Change {
    std::string key, value;
    uint32_t offset;
    Bytes bytes;
};

// The change of a value of the field's kind (none for bits and timer lists).
bool ChangeOf(const Field &f, Change &c)
{
    c.key = f.key;
    c.offset = f.offset;
    switch (f.kind) {
    case Kind::U8:
        c.value = "77", c.bytes = {77};
        return true;
    case Kind::U16:
        c.value = "4321", c.bytes = BigEndian(4321, 2);
        return true;
    case Kind::U32:
        c.value = "123456", c.bytes = BigEndian(123456, 4);
        return true;
    case Kind::Ip:
        c.value = "10.9.8.7", c.bytes = {10, 9, 8, 7};
        return true;
    case Kind::Text:
        c.value = "dest.example", c.bytes = TextField(c.value, f.length);
        return true;
    default:
        return false;
    }
}

// ---- One type at one firmware.

struct Case {
    std::string name;
    int type = 0;
    uint8_t version = 0;
    bool search = true;         // false: the device is read without a search (empty version)
    size_t writeLength = 0;     // block bytes of the write packet, and of the device's block
    std::vector<Change> extra;  // changes besides the common ones
    std::vector<Change> preset; // bytes outside every field, set before the read
    // Offsets from the documentation's own examples, checked in the layout of the case.
    std::vector<std::pair<std::string, uint32_t>> anchors;
    std::vector<std::string> absent; // keys the layout must not have
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string LayoutVersion(const Case &c)
{
    return c.search ? VersionText(c.version) : std::string();
}

// "CAN%d_TIMER_TX" staged with one entry: index 0, number 1A, value BEEF, 26 characters.
Change TimerChange(int channel, uint32_t listOffset)
{
    Change c;
    c.key = "CAN" + std::to_string(channel) + "_TIMER_TX";
    c.value = std::string("01") + "1A" + "BEEF" + "abcdefghijklmnopqrstuvwxyz";
    c.offset = listOffset;
    c.bytes = {0x00, 0x1A, 0xBE, 0xEF};
    for (char ch = 'a'; ch <= 'z'; ++ch)
        c.bytes.push_back(uint8_t(ch));
    c.bytes.push_back(0);
    return c;
}

Change ByteChange(const std::string &key, const std::string &value, uint32_t offset, uint8_t b)
{
    return {key, value, offset, {b}};
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    auto add = [&](std::string name, int type, uint8_t version, size_t length) -> Case & {
        Case c;
        c.name = std::move(name);
        c.type = type;
        c.version = version;
        c.writeLength = length;
        cases.push_back(c);
        return cases.back();
    };
    {
        Case &c = add("Type20", 20, 3, 256);
        c.anchors = {
            {"CAN1_DES_IP3",   136},
            {"CAN_WRITE_FLAG", 248}
        };
        // The 8-byte range field is read and written inside its own bytes: the byte after it
        // (no key) neither turns the range into text nor is cleared by the write.
        c.preset = {ByteChange("", "", 144, 0x5A)};
        c.extra = {
            {"CAN1_DES_IP3", "10.0.0.1-10.0.0.9", 136, {10, 0, 0, 1, 10, 0, 0, 9}}
        };
    }
    add("Type22", 22, 0, 256).absent = {"CAN1_UDP_CONN", "CAN2_BAUD"};
    add("Type21", 21, 0, 256).anchors = {
        {"CAN1_UDP_CONN",   81 },
        {"CAN2_TCPWORK_MD", 148}
    };
    add("Type23", 23, 0, 256).anchors = {
        {"CAN2_DES_IP3", 220}
    };
    {
        Case &c = add("Type144V109", 144, 9, 300);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 181}
        };
        c.absent = {"CAN1_TIMER_TX", "CAN2_TIMER_TX"};
    }
    {
        Case &c = add("Type144V200", 144, 100, 2284);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 1173},
            {"CAN1_TIMER_TX",   180 },
            {"CAN2_TIMER_TX",   1292}
        };
        c.extra = {TimerChange(2, 1292), ByteChange("", "", 1292 - 69, 1)};
    }
    {
        Case &c = add("Type160EmptyVersion", 160, 0, 180);
        c.search = false;
        c.absent = {"CAN1_TIMER_TX", "CAN2_BAUD"};
    }
    {
        Case &c = add("Type160V110", 160, 10, 1172);
        c.anchors = {
            {"CAN1_TIMER_TX", 180}
        };
        c.extra = {TimerChange(1, 180), ByteChange("", "", 180 - 69, 1)};
    }
    {
        Case &c = add("Type128V100", 128, 0, 460);
        c.anchors = {
            {"CAN4_DES_END_IP6",  456},
            {"CAN1_STANDARD_TOP", 78 },
            {"CAN1_STANDARD_LOW", 80 }
        };
        c.absent = {"CAN1_TIMER_TX", "CAN1_ROUTE", "CAN1_MININTERVAL"};
    }
    {
        Case &c = add("Type128V105", 128, 5, 541);
        c.anchors = {
            {"CAN4_DES_END_IP6",  536},
            {"CAN1_STANDARD_LOW", 78 }
        };
        c.absent = {"CAN1_TIMER_TX"};
    }
    {
        Case &c = add("Type128V110", 128, 10, 4508);
        c.anchors = {
            {"CAN4_DES_END_IP6", 3512},
            {"CAN4_TIMER_TX",    3516}
        };
        c.extra = {TimerChange(4, 3516), ByteChange("", "", 3516 - 69, 1)};
    }
    {
        Case &c = add("Type236", 236, 0, 261);
        c.anchors = {
            {"CAN2_DES_END_IP6",  256},
            {"CAN1_STANDARD_LOW", 78 },
            {"CAN1_STANDARD_TOP", 80 }
        };
        c.absent = {"CAN1_IfFastenPort", "CAN3_BAUD"};
    }
    {
        Case &c = add("Type136", 136, 0, 1082);
        c.anchors = {
            {"CAN8_DES_END_IP6", 1016},
            {"CAN8_TCPWORK_MD",  901 }
        };
        c.absent = {"CAN1_TIMER_TX_COUNT", "CAN1_STANDARD_LOW"};
    }
    for (int type : {152, 150}) {
        Case &c = add("Type" + std::to_string(type), type, 0, 300);
        c.anchors = {
            {"CAN2_DES_END_IP6", 296},
            {"CAN2_TCPWORK_MD",  181}
        };
        c.absent = {"CAN1_MININTERVAL", "CAN1_TIMER_TX_COUNT", "CAN1_TIMER_TX"};
    }
    add("Type152V110", 152, 10, 2284);
    for (int type : {151, 149}) {
        Case &c = add("Type" + std::to_string(type), type, 0, 184);
        c.anchors = {
            {"CAN1_INDX1_PORT1",  117},
            {"CAN1_INDX32_PORT1", 114},
            {"CAN2_INDX1_PORT2",  183},
            {"CAN2_INDX9_PORT1",  178}
        };
        c.absent = {"CAN1_MININTERVAL", "CAN1_DES_PORT1"};
        // Entry 9 of port 1 on channel 2 is bit 0 of byte 178, filled 0x24 (bits 2, 5); entry
        // 25 of port 1 on channel 1 is bit 0 of byte 114, filled 0x49 (bits 0, 3, 6).
        c.extra = {ByteChange("CAN2_INDX9_PORT1", "1", 178, 0x25),
                   ByteChange("CAN1_INDX25_PORT1", "0", 114, 0x48)};
    }
    {
        Case &c = add("Type240V106", 240, 6, 367);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 264},
            {"CAN1_MASK1",      182}
        };
        c.absent = {"CAN1_FILTER_COUNT", "WIFI_FREQ", "WIRELESS_ALIVE_TEST_ENABLE", "CONN_NUM",
                    "MULTI_BRD_IP"};
    }
    {
        Case &c = add("Type240V107", 240, 7, 423);
        c.anchors = {
            {"CAN1_ENDID3",     288},
            {"CAN2_TCPWORK_MD", 292}
        };
        c.absent = {"CAN1_COMM_PRIORITY"};
    }
    add("Type240V109", 240, 9, 425).anchors = {
        {"CAN1_COMM_PRIORITY", 292},
        {"CAN2_TCPWORK_MD",    293}
    };
    {
        Case &c = add("Type240V211", 240, 111, 1103);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 632      },
            {"CAN1_ENDID6",     161 + 466}
        };
    }
    {
        Case &c = add("Type240V212", 240, 112, 1156);
        c.anchors = {
            {"HIDE_SSID",          162 },
            {"CAN2_COMM_PRIORITY", 1135},
            {"CAN1_TCPWORK_MD",    174 }
        };
        // Text destinations: a staged text is cut to its field.
        Change mask;
        mask.key = "CAN2_MASK1";
        mask.value = "255.255.255.0-and-more";
        mask.offset = 665 + 21;
        mask.bytes = TextField("255.255.255.0-a", 16);
        c.extra = {mask};
    }
    {
        Case &c = add("Type240V213", 240, 113, 1103);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 605}
        };
        c.absent = {"HIDE_SSID", "WIFI_FREQ", "CAN1_ENDID4"};
    }
    {
        Case &c = add("Type240V250", 240, 150, 1103);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 605},
            {"CAN1_MASK1",      182}
        };
        c.absent = {"WIFI_FREQ"};
    }
    {
        Case &c = add("Type240V300", 240, 200, 1102);
        c.anchors = {
            {"CAN2_TCPWORK_MD", 638},
            {"WIFI_FREQ",       158}
        };
        c.absent = {"HIDE_SSID"};
    }
    add("Type240V301", 240, 201, 1156).anchors = {
        {"CAN2_TCPWORK_MD", 665}
    };
    return cases;
}

// The write packets a device received: block id and block bytes carried.
std::vector<std::pair<int, size_t>> Writes(const sim::Simulator &s, size_t device)
{
    std::vector<std::pair<int, size_t>> out;
    for (const sim::Exchange &e : s.Exchanges(device)) {
        EXPECT_EQ(e.what.rfind("rejected", 0), std::string::npos) << e.what;
        if (e.what.rfind("write block", 0) != 0)
            continue;
        const Bytes &p = e.request;
        EXPECT_GE(p.size(), 18u);
        if (p.size() < 18)
            continue;
        EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 14), (Bytes{0xA1, 0xFE, 0x01, 0x03}));
        out.emplace_back(p[14], p.size() - 18);
    }
    return out;
}

class CanRig
{
  public:
    ~CanRig() { sim.Stop(); }

    // A device of the type at the firmware, its block 0 zeroed and filled through its layout.
    size_t AddFilled(int type, uint8_t version, const std::string &layoutVersion,
                     const std::string &ip, KV *expected, size_t *blockLength = nullptr)
    {
        const sim::Mac mac = DeviceMac(type, version);
        sim::DeviceConfig d =
            sim::MakeDevice(sim::DeviceKind::MultiPort, uint8_t(type), mac, ip, version, "");
        EXPECT_EQ(d.blocks.size(), 1u);
        Bytes &block = d.blocks.at(0).bytes;
        if (blockLength)
            *blockLength = block.size();
        std::fill(block.begin(), block.end(), 0);
        KV kv = Fill(canfix::LayoutOf(type, layoutVersion), block, mac);
        if (expected)
            *expected = kv;
        return sim.AddDevice(d);
    }
    void Start()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
    }
    void Search(size_t count)
    {
        KR_SearchAll();
        ASSERT_EQ(rig::ListDevices(count, kListMs).size(), count);
    }

    sim::Simulator sim;
};

class CanDevices : public ::testing::TestWithParam<Case>
{
};

TEST_P(CanDevices, ReadEveryKeyThenWriteTheStagedChanges)
{
    const Case &c = GetParam();
    const Layout layout = canfix::LayoutOf(c.type, LayoutVersion(c));
    // The layout fixture against the documentation's own examples.
    for (const auto &a : c.anchors) {
        const Field *f = canfix::Find(layout, a.first);
        ASSERT_NE(f, nullptr) << a.first;
        EXPECT_EQ(f->offset, a.second) << a.first;
    }
    for (const std::string &key : c.absent)
        EXPECT_EQ(canfix::Find(layout, key), nullptr) << key;

    CanRig r;
    KV expected;
    size_t blockLength = 0;
    const size_t d =
        r.AddFilled(c.type, c.version, LayoutVersion(c), "127.0.0.2", &expected, &blockLength);
    ASSERT_EQ(blockLength, c.writeLength) << "the simulated device's block";
    if (!c.preset.empty()) {
        std::vector<sim::Block> blocks = r.sim.Blocks(d);
        for (const Change &p : c.preset)
            PutBytes(blocks.at(0).bytes, p.offset, p.bytes);
        r.sim.SetBlocks(d, blocks);
    }
    const Bytes before = r.sim.BlockBytes(d, 0);
    ASSERT_NO_FATAL_FAILURE(r.Start());
    if (c.search) {
        ASSERT_NO_FATAL_FAILURE(r.Search(1));
    }
    const std::string mac = sim::FormatMac(DeviceMac(c.type, c.version));

    // Twice: the table is built anew for every read and never grows.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), uint8_t(c.type)), KR_OK);
        const KV listed = Listing();
        EXPECT_EQ(listed.size(), expected.size());
        for (size_t i = 0; i < std::min(listed.size(), expected.size()); ++i)
            EXPECT_EQ(listed[i], expected[i]) << "item " << i;
    }

    // NAME, the last channel's baud rate, the last plain field, and the case's own changes.
    std::vector<Change> changes;
    changes.push_back({"NAME", "renamed", 0, TextField("renamed", 16)});
    for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
        if (it->key.size() > 3 && std::isdigit(static_cast<unsigned char>(it->key[3])) &&
            it->key.find("_BAUD") != std::string::npos) {
            changes.push_back({it->key, "500000", it->offset, BigEndian(500000, 4)});
            break;
        }
    }
    for (auto it = layout.rbegin(); it != layout.rend(); ++it) {
        Change last;
        if (ChangeOf(*it, last)) {
            changes.push_back(last);
            break;
        }
    }
    changes.insert(changes.end(), c.extra.begin(), c.extra.end());

    KR_ResetModifyConfigUDP();
    for (const Change &ch : changes) {
        if (!ch.key.empty())
            KR_SetModifyConfigUDP(ch.key.c_str(), ch.value.c_str());
    }
    r.sim.ClearExchanges();
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(mac.c_str(), kPassword, uint8_t(c.type)), KR_OK);
    EXPECT_EQ(Writes(r.sim, d), (std::vector<std::pair<int, size_t>>{
                                    {0, c.writeLength}
    }));
    EXPECT_EQ(r.sim.Stats(d).restarts, 1u);
    std::vector<std::string> order;
    for (const sim::Exchange &e : r.sim.Exchanges(d)) {
        if (e.what.rfind("write block", 0) == 0 || e.what == "restart")
            order.push_back(e.what.substr(0, 5));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"write", "resta"}))
        << "the restart follows the block";

    Bytes want = before;
    for (const Change &ch : changes)
        PutBytes(want, ch.offset, ch.bytes);
    const Bytes now = r.sim.BlockBytes(d, 0);
    ASSERT_EQ(now.size(), want.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(int(now[i]), int(want[i])) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Types, CanDevices, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

// ---- Two devices of one type on different firmware, read and written one after the other.

struct Pair {
    std::string name;
    int type;
    uint8_t oldVersion, newVersion;
    size_t oldLength, newLength;
};

void PrintTo(const Pair &p, std::ostream *os)
{
    *os << p.name;
}

class CanFirmwarePairs : public ::testing::TestWithParam<Pair>
{
};

TEST_P(CanFirmwarePairs, EachDeviceIsReadAndWrittenWithItsOwnLayout)
{
    const Pair &p = GetParam();
    CanRig r;
    struct Dev {
        uint8_t version;
        size_t length;
        size_t index = 0;
        KV expected;
        std::string mac;
    } devs[2] = {
        {p.oldVersion, p.oldLength, 0, {}, {}},
        {p.newVersion, p.newLength, 0, {}, {}}
    };
    const char *ips[2] = {"127.0.0.2", "127.0.0.3"};
    for (int i = 0; i < 2; ++i) {
        devs[i].index = r.AddFilled(p.type, devs[i].version, VersionText(devs[i].version), ips[i],
                                    &devs[i].expected);
        devs[i].mac = sim::FormatMac(DeviceMac(p.type, devs[i].version));
    }
    ASSERT_NO_FATAL_FAILURE(r.Start());
    ASSERT_NO_FATAL_FAILURE(r.Search(2));

    for (int round = 0; round < 2; ++round) {
        for (const Dev &dev : devs) {
            SCOPED_TRACE(dev.mac);
            ASSERT_EQ(KR_GetDevInfoUDPbyMAC(dev.mac.c_str(), uint8_t(p.type)), KR_OK);
            EXPECT_EQ(Listing(), dev.expected);
        }
    }
    // The new firmware first, then the old: each write has its device's block length and
    // changes "CAN2_BAUD" at that device's offset.
    for (int i : {1, 0}) {
        const Dev &dev = devs[i];
        SCOPED_TRACE(dev.mac);
        const Layout layout = canfix::LayoutOf(p.type, VersionText(dev.version));
        const Field *baud = canfix::Find(layout, "CAN2_BAUD");
        ASSERT_NE(baud, nullptr);
        Bytes want = r.sim.BlockBytes(dev.index, 0);
        PutBytes(want, baud->offset, BigEndian(777, 4));
        KR_ResetModifyConfigUDP();
        KR_SetModifyConfigUDP("CAN2_BAUD", "777");
        r.sim.ClearExchanges();
        ASSERT_EQ(KR_ModifyDevUDPbyMAC(dev.mac.c_str(), kPassword, uint8_t(p.type)), KR_OK);
        EXPECT_EQ(Writes(r.sim, dev.index), (std::vector<std::pair<int, size_t>>{
                                                {0, dev.length}
        }));
        EXPECT_EQ(r.sim.BlockBytes(dev.index, 0), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, CanFirmwarePairs,
                         ::testing::Values(Pair{"Type128", 128, 5, 10, 541, 4508},
                                           Pair{"Type144", 144, 9, 10, 300, 2284},
                                           Pair{"Type240", 240, 7, 200, 423, 1102}),
                         [](const ::testing::TestParamInfo<Pair> &p) { return p.param.name; });

// ---- Reported type codes that stand for a CAN type.

struct Reported {
    int code;
    int servedAs;
};

class CanReportedCodes : public ::testing::TestWithParam<Reported>
{
};

TEST_P(CanReportedCodes, ReachTheClassOfTheirType)
{
    const Reported rc = GetParam();
    const uint8_t version = 10; // V1.10: timer lists on 128, 144, 160; filters on 240
    CanRig r;
    const sim::Mac mac = DeviceMac(rc.code, version);
    sim::DeviceConfig d = sim::MakeDevice(sim::DeviceKind::MultiPort, uint8_t(rc.code), mac,
                                          "127.0.0.2", version, "");
    Bytes &block = d.blocks.at(0).bytes;
    std::fill(block.begin(), block.end(), 0);
    const KV expected = Fill(canfix::LayoutOf(rc.servedAs, "V1.10"), block, mac);
    const size_t dev = r.sim.AddDevice(d);
    ASSERT_NO_FATAL_FAILURE(r.Start());
    ASSERT_NO_FATAL_FAILURE(r.Search(1));
    const std::string macText = sim::FormatMac(mac);

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(macText.c_str(), uint8_t(rc.code)), KR_OK);
    EXPECT_EQ(Listing(), expected);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "renamed");
    r.sim.ClearExchanges();
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(macText.c_str(), kPassword, uint8_t(rc.code)), KR_OK);
    const auto writes = Writes(r.sim, dev);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].second, block.size());
    const Bytes now = r.sim.BlockBytes(dev, 0);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + 16), TextField("renamed", 16));

    // A command with the reported code reaches the class too.
    r.sim.ClearExchanges();
    char param[KR_VALUE_SIZE];
    std::snprintf(param, sizeof param, "%s", macText.c_str());
    ASSERT_EQ(KR_SendCmd(uint8_t(rc.code), "", 8801, "RESETDEV", param, 1), KR_OK);
    auto restart = [&](const sim::Exchange &e) {
        return e.device == int(dev) && e.what == "restart";
    };
    EXPECT_TRUE(r.sim.WaitForExchanges(restart, 1, 2000));
}

INSTANTIATE_TEST_SUITE_P(Codes, CanReportedCodes,
                         ::testing::Values(Reported{90, 128}, Reported{91, 144}, Reported{92, 160},
                                           Reported{129, 128}, Reported{241, 240},
                                           Reported{242, 240}, Reported{243, 240},
                                           Reported{244, 240}, Reported{245, 240},
                                           Reported{250, 240}, Reported{251, 240},
                                           Reported{252, 240}, Reported{253, 240}),
                         [](const ::testing::TestParamInfo<Reported> &p) {
                             return "Code" + std::to_string(p.param.code);
                         });

// ---- Bad input.

// A V1.10 four-channel gateway that answers only 70 bytes of its block: the fields inside read
// as filled, "CAN1_BAUD" (bytes 68 to 71) from its two bytes that arrived, everything after
// as zero or empty, and no value comes from beyond the answer.
TEST(CanBadInput, ShortAnswerYieldsZerosForTheMissingFields)
{
    CanRig r;
    KV filled;
    const size_t d = r.AddFilled(128, 10, "V1.10", "127.0.0.2", &filled);
    std::vector<sim::Block> blocks = r.sim.Blocks(d);
    blocks.at(0).bytes.resize(70);
    r.sim.SetBlocks(d, blocks);
    ASSERT_NO_FATAL_FAILURE(r.Start());
    ASSERT_NO_FATAL_FAILURE(r.Search(1));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(sim::FormatMac(DeviceMac(128, 10)).c_str(), 128), KR_OK);

    const Layout layout = canfix::LayoutOf(128, "V1.10");
    const KV listed = Listing();
    ASSERT_EQ(listed.size(), layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        const Field &f = layout[i];
        SCOPED_TRACE(f.key);
        EXPECT_EQ(listed[i].first, f.key);
        if (f.offset + f.length <= 70) {
            EXPECT_EQ(listed[i].second, filled[i].second);
        } else if (f.key == "CAN1_BAUD") {
            EXPECT_EQ(listed[i].second, std::to_string((68 * 1000 + 7) >> 16 << 16));
        } else {
            const char *zero = f.kind == Kind::Ip       ? "0.0.0.0"
                               : f.kind == Kind::Timers ? "00"
                               : f.kind == Kind::Text   ? ""
                                                        : "0";
            EXPECT_EQ(listed[i].second, zero);
        }
    }
}

// Staged values that do not fit their fields: a text is cut to its field, a number that is not
// one goes in by the engine's rules for its type, a timer list whose count is above what fits
// stores the entries that fit and that many as its count. Nothing outside the fields changes.
TEST(CanBadInput, StagedValuesStayInsideTheirFields)
{
    CanRig r;
    const size_t d = r.AddFilled(160, 10, "V1.10", "127.0.0.2", nullptr);
    ASSERT_NO_FATAL_FAILURE(r.Start());
    ASSERT_NO_FATAL_FAILURE(r.Search(1));
    const std::string mac = sim::FormatMac(DeviceMac(160, 10));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), 160), KR_OK);
    Bytes want = r.sim.BlockBytes(d, 0);
    ASSERT_EQ(want.size(), 1172u);

    std::string timers = "40";
    for (int i = 0; i < 33; ++i)
        timers += "0A"
                  "00FF" +
                  std::string(26, char('A' + i % 26));
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "a-name-longer-than-sixteen");
    KR_SetModifyConfigUDP("CAN1_WORK_PORT", "abc");  // a to f: hexadecimal, 0x0ABC
    KR_SetModifyConfigUDP("CAN1_BAUD", "fast");      // no number: 0
    KR_SetModifyConfigUDP("CAN1_TCPWORK_MD", "300"); // low 8 bits: 44
    KR_SetModifyConfigUDP("CAN1_TIMER_TX", timers.c_str());
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(mac.c_str(), kPassword, 160), KR_OK);

    PutBytes(want, 0, TextField("a-name-longer-t", 16));
    PutBytes(want, 62, {0x0A, 0xBC});
    PutBytes(want, 68, {0, 0, 0, 0});
    PutBytes(want, 61, {44});
    PutBytes(want, 180 - 69, {32});
    for (uint8_t i = 0; i < 32; ++i) {
        Bytes entry = {i, 0x0A, 0x00, 0xFF};
        entry.insert(entry.end(), 26, uint8_t('A' + i % 26));
        entry.push_back(0);
        PutBytes(want, 180 + 31u * i, entry);
    }
    const Bytes now = r.sim.BlockBytes(d, 0);
    ASSERT_EQ(now.size(), want.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(int(now[i]), int(want[i])) << "byte " << i;
}

} // namespace

// ---- The example fleet: every CAN type and firmware layout at once.

// Many devices of one type on different firmware found by one search: each is read with the
// layout of its own firmware, whichever was listed last.
TEST(CanExampleFleet, EveryDeviceReadsWithTheLayoutOfItsFirmware)
{
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    ASSERT_TRUE(sim::LoadFleet(KR_TEST_SRC_DIR "/sim/examples/can.json", devices, &error)) << error;
    sim::Simulator simulator;
    for (const sim::DeviceConfig &d : devices)
        simulator.AddDevice(d);
    ASSERT_TRUE(simulator.Start(&error)) << error;
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(devices.size(), kListMs).size(), devices.size());

    for (const sim::DeviceConfig &d : devices) {
        const std::string mac = sim::FormatMac(d.mac);
        SCOPED_TRACE(d.name + " " + VersionText(d.version));
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), d.type), KR_OK);
        const Layout layout =
            canfix::LayoutOf(d.type == 241 ? 240 : d.type, VersionText(d.version));
        const KV listed = Listing();
        ASSERT_EQ(listed.size(), layout.size());
        for (size_t i = 0; i < layout.size(); ++i)
            EXPECT_EQ(listed[i].first, layout[i].key) << i;
        EXPECT_EQ(rig::Value("NAME"), d.name);
        EXPECT_EQ(rig::Value("MAC"), mac);
    }
    simulator.Stop();
}

namespace
{

// A full timer list of 32 entries reads whole (1026 characters, more than the value buffer
// once held) through KR_GetDevConfigUDP and the sized getter, also after a device of the same
// type whose firmware has no timer lists; a buffer too small for it gets
// the documented result and the size it needs and nothing past its size; the value written
// back as read leaves the device's list as it was.
TEST(CanTimerList, FullListReadsWholeAndWritesBackUnchanged)
{
    const uint8_t version = 10; // V1.10: type 160 has its timer list
    const uint32_t countAt = 61 + 50, listAt = 61 + 119;
    CanRig r;
    const sim::Mac mac = DeviceMac(160, version);
    sim::DeviceConfig d =
        sim::MakeDevice(sim::DeviceKind::MultiPort, 160, mac, "127.0.0.2", version, kPassword);
    Bytes &block = d.blocks.at(0).bytes;
    block.at(countAt) = 32;
    std::string expected = "32";
    for (uint32_t i = 0; i < 32; ++i) {
        // Numbers 0 to 9 read back as they are written (the read is decimal, the write hex).
        const uint8_t number = uint8_t(i % 10);
        const unsigned value = 0xA000 + i;
        Bytes entry = {uint8_t(i), number, uint8_t(value >> 8), uint8_t(value)};
        std::string text;
        for (int k = 0; k < 26; ++k)
            text += char('a' + (i + k) % 26);
        entry.insert(entry.end(), text.begin(), text.end());
        entry.push_back(0);
        PutBytes(block, listAt + 31 * i, entry);
        char head[8];
        std::snprintf(head, sizeof head, "%02u%04x", number, value);
        expected += head + text;
    }
    ASSERT_EQ(expected.size(), 1026u);
    const size_t dev = r.sim.AddDevice(d);
    // A device of the same type on a firmware without timer lists, read first.
    const sim::Mac oldMac = DeviceMac(160, 0);
    r.sim.AddDevice(
        sim::MakeDevice(sim::DeviceKind::MultiPort, 160, oldMac, "127.0.0.3", 0, kPassword));
    ASSERT_NO_FATAL_FAILURE(r.Start());
    ASSERT_NO_FATAL_FAILURE(r.Search(2));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(sim::FormatMac(oldMac).c_str(), 160), KR_OK);
    EXPECT_EQ(KR_CheckModifyConfigUDP("CAN1_TIMER_TX", "00"), KR_UNKNOWN_KEY);
    const std::string macText = sim::FormatMac(mac);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(macText.c_str(), 160), KR_OK);

    std::vector<char> value(KR_VALUE_SIZE, '#');
    ASSERT_EQ(KR_GetDevConfigUDP("CAN1_TIMER_TX", value.data()), KR_OK);
    EXPECT_EQ(std::string(value.data()), expected);

    uint32_t needed = 0;
    std::vector<char> sized(2000, '#');
    EXPECT_EQ(KR_GetDevConfigSizedUDP("CAN1_TIMER_TX", sized.data(), 2000, &needed), KR_OK);
    EXPECT_EQ(std::string(sized.data()), expected);
    EXPECT_EQ(needed, 1027u);
    std::fill(sized.begin(), sized.end(), '#');
    EXPECT_EQ(KR_GetDevConfigSizedUDP("CAN1_TIMER_TX", sized.data(), 100, &needed),
              KR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 1027u);
    EXPECT_EQ(std::string(sized.data()), expected.substr(0, 99));
    EXPECT_EQ(sized[100], '#') << "nothing past the size";
    EXPECT_EQ(KR_GetDevConfigSizedUDP("CAN1_TIMER_TX", nullptr, 0, &needed), KR_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 1027u);
    EXPECT_EQ(KR_GetDevConfigSizedUDP("CAN1_NO_SUCH_KEY", sized.data(), 2000, &needed), 0);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(sized[0], '\0');

    // The list as read is a value the field stores as given; one entry more is not.
    EXPECT_EQ(KR_CheckModifyConfigUDP("CAN1_TIMER_TX", expected.c_str()), KR_OK);
    const std::string tooMany = "33" + expected.substr(2) + expected.substr(2, 32);
    EXPECT_EQ(KR_CheckModifyConfigUDP("CAN1_TIMER_TX", tooMany.c_str()), KR_TOO_LONG);
    EXPECT_EQ(KR_CheckModifyConfigUDP("CAN1_TIMER_TX_COUNT", "256"), KR_OUT_OF_RANGE);

    const Bytes before = r.sim.BlockBytes(dev, 0);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("CAN1_TIMER_TX", expected.c_str());
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(macText.c_str(), kPassword, 160), KR_OK);
    EXPECT_EQ(r.sim.BlockBytes(dev, 0), before);
}

} // namespace
