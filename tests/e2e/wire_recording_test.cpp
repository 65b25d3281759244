// What goes on the wire, byte for byte, for every device type the library configures: for each
// type of bench/perf_types.tsv, two simulated devices on different firmware go through the
// search, the read and the write by each addressing (IP, MAC, MAC and IP, and the one-way write
// by MAC and IP) and the two device commands; every datagram a device received and every answer it
// sent is compared with the recording in tests/e2e/cases/wire/, made from the same steps.
//
// A deliberate change of the wire forms is recorded again with
//   KR_WIRE_RECORD=1 ctest -R WireRecording
// and the difference in the recording is reviewed with the change.
#include "support/FleetRig.h"
#include "support/FlowRig.h"
#include "support/PerfTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct TypeCase {
    int type = 0;
    std::string kind; // the simulator's kind
    bool byIp = false;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << "type " << c.type;
}

std::vector<TypeCase> LoadTypes()
{
    std::vector<TypeCase> out;
    for (const rig::PerfType &t : rig::PerfTypes()) {
        TypeCase c;
        c.type = t.type;
        c.kind = t.kind;
        c.byIp = t.by == "ip";
        out.push_back(c);
    }
    return out;
}

const std::vector<TypeCase> &Types()
{
    static const std::vector<TypeCase> types = LoadTypes();
    return types;
}

// One table for every type, so that a process that runs several cases reads the right one.
void UseTypeTableOfAllTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::vector<rig::TypeRow> rows;
    for (const TypeCase &c : Types())
        rows.push_back({c.type, c.byIp ? 1 : 0, 2, 1, 0});
    rig::UseTypeTable(rows);
}

const int kQuietMs = 120;

struct Device {
    const char *ip;
    const char *mac;
    int version;
    const char *password;
};

const Device kDevices[] = {
    {"127.0.0.2", "02:4B:52:00:00:01", 3,  "first" },
    {"127.0.0.3", "02:4B:52:00:00:02", 12, "second"},
};

std::string Fleet(const TypeCase &c)
{
    std::ostringstream f;
    f << "{\"devices\": [";
    for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) {
        const Device &d = kDevices[i];
        f << (i ? ", " : "") << "{\"kind\": \"" << c.kind << "\", \"type\": " << c.type
          << ", \"name\": \"dev-" << i << "\", \"password\": \"" << d.password << "\", \"ip\": \""
          << d.ip << "\", \"mac\": \"" << d.mac << "\", \"version\": " << d.version << "}";
    }
    f << "]}";
    return f.str();
}

class WireRecording : public ::testing::TestWithParam<TypeCase>
{
  protected:
    void SetUp() override { UseTypeTableOfAllTypes(); }
    void TearDown() override { sim.Stop(); }

    // Appends what the devices received and sent since the last step, device by device (a
    // broadcast reaches both in either order), and forgets it. A command or restart the
    // library sends without waiting for an answer may still be on its way: the step ends when
    // nothing more has come for a while.
    void Step(const std::string &name, int result)
    {
        while (sim.WaitForExchanges(nullptr, sim.ExchangeCount() + 1, kQuietMs)) {
        }
        out << "== " << name << " -> " << result << "\n";
        if (getenv("KR_WIRE_TIMES"))
            fprintf(stderr, "%6lld ms %s\n", rig::MsSince(last), name.c_str());
        last = rig::Clock::now();
        std::vector<sim::Exchange> all = sim.Exchanges();
        std::stable_sort(
            all.begin(), all.end(),
            [](const sim::Exchange &a, const sim::Exchange &b) { return a.device < b.device; });
        for (const sim::Exchange &e : all) {
            out << "dev " << e.device << " port " << e.port << (e.broadcast ? " broadcast" : "")
                << " " << e.what << "\n  < " << sim::ToHex(e.request) << "\n";
            for (const sim::Bytes &a : e.answers)
                out << "  > " << sim::ToHex(a) << "\n";
        }
        sim.ClearExchanges();
    }

