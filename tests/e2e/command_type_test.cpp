// A command takes the form that the table entry of the type it names chooses, also from a
// protocol object that serves a second type code and has not read a device of it yet.
#include "krconfig.h"
#include "sim/core/Simulator.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

class CommandType : public ::testing::Test
{
  protected:
    // 48 restarts in the first form, 49 (served by the object that starts as 48) in the second.
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {48, 0, 0, 0, 0},
            {49, 0, 0, 0, 1}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
};

} // namespace

TEST_F(CommandType, RestartBeforeAnyReadTakesTheFormOfTheTypeNamed)
{
    sim::Simulator sim;
    const size_t device =
        sim.AddDevice(sim::MakeDevice(sim::DeviceKind::MultiPort, 49, rig::MacOf(7), "127.0.0.7"));
    ASSERT_TRUE(sim.Start());
    char mac[KR_VALUE_SIZE];
    std::snprintf(mac, sizeof mac, "%s", rig::MacText(rig::MacOf(7)).c_str());
    ASSERT_EQ(KR_SendCmd(49, "", 8801, "RESETDEV", mac, 1), KR_OK);
    auto restart = [&](const sim::Exchange &e) {
        return e.device == int(device) && e.what == "restart";
    };
    ASSERT_TRUE(sim.WaitForExchanges(restart, 1, 2000));
    const auto commands = sim.Commands(device);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].raw.size(), 16u); // the second form: A1 14 00 03 ...
}
