// The device simulator against raw peer sockets: the exact bytes of each exchange, as a host
// would send them, and what the devices answer and keep.
#include "platform/peer/PeerSocket.h"
#include "platform/peer/Pty.h"
#include "sim/core/Fleet.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

using platform::PeerAddress;
using platform::UdpPeer;
using sim::Bytes;
using sim::DeviceKind;
using sim::Mac;

namespace
{

// The first two MACs belong to the standard devices that the fixture adds. The 0x02 in the first
// byte marks an address as locally administered, so it cannot collide with one assigned to real
// hardware.
const Mac kLegacyMac = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
const Mac kMultiMac = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x02};
// With the standard pair this MAC belongs to no device, so a packet that carries it must be left
// alone. The answer-MAC fault and the plug-in test use it as a device's MAC instead.
const Mac kOtherMac = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x77};
// Value initialisation gives six zero bytes. Sent to a device's own address, this MAC stands for
// whichever device is there; sent by broadcast, it selects nobody.
const Mac kZeroMac = {};
const PeerAddress kBroadcast8800{"255.255.255.255", 8800};
const PeerAddress kBroadcast8801{"255.255.255.255", 8801};
// There is no MAC in either packet, so the destination address alone decides who is asked. The two
// differ just in the second byte, 0x15 for the search and 0x14 for the read.
const Bytes kSearch = {0xA1, 0x15, 0x02, 0x00, 0x00, 0xFF};
const Bytes kLegacyRead = {0xA1, 0x14, 0x02, 0x00, 0x00, 0xFF};

// ---- the host's side of the packets, written out byte by byte

Bytes Head(const Mac &mac, std::initializer_list<uint8_t> rest)
{
    // Four fixed bytes and six MAC bytes make ten, so `rest` starts at offset 10. The answers
    // share this start, which is why the tests look for a MAC at offset 4 and for 0xA1 at offset
    // 10.
    Bytes b = {0x00, 0x02, 0x00, 0x02};
    b.insert(b.end(), mac.begin(), mac.end());
    b.insert(b.end(), rest);
    return b;
}

// The id lands at offset 14, where the answer repeats it before the block's bytes at offset 15. An
// answer for a 256-byte block is therefore 15 + 256 = 271 bytes long. Id 0x81 is no block: the
// device takes that read as a restart.
Bytes BlockRead(const Mac &mac, uint8_t id)
{
    return Head(mac, {0xA1, 0x14, 0x00, 0x02, id, 0x00, 0xFF});
}

// The layout is head, A1 FE, two bytes that vary, id, 00, the block from offset 16, then 00 FF.
// The two bytes at offsets 12 and 13 hold either the block length or the constant 01 03; which one
// a device takes depends on its type and firmware.
Bytes CommonWrite(const Mac &mac, uint8_t id, const Bytes &block, bool lengthInHead)
{
    uint16_t l = static_cast<uint16_t>(block.size());
    Bytes b = Head(mac, {0xA1, 0xFE});
    // The length goes high byte first: 625 is 0x0271 and gives 02 71. The length must fit 16 bits,
    // as higher bits are cut off by the cast above.
    b.push_back(lengthInHead ? static_cast<uint8_t>(l >> 8) : 0x01);
    b.push_back(lengthInHead ? static_cast<uint8_t>(l) : 0x03);
    b.push_back(id);
    b.push_back(0x00);
    b.insert(b.end(), block.begin(), block.end());
    b.push_back(0x00);
    b.push_back(0xFF);
    return b;
}

// Layout B differs from the common one in its command bytes, in having no filler after the id, so
// that the block starts at offset 15, and in ending with a single 00 without 0xFF.
Bytes WriteB(const Mac &mac, uint8_t id, const Bytes &block)
{
    Bytes b = Head(mac, {0xA1, 0x14, 0x00, 0x06, id});
    b.insert(b.end(), block.begin(), block.end());
    b.push_back(0x00);
    return b;
}

// Layout C has no plain block id. The bytes at offsets 14 and 15 together name the block, and the
// caller must work them out for the device's type; the block then starts at offset 16 and one 00
// closes the packet.
Bytes WriteC(const Mac &mac, uint8_t byte14, uint8_t byte15, const Bytes &block)
{
    Bytes b = Head(mac, {0xA1, 0x14, 0x00, 0x01, byte14, byte15});
    b.insert(b.end(), block.begin(), block.end());
    b.push_back(0x00);
    return b;
}

// Ten bytes that say which device a legacy write is for. It begins like an item with tag 2 and
// length 0, but the MAC stands where that item's closing 0xFF would be.
Bytes LegacyTrailer(const Mac &mac)
{
    Bytes b = {0xA1, 0x02, 0x00};
    b.insert(b.end(), mac.begin(), mac.end());
    b.push_back(0xFF);
    return b;
}

// "NAME" = "ABC" as a host writes it: ten data bytes, fifteen 0xFF, the trailer.
Bytes LegacyNameWrite(const Mac &mac, const std::string &name)
{
    Bytes b = {0xA1, 0x02, 0x0A};
    Bytes text(name.begin(), name.end());
    // The field is exactly as long as the 0x0A above announces: a shorter name is filled with
    // zeros and a longer one is cut. The packet is then 14 + 15 + 10 = 39 bytes.
    text.resize(10, 0);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0xFF);
    b.insert(b.end(), 15, 0xFF);
    Bytes t = LegacyTrailer(mac);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

// The MAC is the data of the item itself, so no trailer follows. The first of the sixteen 0xFF
// sits at offset 9, right after the six data bytes, where an item's closing byte belongs.
Bytes DefaultsItem(const Mac &mac)
{
    Bytes b = {0xA1, 0x25, 0x06};
    b.insert(b.end(), mac.begin(), mac.end());
    b.insert(b.end(), 16, 0xFF);
    return b;
}

Mac MacAt(const Bytes &b, size_t offset)
{
    Mac m{};
    // A packet too short for the MAC gives the all-zero MAC. An answer that never came thus fails
    // a comparison with a real MAC instead of reading past the buffer.
    if (b.size() >= offset + 6)
        std::memcpy(m.data(), b.data() + offset, 6);
    return m;
}

