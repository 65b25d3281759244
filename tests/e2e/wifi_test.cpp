// The Wi-Fi serial servers (types 164, 161, 162) through the exports, against simulated
// devices: the four section reads with their record sets, the section writes (only the changed
// sections, the pauses between them, the two closing requests), the reset command, and the
// devices that answer badly: silent, half silent, answering for another device, or with a
// record count larger than the section.
//
// Every expected value and byte below is written by hand from the section layouts.
#include "support/FleetRig.h"
#include "support/FlowRig.h"
#include "support/ForgerRig.h"

#include "platform/peer/Pty.h"
#include "sim/kinds/WifiDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using rig::KV;

const char kMacA[] = "02:4B:52:00:00:0A";
const char kMacB[] = "02:4B:52:00:00:0B";
const char kIpA[] = "127.0.0.2";

// Record offsets of the port section (from the record's start) and the packet offsets of the
// other sections, as the device lays them out.
const size_t kPortRecord = 12, kPortSize = 287, kEthRecord = 12, kEthSize = 68;

class WifiDevices : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {164, 0},
            {161, 0},
            {162, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void TearDown() override { sim.Stop(); }

    void Start(const std::string &fleet)
    {
        ASSERT_NO_FATAL_FAILURE(rig::StartFleet(sim, fleet.c_str()));
    }

    // Writes the staged pairs by MAC (the family has no password key, so the write goes the way
    // that reads the device first without a password read).
    static int Write(const char *mac, int type, const KV &staged)
    {
        KR_ResetModifyConfigUDP();
        for (const auto &kv : staged)
            KR_SetModifyConfigUDP(kv.first.c_str(), kv.second.c_str());
        return KR_ModifyDevUDPbyMACAndIP(mac, "", "", static_cast<uint8_t>(type));
    }

    sim::Simulator sim;
};

// One Wi-Fi device of the type at 127.0.0.2 with MAC A and the known settings below: two port
// records and two Ethernet records whatever the type.
std::string KnownDevice(int type, const std::string &extraOptions = "")
{
    return R"({"devices": [{"kind": "wifi", "type": )" + std::to_string(type) +
           R"(, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2", "name": "loom",
        "options": {"ports": 2, "interfaces": 2, )" +
           extraOptions + R"("fields": [
          {"section": "port", "record": 0, "offset": 273, "encode": "u8", "value": 255},
          {"section": "port", "record": 0, "offset": 269, "encode": "u32", "value": 9600},
          {"section": "port", "record": 0, "offset": 199, "encode": "ipv4", "value": "10.1.2.3"},
          {"section": "port", "record": 0, "offset": 203, "encode": "u16", "value": 502},
          {"section": "port", "record": 0, "offset": 107, "encode": "u8", "value": 247},
          {"section": "ethernet", "record": 1, "offset": 52, "encode": "ipv4",
           "value": "255.255.0.0"},
          {"section": "wifi", "offset": 42, "encode": "text", "length": 8, "value": "STA"},
          {"section": "wifi", "offset": 156, "encode": "text", "length": 32, "value": "plant-net"},
          {"section": "wifi", "offset": 130, "encode": "u8", "value": 11},
          {"section": "dhcp", "offset": 84, "encode": "u32", "value": 4294967295}
        ]}}]})";
}

std::string ValueOf(const KV &kv, const std::string &key)
{
    for (const auto &p : kv)
        if (p.first == key)
            return p.second;
    return "<none>";
}

// ---- Reads

struct ReadCase {
    int type;
};
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << "type " << c.type;
}

class WifiReads : public WifiDevices, public ::testing::WithParamInterface<ReadCase>
{
};

