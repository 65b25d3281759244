// The indexed-block serial servers (types 41 to 46) through the exports, against simulated
// devices: the (block, index) pairs a read asks for and the ports they go to, the values each
// port's blocks give, one write per type in layout C (bytes 14 and 15 from the storage id and
// the port count, the CAN blocks of type 46 on the CAN port), the restart after it, and the
// text encoding each device names in its block 0.
//
// Every expected value and byte below is written by hand from the device layouts.
#include "support/FlowRig.h"
#include "support/ForgerRig.h"

#include "sim/kinds/IndexedDevice.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const char kPassword[] = "pw-41";
const int kListMs = 3000;
const uint16_t kConfigPort = 8801;

Bytes Le16(unsigned v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}

Bytes Le32(unsigned v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

Bytes Txt(const char *text)
{
    return Bytes(text, text + std::strlen(text) + 1);
}

void Put(std::vector<sim::Block> &blocks, uint8_t id, size_t offset, const Bytes &bytes)
{
    for (sim::Block &b : blocks)
        if (b.id == id)
            std::copy(bytes.begin(), bytes.end(), b.bytes.begin() + offset);
}

Bytes At(const Bytes &block, size_t offset, size_t count)
{
    return Bytes(block.begin() + offset, block.begin() + offset + count);
}

sim::DeviceConfig IndexedDevice(int type, uint8_t last)
{
    sim::DeviceConfig d =
        sim::MakeDevice(sim::DeviceKind::MultiPort, uint8_t(type), rig::MacOf(last),
                        "127.0.0." + std::to_string(last), 0, kPassword);
    d.kindName = "indexed";
    d.handler = sim::MakeIndexedHandler(nlohmann::json::object(), nullptr);
    return d;
}

// One device type: its ports P, first network storage id, storage ids, written block length,
// the (block, index) pairs of a read in order, and the rows it adds to the type-43 table.
struct TypeCase {
    const char *name;
    int type;
    unsigned ports;
    unsigned netBase;
    size_t length;
    const char *pairs;
    bool ioRows;  // 44, 45
    bool canRows; // 46
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

const TypeCase kTypes[] = {
    {"Type43", 43, 4, 6, 400, "0.0 1.0 2.0 2.1 2.2 2.3 3.0 3.1 3.2 3.3",         false, false},
    {"Type42", 42, 2, 4, 400, "0.0 1.0 2.0 2.1 3.0 3.1",                         false, false},
    {"Type41", 41, 1, 3, 400, "0.0 1.0 2.0 3.0",                                 false, false},
    {"Type46", 46, 4, 6, 400, "0.0 1.0 2.0 2.1 2.2 2.3 3.0 3.1 3.2 3.3 4.0 4.1", false, true },
    {"Type45", 45, 2, 4, 408, "0.0 1.0 2.0 2.1 3.0 3.1",                         true,  false},
    {"Type44", 44, 1, 3, 408, "0.0 1.0 2.0 3.0",                                 true,  false},
};

class IndexedDevices : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::vector<rig::TypeRow> rows;
        for (int type = 41; type <= 46; ++type)
            rows.push_back({type, 0, 2, 0, 1});
        rig::UseTypeTable(rows);
    }
    void TearDown() override
    {
        sim.Stop();
        rig::RemoveTypeTable();
    }

    sim::Simulator sim;
};

class IndexedTypes : public IndexedDevices, public ::testing::WithParamInterface<TypeCase>
{
};

