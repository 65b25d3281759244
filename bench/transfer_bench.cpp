// Cost of waiting: an idle Receive blocks on readiness instead of polling, so a 2 s wait for a
// datagram that never comes should use next to no CPU time.
#include "transport/Transfer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{

double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Bound to the loopback so nothing from outside can arrive and nothing is sent.
void OpenIdle(CKRTransfer &t)
{
    t.SetLocalAddress("127.0.0.1");
    t.Open(KR_MODE_UDP, "127.0.0.1", 9);
}

void BM_IdleReceive(benchmark::State &state)
{
    CKRTransfer t;
    OpenIdle(t);
    const uint32_t timeoutMs = static_cast<uint32_t>(state.range(0));
    char buffer[1024];
    double cpu = 0;
    for (auto _ : state) {
        const double before = CpuMs();
        int32_t length = sizeof buffer;
        benchmark::DoNotOptimize(t.Receive(buffer, length, nullptr, timeoutMs));
        cpu += CpuMs() - before;
    }
    state.counters["process_cpu_ms"] =
        benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IdleReceive)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The receive pump's poll: time-out 0 with nothing queued.
void BM_ZeroTimeoutReceive(benchmark::State &state)
{
    CKRTransfer t;
    OpenIdle(t);
    char buffer[1024];
    for (auto _ : state) {
        int32_t length = sizeof buffer;
        benchmark::DoNotOptimize(t.Receive(buffer, length, nullptr, 0));
    }
}
BENCHMARK(BM_ZeroTimeoutReceive)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
