// Several host programs on one machine at once, and another user beside them: the page server
// beside the command line, searches at the same time, apply in several processes, a port
// another user holds, a second page server on a port in use. The krconfig and krsim
// executables inside the test's private network namespace.

#include "cli/support/CliProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace
{

using Json = nlohmann::json;
using namespace clitest;

// The MACs of a list of devices as `search --json` prints it, each once.
std::set<std::string> Macs(const std::string &out)
{
    std::set<std::string> macs;
    const Json list = Json::parse(out, nullptr, false);
    if (list.is_array())
        for (const Json &d : list)
            macs.insert(d.value("mac", ""));
    return macs;
}

size_t DemoDevices()
{
    std::ifstream in(kSrcDir + "/fleets/demo.json");
    return Json::parse(in)["devices"].size();
}

RunResult Cli(std::vector<std::string> args, int timeoutMs = 60000)
{
    std::vector<std::pair<std::string, std::string>> env(kEnv.begin(), kEnv.end());
    env.emplace_back("SITE_PW", "site-pw");
    return RunProgram(Krconfig(std::move(args)), env, timeoutMs);
}

// ---------------------------------------------------------------------------------------------
// The page server beside the command line, with the demo fleet.

class Hosts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
        ASSERT_TRUE(serve.WaitFor({"open http://127.0.0.1:"}, 10000)) << serve.Err();
        const std::string line = serve.Line();
        const size_t colon = line.find("127.0.0.1:") + 10;
        const size_t slash = line.find("/#token=");
        port = std::stoi(line.substr(colon, slash - colon));
        token = line.substr(slash + 8);
    }

    // The devices the page's search lists.
    size_t PageSearch()
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(60));
        const auto r = c.Post("/api/search",
                              {
                                  {"X-Krconfig-Token", token},
                                  {"X-Krconfig",       "1"  }
        },
                              "{}", "application/json");
        if (!r || r->status != 200)
            return 0;
        const Json j = Json::parse(r->body, nullptr, false);
        const Json &list = j.is_object() && j.contains("devices") ? j["devices"] : j;
        return list.is_array() ? list.size() : 0;
    }

    Process sim{
        {kKrsim, "--fleet", kSrcDir + "/fleets/demo.json"}
    };
    Process serve{
        Krconfig({"--ini", kSrcDir + "/fleets/demo.ini", "serve", "--listen", "127.0.0.1:0"}),
        {{"KRCONFIG_PASSWORD", ""}},
        Process::Errors::Apart};
    int port = 0;
    std::string token;
};

// A page server idle after its search takes none of the answers another program asked for:
// round after round the command line lists every device and reads and backs up a device found
// by its search; and the page's search at the same time as the command line's lists every
// device too.
TEST_F(Hosts, ThePageServerBesideTheCommandLineLosesNoAnswer)
{
    const size_t devices = DemoDevices();
    ASSERT_EQ(PageSearch(), devices);
    TempFile backup("");
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const RunResult search = Cli({"--json", "search"});
        EXPECT_EQ(search.status, 0) << search.err;
        EXPECT_EQ(Macs(search.out).size(), devices) << search.out;
        const RunResult read = Cli({"read", "02:4B:52:00:00:03"});
        EXPECT_EQ(read.status, 0) << read.err;
        const RunResult saved = Cli({"backup", "127.0.0.2", "-o", backup.Path(), "--force"});
        EXPECT_EQ(saved.status, 0) << saved.err;
    }
    auto cli = std::async(std::launch::async, [] { return Cli({"--json", "search"}); });
    EXPECT_EQ(PageSearch(), devices);
    const RunResult both = cli.get();
    EXPECT_EQ(Macs(both.out).size(), devices) << both.out << both.err;
}