// Every type reads every record the device sends: port 1's 77 keys, then port 2's, then the
// two interfaces, the Wi-Fi and the DHCP fields, each section in its table order.
TEST_P(WifiReads, EveryRecordAndSectionInTableOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(GetParam().type)));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, static_cast<uint8_t>(GetParam().type)), KR_OK);
    const KV kv = rig::Listing();
    ASSERT_EQ(kv.size(), 2u * 77 + 2 * 5 + 10 + 8);
    const std::pair<size_t, const char *> positions[] = {
        {0,   "C1_SERIAL_ENABLE"},
        {4,   "C1_BAUD"         },
        {7,   "C1_PARITY"       },
        {76,  "C1_DEST_PORT_16" },
        {77,  "C2_SERIAL_ENABLE"},
        {153, "C2_DEST_PORT_16" },
        {154, "ETH0_IP_ADDR"    },
        {156, "ETH0_MARK"       },
        {159, "ETH1_IP_ADDR"    },
        {164, "WIFI_MODE"       },
        {171, "CHANNEL"         },
        {174, "DHCP_EN_AP"      },
        {181, "DHCP_EXPIRE"     },
    };
    for (const auto &p : positions)
        EXPECT_EQ(kv[p.first].first, p.second) << "position " << p.first;
    const std::pair<const char *, const char *> values[] = {
        {"C1_PARITY",                 "-1"           },
        {"C1_BAUD",                   "9600"         },
        {"C1_DATAB",                  "8"            },
        {"C1_DEST_IP_ADDR_16",        "10.1.2.3"     },
        {"C1_DEST_PORT_16",           "502"          },
        {"C1_MODBUS_SLAVER_4_MAX_ID", "247"          },
        {"C1_PORT",                   "4001"         },
        {"C2_BAUD",                   "115200"       },
        {"C2_PORT",                   "4002"         },
        {"ETH0_IP_ADDR",              kIpA           },
        {"ETH1_MARK",                 "255.255.0.0"  },
        {"WIFI_MODE",                 "STA"          },
        {"STA_SSID",                  "plant-net"    },
        {"AP_SSID",                   "loom"         },
        {"CHANNEL",                   "11"           },
        {"DHCP_IP_START",             "192.168.4.100"},
        {"DHCP_EXPIRE",               "-1"           },
    };
    for (const auto &v : values)
        EXPECT_EQ(ValueOf(kv, v.first), v.second) << v.first;
}

INSTANTIATE_TEST_SUITE_P(Types, WifiReads,
                         ::testing::Values(ReadCase{164}, ReadCase{161}, ReadCase{162}));

// A device that never answers fails the read at once (no polling wait), and one whose
// Ethernet section never answers fails it too, leaving the port keys it did read.
TEST_F(WifiDevices, ReadFailsUnlessAllFourSectionsAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"({"devices": [
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2",
         "faults": {"silent": true}},
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0B", "ip": "127.0.0.3",
         "options": {"silent": ["ethernet"]}}]})"));
    const auto start = rig::Clock::now();
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_FAILED);
    EXPECT_LT(rig::MsSince(start), 450);
    EXPECT_EQ(rig::Value("C1_BAUD"), "<none>");

    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(kMacB, 164), KR_FAILED);
    EXPECT_EQ(rig::Value("C1_BAUD"), "115200");
    EXPECT_EQ(rig::Value("ETH0_IP_ADDR"), "<none>");
    EXPECT_EQ(rig::Value("WIFI_MODE"), "<none>");
    // The request of the section after the silent one was never sent.
    EXPECT_TRUE(rig::ExchangesOf(sim, 1, "read wifi").empty());
}

// With two modules on one network, an answer that names the other module is not taken for the
// target's, even when it comes first.
TEST_F(WifiDevices, AnswersNamingAnotherDeviceAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"({"devices": [
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2",
         "name": "target", "faults": {"delay_ms": 40}},
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0B", "ip": "127.0.0.3",
         "name": "other", "options": {"answer_any": true}}]})"));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_OK);
    EXPECT_EQ(rig::Value("AP_SSID"), "target");
    EXPECT_EQ(rig::Value("ETH0_IP_ADDR"), kIpA);
    // The other device did answer every section first.
    EXPECT_EQ(rig::ExchangesOf(sim, 1, "read ").size(), 4u);
}

// A record count beyond what the answer carries (a whole section of them cannot even travel in
// one datagram): the answer is too short for what its count names and is not taken.
TEST_F(WifiDevices, AnswerShorterThanItsRecordCountIsNotTaken)
{
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(164, R"("record_count": 255, )")));
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_FAILED);
    EXPECT_EQ(rig::Value("C1_BAUD"), "<none>");
    EXPECT_TRUE(rig::ExchangesOf(sim, 0, "read ethernet").empty());
}

// ---- Forgers

using Bytes = std::vector<uint8_t>;

