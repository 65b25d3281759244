// The read, password, modify and command flows through the exports, against simulated legacy
// and multi-port devices: each addressing method, the password check, a full stage-and-modify
// round trip with its timing, restart and restore defaults, the listing of the last read, and
// host text longer than the device fields.
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using rig::Clock;
using rig::MsSince;
using rig::Value;

// Types of these tests: 1 legacy by IP; 48 and 56 multi-port by MAC; 49 multi-port by IP;
// 50 by MAC with the newer restore-defaults form and the second restart form.
class Flows : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {1,  1, 0, 0, 0},
            {48, 0, 0, 0, 0},
            {56, 0, 0, 0, 0},
            {49, 1, 0, 0, 0},
            {50, 0, 2, 0, 1}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void TearDown() override { sim.Stop(); }

    size_t Add(sim::DeviceKind kind, uint8_t type, uint8_t macLast, const std::string &ip,
               const std::string &password, uint8_t version = 0)
    {
        return sim.AddDevice(
            sim::MakeDevice(kind, type, rig::MacOf(macLast), ip, version, password));
    }
    void Start()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
    }
    std::string Mac(size_t device) const { return rig::MacText(sim.Device(device).mac); }
    size_t Writes(size_t device) const
    {
        return rig::ExchangesOf(sim, device, "write").size() +
               rig::ExchangesOf(sim, device, "legacy write").size();
    }

    sim::Simulator sim;
};

enum class Way { ByIp, ByMac, ByMacAndIp };

int Read(Way way, const std::string &mac, const std::string &ip, uint8_t type)
{
    switch (way) {
    case Way::ByIp:
        return KR_GetDevInfoUDPbyIP(ip.c_str(), type);
    case Way::ByMac:
        return KR_GetDevInfoUDPbyMAC(mac.c_str(), type);
    case Way::ByMacAndIp:
        return KR_GetDevInfoUDPbyMACAndIP(mac.c_str(), ip.c_str(), type);
    }
    return -1;
}

} // namespace

// Every read export for a legacy device and multi-port devices of both addressing methods, from
// a fresh start (no search): the methods that do not fit the type give 101; the others read the
// device, and the values are those of the device just read, not of the one before.
TEST_F(Flows, EveryReadExportByAddressingMethod)
{
    const size_t legacy = Add(sim::DeviceKind::Legacy, 1, 1, "127.0.0.2", "");
    const size_t byMac = Add(sim::DeviceKind::MultiPort, 48, 2, "127.0.0.3", "");
    const size_t byIp = Add(sim::DeviceKind::MultiPort, 49, 3, "127.0.0.4", "");
    Start();
    struct Case {
        size_t device;
        uint8_t type;
        Way way;
        int expected;
    } cases[] = {
        {legacy, 1,  Way::ByIp,       KR_OK          },
        {byMac,  48, Way::ByMac,      KR_OK          },
        {byIp,   49, Way::ByIp,       KR_OK          },
        {legacy, 1,  Way::ByMac,      KR_WRONG_METHOD},
        {byMac,  48, Way::ByIp,       KR_WRONG_METHOD},
        {byIp,   49, Way::ByMac,      KR_WRONG_METHOD},
        {legacy, 1,  Way::ByMacAndIp, KR_OK          },
        {byMac,  48, Way::ByMacAndIp, KR_OK          },
        {byIp,   49, Way::ByMacAndIp, KR_OK          },
    };
    for (const Case &c : cases) {
        const sim::DeviceConfig d = sim.Device(c.device);
        SCOPED_TRACE("type " + std::to_string(c.type) + " way " + std::to_string(int(c.way)));
        ASSERT_EQ(Read(c.way, Mac(c.device), d.ip, c.type), c.expected);
        if (c.expected != KR_OK)
            continue;
        EXPECT_EQ(Value("IP"), d.ip);
        EXPECT_EQ(Value("MAC"), Mac(c.device));
        EXPECT_EQ(Value("NAME"), d.name);
    }
}

