// Hostile datagrams at the library's sockets in every state (idle, search, read, write): random
// bytes of every length up to past the receive buffer, wrong headers, wrong MACs, answers too
// short for their head, block ids past the block table, legacy items whose length runs past the
// end. They are ignored or parsed within their bounds; afterwards the device list, the reads and
// the writes are exactly what the real devices make them.
#include "support/FlowRig.h"

#include "platform/peer/PeerSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using rig::Value;

constexpr size_t kPerState = 2500;

// The datagrams thrown at one socket. None is a well-formed answer of the devices under test:
// a multi-port datagram with the right head and MAC is cut before the block id or names a
// block id the table cannot hold, and search-answer lengths never carry the search header.
std::vector<sim::Bytes> HostileDatagrams(const sim::Mac &realMac, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
    auto random = [&](size_t n) {
        sim::Bytes b(n);
        for (auto &x : b)
            x = byte();
        return b;
    };
    const uint8_t header[4] = {0x00, 0x02, 0x00, 0x02};
    std::vector<sim::Bytes> out;
    for (size_t i = 0; i < kPerState; ++i) {
        sim::Bytes d;
        switch (i % 7) {
        case 0: // random bytes of any length, past the 5120-byte receive buffer too
            d = random(i % 10 == 0 ? 5120 + rng() % 200 : rng() % 5400);
            break;
        case 1: // the header, then random bytes of a wrong MAC
            d = random(4 + rng() % 1500);
            std::copy(header, header + 4, d.begin());
            if (d.size() >= 10 && std::equal(realMac.begin(), realMac.end(), d.begin() + 4))
                d[9] ^= 1;
            break;
        case 2: // the header and the right MAC, cut before the block id
            d.assign(header, header + 4);
            d.insert(d.end(), realMac.begin(), realMac.end());
            d.resize(4 + rng() % 11);
            break;
        case 3: { // the right head, a block id past the 32 blocks
            d.assign(header, header + 4);
            d.insert(d.end(), realMac.begin(), realMac.end());
            sim::Bytes rest = random(5 + rng() % 600);
            rest[4] = static_cast<uint8_t>(32 + rng() % 224);
            d.insert(d.end(), rest.begin(), rest.end());
            break;
        }
        case 4: { // legacy items whose length runs past the end
            d = {0xA1, byte(), static_cast<uint8_t>(200 + rng() % 56)};
            sim::Bytes rest = random(rng() % 100);
            d.insert(d.end(), rest.begin(), rest.end());
            break;
        }
        case 5: // a chain of items, the last one cut
            for (int k = 0; k < 6; ++k) {
                const uint8_t n = static_cast<uint8_t>(rng() % 8);
                d.push_back(0xA1);
                d.push_back(static_cast<uint8_t>(1 + rng() % 60));
                d.push_back(n);
                for (uint8_t j = 0; j < n; ++j)
                    d.push_back(byte());
                d.push_back(0xFF);
            }
            d.resize(d.size() - 1 - rng() % 4);
            break;
        default: // search-answer lengths without the search header
            d = random(rng() % 2 ? 25 : 28);
            d[0] = 0xA1;
            break;
        }
        out.push_back(std::move(d));
    }
    return out;
}