// A forger's section answer to a request: the device's layout with its own values ("forged"
// names, no ports set), carrying the MAC given.
Bytes ForgedAnswer(const Bytes &request, const sim::Mac &mac)
{
    sim::WifiSettings forged;
    forged.answerAny = true;
    forged.ports.assign(2, Bytes(sim::kWifiPortRecordSize, 0));
    forged.interfaces.assign(2, Bytes(sim::kWifiEthernetRecordSize, 0));
    for (size_t at : {size_t(50 - 12), size_t(156 - 12)})
        std::copy_n("forged", 7, forged.wifi.begin() + static_cast<std::ptrdiff_t>(at));
    return sim::RespondToWifi(request.data(), request.size(), true, mac, forged).answer;
}

// The section requests of the family (port, Ethernet, Wi-Fi, DHCP) naming a MAC.
Bytes Request(uint8_t code, const sim::Mac &mac)
{
    Bytes r(sim::kWifiRequestSize, 0);
    r[0] = 0;
    r[1] = 0xEC;
    r[2] = code;
    std::copy(mac.begin(), mac.end(), r.begin() + 4);
    return r;
}

struct ForgeCase {
    const char *name;
    rig::Forger::Answers answers;
};
void PrintTo(const ForgeCase &c, std::ostream *os)
{
    *os << c.name;
}

bool IsSectionRequest(const Bytes &r)
{
    return r.size() == sim::kWifiRequestSize &&
           (r[2] == 4 || r[2] == 7 || r[2] == 10 || r[2] == 13);
}

std::vector<ForgeCase> ForgeCases()
{
    const sim::Mac target = rig::MacOf(0x0A), zero{};
    return {
        {"TargetMacFromAnotherAddress",
         [=](const Bytes &r) {
             return IsSectionRequest(r) ? std::vector<Bytes>{ForgedAnswer(r, target)}
                                        : std::vector<Bytes>{};
         }},
        {"ZeroMacFromAnotherAddress",
         [=](const Bytes &r) {
             return IsSectionRequest(r) ? std::vector<Bytes>{ForgedAnswer(r, zero)}
                                        : std::vector<Bytes>{};
         }},
        {"AllFourSectionsAtOnce",
         [=](const Bytes &r) {
             std::vector<Bytes> out;
             if (IsSectionRequest(r))
                 for (uint8_t code : {4, 7, 10, 13})
                     out.push_back(ForgedAnswer(Request(code, target), zero));
             return out;
         }},
        // Length 236 and the section's answer code, nothing else.
        {"ThreeByteAnswer",
         [](const Bytes &r) {
             return IsSectionRequest(r)
                        ? std::vector<Bytes>{Bytes{0x00, 0xEC, static_cast<uint8_t>(r[2] + 1)}}
                        : std::vector<Bytes>{};
         }},
        // Larger than a whole section: lost on receipt, the read goes on.
        {"OversizedDatagram",
         [](const Bytes &r) {
             Bytes big(20000, 0);
             big[1] = 0xEC;
             big[2] = IsSectionRequest(r) ? static_cast<uint8_t>(r[2] + 1) : 0;
             return IsSectionRequest(r) ? std::vector<Bytes>{big} : std::vector<Bytes>{};
         }},
    };
}

class WifiForgers : public WifiDevices, public ::testing::WithParamInterface<ForgeCase>
{
};

// A forger on another address answers before the device: the read gives the device's own
// values, and the write after it sends the device's own SSIDs back with the changed channel.
TEST_P(WifiForgers, ReadAndWriteKeepTheDevicesOwnValues)
{
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(164)));
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(1, 3000).size(), 1u);
    sim::Faults late;
    late.answerDelayMs = 30;
    sim.SetFaults(0, late);
    rig::Forger forger("127.0.0.9", 8801, GetParam().answers);

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_OK);
    EXPECT_EQ(rig::Value("AP_SSID"), "loom");
    EXPECT_EQ(rig::Value("STA_SSID"), "plant-net");
    EXPECT_EQ(rig::Value("C1_BAUD"), "9600");
    EXPECT_GT(forger.Answered(), 0u);

    sim.ClearExchanges();
    ASSERT_EQ(Write(kMacA, 164,
                    {
                        {"CHANNEL", "9"}
    }),
              KR_OK);
    const std::vector<sim::Exchange> writes = rig::ExchangesOf(sim, 0, "write wifi");
    ASSERT_EQ(writes.size(), 1u);
    const Bytes &image = writes[0].request;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data() + 50)), "loom");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.data() + 156)), "plant-net");
    EXPECT_EQ(image[130], 9);
}