// Items of a legacy answer by tag.
std::map<uint8_t, Bytes> ItemsOf(const Bytes &b)
{
    std::map<uint8_t, Bytes> out;
    size_t p = 0;
    // An item is A1, tag, length, data, FF, so four bytes is the smallest one, with no data. For
    // A1 01 01 05 FF the length is 1, the data is 05, the closing byte is at index 4 and the next
    // item starts at 5.
    while (p + 4 <= b.size() && b[p] == 0xA1) {
        size_t n = b[p + 2];
        // The index check must come first, because the length is taken from the packet and may
        // point past its end. A broken item ends the walk and the items before it are kept.
        if (p + 3 + n >= b.size() || b[p + 3 + n] != 0xFF)
            break;
        // If a tag occurs twice, the later item replaces the earlier one.
        out[b[p + 1]] = Bytes(b.begin() + p + 3, b.begin() + p + 3 + n);
        p += n + 4;
    }
    return out;
}

// Builds a whole fixed-length field, zero-filled or cut to `length`, so a comparison also checks
// the padding behind the text.
Bytes Text(const std::string &s, size_t length)
{
    Bytes b(s.begin(), s.end());
    b.resize(length, 0);
    return b;
}

// The host: one socket on 127.0.0.1, as the library's would be.
class SimTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so runs do not compete for one. A fatal failure
        // here makes the test framework skip the test body.
        ASSERT_TRUE(host.Bind("127.0.0.1", 0)) << host.Error();
        host.SetReceiveBuffer(4 << 20);
    }

    // Adds the two standard devices: a legacy type 5 at 127.0.0.2 (form A) and a multi-port
    // type 48 at 127.0.0.3 (form B).
    void AddStandardDevices()
    {
        // The sub code and the words are values whose bytes all differ, so a search answer with
        // swapped or shifted fields cannot pass. The tests call this before Start and keep the two
        // indexes for asking the simulator about each device.
        auto legacy = sim::MakeDevice(DeviceKind::Legacy, 5, kLegacyMac, "127.0.0.2", 7, "pw1");
        legacy.subCode = 9;
        legacy.word = 0x1234;
        auto multi = sim::MakeDevice(DeviceKind::MultiPort, 48, kMultiMac, "127.0.0.3", 3, "pw2");
        multi.searchForm = sim::SearchForm::B;
        multi.word = 0xBEEF;
        legacyIndex = simulator.AddDevice(legacy);
        multiIndex = simulator.AddDevice(multi);
    }

    void Start()
    {
        std::string error;
        ASSERT_TRUE(simulator.Start(&error)) << error;
    }

    void Send(const Bytes &b, const PeerAddress &to) { ASSERT_TRUE(host.SendTo(b, to)); }

    // An empty result means that nothing arrived in time, which is how the tests prove silence. A
    // timeout of 0 just looks at what has already arrived.
    Bytes Receive(int timeoutMs = 1000, PeerAddress *from = nullptr)
    {
        return host.Receive(from, timeoutMs);
    }

    // Sends and waits until the simulator has recorded the packet, for packets that get no
    // answer.
    void SendAndWait(const Bytes &b, const PeerAddress &to)
    {
        // The count has to be taken before sending. Taken afterwards, it could already include
        // this packet, and the wait would then be for one that is never sent.
        size_t before = simulator.ExchangeCount();
        Send(b, to);
        ASSERT_TRUE(simulator.WaitForExchanges(nullptr, before + 1, 2000));
    }

    // A packet that should change nothing and get no answer: a block read sent after it the same
    // way (to the same socket, which the device reads in order) proves it was handled. `to` is
    // a port-8801 destination of the multi-port device.
    void ExpectIgnored(const Bytes &b, const PeerAddress &to, const Mac &mac)
    {
        // The read itself adds one exchange, so a count of before + 1 means that the first packet
        // left no record at all. This is stricter than a rejected packet, which is recorded. `mac`
        // must be one the device answers for at `to`, or the read proves nothing.
        size_t before = simulator.ExchangeCount();
        Send(b, to);
        Send(BlockRead(mac, 0), to);
        Bytes answer = Receive();
        EXPECT_EQ(answer.size(), 15u + 256u);
        EXPECT_EQ(simulator.ExchangeCount(), before + 1) << "the first packet was recorded";
    }

    // The test framework builds a new fixture for each test, so exchange counts and statistics
    // start at zero in every one of them.
    UdpPeer host;
    sim::Simulator simulator;
    size_t legacyIndex = 0, multiIndex = 0;
};

TEST_F(SimTest, SearchAnswersInBothFormsFromTheDevicesAddresses)
{
    AddStandardDevices();
    Start();
    Send(kSearch, kBroadcast8800);
    // The two answers may arrive in either order, so they are stored by sender address and looked
    // up afterwards.
    std::map<std::string, std::pair<Bytes, PeerAddress>> answers;
    for (int i = 0; i < 2; ++i) {
        PeerAddress from;
        Bytes b = Receive(1000, &from);
        ASSERT_FALSE(b.empty());
        answers[from.ip] = {b, from};
    }
    // The lookups below use operator[], which would insert an empty entry for a missing sender, so
    // presence is checked first.
    ASSERT_EQ(answers.count("127.0.0.2"), 1u);
    ASSERT_EQ(answers.count("127.0.0.3"), 1u);

    const Bytes &a = answers["127.0.0.2"].first; // form A
    EXPECT_EQ(answers["127.0.0.2"].second.port, 8800);
    // The length tells the two forms apart: 25 bytes for form A and 28 for form B. It is asserted
    // before single bytes are read by index.
    ASSERT_EQ(a.size(), 25u);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{0x00, 0x02, 0x00, 0x02}));
    EXPECT_EQ(MacAt(a, 4), kLegacyMac);
    EXPECT_EQ(a[10], 0xA1);
    EXPECT_EQ(a[14], 5);    // type
    EXPECT_EQ(a[15], 9);    // sub code
    EXPECT_EQ(a[16], 7);    // version byte: V1.07
    EXPECT_EQ(a[21], 0x12); // word
    EXPECT_EQ(a[22], 0x34);

    const Bytes &b = answers["127.0.0.3"].first; // form B
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(MacAt(b, 4), kMultiMac);
    // In form A this byte is 0xA1, so another value here is a second mark of form B. Type and
    // version move two places, from offsets 14 and 16 to 16 and 18, and the word moves from 21 to
    // 24, high byte first in both forms.
    EXPECT_NE(b[10], 0xA1);
    EXPECT_EQ(b[16], 48);
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(b[18], 3);
    EXPECT_EQ(b[24], 0xBE);
    EXPECT_EQ(b[25], 0xEF);

    // A search sent to one address is answered by that device alone.
    Send(kSearch, {"127.0.0.3", 8800});
    PeerAddress from;
    EXPECT_EQ(Receive(1000, &from).size(), 28u);
    EXPECT_EQ(from.ip, "127.0.0.3");
    // The wait shows that the legacy device, which answered the broadcast, stays quiet when the
    // search goes to its neighbour.
    EXPECT_TRUE(Receive(200).empty());
}