// A second page server on the port of the first fails at its start; the first one still
// answers every request with its token.
TEST_F(Hosts, ASecondPageServerOnAPortInUseFailsAtItsStart)
{
    const RunResult second = Cli({"serve", "--listen", "127.0.0.1:" + std::to_string(port)}, 10000);
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("the port is in use"), std::string::npos) << second.err;
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 10; ++i) {
        const auto r = c.Get("/api/status", {
                                                {"X-Krconfig-Token", token},
                                                {"X-Krconfig",       "1"  }
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
}

// Another user's socket on the search port, bound before the host: the host says so and
// fails, rather than list no devices.
TEST_F(Hosts, ASearchPortHeldByAnotherUserIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's identity";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(8800);
        if (bind(s, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0)
            _exit(3);
        // Kept until the test ends this process.
        if (write(ready[1], "r", 1) != 1)
            _exit(4);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user's socket was not bound";
    for (const std::vector<std::string> &args : {
             std::vector<std::string>{"search"},
             std::vector<std::string>{"read", "127.0.0.2"}
    }) {
        const RunResult r = Cli(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("UDP port 8800 is in use by user"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(uid 65534)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("no devices found"), std::string::npos) << r.out;
    }
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    // Gone, the port is the host's again.
    const RunResult r = Cli({"--json", "search"});
    EXPECT_EQ(Macs(r.out).size(), DemoDevices()) << r.err;
}

// ---------------------------------------------------------------------------------------------
// A site of 200 legacy devices.

constexpr int kSiteDevices = 200;

std::string SiteMac(int i)
{
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:4B:53:00:%02X:%02X", i / 256, i % 256);
    return mac;
}

std::string SiteFleet()
{
    Json devices = Json::array();
    for (int i = 0; i < kSiteDevices; ++i)
        devices.push_back({
            {"kind",     "legacy"                          },
            {"type",     5                                 },
            {"name",     "d" + std::to_string(i)           },
            {"password", "site-pw"                         },
            {"ip",       "127.0.0." + std::to_string(i + 2)},
            {"mac",      SiteMac(i)                        },
            {"version",  5                                 }
        });
    return Json{
        {"devices", devices}
    }
        .dump();
}

// A plan in the README's form: targets by MAC without their types, NAME set to tag-i.
std::string Plan(int from, int to, const std::string &tag)
{
    Json targets = Json::array();
    for (int i = from; i < to; ++i)
        targets.push_back({
            {"target", SiteMac(i)                         },
            {"values", {{"NAME", tag + std::to_string(i)}}}
        });
    return Json{
        {"password", {{"env", "SITE_PW"}}},
        {"targets",  targets             }
    }
        .dump();
}

class Site : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 20000)) << sim.Output(); }

    TempFile fleet{SiteFleet()};
    Krsim sim{fleet.Path(), {"--quiet"}};
};

// Two searches at once each list every device, once.
TEST_F(Site, TwoSearchesAtOnceListEveryDevice)
{
    auto first = std::async(std::launch::async, [] { return Cli({"--json", "search"}); });
    auto second = std::async(std::launch::async, [] { return Cli({"--json", "search"}); });
    for (auto *f : {&first, &second}) {
        const RunResult r = f->get();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Macs(r.out).size(), static_cast<size_t>(kSiteDevices));
        const Json list = Json::parse(r.out, nullptr, false);
        EXPECT_EQ(list.size(), static_cast<size_t>(kSiteDevices)) << "listed twice";
    }
}

// Devices of a JSON apply run, by status; changed: how many of them changed a value.
std::map<std::string, int> Statuses(const RunResult &r, int *changed = nullptr)
{
    std::map<std::string, int> statuses;
    const Json j = Json::parse(r.out, nullptr, false);
    if (!j.is_object())
        return statuses;
    for (const Json &d : j["devices"]) {
        ++statuses[d["status"].get<std::string>()];
        if (changed && !d["changed"].empty())
            ++*changed;
    }
    return statuses;
}

// Four apply processes at once over disjoint quarters of 50 devices, types found by their
// searches, then one apply of 200 in four workers: every device written, as a second run of
// the same plan finds (it reads every device and has nothing to change).
TEST_F(Site, ApplyInSeveralProcessesWritesEveryDevice)
{
    std::vector<std::unique_ptr<TempFile>> quarters;
    std::vector<std::future<RunResult>> runs;
    for (int q = 0; q < 4; ++q) {
        quarters.push_back(
            std::make_unique<TempFile>(Plan(q * 12, q == 3 ? 50 : q * 12 + 12, "q")));
        runs.push_back(std::async(std::launch::async, [path = quarters.back()->Path()] {
            return Cli({"--json", "apply", path}, 120000);
        }));
    }
    int written = 0;
    for (auto &run : runs) {
        const RunResult r = run.get();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        written += Statuses(r)["done"];
    }
    EXPECT_EQ(written, 50);

    const TempFile all(Plan(0, kSiteDevices, "j"));
    const RunResult jobs = Cli({"--json", "apply", "--jobs", "4", all.Path()}, 170000);
    EXPECT_EQ(jobs.status, 0) << jobs.err;
    int changed = 0;
    EXPECT_EQ(Statuses(jobs, &changed)["done"], kSiteDevices) << jobs.out;
    EXPECT_EQ(changed, kSiteDevices);

    const RunResult again = Cli({"--json", "apply", "--jobs", "4", all.Path()}, 170000);
    changed = 0;
    EXPECT_EQ(Statuses(again, &changed)["done"], kSiteDevices) << again.out << again.err;
    EXPECT_EQ(changed, 0) << "a value did not reach its device";
}

} // namespace