// A read by IP addresses the device at that address: by the MAC its last answer or the search
// gave, otherwise by the all-zero MAC, never by the MAC of another device read before.
TEST_F(Flows, ReadByIpAddressesTheMacKnownForTheAddress)
{
    const size_t a = Add(sim::DeviceKind::MultiPort, 49, 4, "127.0.0.4", "");
    const size_t b = Add(sim::DeviceKind::MultiPort, 49, 5, "127.0.0.5", "");
    Start();
    auto lastRequestMac = [&](size_t device) {
        const auto reads = rig::ExchangesOf(sim, device, "block read");
        if (reads.empty() || reads.back().request.size() < 10)
            return std::string("<none>");
        sim::Mac mac;
        std::copy(reads.back().request.begin() + 4, reads.back().request.begin() + 10, mac.begin());
        return rig::MacText(mac);
    };
    const std::string zero = "00:00:00:00:00:00";

    ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.4", 49), KR_OK);
    EXPECT_EQ(lastRequestMac(a), zero); // nothing known yet
    EXPECT_EQ(Value("NAME"), sim.Device(a).name);
    ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.5", 49), KR_OK);
    EXPECT_EQ(lastRequestMac(b), zero);
    EXPECT_EQ(Value("NAME"), sim.Device(b).name);
    // Both answered once: each address is now known by its own MAC.
    ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.4", 49), KR_OK);
    EXPECT_EQ(lastRequestMac(a), Mac(a));
    EXPECT_EQ(Value("NAME"), sim.Device(a).name);
}

// A write by IP that gives the device a new MAC: the device, restarted with that MAC, is read
// by IP at once, addressed by the new MAC.
TEST_F(Flows, ReadByIpAfterAWriteThatChangedTheMac)
{
    const size_t d = Add(sim::DeviceKind::MultiPort, 49, 6, "127.0.0.6", "");
    Start();
    ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.6", 49), KR_OK);
    const std::string newMac = "02:4B:52:00:00:66";
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("MAC", newMac.c_str());
    ASSERT_EQ(KR_ModifyDevUDPbyIP("127.0.0.6", "", 49), KR_OK);
    ASSERT_EQ(rig::ExchangesOf(sim, d, "write block 0").size(), 1u);
    KR_ResetModifyConfigUDP();

    // The device comes back with the MAC it was given.
    sim::DeviceConfig restarted = sim.Device(d);
    sim.Stop();
    sim::Simulator again;
    restarted.mac = rig::MacOf(0x66);
    const size_t r = again.AddDevice(restarted);
    ASSERT_TRUE(again.Start());
    ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.6", 49), KR_OK);
    const auto reads = rig::ExchangesOf(again, r, "block read");
    ASSERT_FALSE(reads.empty());
    sim::Mac stamped;
    std::copy(reads[0].request.begin() + 4, reads[0].request.begin() + 10, stamped.begin());
    EXPECT_EQ(rig::MacText(stamped), newMac);
    EXPECT_EQ(Value("MAC"), newMac);
}

// The password check of the modify exports: a wrong password gives 102 and sends no write, a
// silent device 100, a device without "PASS" takes the empty password.
TEST_F(Flows, PasswordCheck)
{
    const size_t server = Add(sim::DeviceKind::MultiPort, 48, 7, "127.0.0.7", "secret");
    const size_t silent = Add(sim::DeviceKind::MultiPort, 48, 8, "127.0.0.8", "secret");
    const size_t byIp = Add(sim::DeviceKind::MultiPort, 49, 9, "127.0.0.9", "secret");
    const size_t noPass = Add(sim::DeviceKind::Legacy, 1, 10, "127.0.0.10", "");
    std::vector<sim::Item> items = sim.Device(noPass).items;
    items.erase(
        std::remove_if(items.begin(), items.end(), [](const sim::Item &i) { return i.tag == 3; }),
        items.end());
    sim.SetItems(noPass, items);
    sim::Faults quiet;
    quiet.silent = true;
    sim.SetFaults(silent, quiet);
    Start();
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "Changed");

    struct Case {
        const char *what;
        size_t device;
        uint8_t type;
        bool byMac;
        const char *password;
        int expected;
        bool written;
    } cases[] = {
        {"wrong by MAC",            server, 48, true,  "Secret", KR_WRONG_PASSWORD, false},
        {"wrong by IP",             byIp,   49, false, "secreT", KR_WRONG_PASSWORD, false},
        {"silent",                  silent, 48, true,  "secret", KR_NOT_FOUND,      false},
        {"no PASS, empty password", noPass, 1,  false, "",       KR_OK,             true },
        {"right by MAC",            server, 48, true,  "secret", KR_OK,             true },
        {"right by IP",             byIp,   49, false, "secret", KR_OK,             true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ip = sim.Device(c.device).ip;
        const int r = c.byMac ? KR_ModifyDevUDPbyMAC(Mac(c.device).c_str(), c.password, c.type)
                              : KR_ModifyDevUDPbyIP(ip.c_str(), c.password, c.type);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(Writes(c.device) > 0, c.written);
    }
}