TEST_F(SimTest, LegacyDeviceAnswersReadsAndAppliesWritesAndCommands)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.2", 8800};

    Send(kLegacyRead, dev);
    PeerAddress from;
    Bytes answer = Receive(1000, &from);
    EXPECT_EQ(from.ip, "127.0.0.2");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0], 0xA1);
    EXPECT_EQ(answer[1], 1) << "TYPE comes first";
    auto items = ItemsOf(answer);
    // Here the tags are 1 for the type, 5 for the IP address, 4 for the MAC, 3 for the password
    // and 32 for the version. A missing tag yields an empty value from operator[] and so fails its
    // comparison.
    EXPECT_EQ(items[1], Bytes{5});
    EXPECT_EQ(items[5], (Bytes{127, 0, 0, 2}));
    EXPECT_EQ(items[4], Bytes(kLegacyMac.begin(), kLegacyMac.end()));
    EXPECT_EQ(items[3], Text("pw1", 10));
    EXPECT_EQ(items[32], Bytes{7}) << "serial devices carry VERSION";

    // Writes apply when the trailer carries the device's MAC, or the all-zero MAC sent to the
    // device's own address; not for another MAC, nor all-zero by broadcast.
    struct Case {
        const char *name;
        Mac mac;
        PeerAddress to;
        bool applied;
    } cases[] = {
        {"own MAC, unicast",    kLegacyMac, dev,            true },
        {"own MAC, broadcast",  kLegacyMac, kBroadcast8800, true },
        {"zero MAC, unicast",   kZeroMac,   dev,            true },
        {"zero MAC, broadcast", kZeroMac,   kBroadcast8800, false},
        {"other MAC, unicast",  kOtherMac,  dev,            false},
    };
    // Each case writes a name of its own, N1 to N5, so a name read back can come from no other
    // case. After the fourth write, which is refused, the device still reports N3 from the third,
    // and that differs from N4.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "N" + std::to_string(++n);
        Send(LegacyNameWrite(c.mac, name), c.to);
        // The read takes the write's path, so the device handles the two in order.
        Send(kLegacyRead, c.to);
        auto after = ItemsOf(Receive());
        EXPECT_EQ(after[2] == Text(name, 10), c.applied);
        // No waiting is needed: the answer to the later read is already in, so a reply to the
        // write would have been queued before it.
        EXPECT_TRUE(Receive(0).empty()) << "a write is not acknowledged";
    }

    // Reset: A1 1B 01 00 FF, fifteen FF, trailer (30 bytes).
    Bytes reset = {0xA1, 0x1B, 0x01, 0x00, 0xFF};
    reset.insert(reset.end(), 15, 0xFF);
    Bytes t = LegacyTrailer(kLegacyMac);
    reset.insert(reset.end(), t.begin(), t.end());
    ASSERT_EQ(reset.size(), 30u);
    // Commands get no answer to wait for, so the recorded exchange is the sign that the device has
    // handled the packet.
    SendAndWait(reset, dev);
    SendAndWait(DefaultsItem(kLegacyMac), dev);
    auto commands = simulator.Commands(legacyIndex);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].name, "restart");
    EXPECT_EQ(commands[0].raw, reset);
    EXPECT_EQ(commands[1].name, "defaults");
    // The accepted writes above left the name at N3. Equality with the default items therefore
    // shows that the command really put the old values back.
    auto restored = simulator.Items(legacyIndex);
    auto defaults = simulator.Device(legacyIndex).defaultItems;
    // The sizes must agree before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(restored.size(), defaults.size());
    for (size_t i = 0; i < restored.size(); ++i) {
        EXPECT_EQ(restored[i].tag, defaults[i].tag);
        EXPECT_EQ(restored[i].data, defaults[i].data);
    }
}

TEST_F(SimTest, LegacyDeviceRejectsMalformedWrites)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.2", 8800};
    // The first packet holds a complete item, three data bytes and the closing 0xFF, but no
    // trailer to say which device it is for. The second claims nine data bytes, which with the
    // three bytes before them would need twelve, and the packet has seven.
    Bytes noTrailer = {0xA1, 0x02, 0x03, 'A', 'B', 'C', 0xFF};
    Bytes runsPast = {0xA1, 0x02, 0x09, 'A', 'B', 'C', 0xFF};
    for (const Bytes &b : {noTrailer, runsPast}) {
        SendAndWait(b, dev);
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // that the text begins with "rejected".
        EXPECT_EQ(simulator.Exchanges().back().what.rfind("rejected", 0), 0u)
            << simulator.Exchanges().back().what;
    }
    // Both packets count as rejected and neither as a write, so a malformed packet leaves its
    // trace in the statistics without touching the items.
    EXPECT_EQ(simulator.Stats(legacyIndex).rejected, 2u);
    EXPECT_EQ(simulator.Stats(legacyIndex).writes, 0u);
}