TEST_P(IndexedTypes, ReadsEveryPortAndWritesInLayoutC)
{
    const TypeCase &c = GetParam();
    const unsigned P = c.ports;
    sim::DeviceConfig device = IndexedDevice(c.type, 2);
    // Each port's blocks hold values of their own: baud 1200 n, data port 5000 + n.
    for (unsigned n = 1; n <= P; ++n) {
        Put(device.blocks, uint8_t(1 + n), 8, Le32(1200 * n));
        Put(device.blocks, uint8_t(c.netBase - 1 + n), 16, Le16(5000 + n));
        if (c.ioRows)
            Put(device.blocks, uint8_t(c.netBase - 1 + n), 5, {uint8_t(n)});
    }
    if (c.ioRows)
        Put(device.blocks, 0, 70, {0x12, 0x34});
    if (c.canRows) {
        Put(device.blocks, 10, 1, {7});
        Put(device.blocks, 11, 16, Le32(125000));
    }
    const size_t d = sim.AddDevice(device);
    rig::StartAndSearch(sim, 1, kListMs);
    const std::string mac = rig::MacText(rig::MacOf(2));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), uint8_t(c.type)), KR_OK);
    std::string pairs;
    for (const sim::Exchange &e : sim.Exchanges(d)) {
        if (e.what.rfind("block read", 0) != 0)
            continue;
        ASSERT_EQ(e.request.size(), 18u);
        pairs += (pairs.empty() ? "" : " ") + std::to_string(e.request[14]) + "." +
                 std::to_string(e.request[15]);
        // The CAN blocks are asked for on the CAN port, everything else on the config port.
        EXPECT_EQ(e.port, e.request[14] == 4 ? sim::kIndexedCanPort : kConfigPort) << e.what;
    }
    EXPECT_EQ(pairs, c.pairs);
    EXPECT_EQ(rig::Value("NAME"), device.name);
    EXPECT_EQ(rig::Value("MAC"), mac);
    for (unsigned n = 1; n <= P; ++n) {
        const std::string port = "C" + std::to_string(n);
        EXPECT_EQ(rig::Value((port + "_BAUD").c_str()), std::to_string(1200 * n));
        EXPECT_EQ(rig::Value((port + "_PORT").c_str()), std::to_string(5000 + n));
        EXPECT_EQ(rig::Value((port + "_CLR_BUF").c_str()), c.ioRows ? std::to_string(n) : "<none>");
    }
    EXPECT_EQ(rig::Value("IOSTATE"), c.ioRows ? "3412" : "<none>");
    EXPECT_EQ(rig::Value("IOSTASETTOE"), c.ioRows ? "0000" : "<none>");
    if (c.canRows) {
        // Port 5's network rows and CAN channel 1 read the same bytes.
        EXPECT_EQ(rig::Value("CAN1_TCPWORK_MD"), "7");
        EXPECT_EQ(rig::Value("C5_OP"), "7");
        EXPECT_EQ(rig::Value("CAN2_BAUD"), "125000");
        EXPECT_EQ(rig::Value("C6_BAUD"), "<none>");
    } else {
        EXPECT_EQ(rig::Value("CAN1_BAUD"), "<none>");
    }

    // One change in block 0, in the last port's two blocks and, for 46, in CAN channel 2.
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "line-7");
    const std::string last = "C" + std::to_string(P);
    KR_SetModifyConfigUDP((last + "_BAUD").c_str(), "19200");
    KR_SetModifyConfigUDP((last + "_PORT").c_str(), "6001");
    if (c.ioRows)
        KR_SetModifyConfigUDP("IOSTATE", "ABCD");
    if (c.canRows)
        KR_SetModifyConfigUDP("CAN2_BAUD", "500000");
    sim.ClearExchanges();
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(mac.c_str(), kPassword, uint8_t(c.type)), KR_OK);

    // Each write: A1 14 00 01, then the block and the index its storage id names, the block
    // and one 00; on the port of its block.
    std::vector<std::string> writes;
    bool restartLast = false;
    for (const sim::Exchange &e : sim.Exchanges(d)) {
        EXPECT_EQ(e.what.rfind("rejected", 0), std::string::npos) << e.what;
        if (e.what == "restart") {
            EXPECT_EQ(e.port, kConfigPort);
            restartLast = true;
        }
        if (e.what.rfind("write block", 0) != 0)
            continue;
        restartLast = false;
        const Bytes &p = e.request;
        ASSERT_EQ(p.size(), c.length + 17);
        EXPECT_EQ(At(p, 10, 4), (Bytes{0xA1, 0x14, 0x00, 0x01}));
        EXPECT_EQ(p.back(), 0x00);
        writes.push_back(std::to_string(p[14]) + "." + std::to_string(p[15]) + "@" +
                         std::to_string(e.port));
    }
    const std::string p1 = std::to_string(P - 1);
    std::vector<std::string> expected = {"0.0@8801", "2." + p1 + "@8801", "3." + p1 + "@8801"};
    if (c.canRows)
        expected.push_back("4.1@8802");
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(restartLast) << "the restart follows the writes";
    EXPECT_EQ(sim.Stats(d).restarts, 1u);

    // The device holds the changes, numbers in host order.
    EXPECT_EQ(At(sim.BlockBytes(d, 0), 16, 7), Txt("line-7"));
    EXPECT_EQ(At(sim.BlockBytes(d, uint8_t(P + 1)), 8, 4), Le32(19200));
    EXPECT_EQ(At(sim.BlockBytes(d, uint8_t(2 * P + 1)), 16, 2), Le16(6001));
    if (c.ioRows) {
        EXPECT_EQ(At(sim.BlockBytes(d, 0), 70, 2), (Bytes{0xCD, 0xAB}));
    }
    if (c.canRows) {
        EXPECT_EQ(At(sim.BlockBytes(d, 11), 16, 4), Le32(500000));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, IndexedTypes, ::testing::ValuesIn(kTypes),
                         [](const ::testing::TestParamInfo<TypeCase> &p) {
                             return std::string(p.param.name);
                         });