class BadInput : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {1,  1, 0, 0, 0},
            {48, 0, 0, 0, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void SetUp() override
    {
        server = sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::MultiPort, 48, rig::MacOf(1), "127.0.0.2", 0, "pw"));
        legacy = sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::Legacy, 1, rig::MacOf(2), "127.0.0.3", 5, ""));
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        ASSERT_TRUE(attacker.Bind("127.0.0.9", 0));
    }
    void TearDown() override { sim.Stop(); }

    // The library's port that sent the device's last request of this kind.
    uint16_t LibraryPort(size_t device, const std::string &what)
    {
        const auto e = rig::ExchangesOf(sim, device, what);
        return e.empty() ? 0 : e.back().from.port;
    }
    // Throws every datagram at each port from another thread while body runs: at once, or once
    // the device has recorded `count` more exchanges that start with `after`.
    template <class Body>
    void UnderFire(const std::vector<uint16_t> &ports, uint32_t seed, const std::string &after,
                   size_t count, Body body)
    {
        const auto datagrams = HostileDatagrams(sim.Device(server).mac, seed);
        const size_t seen = rig::ExchangesOf(sim, server, after).size();
        std::atomic<bool> done{false};
        std::thread thrower([&] {
            if (count > 0) {
                sim.WaitForExchanges(
                    [&](const sim::Exchange &e) {
                        return e.device == int(server) &&
                               e.what.compare(0, after.size(), after) == 0;
                    },
                    seen + count, 3000);
            }
            // Paced so that the flow runs while they arrive (about half a second).
            for (size_t i = 0; i < datagrams.size(); ++i) {
                for (uint16_t port : ports)
                    attacker.SendTo(datagrams[i], {"127.0.0.1", port});
                if (i % 10 == 9)
                    usleep(2000);
            }
            done = true;
        });
        body();
        thrower.join();
        EXPECT_TRUE(done);
    }
    void ExpectNormalRead()
    {
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(rig::MacText(sim.Device(server).mac).c_str(), 48), KR_OK);
        EXPECT_EQ(Value("NAME"), sim.Device(server).name);
        EXPECT_EQ(Value("IP"), "127.0.0.2");
        ASSERT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.3", 1), KR_OK);
        EXPECT_EQ(Value("IP"), "127.0.0.3");
        EXPECT_EQ(Value("NAME"), sim.Device(legacy).name);
    }

    sim::Simulator sim;
    platform::UdpPeer attacker;
    size_t server = 0, legacy = 0;
};

} // namespace

TEST_F(BadInput, EveryStateIgnoresHostileDatagrams)
{
    const std::string mac = rig::MacText(sim.Device(server).mac);
    // One read of each kind opens the sockets and tells their ports.
    ExpectNormalRead();
    const uint16_t configPort = LibraryPort(server, "block read");
    const uint16_t legacyPort = LibraryPort(legacy, "legacy read");
    ASSERT_NE(configPort, 0);
    ASSERT_NE(legacyPort, 0);
    const std::vector<uint16_t> all = {8800, configPort, legacyPort};

    // Idle: nothing runs while they arrive.
    UnderFire(all, 1, "", 0, [] {});
    ExpectNormalRead();

    // Search: junk from the start, so an answer may find the socket full; no device but the
    // two is listed, and the next search lists both.
    UnderFire(all, 2, "", 0, [&] {
        KR_SearchAll();
        for (const rig::Listed &l : rig::ListDevices(3, 800))
            EXPECT_TRUE(l.ip == "127.0.0.2" || l.ip == "127.0.0.3") << l.ip;
    });
    KR_SearchAll();
    EXPECT_EQ(rig::ListDevices(2, 3000).size(), 2u);

    // Read: from the last block request on, behind the answers; the values are the device's.
    UnderFire(all, 3, "block read", 5, [&] {
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), 48), KR_OK);
        EXPECT_EQ(Value("NAME"), sim.Device(server).name);
        EXPECT_EQ(Value("C1_PORT"), "4001");
    });
    ExpectNormalRead();

    // Write: from the first block write on; exactly the staged field changes.
    const std::vector<sim::Block> before = sim.Blocks(server);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("C1_PORT", "4100");
    UnderFire(all, 4, "write block", 1,
              [&] { ASSERT_EQ(KR_ModifyDevUDPbyMAC(mac.c_str(), "pw", 48), KR_OK); });
    KR_ResetModifyConfigUDP();
    std::vector<sim::Block> expected = before;
    expected[1].bytes[1] = 4100 >> 8;
    expected[1].bytes[2] = 4100 & 0xFF;
    const std::vector<sim::Block> after = sim.Blocks(server);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t b = 0; b < after.size(); ++b)
        EXPECT_EQ(after[b].bytes, expected[b].bytes) << "block " << int(after[b].id);

    ExpectNormalRead();
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), 48), KR_OK);
    EXPECT_EQ(Value("C1_PORT"), "4100");
}