TEST_F(SimTest, BlockReadsAreAnsweredForTheDevicesMacOnly)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.3", 8801};
    // The same rule as for legacy writes, now for reads: the device's own MAC works by either
    // route, the zero MAC works just when sent to the device's address, and a foreign MAC fails
    // even there.
    struct Case {
        const char *name;
        Mac mac;
        PeerAddress to;
        bool answered;
    } cases[] = {
        {"own MAC, broadcast",   kMultiMac, kBroadcast8801, true },
        {"own MAC, unicast",     kMultiMac, dev,            true },
        {"zero MAC, unicast",    kZeroMac,  dev,            true },
        {"zero MAC, broadcast",  kZeroMac,  kBroadcast8801, false},
        {"other MAC, broadcast", kOtherMac, kBroadcast8801, false},
        {"other MAC, unicast",   kOtherMac, dev,            false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Send(BlockRead(c.mac, 2), c.to);
        PeerAddress from;
        // An expected answer ends the wait as soon as it arrives, so its limit can be generous.
        // Expected silence costs the full time, so that one is kept short.
        Bytes answer = Receive(c.answered ? 1000 : 200, &from);
        if (!c.answered) {
            EXPECT_TRUE(answer.empty());
            continue;
        }
        ASSERT_EQ(answer.size(), 15u + 256u);
        EXPECT_EQ(from.ip, "127.0.0.3");
        EXPECT_EQ(from.port, 8801);
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x00, 0x02, 0x00, 0x02}));
        EXPECT_EQ(MacAt(answer, 4), kMultiMac) << "the answer carries the device's own MAC";
        EXPECT_EQ(answer[14], 2);
        // The bytes on the wire are compared with the simulator's own copy, so the check holds
        // whatever the factory values are.
        EXPECT_EQ(Bytes(answer.begin() + 15, answer.end()), simulator.BlockBytes(multiIndex, 2));
    }
    // Block 0 holds the factory values of type 48 with the device's identity.
    Send(BlockRead(kMultiMac, 0), dev);
    Bytes b0 = Receive();
    ASSERT_EQ(b0.size(), 15u + 256u);
    // Offsets within the block are counted from 15, where the block starts in the answer: the
    // password takes bytes 16 to 31, the IP address 32 to 35 and the MAC 48 to 53.
    EXPECT_EQ(Bytes(b0.begin() + 15 + 16, b0.begin() + 15 + 32), Text("pw2", 16)); // PASS
    EXPECT_EQ(Bytes(b0.begin() + 15 + 32, b0.begin() + 15 + 36), (Bytes{127, 0, 0, 3}));
    EXPECT_EQ(MacAt(b0, 15 + 48), kMultiMac);
    // A block the device does not have is not answered.
    Send(BlockRead(kMultiMac, 1), dev);
    EXPECT_TRUE(Receive(200).empty());
    // A read for a block that is not there is still recorded, with the reason, although the host
    // sees just silence.
    EXPECT_EQ(simulator.Exchanges().back().what, "rejected: block read 1: no such block");
}

// One write per layout, with the block length its type and firmware take.
TEST(SimWrites, EachLayoutIsAppliedOnlyInTheDevicesOwnFormAndLength)
{
    // `length` sizes both the device's configured block and the one written to it. `build` makes
    // the packet, so a case can pair a device with a layout or length that its type does not take
    // and expect a refusal.
    struct Case {
        const char *name;
        uint8_t type;
        uint8_t version;
        uint8_t block;
        size_t length;
        std::function<Bytes(const Mac &, const Bytes &)> build;
        bool applied;
    } cases[] = {
        {"48 common 01 03",                     48, 0, 2, 256,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 2, b, false); }, true },
        {"50 V1.02 common, length in head",     50, 2, 3, 625,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 3, b, true); },  true },
        {"50 with 01 03 instead of the length", 50, 2, 3, 625,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 3, b, false); }, false},
        {"58 V1.01 port block",                 58, 1, 2, 767,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 2, b, true); },  true },
        {"48 with a short block",               48, 0, 2, 255,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 2, b, false); }, false},
        {"99 layout B",                         99, 0, 0, 1440,
         [](const Mac &m,                                                        const Bytes &b) { return WriteB(m, 0, b); },             true },
        {"37 layout B",                         37, 0, 1, 683,  [](const Mac &m, const Bytes &b) { return WriteB(m, 1, b); },
         true                                                                                                                                  },
        {"37 in the common layout",             37, 0, 1, 683,
         [](const Mac &m,                                                        const Bytes &b) { return CommonWrite(m, 1, b, false); }, false},
        {"48 in layout B",                      48, 0, 2, 256,
         [](const Mac &m,                                                        const Bytes &b) { return WriteB(m, 2, b); },             false},
        {"43 layout C, block 1",                43, 0, 1, 400,
         [](const Mac &m,                                                        const Bytes &b) { return WriteC(m, 1, 0, b); },          true },
        // P = 4: block 7 is the second of the blocks P+2 .. 2P+1: bytes 3, 1.
        {"43 layout C, block 7",                43, 0, 7, 400,
         [](const Mac &m,                                                        const Bytes &b) { return WriteC(m, 3, 1, b); },          true },
        // P = 2: block 7 lies from 2P+2 on: bytes 4, 1.
        {"45 layout C, block 7",                45, 0, 7, 408,
         [](const Mac &m,                                                        const Bytes &b) { return WriteC(m, 4, 1, b); },          true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case starts with no exchanges, so waiting for one exchange
        // waits for this case's packet and the write count is either 0 or 1.
        sim::Simulator simulator;
        auto dev =
            sim::MakeDevice(DeviceKind::MultiPort, c.type, kMultiMac, "127.0.0.3", c.version);
        // One zero-filled block replaces the factory set, so the result does not depend on factory
        // contents. In the 255-byte case this block is 255 bytes too, while type 48 takes 256, so
        // matching the configured size is not enough.
        dev.blocks = {
            {c.block, Bytes(c.length, 0)}
        };
        size_t index = simulator.AddDevice(dev);
        std::string error;
        ASSERT_TRUE(simulator.Start(&error)) << error;
        UdpPeer host;
        ASSERT_TRUE(host.Bind("127.0.0.1", 0));
        // The pattern runs 1, 8, 15 and so on, wrapping at 256. It starts with a nonzero byte, so
        // it always differs from the zeros in the device, and neighbouring bytes differ, so data
        // stored at a wrong offset shows up.
        Bytes block(c.length);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_TRUE(host.SendTo(c.build(kMultiMac, block), {"127.0.0.3", 8801}));
        ASSERT_TRUE(simulator.WaitForExchanges(nullptr, 1, 2000));
        auto ex = simulator.Exchanges().back();
        // The inner comparison asks whether the block now holds the written bytes, the outer one
        // whether that was expected. A refused write must leave the zeros in place.
        EXPECT_EQ(simulator.BlockBytes(index, c.block) == block, c.applied) << ex.what;
        EXPECT_EQ(simulator.Stats(index).writes, c.applied ? 1u : 0u) << ex.what;
        // Neither an accepted nor a refused write is answered, so the host learns the result just
        // by reading the block back.
        EXPECT_TRUE(ex.answers.empty());
    }
}

