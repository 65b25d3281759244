// The performance driver's look inside (bench/perf.py): what the simulator says a device type
// looks like, and the field-table engine on each family's largest table. One line of JSON per
// answer on stdout.
//
//   perf_probe geometry TYPE...
//       {"type":48,"blocks":[0,2,3,4,5]} per type: the blocks a simulated device of the type
//       keeps, which are the block reads a read of it makes
//   perf_probe engine FAMILY=TYPE,TYPE... ...
//       per family: the type with the largest field table (most rows), and the time to parse
//       each of its blocks from a 5120-byte answer and to encode every value back into write
//       packets, in microseconds per block (median of several runs). Blocks hold the
//       simulator's factory contents. A family without a field table prints "rows":0.
//   perf_probe sleep MS COUNT
//       {"ms":5,"median_ms":...}: how long the library's own sleep of MS takes on this
//       machine (the floor under any flow's ratio)
#include "manager/ProtocolMgr.h"
#include "platform/Clock.h"
#include "protocol/engine/AnalyseData.h"
#include "protocol/multiport/MultiPortUDP.h"
#include "protocol/multiport/Packets.h"
#include "sim/core/Simulator.h"
#include "sim/kinds/DeviceTypes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs f often enough to take about 20 ms, kRuns times; the median time of one call in µs.
template <class F> double MicrosPerCall(F f)
{
    int calls = 1;
    for (;;) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i)
            f();
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (us >= 20000.0 || calls >= (1 << 20))
            break;
        calls *= 2;
    }
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i)
            f();
        runs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                       calls);
    }
    return Median(runs);
}

std::vector<uint8_t> ParseTypes(const std::string &list)
{
    std::vector<uint8_t> types;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string t =
            list.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!t.empty())
            types.push_back(static_cast<uint8_t>(std::strtoul(t.c_str(), nullptr, 10)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return types;
}

int Geometry(int argc, char **argv)
{
    CKRProtocolMgr mgr;
    mgr.RegisterProtocols();
    for (int i = 0; i < argc; ++i) {
        const uint8_t type = static_cast<uint8_t>(std::strtoul(argv[i], nullptr, 10));
        std::string ids;
        for (uint8_t id : sim::BlockIds(type))
            ids += (ids.empty() ? "" : ",") + std::to_string(id);
        // The block read requests the library's read of the type sends (0: not a block read).
        const int index = mgr.FindProtocolIndex(type);
        const auto *p = index < 0 ? nullptr
                                  : dynamic_cast<const CKRProtocolMultiPortUDP *>(
                                        mgr.ProtocolAt(static_cast<size_t>(index)));
        std::printf("{\"type\":%u,\"blocks\":[%s],\"requests\":%u}\n", type, ids.c_str(),
                    p != nullptr ? p->GetBlockCount() : 0u);
    }
    return 0;
}

CKRProtocolMultiPortUDP *FieldTableProtocol(CKRProtocolMgr &mgr, uint8_t type)
{
    const int index = mgr.FindProtocolIndex(type);
    if (index < 0)
        return nullptr;
    auto *p = dynamic_cast<CKRProtocolMultiPortUDP *>(mgr.ProtocolAt(static_cast<size_t>(index)));
    if (p == nullptr)
        return nullptr;
    p->SetTypeCode(type);
    p->InitFieldTable();
    return p->GetFieldTable().empty() ? nullptr : p;
}

void Engine(CKRProtocolMgr &mgr, const std::string &family, const std::vector<uint8_t> &types)
{
    CKRProtocolMultiPortUDP *best = nullptr;
    uint8_t bestType = 0;
    for (uint8_t t : types) {
        CKRProtocolMultiPortUDP *p = FieldTableProtocol(mgr, t);
        if (p != nullptr &&
            (best == nullptr || p->GetFieldTable().size() > best->GetFieldTable().size())) {
            best = p;
            bestType = t;
        }
    }
    if (best == nullptr) {
        std::printf("{\"family\":\"%s\",\"rows\":0}\n", family.c_str());
        return;
    }
    best->SetTypeCode(bestType);
    const FieldTable &table = best->GetFieldTable();
    std::set<uint8_t> ids;
    for (const FieldDescriptor &f : table)
        ids.insert(f.block);

    // The answers: each block as the simulated device holds it, in a full-size buffer.
    const sim::DeviceConfig device = sim::MakeDevice(
        sim::DeviceKind::MultiPort, bestType, sim::DeviceMac(0), sim::DeviceAddress(0), 0, "pw");
    std::vector<std::vector<uint8_t>> answers;
    for (uint8_t id : ids) {
        std::vector<uint8_t> a(KR_BLOCK_SIZE, 0);
        for (const sim::Block &b : device.blocks)
            if (b.id == id)
                std::memcpy(a.data(), b.bytes.data(), std::min<size_t>(b.bytes.size(), a.size()));
        answers.push_back(std::move(a));
    }

    const CAnalyseData &engine = best->GetEngine();
    BlockBuffers buffers;
    DeviceRecord record;
    double parseMax = 0, parseSum = 0;
    size_t k = 0;
    for (uint8_t id : ids) {
        const std::vector<uint8_t> &a = answers[k++];
        const double us = MicrosPerCall([&] {
            record.ClearPairs();
            engine.ParseBlock(id, a.data(), KR_BLOCK_SIZE, buffers, table, record, 0);
        });
        parseMax = std::max(parseMax, us);
        parseSum += us;
    }

    // Every value read staged back, then encoded into the blocks and their write packets.
    record.ClearPairs();
    k = 0;
    for (uint8_t id : ids)
        engine.ParseBlock(id, answers[k++].data(), KR_BLOCK_SIZE, buffers, table, record, 0);
    DeviceRecord staged;
    for (size_t i = 0; i < record.keys.size() && i < record.values.size(); ++i)
        staged.Append(record.keys[i], record.values[i]);
    const PreModifyRule rule = [best](const std::string &key, const char *value) {
        return best->OnPreModify(key, value) != 0;
    };
    size_t packets = 0;
    const double encode = MicrosPerCall([&] {
        packets = multiport::BuildWritePackets(engine, rule, bestType, "V1.00", staged, buffers,
                                               table, 0, 0)
                      .size();
    });

    std::printf("{\"family\":\"%s\",\"type\":%u,\"rows\":%zu,\"blocks\":%zu,"
                "\"parse_us_max\":%.2f,\"parse_us_mean\":%.2f,\"encode_us_per_block\":%.2f,"
                "\"packets\":%zu}\n",
                family.c_str(), bestType, table.size(), ids.size(), parseMax,
                parseSum / static_cast<double>(ids.size()),
                encode / static_cast<double>(std::max<size_t>(packets, 1)), packets);
}

} // namespace

int Sleep(uint32_t ms, int count)
{
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        platform::SleepMs(ms);
        took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("{\"ms\":%u,\"median_ms\":%.4f}\n", ms, Median(took));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "sleep") == 0)
        return Sleep(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "geometry") == 0)
        return Geometry(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "engine") == 0) {
        CKRProtocolMgr mgr;
        mgr.RegisterProtocols();
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "perf_probe: expected FAMILY=TYPE,...: %s\n", argv[i]);
                return 2;
            }
            Engine(mgr, arg.substr(0, eq), ParseTypes(arg.substr(eq + 1)));
        }
        return 0;
    }
    std::fprintf(stderr,
                 "usage: perf_probe geometry TYPE... | engine FAMILY=TYPE,... | sleep MS COUNT\n");
    return 2;
}
