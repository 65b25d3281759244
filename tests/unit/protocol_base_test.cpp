// The protocol base: reading values back (hidden keys, translation, the empty key), staging,
// search results, and the receive pump over a real UDP peer and a pseudo-terminal.
#include "catalog/KnownDevices.h"
#include "platform/Clock.h"
#include "platform/peer/PeerSocket.h"
#include "platform/peer/Pty.h"
#include "protocol/ProtocolBase.h"
#include "transport/SerialPort.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// The length comes from strlen, so the terminator is not part of the bytes and a packet with a
// zero byte in it cannot be written this way.
Bytes B(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

// A protocol with one hidden key, one translated key and one key it takes itself.
class TestProtocol : public CKRProtocolBase
{
  public:
    // The search, read and write flows do nothing and touch no state, so what a test observes
    // comes from the base class and from the hooks below.
    int SearchAll() override { return 0; }
    int Search() override { return 0; }
    int ReadConfig() override { return 0; }
    int IsReadComplete() override { return 0; }
    int IsBlockReadComplete() override { return 0; }
    // Notes the packet before answering with `accept`, so a refused packet shows up in `received`
    // as well.
    int OnReceive(const uint8_t *data, int length, const char *sender) override
    {
        // A copy is kept because the tests look at the bytes long after the call, when the
        // caller's buffer may hold something else.
        received.emplace_back(data, data + length);
        // Builds a std::string, so `sender` must not be null; on the serial line the tests expect
        // an empty string here.
        senders.emplace_back(sender);
        return accept;
    }
    int WriteConfig(uint8_t, std::string, int) override { return 0; }
    int IsReady() override { return 1; }
    int SendCommand(int, const char *, const char *) override { return 0; }
    int IsLegacy() override { return 0; }
    int IsMyType(int) override { return 1; }
    int SupportsMethod(int method) override { return method == 1; }
    void SetVersion(std::string version) override { m_version = std::move(version); }
    std::string GetVersion() override { return m_version; }
    // Answers with a field so that a test can aim the config socket at the port the system gave
    // its peer.
    int GetConfigPort() override { return configPort; }

    int IsHiddenKey(const char *key) override { return std::strcmp(key, "COM1_ENABLEST") == 0; }
    // Returning 0 leaves `out` alone and the stored text is used as it is; for SOFT_VER a stored
    // "1.02" becomes "V1.02".
    int TranslateValue(const char *key, const char *stored, std::string &out) override
    {
        if (std::strcmp(key, "SOFT_VER") != 0)
            return 0;
        out = std::string("V") + stored;
        return 1;
    }
    // Logs each question before answering, which lets a test count how often the base asks. A
    // nonzero answer means the protocol has dealt with the key itself and nothing is staged.
    int OnSetModifyConfig(const char *key, const char *) override
    {
        asked.emplace_back(key);
        return std::strcmp(key, "TAKEN") == 0;
    }

    // Replaces what was read before instead of adding to it, so Read({}) gives the state in which
    // nothing has been read.
    void Read(const std::vector<std::pair<std::string, std::string>> &pairs)
    {
        m_current.ClearPairs();
        for (const auto &kv : pairs)
            m_current.Append(kv.first, kv.second);
    }
    // Appends at the back, which makes the first record added the oldest. Version, sub code and
    // extra value are the same for each record; the pop test compares against them.
    void AddSearchResult(const char *ip, const char *mac, uint8_t type)
    {
        auto record = std::make_unique<DeviceRecord>();
        record->ip = ip;
        record->version = "V1.02";
        record->mac = mac;
        record->typeCode = type;
        record->subCode = 3;
        record->extraValue = 77;
        // The list takes ownership here, and `record` is null afterwards.
        m_searchResults.push_back(std::move(record));
    }
    // Sets the state directly, since the stubbed read flow never does; the tests that pump set it
    // to 1 before their first ReceivePending.
    void SetState(uint32_t state) { m_state = state; }
    CKRTransfer &ConfigSocket() { return m_configSocket; }
    int Send(const Bytes &packet) { return SendPacket(packet); }
    // Opens the base's answer rule to the tests; `needed` is the least length that counts, so with
    // 10 a packet of 9 bytes is refused.
    bool Counts(const char *sender, const uint8_t *mac, size_t length, size_t needed) const
    {
        return IsAddressedDevicesAnswer(sender, mac, length, needed);
    }

    // What OnReceive returns; 0 plays a protocol that does not recognise the packet.
    int accept = 1;
    int configPort = KR_CONFIG_PORT;
    std::vector<Bytes> received;
    std::vector<std::string> senders;
    // Keys passed to OnSetModifyConfig, in the order of the calls.
    std::vector<std::string> asked;
};

// ---- values read

TEST(GetConfig, FindsVisibleKeysAndTranslates)
{
    // A hidden key stands first, so the empty key has to skip it to reach NAME. NAME appears twice
    // with different values, which shows that the first one wins.
    TestProtocol p;
    p.Read({
        {"COM1_ENABLEST", "1"     },
        {"NAME",          "dev"   },
        {"SOFT_VER",      "1.02"  },
        {"NAME",          "second"}
    });

    // The key is passed by reference and may be rewritten: an empty key comes back as the name of
    // the entry found, so each case also states the key expected afterwards.
    struct Case {
        const char *key;
        int result;
        const char *keyAfter;
        const char *value;
    };
    const Case cases[] = {
        {"",              1, "NAME",          "dev"  }, // the empty key: the first visible one
        {"NAME",          1, "NAME",          "dev"  },
        {"name",          0, "name",          ""     }, // keys compare exactly
        {"SOFT_VER",      1, "SOFT_VER",      "V1.02"},
        {"COM1_ENABLEST", 0, "COM1_ENABLEST", ""     },
        {"MISSING",       0, "MISSING",       ""     },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        std::string key = c.key;
        // Holds text beforehand to prove that a miss clears the output; GetRawConfig, in contrast,
        // leaves it alone.
        std::string out = "left over";
        EXPECT_EQ(p.GetConfig(key, out), c.result);
        EXPECT_EQ(key, c.keyAfter);
        EXPECT_EQ(out, c.value);
    }
}

// With no pairs the empty key has no first visible entry to resolve to, so the key stays empty and
// the old output is cleared.
TEST(GetConfig, NothingReadGivesZeroAndEmptyOutput)
{
    TestProtocol p;
    std::string key;
    std::string out = "left over";
    EXPECT_EQ(p.GetConfig(key, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(key, "");
}

TEST(GetRawConfig, SeesHiddenKeysUntranslated)
{
    TestProtocol p;
    p.Read({
        {"COM1_ENABLEST", "1"   },
        {"SOFT_VER",      "1.02"}
    });
    std::string out = "untouched";
    EXPECT_EQ(p.GetRawConfig("COM1_ENABLEST", out), 1);
    EXPECT_EQ(out, "1");
    EXPECT_EQ(p.GetRawConfig("SOFT_VER", out), 1);
    EXPECT_EQ(out, "1.02");
    // Set again because the last hit left "1.02" in it; the marker shows that a miss writes
    // nothing.
    out = "untouched";
    EXPECT_EQ(p.GetRawConfig("MISSING", out), 0);
    EXPECT_EQ(out, "untouched");
    // An empty read drops the earlier pairs, so a key found a moment ago is now missing.
    p.Read({});
    EXPECT_EQ(p.GetRawConfig("SOFT_VER", out), 0);
}

// ---- staging

TEST(Staging, SameKeyTwiceKeepsOneEntryAndAsksOnce)
{
    TestProtocol p;
    EXPECT_EQ(p.SetModifyConfig("NAME", "first"), 1);
    EXPECT_EQ(p.SetModifyConfig("IP", "10.0.0.1"), 1);
    EXPECT_EQ(p.SetModifyConfig("NAME", "second"), 1);
    EXPECT_EQ(p.SetModifyConfig("name", "third"), 1); // another key
    // Keys and values are parallel lists. Staging NAME again overwrites the value in slot 0 and
    // keeps its place, so the order is that of first staging.
    EXPECT_EQ(p.GetStaged().keys, (std::vector<std::string>{"NAME", "IP", "name"}));
    EXPECT_EQ(p.GetStaged().values, (std::vector<std::string>{"second", "10.0.0.1", "third"}));
    // Three questions for four calls: a key already staged is replaced without asking the protocol
    // again.
    EXPECT_EQ(p.asked, (std::vector<std::string>{"NAME", "IP", "name"}));
}

// SetModifyConfig returns 1 for a taken key just as for a staged one, so only the staged lists
// tell the two apart.
TEST(Staging, KeyTakenByTheProtocolIsNotStaged)
{
    TestProtocol p;
    EXPECT_EQ(p.SetModifyConfig("TAKEN", "x"), 1);
    EXPECT_TRUE(p.GetStaged().keys.empty());
    EXPECT_EQ(p.SetModifyConfig("TAKEN", "y"), 1); // still not staged, so asked again
    EXPECT_EQ(p.asked.size(), 2u);
    // Puts an entry in the lists first, otherwise the reset would have nothing to clear and the
    // checks below would prove nothing.
    p.SetModifyConfig("NAME", "x");
    EXPECT_EQ(p.ResetModifyConfig(), 1);
    EXPECT_TRUE(p.GetStaged().keys.empty());
    EXPECT_TRUE(p.GetStaged().values.empty());
}

// ---- search results and members

TEST(SearchResults, PoppedOldestFirstUntilEmpty)
{
    TestProtocol p;
    p.AddSearchResult("127.0.0.2", "00:11:22:33:44:55", 48);
    p.AddSearchResult("127.0.0.3", "00:11:22:33:44:66", 21);
    std::string ip, version, mac;
    uint8_t type = 0, subCode = 0;
    uint32_t extraValue = 0;
    ASSERT_EQ(p.PopSearchResult(ip, version, mac, type, subCode, extraValue), 1);
    EXPECT_EQ(ip, "127.0.0.2");
    EXPECT_EQ(version, "V1.02");
    EXPECT_EQ(mac, "00:11:22:33:44:55");
    EXPECT_EQ(type, 48);
    EXPECT_EQ(subCode, 3);
    EXPECT_EQ(extraValue, 77u);
    ASSERT_EQ(p.PopSearchResult(ip, version, mac, type, subCode, extraValue), 1);
    EXPECT_EQ(ip, "127.0.0.3");
    // A marker: popping from an empty list returns 0 and must leave the caller's outputs as they
    // were.
    ip = "kept";
    EXPECT_EQ(p.PopSearchResult(ip, version, mac, type, subCode, extraValue), 0);
    EXPECT_EQ(ip, "kept");
}

// The settings are global, so constructing a protocol overwrites these values whoever set them. A
// caller's own baud rate, parity or write timeout has to be set after the construction.
TEST(ProtocolBase, ConstructionResetsTheSharedSerialSettings)
{
    g_SerialSettings.baudRate = 9600;
    g_SerialSettings.parity = 2;
    g_SerialSettings.writeTimeout = 5;
    TestProtocol p;
    const SerialSettings defaults;
    EXPECT_EQ(g_SerialSettings.baudRate, 115200u);
    EXPECT_EQ(g_SerialSettings.parity, defaults.parity);
    EXPECT_EQ(g_SerialSettings.writeTimeout, 1000u);
}

TEST(ProtocolBase, AddressingAndChannelMembers)
{
    TestProtocol p;
    // A null address is accepted and stored as an empty one.
    p.SetAddressing(1, nullptr, 0);
    EXPECT_EQ(p.GetAddress(), "");
    p.SetAddressing(1, "127.0.0.2", 9000);
    EXPECT_EQ(p.GetAddress(), "127.0.0.2");
    EXPECT_EQ(p.GetPort(), 9000u);
    p.SetTargetMAC("00:11:22:33:44:55");
    EXPECT_EQ(p.GetTargetMAC(), "00:11:22:33:44:55");
    p.SetCommunicateType(1, "/dev/ttyS9");
    EXPECT_EQ(p.GetCommunicateType(), 1);
    // The port name goes into a global, not into the object, so protocols in one process share it.
    EXPECT_EQ(g_SerialPortName, "/dev/ttyS9");
    // A name longer than 259 characters is cut to that length: 300 go in, 259 remain.
    p.SetCommunicateType(0, std::string(300, 'x'));
    EXPECT_EQ(g_SerialPortName.size(), 259u);
    p.SetTypeCode(50);
    EXPECT_EQ(p.GetTypeCode(), 50);
}

// ---- the receive pump

// Calls ReceivePending until the protocol has seen `last`, for at most two seconds.
void PumpUntil(TestProtocol &p, const Bytes &last)
{
    const uint32_t start = platform::TickMs();
    // The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x00000010 it is
    // 32.
    while (platform::TickMs() - start < 2000) {
        p.ReceivePending();
        if (!p.received.empty() && p.received.back() == last)
            return;
        platform::SleepMs(10);
    }
}

// The answer rule of every family, flow by flow: the device's address (the flow's, or the one
// known for the MAC), its MAC where the packet carries one, and enough bytes.
TEST(AnswerRule, OnlyTheAddressedDevicesAnswerCounts)
{
    const uint8_t target[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
    const uint8_t other[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x02};
    const uint8_t zero[6] = {};
    const char kTarget[] = "02:4B:52:00:00:01", kKnownTarget[] = "02:4B:52:00:00:03";
    const uint8_t known[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x03};
    // Only the MAC ending in 03 gets a known address. The one ending in 01 must stay without an
    // entry, or the "address unknown" rows would test another rule. The map is global and keeps
    // the entry after this test.
    g_AddressByMac.Set(kKnownTarget, "127.0.0.3");
    enum Flow { ByIp, ByMac, ByMacAndIp, Serial };
    // A null `carried` is a packet without a MAC, `zero` one whose MAC field is all zeros. A zero
    // MAC passes where the sender's address already identifies the device, and on the serial line;
    // by MAC with no known address nothing else identifies it, so it fails. A different MAC passes
    // only in the by-IP flow.
    const struct {
        const char *name;
        Flow flow;
        const char *mac; // the flow's target
        const char *sender;
        const uint8_t *carried;
        size_t length;
        bool counts;
    } cases[] = {
        {"by IP: any MAC from the address",          ByIp,       kTarget,      "127.0.0.2", other,   20, true },
        {"by IP: zero MAC from the address",         ByIp,       kTarget,      "127.0.0.2", zero,    20, true },
        {"by IP: another address",                   ByIp,       kTarget,      "127.0.0.9", target,  20, false},
        {"by IP: too short",                         ByIp,       kTarget,      "127.0.0.2", target,  9,  false},
        {"by MAC: its MAC, address unknown",         ByMac,      kTarget,      "127.0.0.9", target,  20, true },
        {"by MAC: zero MAC, address unknown",        ByMac,      kTarget,      "127.0.0.2", zero,    20, false},
        {"by MAC: no MAC, address unknown",          ByMac,      kTarget,      "127.0.0.2", nullptr, 20, false},
        {"by MAC: another MAC",                      ByMac,      kTarget,      "127.0.0.2", other,   20, false},
        {"by MAC: its MAC from its known address",   ByMac,      kKnownTarget, "127.0.0.3", known,   20,
         true                                                                                                 },
        {"by MAC: its MAC from another address",     ByMac,      kKnownTarget, "127.0.0.9", known,   20,
         false                                                                                                },
        {"by MAC: zero MAC from its known address",  ByMac,      kKnownTarget, "127.0.0.3", zero,    20,
         true                                                                                                 },
        {"by MAC: zero MAC from another address",    ByMac,      kKnownTarget, "127.0.0.9", zero,    20,
         false                                                                                                },
        {"by MAC and IP: from the address",          ByMacAndIp, kTarget,      "127.0.0.2", target,  20, true },
        {"by MAC and IP: from another address",      ByMacAndIp, kTarget,      "127.0.0.9", target,  20,
         false                                                                                                },
        {"by MAC and IP: zero MAC from the address", ByMacAndIp, kTarget,      "127.0.0.2", zero,    20,
         true                                                                                                 },
        {"serial line: zero MAC",                    Serial,     kTarget,      "",          zero,    20, true },
        {"serial line: another MAC",                 Serial,     kTarget,      "",          other,   20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each row, so no target or address carries over from the row before.
        TestProtocol p;
        p.SetTargetMAC(c.mac);
        // The MAC and serial flows get an empty address; for MAC the expected sender can then come
        // only from the global map.
        p.SetAddressing(1, c.flow == ByIp || c.flow == ByMacAndIp ? "127.0.0.2" : "", 0);
        // Set for the by-IP flow alone: there the target MAC is not held against the packet, so a
        // packet with another MAC still counts.
        p.SetMacFromAddress(c.flow == ByIp);
        if (c.flow == Serial)
            p.SetCommunicateType(1, "");
        EXPECT_EQ(p.Counts(c.sender, c.carried, c.length, 10), c.counts);
        p.SetCommunicateType(0, "");
    }
}

TEST(ReceivePending, OffersEachDatagramAndSkipsBackToBackRepeats)
{
    // Bound to port 0, so the system picks a free port; configPort takes that number below, before
    // the first pump opens the socket.
    platform::UdpPeer device;
    ASSERT_TRUE(device.Bind("127.0.0.1", 0)) << device.Error();
    TestProtocol p;
    p.SetState(1);
    p.SetAddressing(1, "127.0.0.1", 0);
    p.configPort = device.Local().port;
    // The first pump opens the config socket towards the device; a request tells the device
    // where to answer.
    EXPECT_EQ(p.ReceivePending(), 0);
    ASSERT_GT(p.Send(B("request")), 0);
    platform::PeerAddress library;
    // Receive also fills in the library's address, which is where the answers have to go.
    ASSERT_EQ(device.Receive(&library, 1000), B("request"));

    // Only a packet equal to the one just before it is dropped. Of these seven the second "A" goes
    // and six are offered; the later "B" and "A" stay because their neighbours differ, and "BB"
    // after "B" shows that whole packets are compared, not their beginnings.
    for (const char *answer : {"A", "A", "B", "BB", "B", "A", "END"})
        ASSERT_TRUE(device.SendTo(B(answer), library));
    PumpUntil(p, B("END"));
    EXPECT_EQ(p.received, (std::vector<Bytes>{B("A"), B("B"), B("BB"), B("B"), B("A"), B("END")}));
    ASSERT_FALSE(p.senders.empty());
    EXPECT_EQ(p.senders[0], "127.0.0.1");

    // The result tells whether any answer was taken.
    p.accept = 0;
    ASSERT_TRUE(device.SendTo(B("NOT TAKEN"), library));
    const uint32_t start = platform::TickMs();
    // Starts at 1 so that the 0 checked below must come from ReceivePending.
    int result = 1;
    // back() needs a non-empty list, which the answers received above guarantee. The loop ends
    // right after the pump that delivered the packet, so `result` belongs to that call.
    while (platform::TickMs() - start < 2000 && p.received.back() != B("NOT TAKEN")) {
        result = p.ReceivePending();
        platform::SleepMs(10);
    }
    EXPECT_EQ(p.received.back(), B("NOT TAKEN"));
    EXPECT_EQ(result, 0);
}

// One call has to clear two things: the values already read and the datagrams still waiting in the
// socket.
TEST(ReceivePending, ClearReadDataDiscardsWaitingDatagrams)
{
    platform::UdpPeer device;
    ASSERT_TRUE(device.Bind("127.0.0.1", 0)) << device.Error();
    TestProtocol p;
    p.SetState(1);
    p.SetAddressing(1, "127.0.0.1", 0);
    p.configPort = device.Local().port;
    // Opens the config socket; without it the request below would have nothing to go out on.
    p.ReceivePending();
    ASSERT_GT(p.Send(B("request")), 0);
    platform::PeerAddress library;
    ASSERT_EQ(device.Receive(&library, 1000), B("request"));
    ASSERT_TRUE(device.SendTo(B("stale"), library));
    p.Read({
        {"NAME", "x"}
    });
    p.ClearReadData();
    EXPECT_TRUE(p.GetCurrent().keys.empty());
    ASSERT_TRUE(device.SendTo(B("fresh"), library));
    // Had "stale" survived, it would be offered ahead of "fresh" and show up as an extra first
    // entry.
    PumpUntil(p, B("fresh"));
    EXPECT_EQ(p.received, (std::vector<Bytes>{B("fresh")}));
}

// Waits until the serial device side has input waiting (bounded).
bool SlaveReadable(const platform::PtyPair &pty)
{
    pollfd fd{pty.SlaveFd(), POLLIN, 0};
    return ::poll(&fd, 1, 1000) == 1;
}

// A serial line is a byte stream without packet borders, so an answer may arrive in several pieces
// or joined to the next; the tests compare the whole text instead of the pieces.
std::string Joined(const std::vector<Bytes> &parts)
{
    std::string all;
    for (const Bytes &part : parts)
        all.append(part.begin(), part.end());
    return all;
}

// A multi-request exchange on the serial line: input left from before the exchange is
// discarded by its first request, the answers to its earlier requests survive the later ones.
TEST(ReceivePending, SerialExchangeKeepsTheAnswersOfAllItsRequests)
{
    platform::PtyPair pty;
    ASSERT_TRUE(pty.Open());
    TestProtocol p;
    p.SetState(1);
    p.SetCommunicateType(1, pty.SlavePath());
    // The port has to be open before "STALE" is written, so that those bytes are waiting input
    // when the exchange begins.
    ASSERT_TRUE(EnsureSerialOpen());

    char request[64];
    ASSERT_TRUE(pty.Write("STALE"));
    ASSERT_TRUE(SlaveReadable(pty));

    p.BeginExchange();
    // As the first request after BeginExchange, this send is the one that throws "STALE" away.
    ASSERT_EQ(p.Send(B("REQ1")), 4);
    ASSERT_EQ(pty.Read(request, sizeof request, 1000, 20), 4);
    ASSERT_TRUE(pty.Write("ANSWER1"));
    // Makes sure the first answer is already waiting, unread, when REQ2 goes out; otherwise the
    // test could pass without showing that the second send spares it.
    ASSERT_TRUE(SlaveReadable(pty));
    ASSERT_EQ(p.Send(B("REQ2")), 4);
    ASSERT_EQ(pty.Read(request, sizeof request, 1000, 20), 4);
    ASSERT_TRUE(pty.Write("ANSWER2"));
    const uint32_t start = platform::TickMs();
    // 14 is the length of both answers together, 7 bytes each.
    while (platform::TickMs() - start < 2000 && Joined(p.received).size() < 14)
        p.ReceivePending();
    EXPECT_EQ(Joined(p.received), "ANSWER1ANSWER2");
    EXPECT_EQ(p.senders.at(0), "");

    // The next exchange starts clean again.
    ASSERT_TRUE(pty.Write("LATE"));
    ASSERT_TRUE(SlaveReadable(pty));
    // Emptied so that the length test below counts only the bytes of the new exchange.
    p.received.clear();
    // No BeginExchange this time: ClearReadData followed by a send is enough to get rid of "LATE".
    p.ClearReadData();
    ASSERT_EQ(p.Send(B("REQ3")), 4);
    ASSERT_EQ(pty.Read(request, sizeof request, 1000, 20), 4);
    ASSERT_TRUE(pty.Write("ANSWER3"));
    const uint32_t again = platform::TickMs();
    // 7 bytes are "ANSWER3" alone. Had "LATE" survived, its bytes would come first and the
    // comparison would fail.
    while (platform::TickMs() - again < 2000 && Joined(p.received).size() < 7)
        p.ReceivePending();
    EXPECT_EQ(Joined(p.received), "ANSWER3");
    // The port object is global while the pseudo-terminal ends with this test, so it is closed
    // here and not left open on a dead line for the tests that follow.
    g_SerialPort.ClosePort();
}

} // namespace