TEST_F(SimTest, RestartsAreRecordedAndRestoreDefaultsResetsTheBlocks)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.3", 8801};
    Bytes changed(256, 0x5A);
    auto defaults = simulator.Device(multiIndex).defaultBlocks;

    struct Case {
        const char *name;
        Bytes packet;
        PeerAddress to;
        std::string command;
    } cases[] = {
        {"restart as a read of block 0x81", BlockRead(kMultiMac, 0x81), dev, "restart"},
        {"restart A1 14 00 03", Head(kMultiMac, {0xA1, 0x14, 0x00, 0x03, 0x00, 0x00}), dev,
         "restart"},
        {"defaults A1 14 00 04", Head(kMultiMac, {0xA1, 0x14, 0x00, 0x04, 0x00, 0xFF}), dev,
         "defaults"},
        {"defaults A1 25 06 MAC by broadcast", DefaultsItem(kMultiMac), kBroadcast8801, "defaults"},
        {"defaults A1 25 06 MAC on 8800", DefaultsItem(kMultiMac), {"127.0.0.3", 8800}, "defaults"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SendAndWait(CommonWrite(kMultiMac, 0, changed, false), dev);
        SendAndWait(c.packet, c.to);
        auto commands = simulator.Commands(multiIndex);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().name, c.command);
        EXPECT_EQ(commands.back().raw, c.packet);
        bool reset = simulator.Blocks(multiIndex)[0].bytes == defaults[0].bytes;
        EXPECT_EQ(reset, c.command == "defaults");
    }
    EXPECT_TRUE(Receive(100).empty()) << "commands are not answered";
    auto stats = simulator.Stats(multiIndex);
    EXPECT_EQ(stats.restarts, 2u);
    EXPECT_EQ(stats.defaults, 3u);

    // Defaults for another MAC leave the device alone.
    SendAndWait(CommonWrite(kMultiMac, 0, changed, false), dev);
    ExpectIgnored(DefaultsItem(kOtherMac), kBroadcast8801, kMultiMac);
    EXPECT_EQ(simulator.Blocks(multiIndex)[0].bytes, changed);
}

TEST_F(SimTest, ExchangesCarryTimestampsAndTheRawBytes)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.3", 8801};
    Bytes write = CommonWrite(kMultiMac, 2, Bytes(256, 1), false);
    SendAndWait(write, dev);
    // The host's own pause between a block and the restart.
    std::this_thread::sleep_for(std::chrono::milliseconds(180));
    SendAndWait(BlockRead(kMultiMac, 0x81), dev);
    // Asking by index gives this device's exchanges in the order they were handled, so the write
    // is first and the restart second.
    auto ex = simulator.Exchanges(multiIndex);
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0].request, write);
    EXPECT_EQ(ex[0].what, "write block 2 (256 bytes)");
    EXPECT_EQ(ex[0].from.ip, "127.0.0.1");
    EXPECT_FALSE(ex[0].broadcast);
    EXPECT_EQ(ex[1].what, "restart");
    // The range surrounds the pause of 180 ms: ten less for millisecond rounding, and up to 400
    // for a busy machine that wakes the thread late.
    EXPECT_GE(ex[1].ms - ex[0].ms, 170u);
    EXPECT_LE(ex[1].ms - ex[0].ms, 400u);
}

TEST_F(SimTest, FaultKnobs)
{
    AddStandardDevices();
    Start();
    const PeerAddress dev{"127.0.0.3", 8801};
    using Clock = std::chrono::steady_clock;

    // Silent: the request is recorded, nothing comes back.
    sim::Faults silent;
    silent.silent = true;
    // The faults given here replace the earlier ones as a whole. Each step below starts from a
    // new, default set, so a knob from the step before is off again.
    simulator.SetFaults(multiIndex, silent);
    Send(BlockRead(kMultiMac, 0), dev);
    EXPECT_TRUE(Receive(300).empty());
    // The host cannot see a silent device's work, so the record is what shows that the request
    // arrived and which fault held back the answer.
    ASSERT_TRUE(simulator.WaitForExchanges(nullptr, 1, 1000));
    EXPECT_EQ(simulator.Exchanges().back().fault, "silent");

    // Answers twice: two identical datagrams.
    sim::Faults twice;
    twice.answerTwice = true;
    simulator.SetFaults(multiIndex, twice);
    Send(BlockRead(kMultiMac, 0), dev);
    // Declarations in one statement are initialised from left to right, so `first` is the datagram
    // that arrived first. It must not be empty, or two timeouts would compare equal.
    Bytes first = Receive(), second = Receive();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(Receive(200).empty());

    // Answer delay: nothing before the delay, the answer after it.
    sim::Faults delayed;
    delayed.answerDelayMs = 300;
    simulator.SetFaults(multiIndex, delayed);
    // The clock starts before the request leaves, so the measured time covers the whole delay. The
    // limit of 280 ms leaves 20 ms for timer tolerance.
    auto sent = Clock::now();
    Send(BlockRead(kMultiMac, 0), dev);
    EXPECT_TRUE(Receive(150).empty());
    EXPECT_FALSE(Receive(1000).empty());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_GE(took.count(), 280);

    // Drops the second answer only.
    sim::Faults drop;
    drop.dropNth = 2;
    simulator.SetFaults(multiIndex, drop);
    // Counting starts when the fault is set, not with the answers sent earlier in this test. The
    // third request shows that the fault hits one answer and the device then goes on as before.
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        Send(BlockRead(kMultiMac, 0), dev);
        EXPECT_EQ(Receive(i == 2 ? 200 : 1000).empty(), i == 2);
    }

    // Answers with another MAC, in block answers and search answers; requests still go by the
    // device's own MAC.
    sim::Faults other;
    other.answerMac = kOtherMac;
    simulator.SetFaults(multiIndex, other);
    Send(BlockRead(kMultiMac, 0), dev);
    // A missing answer would give the all-zero MAC here, which is not the expected one, so a
    // timeout fails this check too.
    EXPECT_EQ(MacAt(Receive(), 4), kOtherMac);
    Send(kSearch, {"127.0.0.3", 8800});
    EXPECT_EQ(MacAt(Receive(), 4), kOtherMac);
}