INSTANTIATE_TEST_SUITE_P(Forged, WifiForgers, ::testing::ValuesIn(ForgeCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Types addressed by IP: the read by IP returns the read's own result too, and takes the
// answers of the device at that address whatever MAC they carry (none was known for it).
class WifiByAddress : public WifiDevices
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {164, 1}
        });
    }
};

TEST_F(WifiByAddress, ReadByAddressIsTheReadsOwnResult)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"({"devices": [
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2"},
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0B", "ip": "127.0.0.3",
         "faults": {"silent": true}}]})"));
    ASSERT_EQ(KR_GetDevInfoUDPbyIP(kIpA, 164), KR_OK);
    EXPECT_EQ(rig::Value("ETH0_IP_ADDR"), kIpA);
    const auto start = rig::Clock::now();
    EXPECT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.3", 164), KR_FAILED);
    EXPECT_LT(rig::MsSince(start), 450);
    EXPECT_EQ(rig::Value("ETH0_IP_ADDR"), "<none>");
}

// The same sections over the serial line: the four exchanges, and a write of a whole section
// image with its closing requests.
class WifiOverSerial : public WifiDevices
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Open());
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        ASSERT_TRUE(sim::ParseFleet(KnownDevice(164), devices, &error)) << error;
        sim.AddDevice(devices[0]);
        sim.AttachSerial(pty, {0});
        ASSERT_TRUE(sim.Start(&error)) << error;
        KR_SetCommunicateType(1, pty.SlavePath().c_str());
    }
    void TearDown() override
    {
        KR_CloseCom();
        KR_SetCommunicateType(0, "");
        WifiDevices::TearDown();
    }
    platform::PtyPair pty;
};

TEST_F(WifiOverSerial, SectionsAndWritesOnTheLine)
{
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_OK);
    EXPECT_EQ(rig::Value("C2_PORT"), "4002");
    EXPECT_EQ(rig::Value("DHCP_EXPIRE"), "-1");
    ASSERT_EQ(Write(kMacA, 164,
                    {
                        {"C1_BAUD", "19200"}
    }),
              KR_OK);
    std::vector<std::string> seen;
    for (const sim::Exchange &e : sim.Exchanges(0))
        if (e.channel == sim::Channel::Serial && e.what.rfind("read ", 0) != 0)
            seen.push_back(e.what);
    EXPECT_EQ(seen, (std::vector<std::string>{"write port", "request 16", "reset"}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_OK);
    EXPECT_EQ(rig::Value("C1_BAUD"), "19200");
}

// ---- Writes

struct ByteCheck {
    const char *section; // the write it is in
    size_t offset;       // in the section image
    std::vector<uint8_t> bytes;
};

struct WriteCase {
    std::string name;
    int type;
    KV staged;
    std::vector<std::string> writes; // the sections written, in order
    std::vector<ByteCheck> bytes;
    KV after; // values a read shows afterwards
};
void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class WifiWrites : public WifiDevices, public ::testing::WithParamInterface<WriteCase>
{
};

