// A forger on another address, for every type the simulator plays from its block tables (the
// serial servers, the I/O and one-block models, the CAN devices): it answers each block read
// request before the device with the device's own answer to it, the name changed. The read by
// MAC and by MAC and IP holds the device's name, never the forger's.
#include "support/FleetRig.h"
#include "support/FlowRig.h"
#include "support/ForgerRig.h"
#include "support/PerfTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

struct TypeCase {
    int type = 0;
    bool byIp = false;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << "type " << c.type;
}

std::vector<TypeCase> BlockTypes()
{
    std::vector<TypeCase> out;
    for (const rig::PerfType &t : rig::PerfTypes())
        if (t.kind == "multiport")
            out.push_back({t.type, t.by == "ip"});
    return out;
}

const char kIp[] = "127.0.0.2";
const char kMac[] = "02:4B:52:00:00:01";

// The same length as the device's name, so that only the text differs.
const std::string kName = "dev-0";
const std::string kForged = "frg-0";

void Rename(rig::Forger::Bytes &answer)
{
    auto at = std::search(answer.begin(), answer.end(), kName.begin(), kName.end());
    while (at != answer.end()) {
        std::copy(kForged.begin(), kForged.end(), at);
        at = std::search(at + 1, answer.end(), kName.begin(), kName.end());
    }
}

class BlockForger : public ::testing::TestWithParam<TypeCase>
{
  protected:
    void SetUp() override
    {
        std::vector<rig::TypeRow> rows;
        for (const TypeCase &c : BlockTypes())
            rows.push_back({c.type, c.byIp ? 1 : 0, 2, 1, 0});
        rig::UseTypeTable(rows);
    }
    void TearDown() override { sim.Stop(); }

    sim::Simulator sim;
};

TEST_P(BlockForger, AnswersFromAnotherAddressAreNotTheDevices)
{
    const TypeCase &c = GetParam();
    if (c.byIp)
        GTEST_SKIP() << "addressed by IP: the answer is taken from the address asked";
    const uint8_t type = uint8_t(c.type);
    const std::string fleet =
        "{\"devices\": [{\"kind\": \"multiport\", \"type\": " + std::to_string(c.type) +
        ", \"name\": \"" + kName + "\", \"password\": \"pw\", \"ip\": \"" + kIp +
        "\", \"mac\": \"" + kMac + "\", \"version\": 3}]}";
    ASSERT_NO_FATAL_FAILURE(rig::StartFleet(sim, fleet.c_str()));
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(1, 3000).size(), 1u);

    // The device's own answers to the requests of a read, the name changed: the forged ones.
    sim.ClearExchanges();
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(kMac, type), KR_OK);
    if (rig::Value("NAME") != kName)
        GTEST_SKIP() << "the type reads no NAME";
    std::map<rig::Forger::Bytes, std::vector<rig::Forger::Bytes>> forged;
    for (const sim::Exchange &e : sim.Exchanges()) {
        std::vector<rig::Forger::Bytes> answers(e.answers.begin(), e.answers.end());
        for (rig::Forger::Bytes &a : answers)
            Rename(a);
        forged[e.request] = answers;
    }
    ASSERT_FALSE(forged.empty());

    sim::Faults late;
    late.answerDelayMs = 30;
    sim.SetFaults(0, late);
    // The forged answers name no device, another device, or the device itself (bytes 4 to 9).
    const sim::Mac own = rig::MacOf(1); // kMac
    for (const sim::Mac &mac : {sim::Mac{}, rig::MacOf(2), own}) {
        SCOPED_TRACE(rig::MacText(mac));
        rig::Forger forger("127.0.0.9", 8801, [&forged, mac](const rig::Forger::Bytes &request) {
            const auto found = forged.find(request);
            std::vector<rig::Forger::Bytes> out;
            if (found == forged.end())
                return out;
            for (rig::Forger::Bytes a : found->second) {
                if (a.size() >= 10)
                    std::copy(mac.begin(), mac.end(), a.begin() + 4);
                out.push_back(a);
            }
            return out;
        });
        const int byMac = KR_GetDevInfoUDPbyMAC(kMac, type);
        const std::string nameByMac = rig::Value("NAME");
        const int byMacAndIp = KR_GetDevInfoUDPbyMACAndIP(kMac, kIp, type);
        const std::string nameByMacAndIp = rig::Value("NAME");
        EXPECT_GT(forger.Answered(), 0u) << "the forger heard no request";
        // Never the forger's name. Where the forger names no device or another one, the read is
        // the device's; where it names the device itself, the read may also fail.
        EXPECT_NE(nameByMac, kForged);
        EXPECT_NE(nameByMacAndIp, kForged);
        if (mac != own) {
            EXPECT_EQ(byMac, KR_OK);
            EXPECT_EQ(nameByMac, kName) << "by MAC";
            EXPECT_EQ(byMacAndIp, KR_OK);
            EXPECT_EQ(nameByMacAndIp, kName) << "by MAC and IP";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, BlockForger, ::testing::ValuesIn(BlockTypes()),
                         [](const ::testing::TestParamInfo<TypeCase> &p) {
                             return "Type" + std::to_string(p.param.type);
                         });

} // namespace