TEST_F(SimTest, SerialLineServesTheDevicesOnAPseudoTerminal)
{
    AddStandardDevices();
    platform::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    // The line is attached before the simulator starts, and it carries just the multi-port device.
    // The legacy device is present but must not answer on it.
    simulator.AttachSerial(pty, {multiIndex});
    Start();
    // The host's end: the slave side, as a serial port would be.
    int fd = pty.SlaveFd();
    auto exchange = [&](const Bytes &request) {
        EXPECT_EQ(::write(fd, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        Bytes got;
        // No answer within 500 ms is none; an answer is complete when no more bytes come for
        // 50 ms.
        while (got.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, got.empty() ? 500 : 50) <= 0)
                break;
            uint8_t buf[512];
            // One read may return just part of an answer, for example when 271 bytes arrive in
            // several pieces, so the pieces are joined until the line goes quiet.
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    };
    // The 28 bytes are the multi-port device's form B answer alone. An answer from the legacy
    // device would have been joined to it and made it longer.
    Bytes search = exchange(kSearch);
    ASSERT_EQ(search.size(), 28u);
    EXPECT_EQ(MacAt(search, 4), kMultiMac);

    Bytes block = exchange(BlockRead(kMultiMac, 3));
    ASSERT_EQ(block.size(), 15u + 256u);
    EXPECT_EQ(block[14], 3);
    // One device on the line: the all-zero MAC is meant for it.
    EXPECT_EQ(exchange(BlockRead(kZeroMac, 3)).size(), 15u + 256u);

    Bytes changed(256, 0x33);
    // An empty result also means that 500 ms have passed, which gives the simulator time to apply
    // the write before the block is checked.
    EXPECT_TRUE(exchange(CommonWrite(kMultiMac, 3, changed, false)).empty());
    EXPECT_EQ(simulator.BlockBytes(multiIndex, 3), changed);
    auto ex = simulator.Exchanges(multiIndex);
    ASSERT_FALSE(ex.empty());
    EXPECT_EQ(ex.back().channel, sim::Channel::Serial);
    EXPECT_EQ(ex.back().request, CommonWrite(kMultiMac, 3, changed, false));
}

TEST(SimScale, AThousandDevicesAnswerOneSearch)
{
    constexpr size_t kDevices = 1000;
    sim::Simulator simulator;
    // Odd numbers become legacy devices and even ones multi-port devices. MAC and address are
    // derived from the number and must be distinct for each device, or the sets below stay smaller
    // than a thousand.
    for (size_t i = 0; i < kDevices; ++i)
        simulator.AddDevice(sim::MakeDevice(i % 2 ? DeviceKind::Legacy : DeviceKind::MultiPort,
                                            i % 2 ? 1 : 48, sim::DeviceMac(i),
                                            sim::DeviceAddress(i)));
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    UdpPeer host;
    ASSERT_TRUE(host.Bind("127.0.0.1", 0));
    // A thousand answers come in one burst, faster than the loop may read them. The 8 MiB asked
    // for here gives them room to queue, as datagrams that find the buffer full are dropped.
    host.SetReceiveBuffer(8 << 20);
    ASSERT_TRUE(host.SendTo(kSearch, kBroadcast8800));
    std::set<Mac> macs;
    std::set<std::string> senders;
    // The loop ends once every MAC has been seen, or when the deadline has passed. Each receive
    // waits at most 500 ms, so the deadline is checked regularly even if nothing arrives.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (macs.size() < kDevices && std::chrono::steady_clock::now() < deadline) {
        PeerAddress from;
        Bytes b = host.Receive(&from, 500);
        // This accepts a search answer of either form and skips the empty result of a timeout.
        if (b.size() == 25 || b.size() == 28) {
            macs.insert(MacAt(b, 4));
            senders.insert(from.ip);
        }
    }
    EXPECT_EQ(macs.size(), kDevices);
    // The senders are counted as well as the MACs, so answers that all came from one shared
    // address would fail here.
    EXPECT_EQ(senders.size(), kDevices);
}

// A plug-in sees its device's packets first and may add TCP listeners and UDP ports.
class EchoHandler : public sim::DeviceHandler
{
  public:
    std::vector<uint16_t> UdpPorts() const override { return {8802}; }
    std::vector<uint16_t> TcpPorts() const override { return {8899}; }
    // Returning true means that the packet is dealt with; false passes it on to the core. Packets
    // for the other ports take the second way, which is how a device with this handler still
    // answers a search.
    bool OnPacket(sim::DeviceContext &ctx, const sim::Packet &p) override
    {
        if (p.port != 8802)
            return false;
        ctx.Describe("echo");
        ctx.Answer(Bytes(p.data, p.data + p.size));
        return true;
    }
    // TCP data arrives with the number of its connection, and the echo goes back on that same one.
    // Unlike OnPacket there is no result to return, since the core has no handling of its own to
    // fall back on here.
    void OnTcpData(sim::DeviceContext &ctx, int connection, const uint8_t *data,
                   size_t size) override
    {
        ctx.Describe("tcp echo");
        ctx.TcpSend(connection, Bytes(data, data + size));
    }
};

