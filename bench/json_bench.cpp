// The JSON-configured devices: flattening a full section block (1440 bytes of JSON) into keys
// and serialising it again, and the CPU a whole type-99 read costs beyond its waits (eight
// block answers taken: three binary blocks, five full section documents): once as the protocol
// takes the answers, once through the read flow against a simulated device on loopback (the
// calling thread's CPU time and the notification thread's, the library's whole share).
//
// Runs itself in a private network namespace (loopback up, a route for 255.255.255.255), so
// the broadcasts never leave the machine.
#include "bench/BenchMain.h"
#include "catalog/DevTypeTable.h"
#include "devices/json/JsonDevices.h"
#include "devices/json/JsonDocument.h"
#include "manager/ProtocolMgr.h"
#include "platform/EventSocket.h"
#include "sim/core/Fleet.h"
#include "sim/core/Simulator.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kBlockLength = 1440;
const uint8_t kMac[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};

// A section document of the shape the devices use (nested objects, arrays of objects and of
// numbers, strings, numbers, booleans) that fills its block up to the terminator.
std::string FullSection(int seed)
{
    std::string text = "{\"wifi\":[";
    std::string next;
    for (int i = 0;; ++i) {
        char entry[256];
        std::snprintf(entry, sizeof entry,
                      "%s{\"sta\":{\"ssid\":\"plant-%d-%d\",\"key\":\"wpa-%08x\",\"dhcp\":%s,"
                      "\"rssi\":-%d.5,\"chl\":[1,6,%d]}}",
                      i == 0 ? "" : ",", seed, i, 0x9e3779b9u * static_cast<unsigned>(i + seed),
                      i % 2 ? "true" : "false", 40 + i, 11 + i % 3);
        next = text + entry + "],\"mode\":1}";
        if (next.size() >= kBlockLength - 1)
            break;
        text += entry;
    }
    return text + "],\"mode\":1}";
}

std::vector<uint8_t> BlockAnswer(uint8_t id, const std::vector<uint8_t> &block)
{
    std::vector<uint8_t> d = {0x00, 0x02, 0x00, 0x02};
    d.insert(d.end(), kMac, kMac + 6);
    d.insert(d.end(), {0xA1, 0x14, 0x00, 0x02, id});
    d.insert(d.end(), block.begin(), block.end());
    return d;
}

void BM_SectionFlatten(benchmark::State &state)
{
    const std::string text = FullSection(1);
    size_t leaves = 0;
    for (auto _ : state) {
        jsondoc::Tree doc = jsondoc::Parse(text);
        std::vector<std::pair<std::string, std::string>> pairs;
        jsondoc::Flatten(doc.get(), [&](jsondoc::JsonLeafInfo &&leaf, std::string &&value) {
            pairs.emplace_back(std::move(leaf.key), std::move(value));
        });
        leaves = pairs.size();
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["leaves"] = static_cast<double>(leaves);
}
BENCHMARK(BM_SectionFlatten);

void BM_SectionReserialise(benchmark::State &state)
{
    const std::string text = FullSection(1);
    jsondoc::Tree doc = jsondoc::Parse(text);
    for (auto _ : state) {
        std::string out = jsondoc::Compact(doc.get());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SectionReserialise);

// What a write of one changed leaf costs before the send: the leaf put back, the section
// serialised again.
void BM_SectionLeafChangeAndReserialise(benchmark::State &state)
{
    const std::string text = FullSection(1);
    jsondoc::Tree doc = jsondoc::Parse(text);
    jsondoc::JsonLeafInfo target;
    jsondoc::Flatten(doc.get(), [&](jsondoc::JsonLeafInfo &&leaf, std::string &&) {
        if (leaf.key == "wifi_3_sta_ssid")
            target = std::move(leaf);
    });
    for (auto _ : state) {
        jsondoc::ReplaceLeaf(target, "renamed");
        std::string out = jsondoc::Compact(doc.get());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SectionLeafChangeAndReserialise);

// A whole read of a type-99 device as the protocol sees it: the read started (its requests go
// to a serial line that cannot be opened, so no wait is included), then the eight answers.
void BM_Dev99ReadWithoutWaits(benchmark::State &state)
{
    std::vector<std::vector<uint8_t>> answers;
    for (uint8_t id = 0; id < 3; ++id) {
        std::vector<uint8_t> block(kBlockLength, 0);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>('a' + (i * 7 + id) % 26);
        answers.push_back(BlockAnswer(id, block));
    }
    for (uint8_t id = 3; id < 8; ++id) {
        const std::string text = FullSection(id);
        std::vector<uint8_t> block(kBlockLength, 0);
        std::memcpy(block.data(), text.data(), text.size());
        answers.push_back(BlockAnswer(id, block));
    }
    CKRProtocolDev99 p;
    p.SetAddressing(1, "", 0);
    p.SetTargetMAC("02:4B:52:00:00:01");
    p.SetTypeCode(99);
    size_t keys = 0;
    for (auto _ : state) {
        p.SetCommunicateType(1, "");
        p.ReadConfig();
        p.SetCommunicateType(0, "");
        for (const auto &a : answers)
            p.OnReceive(a.data(), static_cast<int>(a.size()), "127.0.0.2");
        keys = p.GetCurrent().keys.size();
        if (p.IsReadComplete() == 0)
            state.SkipWithError("the read did not complete");
    }
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_Dev99ReadWithoutWaits)->Unit(benchmark::kMicrosecond);

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// A read by MAC of a simulated type-99 device whose five sections fill their blocks (sections
// 1) or hold the device's small factory documents (sections 0), and for comparison of a type-37
// device, the same three binary blocks without sections (sections 2). Wall time against the
// waits of the flow (the requests 100 ms apart, then 200 ms; the read ends with the last
// answer), and the library's CPU time.
void BM_Dev99ReadFlow(benchmark::State &state)
{
    nlohmann::json sections = nlohmann::json::object();
    const char *keys[] = {"W_SYS", "W_USER", "W_WIFI", "W_STREAM", "W_WEBUI"};
    for (int i = 0; i < 5 && state.range(0) == 1; ++i)
        sections[keys[i]] = FullSection(i);
    const int type = state.range(0) == 2 ? 37 : 99;
    const nlohmann::json fleet = {
        {"devices",
         {{{"kind", type == 99 ? "json" : "multiport"},
           {"type", type},
           {"ip", "127.0.0.2"},
           {"mac", "02:4B:52:00:00:01"},
           {"options", {{"sections", sections}}}}}}
    };
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    sim::Simulator s;
    if (!sim::ParseFleet(fleet.dump(), devices, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto &d : devices)
        s.AddDevice(d);
    if (!s.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CKRProtocolMgr mgr;
    mgr.RegisterProtocols();
    double cpu = 0, wall = 0;
    int failures = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double notifier = platform::NotificationThreadCpuMs();
        const double before = ThreadCpuMs();
        failures +=
            mgr.GetDevInfoByMAC("02:4B:52:00:00:01", 1, static_cast<uint8_t>(type)) == 1 ? 0 : 1;
        cpu += ThreadCpuMs() - before + (platform::NotificationThreadCpuMs() - notifier);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.SetIterationTime(ms / 1000.0);
        wall += ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["waits_ms"] = (type == 99 ? 8 : 3) * 100 + 200;
    state.counters["failures"] = failures;
}
BENCHMARK(BM_Dev99ReadFlow)
    ->ArgName("sections")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return krbench::Main(argc, argv, "[DEVTYPE]\nCount=2\n0=json|99|0\n1=io|37|0\n");
}
