// The device search and the device list through the exports, against simulated devices: the
// order of arrival, one entry per answer, a repeated datagram listed once, both answer forms,
// answers that arrive later, the list after a read flow, and the firmware versions a search
// hands to the protocols.
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using rig::Listed;

class Search : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {1,  1, 0, 0, 0},
            {48, 0, 0, 0, 0},
            {50, 0, 0, 0, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void TearDown() override { sim.Stop(); }

    size_t Add(sim::DeviceKind kind, uint8_t type, uint8_t macLast, const std::string &ip,
               uint8_t version, sim::SearchForm form, uint32_t delayMs = 0)
    {
        sim::DeviceConfig d = sim::MakeDevice(kind, type, rig::MacOf(macLast), ip, version, "");
        d.searchForm = form;
        d.subCode = static_cast<uint8_t>(macLast + 10);
        d.word = static_cast<uint16_t>(1000 + macLast);
        d.faults.answerDelayMs = delayMs;
        return sim.AddDevice(d);
    }
    void Start()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
    }
    // Waits until the device has sent `count` answers.
    bool Sent(size_t device, uint32_t count)
    {
        const auto start = rig::Clock::now();
        while (sim.Stats(device).answers < count && rig::MsSince(start) < 3000)
            usleep(2000);
        return sim.Stats(device).answers >= count;
    }
    std::string Mac(size_t device) const { return rig::MacText(sim.Device(device).mac); }

    sim::Simulator sim;
};

} // namespace

TEST_F(Search, NothingIsListedBeforeASearch)
{
    Add(sim::DeviceKind::Legacy, 1, 1, "127.0.0.2", 5, sim::SearchForm::A);
    Start();
    Listed one;
    EXPECT_FALSE(rig::GetOne(one));
}

// Three devices answering in an order other than their addresses: one entry each, in the order
// of arrival, with the fields of both answer forms; then nothing.
TEST_F(Search, ThreeDevicesListedInOrderOfArrival)
{
    const size_t late = Add(sim::DeviceKind::Legacy, 1, 1, "127.0.0.2", 5, sim::SearchForm::A, 160);
    const size_t first =
        Add(sim::DeviceKind::MultiPort, 48, 2, "127.0.0.3", 120, sim::SearchForm::B);
    const size_t middle =
        Add(sim::DeviceKind::MultiPort, 50, 3, "127.0.0.4", 3, sim::SearchForm::A, 80);
    Start();
    EXPECT_EQ(KR_SearchAll(), 0);
    const std::vector<Listed> list = rig::ListDevices(3, 3000);
    ASSERT_EQ(list.size(), 3u);
    struct Expected {
        size_t device;
        const char *version;
    } expected[] = {
        {first,  "V2.20"},
        {middle, "V1.03"},
        {late,   "V1.05"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const sim::DeviceConfig d = sim.Device(expected[i].device);
        SCOPED_TRACE(d.ip);
        EXPECT_EQ(list[i].ip, d.ip);
        EXPECT_EQ(list[i].mac, Mac(expected[i].device));
        EXPECT_EQ(list[i].version, expected[i].version);
        EXPECT_EQ(list[i].type, d.type);
        EXPECT_EQ(list[i].subCode, d.subCode);
        EXPECT_EQ(list[i].extra, d.word);
    }
    Listed more;
    EXPECT_FALSE(rig::GetOne(more));
}

// A search sent to one address lists only the device there.
TEST_F(Search, SearchOfOneAddress)
{
    Add(sim::DeviceKind::Legacy, 1, 1, "127.0.0.2", 0, sim::SearchForm::A);
    const size_t target =
        Add(sim::DeviceKind::MultiPort, 48, 2, "127.0.0.3", 0, sim::SearchForm::B);
    Start();
    EXPECT_EQ(KR_Search("127.0.0.3"), KR_OK);
    ASSERT_TRUE(Sent(target, 1));
    const std::vector<Listed> list = rig::ListDevices(1, 2000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mac, Mac(target));
    Listed more;
    EXPECT_FALSE(rig::GetOne(more));
}

// A device that sends its answer twice in a row is listed once.
TEST_F(Search, RepeatedAnswerListedOnce)
{
    const size_t twice = Add(sim::DeviceKind::MultiPort, 48, 2, "127.0.0.3", 0, sim::SearchForm::A);
    sim::Faults faults;
    faults.answerTwice = true;
    sim.SetFaults(twice, faults);
    Start();
    KR_SearchAll();
    // Both copies have left the device before the list is asked for.
    ASSERT_TRUE(Sent(twice, 2));
    const std::vector<Listed> list = rig::ListDevices(2, 300);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mac, Mac(twice));
}

// Answers that arrive after the first call are picked up by later calls; after a read flow the
// search socket is no longer read, so only what was collected before is handed out, until the
// next search.
TEST_F(Search, LaterAnswersAndTheListAfterARead)
{
    const size_t a = Add(sim::DeviceKind::MultiPort, 48, 1, "127.0.0.2", 0, sim::SearchForm::A);
    const size_t c = Add(sim::DeviceKind::MultiPort, 48, 3, "127.0.0.4", 0, sim::SearchForm::A);
    const size_t b =
        Add(sim::DeviceKind::MultiPort, 48, 2, "127.0.0.3", 0, sim::SearchForm::A, 600);
    Start();
    KR_SearchAll();
    ASSERT_TRUE(Sent(a, 1) && Sent(c, 1)); // b answers 600 ms later
    Listed one;
    ASSERT_TRUE(rig::GetOne(one));
    EXPECT_EQ(one.mac, Mac(a));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac(a).c_str(), 48), KR_OK);
    ASSERT_TRUE(Sent(b, 1)); // b's answer is waiting in the search socket
    ASSERT_TRUE(rig::GetOne(one));
    EXPECT_EQ(one.mac, Mac(c));
    EXPECT_FALSE(rig::GetOne(one));

    KR_SearchAll();
    const std::vector<Listed> list = rig::ListDevices(3, 3000);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].mac, Mac(b));
}

// The search hands each device's firmware version on: a write builds its blocks with the
// lengths of that version (the device takes no other), for two devices of one type.
TEST_F(Search, VersionsOfTheSearchShapeTheWrites)
{
    const size_t older = Add(sim::DeviceKind::MultiPort, 50, 1, "127.0.0.2", 0,
                             sim::SearchForm::A); // V1.00: block 0 of 133 bytes
    const size_t newer = Add(sim::DeviceKind::MultiPort, 50, 2, "127.0.0.3", 5,
                             sim::SearchForm::A); // V1.05: block 0 of 184 bytes
    Start();
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(2, 3000).size(), 2u);
    struct Case {
        size_t device;
        const char *write;
    } cases[] = {
        {newer, "write block 0 (184 bytes)"},
        {older, "write block 0 (133 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.write);
        KR_ResetModifyConfigUDP();
        KR_SetModifyConfigUDP("NAME", "Versioned");
        ASSERT_EQ(KR_ModifyDevUDPbyMAC(Mac(c.device).c_str(), "", 50), KR_OK);
        const auto writes = rig::ExchangesOf(sim, c.device, "write block 0");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].what, c.write);
    }
}
