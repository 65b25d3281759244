// The input as the bytes of one configuration block, parsed by the field-table engine in both
// byte orders and the text encoding the input chooses, through every field table the multi-port
// families build (each of their type codes and firmware layouts) and through a table of rows at the
// limits of the block buffer.
//
// Input: byte 0 chooses the text encoding of the string fields (bits 0..1: 0 the host's code
// page, 1 and 3 UTF-8, 2 none: string fields yield nothing); bytes 1 and 2 (little-endian,
// modulo the number of tables) choose the table, the last one being the table at the limits;
// the rest is the block, of any length (a block longer than the 5120-byte buffer is cut). One
// table an input keeps each run short; the mutations reach every table.
#include "FuzzRig.h"

#include "protocol/ProtocolBase.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

volatile size_t g_sink = 0;

void ParseWith(const krfuzz::BuiltTable &t, const uint8_t *data, uint32_t size, uint32_t encoding)
{
    const CAnalyseData &engine = t.engine;
    for (bool hostOrder : {false, true}) {
        BlockBuffers blocks;
        DeviceRecord record;
        for (uint8_t id : t.blocks) {
            if (hostOrder)
                engine.ParseBlockHostOrder(id, data, size, blocks, t.table, record, encoding);
            else
                engine.ParseBlock(id, data, size, blocks, t.table, record, encoding);
        }
        // A block id that no row names stores the block and yields nothing; one beyond the
        // buffers stores nothing.
        engine.ParseBlock(31, data, size, blocks, t.table, record, encoding);
        engine.ParseBlock(200, data, size, blocks, t.table, record, encoding);
        // Every value is read once (GetConfig on the protocols' own records is the business of
        // the answer target).
        size_t total = 0;
        for (const std::string &v : record.values)
            total += v.size();
        g_sink += total;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t encoding = (data[0] & 3) == 3 ? 1 : data[0] & 3;
    const std::vector<krfuzz::BuiltTable> &tables = krfuzz::AllTables();
    const size_t choice = (data[1] | static_cast<size_t>(data[2]) << 8) % (tables.size() + 1);
    // A copy of exactly the block's length, so that a read past it is caught.
    std::vector<uint8_t> block(data + 3, data + size);
    const uint8_t *bytes = block.empty() ? nullptr : block.data();
    const uint32_t count = static_cast<uint32_t>(block.size());
    ParseWith(choice < tables.size() ? tables[choice] : krfuzz::EdgeTable(), bytes, count,
              encoding);
    return 0;
}
