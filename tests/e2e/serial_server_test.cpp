// The serial-server family through the exports, against simulated devices of every type: the
// whole key/value list of a device whose bytes were set to known values, a representative set
// of staged changes written back (the blocks sent, their lengths, the length field of the
// packet and the bytes the device holds afterwards), the client layout of the type-37 family
// chosen per device, and answers shorter than the table.
//
// Every expected value and byte below is written by hand from the device layouts.
#include "cases/serial_server_cases.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace serial_server_cases;

const char kIp[] = "127.0.0.2";
const int kListMs = 3000;

// ---- The rig: one simulated device per case, found by a search.

// The device's blocks: the simulator's own for its type and firmware (their ids and lengths
// are checked against the case), zeroed, then the case's bytes.
std::vector<sim::Block> Blocks(const Case &c, const sim::DeviceConfig &device)
{
    std::vector<sim::Block> blocks = device.blocks;
    for (sim::Block &b : blocks) {
        std::fill(b.bytes.begin(), b.bytes.end(), 0);
        for (const Put &put : c.puts) {
            if (put.block == b.id && put.offset + put.bytes.size() <= b.bytes.size())
                std::copy(put.bytes.begin(), put.bytes.end(), b.bytes.begin() + put.offset);
        }
    }
    return blocks;
}

class SerialServerDevices : public ::testing::TestWithParam<Case>
{
  protected:
    void TearDown() override { sim.Stop(); }

    size_t AddDevice(int type, uint8_t version, const sim::Mac &mac, const std::string &ip)
    {
        return sim.AddDevice(sim::MakeDevice(sim::DeviceKind::MultiPort, uint8_t(type), mac, ip,
                                             version, kPassword));
    }

    sim::Simulator sim;
};

TEST_P(SerialServerDevices, ReadEveryKeyThenWriteTheStagedChanges)
{
    const Case &c = GetParam();
    const sim::Mac mac = DeviceMac(c.type, c.version);
    const std::string macText = sim::FormatMac(mac);
    sim::DeviceConfig device =
        sim::MakeDevice(sim::DeviceKind::MultiPort, uint8_t(c.type), mac, kIp, c.version, "");
    std::vector<std::pair<uint8_t, size_t>> lengths;
    for (const sim::Block &b : device.blocks)
        lengths.emplace_back(b.id, b.bytes.size());
    ASSERT_EQ(lengths, c.blocks) << "the simulated device's blocks";
    device.blocks = Blocks(c, device);
    const std::vector<sim::Block> before = device.blocks;
    const size_t d = sim.AddDevice(device);
    rig::StartAndSearch(sim, 1, kListMs);

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(macText.c_str(), uint8_t(c.type)), KR_OK);
    const KV listed = rig::Listing();
    EXPECT_EQ(listed.size(), c.expected.size());
    for (size_t i = 0; i < std::min(listed.size(), c.expected.size()); ++i)
        EXPECT_EQ(listed[i], c.expected[i]) << "item " << i;

    KR_ResetModifyConfigUDP();
    for (const auto &kv : c.staged)
        KR_SetModifyConfigUDP(kv.first.c_str(), kv.second.c_str());
    sim.ClearExchanges();
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(macText.c_str(), kPassword, uint8_t(c.type)), KR_OK);

    // The write packets, in order: block, length, layout and length field.
    std::vector<Write> sent;
    for (const sim::Exchange &e : sim.Exchanges(d)) {
        ASSERT_EQ(e.what.rfind("rejected", 0), std::string::npos) << e.what;
        if (e.what.rfind("write block", 0) != 0)
            continue;
        const Bytes &p = e.request;
        ASSERT_GE(p.size(), 16u);
        EXPECT_EQ(p[10], 0xA1);
        if (c.layout == Layout::B) {
            EXPECT_EQ(Bytes(p.begin() + 11, p.begin() + 14), (Bytes{0x14, 0x00, 0x06}));
            sent.push_back({p[14], p.size() - 16});
        } else {
            const size_t length = p.size() - 18;
            EXPECT_EQ(p[11], 0xFE);
            const Bytes field = c.lengthInHead ? U16(unsigned(length)) : Bytes{0x01, 0x03};
            EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 14), field) << "bytes 12, 13";
            sent.push_back({p[14], length});
        }
    }
    ASSERT_EQ(sent.size(), c.writes.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].block, c.writes[i].block) << "packet " << i;
        EXPECT_EQ(sent[i].length, c.writes[i].length) << "packet " << i;
    }
    EXPECT_EQ(sim.Stats(d).restarts, 1u);

    // The device holds the staged values; every other byte is as it was.
    std::vector<sim::Block> expected = before;
    for (const Put &put : c.after) {
        for (sim::Block &b : expected) {
            if (b.id == put.block) {
                ASSERT_LE(put.offset + put.bytes.size(), b.bytes.size());
                std::copy(put.bytes.begin(), put.bytes.end(), b.bytes.begin() + put.offset);
            }
        }
    }
    for (const sim::Block &b : expected) {
        const Bytes now = sim.BlockBytes(d, b.id);
        ASSERT_EQ(now.size(), b.bytes.size()) << "block " << int(b.id);
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(int(now[i]), int(b.bytes[i])) << "block " << int(b.id) << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, SerialServerDevices, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case> &p) { return p.param.name; });

