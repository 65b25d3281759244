// The search at scale and the wall time of the flows, against the simulator. Every device
// answers the broadcast at once; the list is asked for once every answer has left the devices,
// so the answers wait in the library's search socket meanwhile. Counters: devices listed and
// lost, the library's CPU time for the search and its listing (the calling thread: the library
// runs every exchange on it), and for the flows the wall time against the pauses and windows
// they must wait.
//
// Runs itself in a private network namespace (loopback up, a route for 255.255.255.255), so
// the broadcasts never leave the machine.
#include "bench/BenchMain.h"
#include "catalog/DevTypeTable.h"
#include "manager/ProtocolMgr.h"
#include "platform/EventSocket.h"
#include "platform/peer/PeerSocket.h"
#include "sim/core/Simulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double MsSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool StartFleet(sim::Simulator &s, size_t count, uint8_t type)
{
    for (size_t i = 0; i < count; ++i)
        s.AddDevice(sim::MakeDevice(sim::DeviceKind::MultiPort, type, sim::DeviceMac(i),
                                    sim::DeviceAddress(i), 0, "pw"));
    std::string error;
    if (!s.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return false;
    }
    return true;
}

void BM_SearchListing(benchmark::State &state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    platform::EnsureOpenFileLimit(4 * count + 256);
    sim::Simulator s;
    if (!StartFleet(s, count, 48)) {
        state.SkipWithError("simulator did not start");
        return;
    }
    CKRProtocolMgr mgr;
    mgr.RegisterProtocols();
    double listed = 0, cpu = 0;
    for (auto _ : state) {
        s.ClearExchanges();
        const double notifierBefore = platform::NotificationThreadCpuMs();
        double spent = ThreadCpuMs();
        mgr.SearchAll();
        spent = ThreadCpuMs() - spent;
        s.WaitForExchanges([](const sim::Exchange &e) { return e.what == "search"; }, count, 10000);
        const auto quiet = Clock::now();
        size_t n = 0;
        char ip[16], version[32], mac[18];
        uint8_t type, sub;
        uint32_t extra;
        // Every answer has left the devices: list until 200 ms have passed without one.
        for (;;) {
            const double before = ThreadCpuMs();
            const int got = mgr.GetSearchDev(ip, version, mac, &type, &sub, &extra);
            spent += ThreadCpuMs() - before;
            if (got) {
                ++n;
                continue;
            }
            if (MsSince(quiet) >= 200)
                break;
            usleep(20000);
        }
        listed += static_cast<double>(n);
        // The library's cost: the calls on this thread and what the notification thread did
        // for the sockets meanwhile (it takes the answers off the search socket).
        cpu += spent + (platform::NotificationThreadCpuMs() - notifierBefore);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["listed"] = listed / iterations;
    state.counters["lost"] = static_cast<double>(count) - listed / iterations;
    state.counters["library_cpu_ms"] = cpu / iterations;
}
BENCHMARK(BM_SearchListing)
    ->Arg(100)
    ->Arg(250)
    ->Arg(500)
    ->Arg(750)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One flow per iteration, timed by hand; floor_ms is the sum of the fixed pauses and windows
// the flow must wait for a device that answers at once.
enum Flow { kReadByMac, kReadByIp, kModifyByMac };

void BM_Flow(benchmark::State &state)
{
    const Flow flow = static_cast<Flow>(state.range(0));
    const uint8_t type = flow == kReadByIp ? 49 : 48;
    sim::Simulator s;
    if (!StartFleet(s, 1, type)) {
        state.SkipWithError("simulator did not start");
        return;
    }
    const std::string mac = sim::FormatMac(sim::DeviceMac(0));
    const std::string ip = sim::DeviceAddress(0);
    CKRProtocolMgr mgr;
    mgr.RegisterProtocols();
    // Requests 100 ms apart, the 200 ms pause; a write of one block: 180 ms, 120 ms, 500 ms.
    const double read = 5 * 100 + 200;
    const double floor = flow == kModifyByMac ? (100 + 200) + read + (180 + 120) + 500 : read;
    double wall = 0;
    int failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        int ok = 0;
        switch (flow) {
        case kReadByMac:
            ok = mgr.GetDevInfoByMAC(mac.c_str(), 1, type);
            break;
        case kReadByIp:
            ok = mgr.GetDevInfoByIP(ip.c_str(), 1, type);
            break;
        case kModifyByMac: {
            char password[1024];
            mgr.ResetModifyConfig();
            mgr.SetModifyConfig("NAME", "Bench");
            ok = mgr.ReadPasswordByMAC(mac.c_str(), password, type) &&
                 mgr.ModifyDevByMAC(mac.c_str(), 1, type);
            break;
        }
        }
        const double ms = MsSince(start);
        state.SetIterationTime(ms / 1000.0);
        wall += ms;
        failures += ok == 1 ? 0 : 1;
    }
    const double mean = wall / static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor;
    state.counters["over_floor_pct"] = (mean - floor) / floor * 100.0;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_Flow)
    ->ArgName("flow")
    ->Arg(kReadByMac)
    ->Arg(kReadByIp)
    ->Arg(kModifyByMac)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return krbench::Main(argc, argv, "[DEVTYPE]\nCount=2\n0=a|48|0\n1=b|49|1\n");
}