// The password read after flows of another type compares with the password of the device being
// written, not with a value or a block counter left by the other type's protocol.
TEST_F(Flows, PasswordReadIgnoresOtherTypes)
{
    const size_t first = Add(sim::DeviceKind::MultiPort, 48, 11, "127.0.0.11", "first");
    const size_t second = Add(sim::DeviceKind::MultiPort, 56, 12, "127.0.0.12", "second");
    const size_t quiet = Add(sim::DeviceKind::MultiPort, 56, 13, "127.0.0.13", "second");
    sim::Faults silent;
    silent.silent = true;
    sim.SetFaults(quiet, silent);
    Start();
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "Changed");
    // A password read of type 48 leaves its protocol with block 0 and "PASS" = "first".
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(Mac(first).c_str(), "wrong", 48), KR_WRONG_PASSWORD);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(Mac(second).c_str(), "first", 56), KR_WRONG_PASSWORD);
    EXPECT_EQ(Writes(second), 0u);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(Mac(quiet).c_str(), "first", 56), KR_NOT_FOUND);
    // After a full read of type 48 as well.
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(first).c_str(), 48), KR_OK);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(Mac(second).c_str(), "first", 56), KR_WRONG_PASSWORD);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(Mac(second).c_str(), "second", 56), KR_OK);
    EXPECT_EQ(Writes(first), 0u);
    EXPECT_EQ(Writes(second), 1u);
    // The single-path write by MAC and IP sets the type and stage itself after the other read.
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(first).c_str(), 48), KR_OK);
    EXPECT_EQ(KR_ModifyDevUDPbyMACAndIPSingle(Mac(second).c_str(), "127.0.0.12", "first", 56),
              KR_WRONG_PASSWORD);
    EXPECT_EQ(KR_ModifyDevUDPbyMACAndIPSingle(Mac(second).c_str(), "127.0.0.12", "second", 56),
              KR_OK);
    EXPECT_EQ(Writes(second), 2u);
}

// Values staged before any read, written by MAC: the device's bytes change exactly where the
// staged fields lie; the changed blocks go out whole in ascending id about 180 ms apart, and the
// restart about 120 ms after the last one. A read afterwards shows the new values.
TEST_F(Flows, StageAndModifyRoundTrip)
{
    const size_t d = Add(sim::DeviceKind::MultiPort, 48, 14, "127.0.0.14", "pw");
    Start();
    const std::vector<sim::Block> before = sim.Blocks(d);
    KR_ResetModifyConfigUDP();
    // Staging order is not block order: block 5, then block 0, then block 3.
    ASSERT_EQ(KR_SetModifyConfigUDP("C4_PORT", "5004"), KR_OK);
    ASSERT_EQ(KR_SetModifyConfigUDP("NAME", "Renamed"), KR_OK);
    ASSERT_EQ(KR_SetModifyConfigUDP("C2_BAUD", "9600"), KR_OK);
    ASSERT_EQ(KR_SetModifyConfigUDP("NO_SUCH_KEY", "1"), KR_OK);
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(Mac(d).c_str(), "pw", 48), KR_OK);

    // Changed bytes: [block, first, end) of each staged field.
    struct Range {
        uint8_t block;
        size_t first, end;
    } changed[] = {
        {0, 0,  16},
        {3, 10, 14},
        {5, 1,  3 }
    };
    const std::vector<sim::Block> after = sim.Blocks(d);
    ASSERT_EQ(after.size(), before.size());
    for (size_t b = 0; b < after.size(); ++b) {
        ASSERT_EQ(after[b].bytes.size(), before[b].bytes.size());
        for (size_t i = 0; i < after[b].bytes.size(); ++i) {
            bool inside = false;
            for (const Range &r : changed)
                inside = inside || (r.block == after[b].id && i >= r.first && i < r.end);
            if (!inside) {
                EXPECT_EQ(after[b].bytes[i], before[b].bytes[i])
                    << "block " << int(after[b].id) << " byte " << i;
            }
        }
    }
    auto block = [&](uint8_t id) {
        for (const sim::Block &b : after)
            if (b.id == id)
                return b.bytes;
        return sim::Bytes();
    };
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block(0).data())), "Renamed");
    EXPECT_EQ(block(3)[10] << 24 | block(3)[11] << 16 | block(3)[12] << 8 | block(3)[13], 9600);
    EXPECT_EQ(block(5)[1] << 8 | block(5)[2], 5004);

    const auto writes = rig::ExchangesOf(sim, d, "write block");
    const auto restarts = rig::ExchangesOf(sim, d, "restart");
    ASSERT_EQ(writes.size(), 3u);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(writes[0].what, "write block 0 (256 bytes)");
    EXPECT_EQ(writes[1].what, "write block 3 (256 bytes)");
    EXPECT_EQ(writes[2].what, "write block 5 (256 bytes)");
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GE(writes[i].ms - writes[i - 1].ms, 160u);
        EXPECT_LE(writes[i].ms - writes[i - 1].ms, 320u);
    }
    const uint32_t restartGap = restarts[0].ms - writes.back().ms;
    EXPECT_GE(restartGap, 280u); // 180 ms after the last block, then 120 ms
    EXPECT_LE(restartGap, 450u);
    EXPECT_EQ(sim.Commands(d).size(), 1u);

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(d).c_str(), 48), KR_OK);
    EXPECT_EQ(Value("NAME"), "Renamed");
    EXPECT_EQ(Value("C2_BAUD"), "9600");
    EXPECT_EQ(Value("C4_PORT"), "5004");
    EXPECT_EQ(Value("C1_BAUD"), "115200");
}