TEST_F(SimTest, PlugInsTakeTheirOwnPortsAndTheCoreStillAnswersTheSearch)
{
    // A device of kind Other gets its special behaviour from the handler, which is set before the
    // device is added so that its ports can be opened at the start.
    auto dev = sim::MakeDevice(DeviceKind::Other, 40, kOtherMac, "127.0.0.9");
    dev.handler = std::make_shared<EchoHandler>();
    simulator.AddDevice(dev);
    Start();
    Send({1, 2, 3}, {"127.0.0.9", 8802});
    EXPECT_EQ(Receive(), (Bytes{1, 2, 3}));
    Send(kSearch, kBroadcast8800);
    // The handler declines the packet on port 8800, so this 25-byte form A answer comes from the
    // core.
    EXPECT_EQ(Receive().size(), 25u);

    platform::TcpStream tcp;
    ASSERT_TRUE(tcp.Connect({"127.0.0.9", 8899}, 1000));
    ASSERT_TRUE(tcp.Send("AT\r\n"));
    // The buffer starts as zeros, so the four received bytes are followed by a terminator and can
    // be compared as a C string.
    char buf[16] = {};
    EXPECT_EQ(tcp.Receive(buf, sizeof buf, 1000), 4);
    EXPECT_STREQ(buf, "AT\r\n");
}

// ---- fleet files and encoders

TEST(SimFleet, LoadsDevicesWithHexBlocksFieldsItemsAndFaults)
{
    // The first entry gives one legacy device and the second, with its count of 3, gives three
    // multi-port devices. Text fields, numbers, hex bytes, a placeholder, defaults and faults each
    // occur at least once.
    const char *text = R"({ "devices": [
      { "kind": "legacy", "type": 17, "mac": "02:4b:52:00:00:10", "ip": "127.0.0.20",
        "version": "V1.05", "password": "abc",
        "items": [ { "tag": 2, "encode": "text", "length": 16, "value": "Dock" },
                   { "tag": 15, "encode": "u32", "value": 500000 } ] },
      { "kind": "multiport", "type": 48, "count": 3, "ip": "127.0.1.2", "search_form": "B",
        "blocks": [ { "id": 9, "hex": "0102 03", "length": 5 } ],
        "fields": [ { "block": 0, "offset": 0, "length": 16, "encode": "text", "value": "$ip" },
                    { "block": 2, "offset": 10, "encode": "u32le", "value": "0x1C200" } ],
        "defaults": { "fields": [ { "block": 0, "offset": 36, "encode": "ipv4",
                                    "value": "255.255.0.0" } ] },
        "faults": { "delay_ms": 50, "drop_nth": 3, "answer_mac": "02:00:00:00:00:99" } }
    ] })";
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    ASSERT_TRUE(sim::ParseFleet(text, devices, &error)) << error;
    // One legacy device and three copies make four.
    ASSERT_EQ(devices.size(), 4u);

    const auto &legacy = devices[0];
    EXPECT_EQ(legacy.kind, DeviceKind::Legacy);
    // The version text becomes one byte: V1.05 is stored as 5.
    EXPECT_EQ(legacy.version, 5);
    EXPECT_EQ(sim::FormatMac(legacy.mac), "02:4B:52:00:00:10");
    std::map<uint8_t, Bytes> items;
    for (const auto &i : legacy.items)
        items[i.tag] = i.data;
    EXPECT_EQ(items[2], Text("Dock", 16));
    // 500000 is 0x0007A120, stored high byte first.
    EXPECT_EQ(items[15], (Bytes{0x00, 0x07, 0xA1, 0x20})) << "CAN baud rate, 32 bits";
    EXPECT_EQ(items[3], Text("abc", 10));

    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto &m = devices[i];
        EXPECT_EQ(m.ip, "127.0.1." + std::to_string(1 + i));
        EXPECT_EQ(m.searchForm, sim::SearchForm::B);
        EXPECT_EQ(m.faults.answerDelayMs, 50u);
        EXPECT_EQ(m.faults.dropNth, 3u);
        ASSERT_EQ(m.blocks.size(), 6u); // 0, 2, 3, 4, 5 and 9
        EXPECT_EQ(m.blocks[5].id, 9);
        // The space inside the hex text is skipped, and the three bytes are filled up with zeros
        // to the given length of 5.
        EXPECT_EQ(m.blocks[5].bytes, (Bytes{1, 2, 3, 0, 0}));
        // The placeholder "$ip" is replaced for each copy separately, so every device's block
        // holds its own address.
        EXPECT_EQ(Bytes(m.blocks[0].bytes.begin(), m.blocks[0].bytes.begin() + 16), Text(m.ip, 16));
        // Index 1 is block 2, since there is no block 1. The value 0x1C200 is written low byte
        // first as 00 C2 01 00.
        EXPECT_EQ(Bytes(m.blocks[1].bytes.begin() + 10, m.blocks[1].bytes.begin() + 14),
                  (Bytes{0x00, 0xC2, 0x01, 0x00}));
        // The changed factory value is in the defaults and, as nothing overrides it, in the
        // current block too.
        EXPECT_EQ(
            Bytes(m.defaultBlocks[0].bytes.begin() + 36, m.defaultBlocks[0].bytes.begin() + 40),
            (Bytes{255, 255, 0, 0}));
        EXPECT_EQ(m.blocks[0].bytes[36], 255);
        EXPECT_EQ(m.defaultBlocks[0].bytes[0], 'S') << "defaults keep the factory name";
    }
    // The fleet gives no MAC for the copies, so the loader has to supply different ones.
    EXPECT_NE(devices[1].mac, devices[2].mac);
}

