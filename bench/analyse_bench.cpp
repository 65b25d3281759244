// The field-table engine on a full block: parsing through tables of growing size, and encoding
// staged values into a stored block.
#include "protocol/ProtocolBase.h"
#include "protocol/engine/AnalyseData.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// A mix of field types as the device tables use them: (type, length, bit).
struct Shape {
    uint8_t type;
    uint32_t length;
    int8_t bit;
};
const Shape kShapes[] = {
    {FT_U8,                1,  -1},
    {FT_U16,               2,  -1},
    {FT_BIT,               1,  3 },
    {FT_STRING,            16, -1},
    {FT_IPV4,              4,  -1},
    {FT_U32,               4,  -1},
    {FT_MAC,               6,  -1},
    {FT_IPRANGE,           8,  -1},
    {FT_HOST_OR_IP,        40, -1},
    {FT_U15,               2,  -1},
    {FT_HOST_OR_IP_TAGGED, 24, -1},
    {FT_FIXED_TEXT,        6,  -1},
    {FT_S8,                1,  -1},
    {FT_HEX16,             2,  -1},
    {FT_IPV6,              16, -1},
    {FT_IPRANGE_EXT,       9,  -1},
};

// rows fields in block 0, laid out one after another and wrapping inside the block.
FieldTable MakeTable(size_t rows)
{
    FieldTable table;
    uint32_t offset = 0;
    for (size_t i = 0; i < rows; ++i) {
        const Shape &s = kShapes[i % (sizeof kShapes / sizeof kShapes[0])];
        if (offset + s.length > KR_BLOCK_SIZE)
            offset = 0;
        char key[32];
        std::snprintf(key, sizeof key, "KEY_%zu", i);
        CAnalyseData::AddField(table, key, 0, static_cast<uint16_t>(offset), s.length, s.bit,
                               s.type);
        offset += s.length;
    }
    return table;
}

std::vector<uint8_t> MakeBlock()
{
    std::vector<uint8_t> block(KR_BLOCK_SIZE);
    uint32_t x = 12345;
    for (uint8_t &b : block) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return block;
}

// A block as a device sends it: every field holds a typical value (short texts padded with
// NULs), written through the table.
std::vector<uint8_t> MakeDeviceBlock(const FieldTable &table)
{
    static const char *const kValues[] = {
        "7",
        "8801",
        "1",
        "serial-port-01",
        "192.168.1.200",
        "-5",
        "00:1A:2B:3C:4D:5E",
        "10.0.0.1-10.0.0.9",
        "update.example.com",
        "1000",
        "10.0.0.254",
        "123456",
        "-1",
        "AB",
        "fe80::1",
        "192.168.1.1",
    };
    BlockBuffers buffers;
    buffers[0].reset(new uint8_t[KR_BLOCK_SIZE]());
    const CAnalyseData engine;
    for (size_t i = 0; i < table.size(); ++i)
        engine.EncodeValue(table[i], kValues[i % (sizeof kValues / sizeof kValues[0])], buffers, 0);
    return std::vector<uint8_t>(buffers[0].get(), buffers[0].get() + KR_BLOCK_SIZE);
}

void RunParse(benchmark::State &state, const FieldTable &table, const std::vector<uint8_t> &block)
{
    BlockBuffers buffers;
    DeviceRecord record;
    const CAnalyseData engine;
    for (auto _ : state) {
        record.ClearPairs();
        engine.ParseBlock(0, block.data(), KR_BLOCK_SIZE, buffers, table, record, 0);
        benchmark::DoNotOptimize(record.values.data());
    }
    state.SetComplexityN(state.range(0));
    state.counters["rows"] = static_cast<double>(record.keys.size());
}

// Typical device contents.
void BM_ParseBlock(benchmark::State &state)
{
    const FieldTable table = MakeTable(static_cast<size_t>(state.range(0)));
    RunParse(state, table, MakeDeviceBlock(table));
}
BENCHMARK(BM_ParseBlock)
    ->Arg(75)
    ->Arg(150)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1200)
    ->Complexity(benchmark::oN);

// Worst case: random bytes, so every text runs to the end of its field.
void BM_ParseRandomBlock(benchmark::State &state)
{
    const FieldTable table = MakeTable(static_cast<size_t>(state.range(0)));
    RunParse(state, table, MakeBlock());
}
BENCHMARK(BM_ParseRandomBlock)->Arg(150)->Arg(600)->Arg(1200)->Complexity(benchmark::oN);

void BM_EncodeStaged50(benchmark::State &state)
{
    const FieldTable table = MakeTable(600);
    const std::vector<uint8_t> block = MakeBlock();
    BlockBuffers buffers;
    DeviceRecord record;
    const CAnalyseData engine;
    engine.ParseBlock(0, block.data(), KR_BLOCK_SIZE, buffers, table, record, 0);
    // 50 values spread over the table, each staged as the text it was read as.
    DeviceRecord staged;
    for (size_t i = 0; i < 50; ++i) {
        const size_t row = i * 12;
        staged.Append(record.keys[row], record.values[row]);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.EncodeStagedValues(48, staged, buffers, table, 0, {}));
    }
}
BENCHMARK(BM_EncodeStaged50);

} // namespace

BENCHMARK_MAIN();