// Only the sections of the staged keys are written, the later ones 2 s apart, then request 16
// and the reset request, 1 s apart; the device holds the values afterwards.
TEST_P(WifiWrites, ChangedSectionsThenTheClosingRequests)
{
    const WriteCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(c.type)));
    sim.ClearExchanges();
    ASSERT_EQ(Write(kMacA, c.type, c.staged), KR_OK);

    std::vector<sim::Exchange> sequence;
    uint32_t readEnd = 0;
    for (const sim::Exchange &e : sim.Exchanges(0)) {
        if (e.what.rfind("read ", 0) == 0)
            readEnd = e.ms;
        else if (e.what.rfind("write ", 0) == 0 || e.what == "request 16" || e.what == "reset")
            sequence.push_back(e);
        else
            ADD_FAILURE() << "unexpected " << e.what;
    }
    ASSERT_EQ(sequence.size(), c.writes.size() + 2);
    for (size_t i = 0; i < c.writes.size(); ++i) {
        EXPECT_EQ(sequence[i].what, "write " + c.writes[i]);
        EXPECT_EQ(sequence[i].request.size(), 16384u);
        // The port section goes at once, every other one 2 s after what came before.
        const uint32_t before = i == 0 ? readEnd : sequence[i - 1].ms;
        if (c.writes[i] != "port") {
            EXPECT_GE(sequence[i].ms - before, 1990u) << c.writes[i];
        }
    }
    const sim::Exchange &apply = sequence[c.writes.size()];
    const sim::Exchange &reset = sequence[c.writes.size() + 1];
    EXPECT_EQ(apply.what, "request 16");
    EXPECT_EQ(reset.what, "reset");
    EXPECT_GE(apply.ms - (c.writes.empty() ? readEnd : sequence[c.writes.size() - 1].ms), 990u);
    EXPECT_GE(reset.ms - apply.ms, 990u);

    for (const ByteCheck &b : c.bytes) {
        bool found = false;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            if (c.writes[i] != b.section)
                continue;
            found = true;
            const sim::Bytes &image = sequence[i].request;
            EXPECT_EQ(
                sim::Bytes(image.begin() + b.offset, image.begin() + b.offset + b.bytes.size()),
                b.bytes)
                << b.section << " at " << b.offset;
        }
        EXPECT_TRUE(found) << b.section;
    }
    if (!c.after.empty()) {
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, static_cast<uint8_t>(c.type)), KR_OK);
        for (const auto &kv : c.after)
            EXPECT_EQ(rig::Value(kv.first.c_str()), kv.second) << kv.first;
    }
}

std::vector<WriteCase> WriteCases()
{
    const uint8_t mac[] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x0A};
    return {
        {"PortKeysOnly",
         164,                      {{"C1_BAUD", "115200"}, {"C2_PARITY", "-1"}, {"C2_OP", "2"}},
         {"port"},
         {{"port", 0, {0x00, 0xEC, 6, 0}},
          {"port", 4, std::vector<uint8_t>(mac, mac + 6)},
          {"port", 11, {2}},
          {"port", kPortRecord + 269, {0x00, 0x01, 0xC2, 0x00}},
          {"port", kPortRecord + 273, {0xFF}},
          {"port", kPortRecord + kPortSize + 273, {0xFF}},
          {"port", kPortRecord + kPortSize + 34, {2}}},
         {{"C1_BAUD", "115200"}, {"C2_PARITY", "-1"}, {"C2_OP", "2"}, {"C1_PARITY", "-1"}}                 },
        {"DhcpOnly",
         164,                      {{"DHCP_EXPIRE", "3600"}},
         {"dhcp"},
         {{"dhcp", 2, {15}}, {"dhcp", 84, {0x00, 0x00, 0x0E, 0x10}}},
         {{"DHCP_EXPIRE", "3600"}, {"C1_BAUD", "9600"}}                                                    },
        {"ThreeSections",
         164,                      {{"STA_SSID", "a-much-longer-network-name-than-32-bytes"},
          {"ETH1_GATEWAY", "10.0.0"},
          {"C1_SERIAL_MODE", "1"}},
         {"port", "ethernet", "wifi"},
         {{"ethernet", kEthRecord + kEthSize + 56, {10, 0, 0, 0}},
          {"ethernet", 11, {2}},
          {"wifi", 156, {'a', '-', 'm'}},
          {"wifi", 156 + 31, {0}},
          {"port", kPortRecord + 276, {1}}},
         {{"STA_SSID", "a-much-longer-network-name-than"},
          {"ETH1_GATEWAY", "10.0.0.0"},
          {"WIFI_MODE", "STA"}}                                                                            },
        // Type 162 lists ports 1 and 2 only: a port-3 key changes nothing.
        {"PortThreeKeyOn162", 162, {{"C3_BAUD", "9600"}},                                        {}, {}, {}},
        // 161 and 162 name their Wi-Fi keys "SSID", "PASSWORD", "SECURITY": the section is
        // sent as it was read.
        {"SsidKeyOn161",
         161,                      {{"SSID", "x"}},
         {"wifi"},
         {{"wifi", 42, {'S', 'T', 'A', 0}}, {"wifi", 156, {'p', 'l', 'a', 'n', 't'}}},
         {}                                                                                                },
    };
}