TEST(SimFleet, ReportsWhereAFleetIsWrong)
{
    struct Case {
        const char *fleet;
        const char *message;
    } cases[] = {
        {"{",                                                                           "not valid JSON"        },
        {R"({"devices": {}})",                                                          "\"devices\" list"      },
        {R"({"devices": [{"kind": "toaster"}]})",                                       "device 0: unknown kind"},
        {R"({"devices": [{"kind": "legacy", "mac": "02:00"}]})",                        "not a MAC"             },
        {R"({"devices": [{"kind": "legacy", "type": 300}]})",                           "\"type\" is above 255" },
        {R"({"devices": [{"kind": "multiport", "fields": [{"block": 0, "offset": 250,
            "length": 16, "encode": "text", "value": "x"}]}]})",
         "fields[0]: field at 250"                                                                              },
        {R"({"devices": [{"kind": "multiport", "fields": [{"block": 7, "encode": "u8",
            "value": 1}]}]})",
         "no block 7"                                                                                           },
        {R"({"devices": [{"kind": "legacy", "items": [{"tag": 9, "encode": "u16",
            "value": 70000}]}]})",
         "items[0]: \"70000\" is not a number of 2 bytes"                                                       },
        {R"({"devices": [{"kind": "legacy", "faults": {"silent": 1}}]})",               "faults: \"silent\""    },
        {R"({"devices": [{"kind": "multiport", "update": {"refuseFrame": 0}}]})",
         "update: \"refuseFrame\" must be a frame number from 1"                                                },
        {R"({"devices": [{"kind": "multiport", "update": {"versionAfter": "1.7"}}]})",
         "update: \"versionAfter\" must be a version"                                                           },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fleet);
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        EXPECT_FALSE(sim::ParseFleet(c.fleet, devices, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(devices.empty());
    }
}

TEST(SimFleet, ShippedExampleLoadsAndServes)
{
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    // The directory macro is joined to the path at compile time, so the build has to define it as
    // a string literal.
    ASSERT_TRUE(sim::LoadFleet(KR_TEST_SRC_DIR "/sim/examples/basic.json", devices, &error))
        << error;
    ASSERT_GE(devices.size(), 2u);
    sim::Simulator simulator;
    for (auto &d : devices)
        simulator.AddDevice(d);
    // Starting the simulator is the last check: it shows that the loaded devices can be brought up
    // together, and no packet is sent.
    ASSERT_TRUE(simulator.Start(&error)) << error;
}

TEST(SimEncoders, ValuesBecomeTheirBytes)
{
    // A length of 0 leaves the size to the encoding. Numbers refuse a length that is not their
    // own, as u16 with 4. Text is filled or cut to the length, while hex is filled but refuses to
    // lose bytes.
    struct Case {
        const char *encoding;
        const char *value;
        size_t length;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {"u8",    "255",               0, true,  {0xFF}                              },
        {"u8",    "256",               0, false, {}                                  },
        {"u16",   "0x1234",            0, true,  {0x12, 0x34}                        },
        {"u16le", "4660",              0, true,  {0x34, 0x12}                        },
        {"u32",   "115200",            0, true,  {0x00, 0x01, 0xC2, 0x00}            },
        {"u32le", "1",                 0, true,  {0x01, 0x00, 0x00, 0x00}            },
        {"u32",   "-1",                0, false, {}                                  },
        {"u16",   "12",                4, false, {}                                  },
        {"ipv4",  "192.168.0.7",       0, true,  {192, 168, 0, 7}                    },
        {"ipv4",  "192.168.0",         0, false, {}                                  },
        {"text",  "AB",                4, true,  {'A', 'B', 0, 0}                    },
        {"text",  "ABCDEF",            4, true,  {'A', 'B', 'C', 'D'}                },
        {"mac",   "02:4B:52:00:00:0a", 0, true,  {0x02, 0x4B, 0x52, 0x00, 0x00, 0x0A}},
        {"hex",   "0a0B",              3, true,  {0x0A, 0x0B, 0x00}                  },
        {"hex",   "0a0B0c",            2, false, {}                                  },
        {"float", "1",                 0, false, {}                                  },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.value);
        Bytes out;
        std::string error;
        EXPECT_EQ(sim::EncodeValue(c.encoding, c.value, c.length, out, &error), c.ok) << error;
        if (c.ok) {
            // The bytes are compared just after a success, since the failing cases state nothing
            // about the output.
            EXPECT_EQ(out, c.bytes);
        }
    }
    // The byte counts from V1.00, with a hundred steps to each major version: 120 is one major
    // version up plus 20, which gives V2.20.
    EXPECT_EQ(sim::VersionText(5), "V1.05");
    EXPECT_EQ(sim::VersionText(120), "V2.20");
}

TEST(SimDeviceTypes, BlockLengthsFollowTypeAndFirmware)
{
    auto v = [](int major, int minor) { return static_cast<uint8_t>(major * 100 + minor - 100); };
    struct Case {
        uint8_t type;
        uint8_t version;
        uint8_t block;
        size_t length;
    } cases[] = {
        {48, 0, 2, 256},
        {58, v(1, 1), 2, 767},
        {58, v(1, 5), 2, 626},
        {58, v(1, 1), 0, 133},
        {58, v(1, 2), 0, 184},
        {50, v(1, 2), 3, 625},
        {50, v(1, 3), 0, 184},
        {240, v(2, 12), 0, 1156},
        {240, v(1, 7), 0, 423},
        {240, v(1, 0), 0, 367},
        {240, v(3, 0), 0, 1102},
        {128, v(1, 5), 0, 541},
        {128, v(1, 10), 0, 4508},
        {160, v(1, 10), 0, 1172},
        {44, 0, 3, 408},
        {99, 0, 0, 1440},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::BlockLength(c.type, c.version, c.block), c.length)
            << "type " << int(c.type) << " " << sim::VersionText(c.version) << " block "
            << int(c.block);
}

} // namespace
