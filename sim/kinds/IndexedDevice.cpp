/*
 * Answers indexed block reads from the blocks kept in the device's configuration and takes writes
 * of the CAN blocks into the same storage. OnPacket checks port and head first, then the MAC, then
 * the command. It returns true once a packet is dealt with, a rejection included, and false to
 * leave it to the core. The handler has no state of its own, so what a write stores is what the
 * next read returns.
 */
#include "sim/kinds/IndexedDevice.h"

#include "sim/core/Simulator.h"
#include "sim/kinds/DeviceTypes.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace sim
{

namespace
{

constexpr uint16_t kConfigPort = 8801;
constexpr uint8_t kCanType = 46;
constexpr uint8_t kCanBlock = 4;

// An all-zero MAC addresses whichever device receives the packet, but only when it was sent
// directly. In a broadcast the exact MAC must match, or every listening device would take it.
bool ForMe(const DeviceConfig &d, const Mac &mac, bool broadcast)
{
    static const Mac zero{};
    return mac == d.mac || (!broadcast && mac == zero);
}

Block *FindBlock(DeviceConfig &d, int id)
{
    for (Block &b : d.blocks)
        if (b.id == id)
            return &b;
    return nullptr;
}

class IndexedHandler : public DeviceHandler
{
  public:
    std::vector<uint16_t> UdpPorts() const override { return {kIndexedCanPort}; }

    bool OnPacket(DeviceContext &ctx, const Packet &pk) override
    {
        DeviceConfig &d = ctx.Config();
        const bool canPort = pk.channel == Channel::Udp && pk.port == kIndexedCanPort;
        // A serial packet counts as config traffic whatever its port field says.
        const bool configPort =
            pk.channel == Channel::Serial || (pk.channel == Channel::Udp && pk.port == kConfigPort);
        MultiPortHead h;
        if (!(canPort || configPort) || !ParseMultiPortHead(pk.data, pk.size, h))
            return false;
        if (!ForMe(d, h.mac, pk.broadcast))
            return canPort; // nothing for this device; the CAN port has no other exchange
        const uint8_t *p = pk.data;
        const size_t n = pk.size;
        const uint8_t ports = WriteFormOf(d.type).ports;
        const bool hasCan = d.type == kCanType;
        // The length test comes first, so a packet of 14 bytes or fewer gives false without byte
        // 14 being read.
        const bool canBlock = n > 14 && p[14] == kCanBlock;
        if (canPort && !hasCan)
            return false; // the core rejects it: the device has no CAN port

        // Indexed block read: 18 bytes, block, index, 00, FF.
        if (h.packetClass == 0x14 && h.command == 0x0002 && n == 18) {
            if (p[16] != 0x00 || p[17] != 0xFF) {
                ctx.Describe("rejected: indexed block read request not well formed");
                return true;
            }
            // Both flags must agree: block 4 passes on 8802 and block 2 on 8801, while the two
            // crossed pairs are rejected. Types without CAN skip this test.
            if (hasCan && canBlock != canPort) {
                ctx.Describe(std::string("rejected: block read ") + std::to_string(p[14]) +
                             (canPort ? " on the CAN port" : " off the CAN port"));
                return true;
            }
            const int id = LayoutCBlockId(p[14], p[15], ports);
            const Block *b = id >= 0 ? FindBlock(d, id) : nullptr;
            if (!b) {
                ctx.Describe("rejected: block read " + std::to_string(p[14]) + " index " +
                             std::to_string(p[15]) + ": no such block");
                return true;
            }
            ctx.Describe("block read " + std::to_string(p[14]) + " index " + std::to_string(p[15]));
            Bytes answer(kHeader.begin(), kHeader.end());
            const Mac mac = d.faults.answerMac.value_or(d.mac);
            answer.insert(answer.end(), mac.begin(), mac.end());
            // Bytes 10 to 15 of the request come back unchanged, which puts block and index in
            // front of the data.
            answer.insert(answer.end(), p + 10, p + 16);
            answer.insert(answer.end(), b->bytes.begin(), b->bytes.end());
            ctx.Answer(answer);
            return true;
        }
        // Layout-C write: A1 14 00 01, block, index, the block, 00.
        if (h.packetClass == 0x14 && h.command == 0x0001 && hasCan && (canPort || canBlock)) {
            if (canBlock != canPort) {
                ctx.Describe(std::string("rejected: write of block ") + std::to_string(p[14]) +
                             (canPort ? " on the CAN port" : " off the CAN port"));
                return true;
            }
            const int id = LayoutCBlockId(p[14], p[15], ports);
            Block *b = id >= 0 ? FindBlock(d, id) : nullptr;
            const size_t expect = BlockLength(d.type, d.version, static_cast<uint8_t>(id));
            // A write is 16 bytes of head, block and index, then the block, then one 00, so a
            // 20-byte block needs 37 bytes. Testing n < 17 first keeps the unsigned n - 17 from
            // wrapping.
            if (!b || n < 17 || p[n - 1] != 0x00 || n - 17 != expect) {
                ctx.Describe("rejected: CAN block write of " + std::to_string(n) + " bytes");
                return true;
            }
            // Storage only grows here; a block already longer than expected keeps its tail.
            if (b->bytes.size() < expect)
                b->bytes.resize(expect, 0);
            std::memcpy(b->bytes.data(), p + 16, expect);
            ctx.Describe("write block " + std::to_string(id) + " (" + std::to_string(expect) +
                         " bytes)");
            return true;
        }
        return false;
    }
};

} // namespace

std::shared_ptr<DeviceHandler> MakeIndexedHandler(const nlohmann::json &options, std::string *error)
{
    // Null and arrays are refused too; only an empty object passes.
    if (!options.is_object() || !options.empty()) {
        if (error)
            *error = "the indexed kind takes no options";
        return nullptr;
    }
    return std::make_shared<IndexedHandler>();
}

} // namespace sim
