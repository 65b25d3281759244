// The configuration packets over the serial channel: a simulated device on a pseudo-terminal
// that answers each request at once is read (five blocks) and written, and the channel
// operations open and close the port.
#include "support/FlowRig.h"

#include "platform/peer/Pty.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using rig::Value;

class Serial : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {48, 0, 0, 0, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void SetUp() override
    {
        ASSERT_TRUE(pty.Open());
        device = sim.AddDevice(
            sim::MakeDevice(sim::DeviceKind::MultiPort, 48, rig::MacOf(1), "127.0.0.2", 0, "pw"));
        sim.AttachSerial(pty, {device});
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        KR_SetCommunicateType(1, pty.SlavePath().c_str());
    }
    void TearDown() override
    {
        KR_CloseCom();
        KR_SetCommunicateType(0, "");
        sim.Stop();
    }
    std::string Mac() const { return rig::MacText(sim.Device(device).mac); }
    size_t SerialExchanges(const std::string &prefix) const
    {
        size_t n = 0;
        for (const sim::Exchange &e : rig::ExchangesOf(sim, device, prefix))
            n += e.channel == sim::Channel::Serial ? 1 : 0;
        return n;
    }

    platform::PtyPair pty;
    sim::Simulator sim;
    size_t device = 0;
};

} // namespace

// Every block request of a read goes out on the line and every prompt answer is taken, also
// with the answers arriving while the next request is written; then a write over the line.
TEST_F(Serial, ReadAndWriteAFiveBlockDevice)
{
    struct Case {
        const char *what;
        uint32_t delayMs;
    } cases[] = {
        {"answers at once",     0 },
        {"answers after 40 ms", 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Faults faults;
        faults.answerDelayMs = c.delayMs;
        sim.SetFaults(device, faults);
        const size_t before = SerialExchanges("block read");
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac().c_str(), 48), KR_OK);
        EXPECT_EQ(SerialExchanges("block read"), before + 5);
        EXPECT_EQ(Value("NAME"), sim.Device(device).name);
        EXPECT_EQ(Value("C4_BAUD"), "115200");
    }

    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("NAME", "OverTheLine");
    KR_SetModifyConfigUDP("C3_BAUD", "57600");
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(Mac().c_str(), "pw", 48), KR_OK);
    EXPECT_EQ(SerialExchanges("write block"), 2u);
    EXPECT_EQ(SerialExchanges("restart"), 1u);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac().c_str(), 48), KR_OK);
    EXPECT_EQ(Value("NAME"), "OverTheLine");
    EXPECT_EQ(Value("C3_BAUD"), "57600");
}

// Opening and closing the port by hand; a read opens it by itself.
TEST_F(Serial, ChannelOperations)
{
    EXPECT_EQ(KR_CloseCom(), KR_OK); // not open yet
    EXPECT_EQ(KR_OpenCom(), KR_OK);
    EXPECT_NE(KR_CloseCom(), 0);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(Mac().c_str(), 48), KR_OK);
    EXPECT_NE(KR_CloseCom(), 0); // the read had opened it
    KR_SetCommunicateType(1, "");
    EXPECT_EQ(KR_OpenCom(), 0);
}