// ---- Two devices of type 37 whose firmware selects different client layouts.

class Type37Devices : public SerialServerDevices
{
};

TEST_F(Type37Devices, EachDeviceIsReadAndWrittenWithItsOwnLayout)
{
    const sim::Mac oldMac = DeviceMac(37, 19), newMac = DeviceMac(37, 20);
    const size_t oldDev = AddDevice(37, 19, oldMac, "127.0.0.2");
    const size_t newDev = AddDevice(37, 20, newMac, "127.0.0.3");
    // Peer 2 of each: port 21 and its address, at the offsets of the device's own layout.
    auto setPeer2 = [&](size_t dev, size_t offset, const char *host) {
        std::vector<sim::Block> blocks = sim.Blocks(dev);
        for (sim::Block &b : blocks) {
            if (b.id == 1) {
                const Bytes peer = Cat(U16(21), Txt(host));
                std::copy(peer.begin(), peer.end(), b.bytes.begin() + offset);
            }
        }
        sim.SetBlocks(dev, blocks);
    };
    setPeer2(oldDev, 86, "old.peer");
    setPeer2(newDev, 130, "new.peer");
    rig::StartAndSearch(sim, 2, kListMs);
    const std::string oldText = sim::FormatMac(oldMac), newText = sim::FormatMac(newMac);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(oldText.c_str(), 37), KR_OK);
        EXPECT_EQ(rig::Value("C1_CLI_PP2"), "21");
        EXPECT_EQ(rig::Value("C1_CLI_IP2"), "old.peer");
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(newText.c_str(), 37), KR_OK);
        EXPECT_EQ(rig::Value("C1_CLI_PP2"), "21");
        EXPECT_EQ(rig::Value("C1_CLI_IP2"), "new.peer");
    }

    // Writing each changes only the peer it names, at that device's offsets.
    const Bytes oldBlock1 = sim.BlockBytes(oldDev, 1), newBlock1 = sim.BlockBytes(newDev, 1);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("C1_CLI_PP4", "40");
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(newText.c_str(), kPassword, 37), KR_OK);
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(oldText.c_str(), kPassword, 37), KR_OK);
    Bytes oldExpected = oldBlock1, newExpected = newBlock1;
    oldExpected[130] = 0x00, oldExpected[131] = 40; // short layout: peer 4's port at 130
    newExpected[262] = 0x00, newExpected[263] = 40; // long layout: at 262
    EXPECT_EQ(sim.BlockBytes(oldDev, 1), oldExpected);
    EXPECT_EQ(sim.BlockBytes(newDev, 1), newExpected);
}

