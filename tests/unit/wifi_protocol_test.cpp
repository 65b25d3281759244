// The Wi-Fi serial family's section images against simulated devices: an image is only ever
// the template of a write to the device that answered it in the last read.
#include "devices/wifi/WifiSerial.h"
#include "sim/core/Fleet.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const char kMacA[] = "02:4B:52:00:00:0A";
const char kMacB[] = "02:4B:52:00:00:0B";

// A reads completely; B's Wi-Fi section never answers. A's data bits are 7, B's 8.
const char kFleet[] = R"({"devices": [
    {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A", "ip": "127.0.0.2",
     "options": {"fields": [{"section": "port", "record": 0, "offset": 275, "encode": "u8",
                             "value": 7}]}},
    {"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0B", "ip": "127.0.0.3",
     "options": {"silent": ["wifi"]}}]})";

class WifiImages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        ASSERT_TRUE(sim::ParseFleet(kFleet, devices, &error)) << error;
        for (auto &d : devices)
            sim.AddDevice(d);
        ASSERT_TRUE(sim.Start(&error)) << error;
        p.SetAddressing(1, "", 0);
    }
    void TearDown() override { sim.Stop(); }

    size_t Sent(size_t device)
    {
        size_t n = 0;
        for (const sim::Exchange &e : sim.Exchanges(device))
            n += e.what.rfind("read ", 0) != 0 ? 1 : 0;
        return n;
    }

    sim::Simulator sim;
    CKRProtocolWifiSerial p{kRow164};
};

// A write before any read, or of a section the last read did not get from the target, is
// refused with nothing sent; a section it did get is written with the target's own bytes.
TEST_F(WifiImages, OnlyTheTargetsOwnSectionsAreWritten)
{
    p.SetTargetMAC(kMacB);
    p.SetModifyConfig("C1_BAUD", "4800");
    EXPECT_EQ(p.WriteConfig(164, "", 1), 0);

    p.SetTargetMAC(kMacA);
    ASSERT_EQ(p.ReadConfig(), 1);
    p.SetTargetMAC(kMacB);
    EXPECT_EQ(p.ReadConfig(), 0);

    p.ResetModifyConfig();
    p.SetModifyConfig("WIFI_MODE", "AP");
    EXPECT_EQ(p.WriteConfig(164, "", 1), 0);
    EXPECT_EQ(Sent(0) + Sent(1), 0u);

    p.ResetModifyConfig();
    p.SetModifyConfig("C1_BAUD", "4800");
    ASSERT_EQ(p.WriteConfig(164, "", 1), 1);
    EXPECT_EQ(Sent(0), 0u);
    bool written = false;
    for (const sim::Exchange &e : sim.Exchanges(1)) {
        if (e.what != "write port")
            continue;
        written = true;
        EXPECT_EQ(e.request[12 + 275], 8) << "B's data bits, not A's";
        EXPECT_EQ(e.request[12 + 272], 0xC0) << "the staged baud 4800 ends in 0x12C0";
    }
    EXPECT_TRUE(written);
}

} // namespace