INSTANTIATE_TEST_SUITE_P(Staged, WifiWrites, ::testing::ValuesIn(WriteCases()),
                         [](const auto &p) { return p.param.name; });

// The reset command sends the reset request to the limited broadcast address, the MAC picking
// the module, whatever address the host gives (a wrong one is the usual reason to use the MAC);
// restoring the defaults is not a command of these devices and is refused, nothing sent.
TEST_F(WifiDevices, ResetCommandOnly)
{
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(164)));
    char mac[KR_VALUE_SIZE] = "02:4B:52:00:00:0A";
    EXPECT_EQ(KR_SendCmd(164, "127.0.0.99", 0, "RESETDEV", mac, 1), KR_OK);
    ASSERT_TRUE(
        sim.WaitForExchanges([](const sim::Exchange &e) { return e.what == "reset"; }, 1, 2000));
    ASSERT_EQ(sim.Exchanges(0).size(), 1u);
    EXPECT_TRUE(sim.Exchanges(0)[0].broadcast);
    EXPECT_EQ(sim.Commands(0).size(), 1u);
    EXPECT_EQ(KR_SendCmd(164, "", 0, "RESETDEVDEFAULT", mac, 1), KR_FAILED);
    EXPECT_EQ(sim.Exchanges(0).size(), 1u);
}

// The family keeps no password: the password read sends nothing and gives the empty password.
// A write by MAC (and by MAC and IP) with the empty password reads the sections once and
// writes, with any other password it is refused before anything is sent, and a silent module
// is not written.
TEST_F(WifiDevices, WritesWithoutAPasswordRead)
{
    ASSERT_NO_FATAL_FAILURE(Start(KnownDevice(164)));
    const struct {
        const char *name;
        bool withIp;
        const char *password;
        int result;
        size_t reads; // section read exchanges before the write
    } cases[] = {
        {"by MAC",                    false, "",       KR_OK,             4},
        {"by MAC and IP",             true,  "",       KR_OK,             4},
        {"by MAC, a password",        false, "secret", KR_WRONG_PASSWORD, 0},
        {"by MAC and IP, a password", true,  "secret", KR_WRONG_PASSWORD, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearExchanges();
        KR_ResetModifyConfigUDP();
        KR_SetModifyConfigUDP("DHCP_EXPIRE", "60");
        const int r = c.withIp ? KR_ModifyDevUDPbyMACAndIP(kMacA, kIpA, c.password, 164)
                               : KR_ModifyDevUDPbyMAC(kMacA, c.password, 164);
        EXPECT_EQ(r, c.result);
        size_t reads = 0, writes = 0;
        for (const sim::Exchange &e : sim.Exchanges(0)) {
            reads += e.what.rfind("read ", 0) == 0 ? 1 : 0;
            writes += e.what == "write dhcp" ? 1 : 0;
        }
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(writes, c.result == KR_OK ? 1u : 0u);
    }
    sim::Faults silent;
    silent.silent = true;
    sim.SetFaults(0, silent);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(kMacA, "", 164), KR_FAILED);
}

// Two modules of one type on different firmware, with different record sets, read one after
// the other: a write to the first sends its own sections, never what the second answered.
TEST_F(WifiDevices, TwoModulesOneAfterTheOther)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"({"devices": [
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2",
         "name": "first", "version": 3, "options": {"ports": 1}},
        {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0B", "ip": "127.0.0.3",
         "name": "second", "version": 9, "options": {"ports": 4}}]})"));
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(2, 3000).size(), 2u);
    for (const char *mac : {kMacA, kMacB}) {
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac, 164), KR_OK);
        EXPECT_EQ(rig::Value("C2_BAUD"), mac == kMacA ? "<none>" : "115200");
    }
    sim.ClearExchanges();
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("C1_BAUD", "19200");
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(kMacA, "", 164), KR_OK);
    const std::vector<sim::Exchange> writes = rig::ExchangesOf(sim, 0, "write port");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request[11], 1); // the first module's one record
    EXPECT_TRUE(rig::ExchangesOf(sim, 1, "write").empty());
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMacA, 164), KR_OK);
    EXPECT_EQ(rig::Value("C1_BAUD"), "19200");
    EXPECT_EQ(rig::Value("AP_SSID"), "first");
}

} // namespace