// Two devices of type 58 on different firmware: each write carries the block lengths of the
// device written, whichever device the search handed out last.
TEST_F(SerialServerDevices, BlockLengthsFollowTheFirmwareOfTheDeviceWritten)
{
    const sim::Mac oldMac = DeviceMac(58, 1), newMac = DeviceMac(58, 5);
    const size_t oldDev = AddDevice(58, 1, oldMac, "127.0.0.2");
    const size_t newDev = AddDevice(58, 5, newMac, "127.0.0.3");
    rig::StartAndSearch(sim, 2, kListMs);
    struct Case {
        size_t device;
        sim::Mac mac;
        size_t block0, port;
    } cases[] = {
        {oldDev, oldMac, 133, 767},
        {newDev, newMac, 184, 626}
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block0);
        KR_ResetModifyConfigUDP();
        KR_SetModifyConfigUDP("NAME", "renamed");
        KR_SetModifyConfigUDP("C2_OP", "3");
        sim.ClearExchanges();
        ASSERT_EQ(KR_ModifyDevUDPbyMAC(sim::FormatMac(c.mac).c_str(), kPassword, 58), KR_OK);
        std::vector<std::string> writes;
        for (const sim::Exchange &e : sim.Exchanges(c.device)) {
            if (e.what.rfind("write block", 0) == 0 || e.what.rfind("rejected", 0) == 0)
                writes.push_back(e.what);
        }
        EXPECT_EQ(writes, (std::vector<std::string>{
                              "write block 0 (" + std::to_string(c.block0) + " bytes)",
                              "write block 3 (" + std::to_string(c.port) + " bytes)"}));
        EXPECT_EQ(sim.BlockBytes(c.device, 3).at(0), 3);
    }
}

// ---- Answers shorter than the table.

TEST_F(SerialServerDevices, ShortBlocksYieldTheirFieldsAndZerosForTheRest)
{
    const sim::Mac fullMac = DeviceMac(48, 1), shortMac = DeviceMac(48, 2);
    const size_t full = AddDevice(48, 1, fullMac, "127.0.0.2");
    const size_t cut = AddDevice(48, 2, shortMac, "127.0.0.3");
    std::vector<sim::Block> blocks = sim.Blocks(full);
    for (sim::Block &b : blocks)
        std::fill(b.bytes.begin(), b.bytes.end(), 0x11);
    sim.SetBlocks(full, blocks);
    // The second device answers 40 bytes of block 0 and 19 bytes of each port block.
    blocks = sim.Blocks(cut);
    for (sim::Block &b : blocks) {
        b.bytes.assign(b.id == 0 ? 40 : 19, 0);
        if (b.id == 0) {
            const Bytes name = Txt("short");
            std::copy(name.begin(), name.end(), b.bytes.begin());
            const Bytes mask = Ip(255, 255, 0, 0);
            std::copy(mask.begin(), mask.end(), b.bytes.begin() + 36);
        } else {
            b.bytes[0] = 4;
            b.bytes[18] = 0x12; // C%d_SER_LEN: its first byte arrived, the second did not
        }
    }
    sim.SetBlocks(cut, blocks);
    rig::StartAndSearch(sim, 2, kListMs);

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(sim::FormatMac(fullMac).c_str(), 48), KR_OK);
    EXPECT_EQ(rig::Value("GATEWAY"), "17.17.17.17");
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(sim::FormatMac(shortMac).c_str(), 48), KR_OK);
    EXPECT_EQ(rig::Value("NAME"), "short");
    EXPECT_EQ(rig::Value("MASK"), "255.255.0.0");
    EXPECT_EQ(rig::Value("GATEWAY"), "0.0.0.0");
    EXPECT_EQ(rig::Value("MAC"), "00:00:00:00:00:00");
    EXPECT_EQ(rig::Value("IPF8"), "invalid");
    EXPECT_EQ(rig::Value("C1_OP"), "4");
    EXPECT_EQ(rig::Value("C1_SER_LEN"), std::to_string(0x1200));
    EXPECT_EQ(rig::Value("C1_SER_T"), "0");
    EXPECT_EQ(rig::Value("C4_CLI_IP4"), "0.0.0.0");
}

} // namespace