// Two devices of type 43, one naming UTF-8 in its block 0 and one naming "utf-8" (not the
// same text), read in turn: each one's texts are read in its own encoding, also in its later
// blocks, whichever device was read before.
TEST_F(IndexedDevices, EachDeviceIsReadInTheEncodingItsBlock0Names)
{
    const char kCafe[] = "caf\xC3\xA9"; // UTF-8; the test process runs in the C locale
    auto prepare = [&](uint8_t last, const char *mark) {
        sim::DeviceConfig d = IndexedDevice(43, last);
        Bytes markBytes(16, 0);
        std::memcpy(markBytes.data(), mark, std::strlen(mark));
        Put(d.blocks, 0, 0, markBytes);
        Put(d.blocks, 0, 16, Txt(kCafe));
        Put(d.blocks, 6, 22, Txt(kCafe)); // C1_LINK_TIPS, in the seventh answer
        return sim.AddDevice(d);
    };
    prepare(2, "UTF-8");
    prepare(3, "utf-8");
    rig::StartAndSearch(sim, 2, kListMs);
    const std::string utf8 = rig::MacText(rig::MacOf(2)), other = rig::MacText(rig::MacOf(3));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(utf8.c_str(), 43), KR_OK);
        EXPECT_EQ(rig::Value("NAME"), "caf"); // what the host's code page holds of it
        EXPECT_EQ(rig::Value("C1_LINK_TIPS"), "caf");
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(other.c_str(), 43), KR_OK);
        EXPECT_EQ(rig::Value("NAME"), kCafe); // the host's code page: as stored
        EXPECT_EQ(rig::Value("C1_LINK_TIPS"), kCafe);
    }
}

// A datagram larger than the receive buffer, sent by another address in answer to every
// request, is lost alone: the read of the device goes on and completes.
TEST_F(IndexedDevices, OversizedDatagramDoesNotEndTheRead)
{
    sim.AddDevice(IndexedDevice(46, 2));
    rig::StartAndSearch(sim, 1, kListMs);
    sim::Faults late;
    late.answerDelayMs = 20;
    sim.SetFaults(0, late);
    rig::Forger forger("127.0.0.9", 8801, [](const Bytes &request) {
        return request.size() >= 4 ? std::vector<Bytes>{Bytes(6000, 0x02)} : std::vector<Bytes>{};
    });
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(rig::MacText(rig::MacOf(2)).c_str(), 46), KR_OK);
    EXPECT_GT(forger.Answered(), 0u);
    EXPECT_NE(rig::Value("CAN2_CAN_ENABLE"), "<none>");
}

} // namespace

// The byte order is the model's: type 46 holds its numbers little-endian, and a device-type
// table without an entry for it, or with one that says network order (field 9 = 0), changes
// nothing in what a write sends. The entry still chooses the restart command's form.
class IndexedByteOrder : public ::testing::TestWithParam<const char *>
{
  protected:
    void TearDown() override
    {
        sim.Stop();
        rig::RemoveTypeTable();
    }
    sim::Simulator sim;
};

TEST_P(IndexedByteOrder, WritesWhatReadsBack)
{
    if (std::string(GetParam()) == "network-order entry")
        rig::UseTypeTable({
            {46, 0, 2, 0, 0}
        });
    else
        rig::UseTypeTable({
            {48, 0}
        }); // a table without type 46
    sim::DeviceConfig device = IndexedDevice(46, 2);
    Put(device.blocks, 2, 8, Le32(115200));
    const size_t d = sim.AddDevice(device);
    rig::StartAndSearch(sim, 1, kListMs);
    const std::string mac = rig::MacText(rig::MacOf(2));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), 46), KR_OK);
    EXPECT_EQ(rig::Value("C1_BAUD"), "115200");
    EXPECT_EQ(KR_CheckModifyConfigUDP("C1_BAUD", "9600"), KR_OK);
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("C1_BAUD", "9600");
    KR_SetModifyConfigUDP("CAN1_BAUD", "250000");
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(mac.c_str(), kPassword, 46), KR_OK);
    EXPECT_EQ(At(sim.BlockBytes(d, 2), 8, 4), Le32(9600));
    EXPECT_EQ(At(sim.BlockBytes(d, 10), 16, 4), Le32(250000));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(mac.c_str(), 46), KR_OK);
    EXPECT_EQ(rig::Value("C1_BAUD"), "9600");
    EXPECT_EQ(rig::Value("CAN1_BAUD"), "250000");
}

INSTANTIATE_TEST_SUITE_P(Tables, IndexedByteOrder,
                         ::testing::Values("no entry", "network-order entry"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param) == "no entry" ? "NoEntry"
                                                                       : "NetworkOrderEntry";
                         });