// "RESETDEV" and "RESETDEVDEFAULT" by KR_SendCmd, in the forms the device-type table selects.
TEST_F(Flows, RestartAndRestoreDefaultsByCommand)
{
    const size_t older = Add(sim::DeviceKind::MultiPort, 48, 15, "127.0.0.15", "");
    const size_t newer = Add(sim::DeviceKind::MultiPort, 50, 16, "127.0.0.16", "", 5);
    Start();
    struct Case {
        size_t device;
        uint8_t type;
        const char *command;
        const char *recorded;
        size_t bytes;
    } cases[] = {
        {older, 48, "RESETDEV",        "restart",  17}, // a read request for block 0x81
        {newer, 50, "RESETDEV",        "restart",  16}, // A1 14 00 03
        {older, 48, "RESETDEVDEFAULT", "defaults", 25}, // A1 25 06 MAC FF...
        {newer, 50, "RESETDEVDEFAULT", "defaults", 16}, // 00 02 00 02 MAC A1 14 00 04 00 FF
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " type " + std::to_string(c.type));
        // The device's blocks are changed first, so that the defaults show.
        std::vector<sim::Block> changed = sim.Blocks(c.device);
        changed[0].bytes[0] = 'X';
        sim.SetBlocks(c.device, changed);
        char mac[KR_VALUE_SIZE];
        std::snprintf(mac, sizeof mac, "%s", Mac(c.device).c_str());
        const size_t known = sim.Commands(c.device).size();
        auto recorded = [&](const sim::Exchange &e) {
            return e.device == int(c.device) && e.what == c.recorded;
        };
        const size_t seen = rig::ExchangesOf(sim, c.device, c.recorded).size();
        ASSERT_EQ(KR_SendCmd(c.type, "", 8801, c.command, mac, 1), KR_OK);
        ASSERT_TRUE(sim.WaitForExchanges(recorded, seen + 1, 2000));
        const std::vector<sim::Command> commands = sim.Commands(c.device);
        ASSERT_EQ(commands.size(), known + 1);
        EXPECT_EQ(commands.back().name, c.recorded);
        EXPECT_EQ(commands.back().raw.size(), c.bytes);
        if (std::string(c.recorded) == "defaults") {
            EXPECT_EQ(sim.Blocks(c.device)[0].bytes, sim.Device(c.device).defaultBlocks[0].bytes);
        }
    }
    char mac[KR_VALUE_SIZE];
    std::snprintf(mac, sizeof mac, "%s", Mac(older).c_str());
    EXPECT_EQ(KR_SendCmd(48, "", 8801, "NOSUCHCOMMAND", mac, 1), 0);
    EXPECT_EQ(KR_SendCmd(77, "", 8801, "RESETDEV", mac, 1), 0); // no protocol for the type
}