    // Stages a change the device's family takes: the name where it has one, and otherwise the
    // first listed key whose own value passes the value check, written back as it is.
    int StageChange()
    {
        KR_ResetModifyConfigUDP();
        if (rig::Value("NAME") != "<none>" && KR_CheckModifyConfigUDP("NAME", "wire") == KR_OK)
            return KR_SetModifyConfigUDP("NAME", "wire");
        for (const auto &kv : rig::Listing()) {
            if (kv.first == "MAC" || kv.first == "IP" ||
                KR_CheckModifyConfigUDP(kv.first.c_str(), kv.second.c_str()) != KR_OK)
                continue;
            out << "-- staged " << kv.first << "\n";
            return KR_SetModifyConfigUDP(kv.first.c_str(), kv.second.c_str());
        }
        return 0;
    }

    sim::Simulator sim;
    std::ostringstream out;
    rig::Clock::time_point last = rig::Clock::now();
};

bool KeepsPassword(uint8_t type)
{
    return KR_GetTypePasswordRule(type) != KR_PASSWORD_NONE;
}

TEST_P(WireRecording, IsTheRecordedOne)
{
    const TypeCase &c = GetParam();
    const uint8_t type = uint8_t(c.type);
    const std::string fleet = Fleet(c);
    ASSERT_NO_FATAL_FAILURE(rig::StartFleet(sim, fleet.c_str()));

    KR_SearchAll();
    rig::ListDevices(2, 1500);
    // The search answers arrive in either order; the requests are the same broadcast.
    Step("search", 0);

    // The first device by every addressing; the second, on other firmware, by the one that
    // fits its type (its block lengths and layout are the other firmware's).
    // A type that keeps no password is written with the empty one.
    const bool keepsPassword = KeepsPassword(type);
    for (const Device &d : kDevices) {
        const bool first = &d == &kDevices[0];
        const char *password = keepsPassword ? d.password : "";
        const std::string who = std::string(d.ip) + " " + d.mac;
        if (first) {
            Step("read by IP " + who, KR_GetDevInfoUDPbyIP(d.ip, type));
            Step("read by MAC " + who, KR_GetDevInfoUDPbyMAC(d.mac, type));
        }
        Step("read by MAC and IP " + who, KR_GetDevInfoUDPbyMACAndIP(d.mac, d.ip, type));

        if (first) {
            Step("stage", StageChange());
            Step("write by IP " + who, KR_ModifyDevUDPbyIP(d.ip, password, type));
            Step("stage", StageChange());
            Step("write by MAC " + who, KR_ModifyDevUDPbyMAC(d.mac, password, type));
        }
        Step("stage", StageChange());
        Step("write by MAC and IP " + who, KR_ModifyDevUDPbyMACAndIP(d.mac, d.ip, password, type));
        if (first) {
            Step("stage", StageChange());
            Step("write by MAC and IP, one way " + who,
                 KR_ModifyDevUDPbyMACAndIPSingle(d.mac, d.ip, password, type));
        }

        for (const char *command : {"RESETDEV", "RESETDEVDEFAULT"}) {
            char mac[KR_VALUE_SIZE] = {};
            snprintf(mac, sizeof mac, "%s", d.mac);
            Step(std::string("command ") + command + " " + who,
                 KR_SendCmd(type, d.ip, 0, command, mac, 1));
        }
    }

    const std::string path = std::string(KR_TEST_SRC_DIR) + "/tests/e2e/cases/wire/type-" +
                             std::to_string(c.type) + ".txt";
    if (getenv("KR_WIRE_RECORD") != nullptr) {
        std::ofstream(path) << out.str();
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " is missing: record it with KR_WIRE_RECORD=1";
    std::stringstream recorded;
    recorded << in.rdbuf();
    if (out.str() != recorded.str())
        std::ofstream("wire-type-" + std::to_string(c.type) + ".txt") << out.str();
    EXPECT_EQ(out.str(), recorded.str())
        << "what went on the wire is in wire-type-" << c.type << ".txt of the test's folder";
}

INSTANTIATE_TEST_SUITE_P(Types, WireRecording, ::testing::ValuesIn(Types()),
                         [](const ::testing::TestParamInfo<TypeCase> &typeInfo) {
                             return "Type" + std::to_string(typeInfo.param.type);
                         });

} // namespace
