// Multi-port devices: their configuration as blocks on the config port. Block reads are answered
// with the block and the MAC; writes are applied in the layout the device's type expects when
// the block length is the one its type and firmware give (DeviceTypes.h); restart and
// restore-defaults commands are recorded.
#include "sim/kinds/MultiPortDevice.h"

#include "sim/core/SimulatorImpl.h"
#include "sim/kinds/DeviceTypes.h"

#include <cstdio>
#include <cstring>

namespace sim
{

namespace
{

// The common end of the three write layouts: payload and length exclude the framing, which the
// caller has already checked. The block must exist and the length must match exactly before a byte
// changes, so a rejected write leaves the block and the write counter alone.
void ApplyWrite(Simulator::Impl &sim, Simulator::Impl::Device &d, int id, const uint8_t *payload,
                size_t length, Exchange &ex)
{
    Block *b = Simulator::Impl::FindBlock(d, id);
    if (!b) {
        sim.Reject(d, ex, "write block " + std::to_string(id) + ": no such block");
        return;
    }
    size_t expect = BlockLength(d.cfg.type, d.cfg.version, static_cast<uint8_t>(id));
    if (length != expect) {
        sim.Reject(d, ex,
                   "write block " + std::to_string(id) + " of " + std::to_string(length) +
                       " bytes, the device takes " + std::to_string(expect));
        return;
    }
    // The stored block grows to fit but is not shortened: writing 256 bytes over a stored 300
    // leaves the last 44 as they were.
    if (b->bytes.size() < length)
        b->bytes.resize(length, 0);
    std::memcpy(b->bytes.data(), payload, length);
    ++d.counters.writes;
    ex.what = "write block " + std::to_string(id) + " (" + std::to_string(length) + " bytes)";
}

} // namespace

// Once the head parses and the MAC matches, the packet class and command select one branch, which
// ends the exchange. From there on a malformed packet is rejected even when it was broadcast,
// unlike one whose head does not parse.
void ServeMultiPort(Simulator::Impl &sim, size_t device, const Packet &pk, Exchange &ex,
                    const Reply &reply)
{
    auto &d = sim.devices[device];
    const uint8_t *p = pk.data;
    size_t n = pk.size;
    MultiPortHead h;
    if (!ParseMultiPortHead(p, n, h)) {
        if (!pk.broadcast)
            sim.Reject(d, ex, "not a configuration packet");
        return;
    }
    if (!Simulator::Impl::ForMe(d, h.mac, pk.broadcast))
        return;
    uint8_t id = p[14];
    WriteForm form = WriteFormOf(d.cfg.type);
    auto layoutName = [](WriteLayout l) {
        return l == WriteLayout::Common ? "common" : l == WriteLayout::B ? "B" : "C";
    };
    auto wrongLayout = [&](WriteLayout got) {
        sim.Reject(d, ex,
                   std::string("write in layout ") + layoutName(got) +
                       ", the device takes layout " + layoutName(form.layout));
    };

    // A read request has a fixed size: the block id at byte 14, then 00 FF.
    if (h.packetClass == 0x14 && h.command == 0x0002) {
        if (n != 17 || p[15] != 0x00 || p[16] != 0xFF) {
            sim.Reject(d, ex, "block read request of " + std::to_string(n) + " bytes");
            return;
        }
        // Tested before the block lookup, because 0x81 in the id's place asks for a restart and
        // not for a block.
        if (id == 0x81) {
            ex.what = "restart";
            sim.AddCommand(d, "restart", ex.request);
            return;
        }
        Block *b = Simulator::Impl::FindBlock(d, id);
        if (!b) {
            sim.Reject(d, ex, "block read " + std::to_string(id) + ": no such block");
            return;
        }
        ex.what = "block read " + std::to_string(id);
        // The answer repeats the request's bytes 10 to 13 and the block id in front of the data.
        // The block follows at its stored size, with no length field or end marker.
        Bytes answer(kHeader.begin(), kHeader.end());
        Mac mac = Simulator::Impl::AnswerMac(d);
        answer.insert(answer.end(), mac.begin(), mac.end());
        answer.insert(answer.end(), p + 10, p + 14);
        answer.push_back(id);
        answer.insert(answer.end(), b->bytes.begin(), b->bytes.end());
        sim.Answer(d, reply, answer, ex);
        return;
    }
    // The second form of restart, recorded under the same name as block id 0x81. It differs from
    // restore-defaults in the command and in its last byte, 00 here and FF there.
    if (h.packetClass == 0x14 && h.command == 0x0003) {
        if (n != 16 || p[14] != 0 || p[15] != 0) {
            sim.Reject(d, ex, "restart command of " + std::to_string(n) + " bytes");
            return;
        }
        ex.what = "restart";
        sim.AddCommand(d, "restart", ex.request);
        return;
    }
    if (h.packetClass == 0x14 && h.command == 0x0004) {
        if (n != 16 || p[14] != 0 || p[15] != 0xFF) {
            sim.Reject(d, ex, "restore-defaults command of " + std::to_string(n) + " bytes");
            return;
        }
        sim.RestoreDefaults(d, ex, ex.request);
        return;
    }
    // Matched on the class alone, because the command bytes of this layout hold a length or a
    // constant. The layout is compared before the framing, so a device written in the wrong layout
    // reports that and not a malformed packet.
    if (h.packetClass == 0xFE) {
        if (form.layout != WriteLayout::Common) {
            wrongLayout(WriteLayout::Common);
            return;
        }
        if (n < 18 || p[15] != 0x00 || p[n - 2] != 0x00 || p[n - 1] != 0xFF) {
            sim.Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        // 16 bytes precede the payload and 00 FF follow it, so a packet of 274 bytes carries 256.
        // A packet of 18 bytes has an empty payload and is left to the length check in ApplyWrite.
        size_t length = n - 18;
        // With the length in the head, a 256-byte payload needs 01 00 in bytes 12 and 13; without
        // it they must be 01 03 for any payload length.
        uint16_t expect = form.lengthInHead ? static_cast<uint16_t>(length) : 0x0103;
        if (h.command != expect) {
            char text[96];
            std::snprintf(text, sizeof text, "write bytes 12, 13 are %02X %02X, expected %02X %02X",
                          p[12], p[13], expect >> 8, expect & 0xFF);
            sim.Reject(d, ex, text);
            return;
        }
        ApplyWrite(sim, d, id, p + 16, length, ex);
        return;
    }
    // Layout B has no byte between the block id and the payload and ends in a single 00: 272 bytes
    // carry 256.
    if (h.packetClass == 0x14 && h.command == 0x0006) {
        if (form.layout != WriteLayout::B) {
            wrongLayout(WriteLayout::B);
            return;
        }
        if (n < 16 || p[n - 1] != 0x00) {
            sim.Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        ApplyWrite(sim, d, id, p + 15, n - 16, ex);
        return;
    }
    // Layout C spends bytes 14 and 15 on naming the block, so the payload starts at byte 16 and a
    // packet of 273 bytes carries 256.
    if (h.packetClass == 0x14 && h.command == 0x0001) {
        if (form.layout != WriteLayout::C) {
            wrongLayout(WriteLayout::C);
            return;
        }
        if (n < 17 || p[n - 1] != 0x00) {
            sim.Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        // The two bytes give a block id only together with the port count of the type; a negative
        // result must be stopped here, before it is used as an id.
        int block = LayoutCBlockId(p[14], p[15], form.ports);
        if (block < 0) {
            sim.Reject(d, ex, "write bytes 14, 15 name no block");
            return;
        }
        ApplyWrite(sim, d, block, p + 16, n - 17, ex);
        return;
    }
    // Reached by an addressed packet that no branch took; class 14 with command 9 reads "unknown
    // command 14 0009".
    char text[64];
    std::snprintf(text, sizeof text, "unknown command %02X %04X", h.packetClass, h.command);
    sim.Reject(d, ex, text);
}

} // namespace sim