// KR_GetDevConfigItemUDP lists the visible keys of the last read with the values
// KR_GetDevConfigUDP gives, cut to the host's sizes.
TEST_F(Flows, ListingOfTheLastRead)
{
    const size_t d = Add(sim::DeviceKind::MultiPort, 48, 17, "127.0.0.17", "pw");
    std::vector<sim::Block> blocks = sim.Blocks(d);
    blocks[1].bytes[7] = 0; // port 1: both destinations disabled
    sim.SetBlocks(d, blocks);
    Start();
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(d).c_str(), 48), KR_OK);
    std::vector<std::string> keys;
    char key[64], value[KR_VALUE_SIZE];
    for (uint32_t i = 0; KR_GetDevConfigItemUDP(i, key, sizeof key, value, sizeof value) == KR_OK;
         ++i) {
        keys.push_back(key);
        if (std::count(keys.begin(), keys.end(), key) == 1) {
            EXPECT_EQ(value, Value(key)) << key;
        }
        ASSERT_LT(i, 1000u);
    }
    EXPECT_EQ(keys.front(), "NAME");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "C4_CLI_IP4"), keys.end());
    for (const std::string &k : keys) {
        EXPECT_TRUE(k.find("ENABLEST") == std::string::npos &&
                    k.find("ENIPFILTER") == std::string::npos)
            << k;
    }
    // C1_D1 is shown as the translation of its disabled destination.
    EXPECT_EQ(Value("C1_D1"), "invalid");

    char small[4];
    char tiny[3];
    ASSERT_EQ(KR_GetDevConfigItemUDP(0, small, sizeof small, tiny, sizeof tiny), KR_OK);
    EXPECT_STREQ(small, "NAM");
    EXPECT_EQ(std::string(tiny), sim.Device(d).name.substr(0, 2));
    EXPECT_EQ(KR_GetDevConfigItemUDP(static_cast<uint32_t>(keys.size()), key, sizeof key, value,
                                     sizeof value),
              0);
}

// Host text longer than the library's fields is cut, never overruns: a 300-character MAC finds
// no device, a 300-character password is a wrong one, a 300-character name is written cut to the
// field.
TEST_F(Flows, LongHostTextIsCut)
{
    const size_t d = Add(sim::DeviceKind::MultiPort, 48, 18, "127.0.0.18", "pw");
    Start();
    const std::string longText(300, 'A');
    const std::string longMac = Mac(d) + std::string(283, 'F');
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(longMac.c_str(), 48), 0);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC(Mac(d).c_str(), longText.c_str(), 48), KR_WRONG_PASSWORD);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", longText.c_str());
    KR_SetModifyConfigUDP(longText.c_str(), longText.c_str());
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(Mac(d).c_str(), "pw", 48), KR_OK);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(d).c_str(), 48), KR_OK);
    EXPECT_EQ(Value("NAME"), std::string(15, 'A'));
    char value[KR_VALUE_SIZE];
    EXPECT_EQ(KR_GetDevConfigUDP(longText.c_str(), value), 0);
    EXPECT_STREQ(value, "");
}

// The waits of reads that get no answer.
TEST_F(Flows, FailingReadsWaitTheirWindows)
{
    const size_t byMac = Add(sim::DeviceKind::MultiPort, 48, 19, "127.0.0.19", "");
    const size_t byIp = Add(sim::DeviceKind::MultiPort, 49, 20, "127.0.0.20", "");
    sim::Faults silent;
    silent.silent = true;
    sim.SetFaults(byMac, silent);
    sim.SetFaults(byIp, silent);
    Start();
    struct Case {
        const char *what;
        Way way;
        size_t device;
        uint8_t type;
        long long lowMs, highMs;
    } cases[] = {
        // five requests 100 ms apart, 200 ms, the 500 ms window
        {"by MAC, five blocks", Way::ByMac, byMac, 48, 1100, 1700},
        // 200 ms, the 500 ms window
        {"by MAC, no protocol", Way::ByMac, byMac, 77, 650,  1100},
        // five requests, 200 ms, 200 rounds of a poll and 10 ms
        {"by IP, five blocks",  Way::ByIp,  byIp,  49, 2650, 3800},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        EXPECT_EQ(Read(c.way, Mac(c.device), sim.Device(c.device).ip, c.type), 0);
        const long long ms = MsSince(start);
        EXPECT_GE(ms, c.lowMs);
        EXPECT_LE(ms, c.highMs);
    }
}
