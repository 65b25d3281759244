// "VERSION" and "SOFT_VER" as the host reads them: the stored decimal value becomes "V%d.%02d"
// of value + 100, and "V%d.%03d" of the value, from devices whose bytes hold known values.
#include "krconfig.h"
#include "sim/core/Simulator.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Case {
    int stored;
    const char *version; // VERSION of a legacy device with that version byte
    const char *softVer; // SOFT_VER of a one-block device with that 16-bit value
};

const Case kCases[] = {
    {0,    "V1.00", "V0.000"},
    {5,    "V1.05", "V0.005"},
    {112,  "V2.12", "V0.112"},
    {199,  "V2.99", "V0.199"},
    {25,   "V1.25", "V0.025"},
    {1000, nullptr, "V1.000"},
    {2003, nullptr, "V2.003"},
};

class VersionKeys : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {1, 1}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
};

} // namespace

TEST_F(VersionKeys, LegacyVersionByte)
{
    sim::Simulator s;
    size_t n = 0;
    for (const Case &c : kCases)
        if (c.version)
            s.AddDevice(sim::MakeDevice(sim::DeviceKind::Legacy, 1, rig::MacOf(2 + n),
                                        sim::DeviceAddress(n), static_cast<uint8_t>(c.stored))),
                ++n;
    ASSERT_TRUE(s.Start());
    n = 0;
    for (const Case &c : kCases) {
        if (!c.version)
            continue;
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(KR_GetDevInfoUDPbyIP(sim::DeviceAddress(n++).c_str(), 1), KR_OK);
        EXPECT_EQ(rig::Value("VERSION"), c.version);
    }
}

TEST_F(VersionKeys, SoftwareVersionOfAOneBlockDevice)
{
    // Type 230 keeps SOFT_VER in block 0 at offset 564, two bytes in network order.
    sim::Simulator s;
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        sim::DeviceConfig d = sim::MakeDevice(sim::DeviceKind::MultiPort, 230, rig::MacOf(2 + i),
                                              sim::DeviceAddress(i));
        for (sim::Block &b : d.blocks)
            if (b.id == 0 && b.bytes.size() > 565) {
                b.bytes[564] = static_cast<uint8_t>(kCases[i].stored >> 8);
                b.bytes[565] = static_cast<uint8_t>(kCases[i].stored);
            }
        s.AddDevice(d);
    }
    ASSERT_TRUE(s.Start());
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        SCOPED_TRACE(kCases[i].stored);
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(rig::MacText(rig::MacOf(2 + i)).c_str(), 230), KR_OK);
        EXPECT_EQ(rig::Value("SOFT_VER"), kCases[i].softVer);
    }
}
