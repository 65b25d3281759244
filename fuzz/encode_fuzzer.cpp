// Staged text encoded into blocks: the input's key=value pairs are staged on every multi-port
// protocol of the registry over blocks read from a fixed answer, and the write packets are built
// with the device-type table in network and in host byte order (the send fails, nothing leaves);
// the same pairs go through the engine's two encoders directly for every field table the
// families build and for the rows at the limits of a block, and the blocks are parsed again.
//
// Input: byte 0 chooses the circumstances, bytes 1 and 2 (little-endian, modulo their count)
// what the pairs go through: one protocol of the registry, or one field table, or the rows at
// the limits; the rest is text: one pair per line, "key=value" (a line without "=" is a key with
// the empty value). One target an input keeps each run short; the mutations reach them all.
//   bits 0..2  firmware version of the device written (krfuzz::Versions())
//   bits 3..4  text encoding of the direct encoding (0 host code page, 1 and 3 UTF-8, 2 none)
//   bit 5      the next of each protocol's type codes is used
#include "FuzzRig.h"

#include "protocol/ProtocolBase.h"
#include "protocol/engine/FieldCheck.h"
#include "protocol/multiport/Packets.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Bytes of the fixed answer: byte i is i * 7 + 1, so every field holds something.
const std::vector<uint8_t> &FixedBlock()
{
    static const std::vector<uint8_t> block = [] {
        // As long as a block answer can be: the receive buffer less the answer's head.
        std::vector<uint8_t> b(KR_RECEIVE_BUFFER_SIZE - 15);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 1);
        return b;
    }();
    return block;
}

Pairs SplitPairs(const uint8_t *data, size_t size)
{
    Pairs pairs;
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back(line, std::string());
        else
            pairs.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        start = end + 1;
    }
    return pairs;
}

void WriteThroughProtocol(const krfuzz::MultiPort &m, const Pairs &pairs,
                          const std::string &version, size_t codeStep)
{
    const std::vector<uint8_t> &block = FixedBlock();
    CKRProtocolMultiPortUDP &p = *m.protocol;
    const uint8_t code = m.codes[codeStep % m.codes.size()];
    // Read every block of the table again: the last write encoded into them.
    krfuzz::StartRead(p, code, version, "", false, 1);
    p.InitFieldTable();
    for (uint8_t id : krfuzz::BlocksOf(p.GetFieldTable())) {
        const std::vector<uint8_t> answer =
            krfuzz::BlockAnswer(krfuzz::kTargetMacBytes, id, block.data(), block.size());
        p.OnReceive(answer.data(), static_cast<int>(answer.size()), "");
    }
    p.ResetModifyConfig();
    for (const auto &kv : pairs)
        p.SetModifyConfig(kv.first.c_str(), kv.second.c_str());
    p.WriteConfig(code, version, 0);
}

void EncodeDirectly(const krfuzz::BuiltTable &t, const Pairs &pairs, const std::string &version,
                    uint32_t encoding, bool everyRow)
{
    const CAnalyseData &engine = t.engine;
    const std::vector<uint8_t> &block = FixedBlock();
    for (bool hostOrder : {false, true}) {
        // The blocks as a read of the fixed answer leaves them: its bytes, then zeros.
        BlockBuffers blocks;
        for (uint8_t id : t.blocks) {
            if (id >= KR_BLOCK_COUNT)
                continue;
            blocks[id].reset(new uint8_t[KR_BLOCK_SIZE]());
            std::memcpy(blocks[id].get(), block.data(), block.size());
        }
        auto encode = [&](const FieldDescriptor &f, const std::string &value) {
            if (hostOrder)
                engine.EncodeValueHostOrder(f, value.c_str(), blocks, encoding);
            else
                engine.EncodeValue(f, value.c_str(), blocks, encoding);
        };
        if (everyRow) {
            // The keys of these rows are not worth guessing: every value goes into every row.
            for (size_t i = 0; i < pairs.size() && i < 8; ++i) {
                for (const FieldDescriptor &f : t.table)
                    encode(f, pairs[i].second);
            }
        } else {
            for (const auto &kv : pairs) {
                if (const FieldDescriptor *f =
                        CAnalyseData::LookupField(t.table, kv.first.c_str())) {
                    // The host's value check writes into a copy of the block and reads it back.
                    fieldcheck::CheckValue(
                        engine, *f, kv.second.c_str(),
                        f->block < KR_BLOCK_COUNT ? blocks[f->block].get() : nullptr, t.table,
                        encoding, hostOrder ? NumberOrder::Host : NumberOrder::Network);
                    encode(*f, kv.second);
                }
            }
        }
        // What was written reads back, and each block goes out in its write layout.
        DeviceRecord again;
        for (uint8_t id : t.blocks) {
            if (id >= KR_BLOCK_COUNT || !blocks[id])
                continue;
            const std::vector<uint8_t> copy(blocks[id].get(), blocks[id].get() + KR_BLOCK_SIZE);
            if (hostOrder)
                engine.ParseBlockHostOrder(id, copy.data(), KR_BLOCK_SIZE, blocks, t.table, again,
                                           encoding);
            else
                engine.ParseBlock(id, copy.data(), KR_BLOCK_SIZE, blocks, t.table, again, encoding);
            multiport::BuildWritePacket(t.code, version, id, blocks[id].get());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static krfuzz::Registry *registry = new krfuzz::Registry();
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const std::string &version = krfuzz::Versions()[control & 7];
    const uint32_t encodingBits = (control >> 3) & 3;
    const uint32_t encoding = encodingBits == 3 ? 1 : encodingBits;
    const size_t codeStep = (control & 0x20) != 0 ? 1 : 0;
    if (size < 3)
        return 0;
    const Pairs pairs = SplitPairs(data + 3, size - 3);
    const std::vector<krfuzz::MultiPort> &protocols = registry->Exchanging();
    const std::vector<krfuzz::BuiltTable> &tables = krfuzz::AllTables();
    size_t choice =
        (data[1] | static_cast<size_t>(data[2]) << 8) % (protocols.size() + tables.size() + 1);
    if (choice < protocols.size()) {
        for (krfuzz::ByteOrder order : {krfuzz::ByteOrder::Network, krfuzz::ByteOrder::Host}) {
            krfuzz::UseTypeTable(order);
            WriteThroughProtocol(protocols[choice], pairs, version, codeStep);
        }
        krfuzz::UseTypeTable(krfuzz::ByteOrder::Network);
        return 0;
    }
    choice -= protocols.size();
    if (choice < tables.size())
        EncodeDirectly(tables[choice], pairs, version, encoding, false);
    else
        EncodeDirectly(krfuzz::EdgeTable(), pairs, version, encoding, true);
    return 0;
}
