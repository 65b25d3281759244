/*
 * Plays the radio module behind a simulated gateway's serial port: it picks the module's commands
 * out of the UDP datagrams, answers reads from a stored parameter block and applies writes to that
 * block. MakeZigbeeHandler turns the fleet options into the starting settings. For each datagram
 * on its port the handler then works out the current port mode and passes it, with the device's
 * settings, to RespondToModule. That function sends nothing itself: it changes the settings and
 * returns a description and perhaps an answer, which OnPacket records and sends.
 */
#include "sim/kinds/ZigbeeDevice.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "sim/core/Simulator.h"
#include "sim/kinds/KindOptions.h"

namespace sim
{

namespace
{

const uint16_t kDefaultDataPort = 4001;
const uint8_t kTagBytes[3] = {0xAB, 0xBC, 0xCD};
const uint8_t kRead = 0xD1, kWrite = 0xD6, kClose = 0xD9, kEnd = 0xAA;
const size_t kReadSize = 5, kWriteSize = 72, kCloseSize = 9;

// Where each module setting lives in the parameter block.
struct ParamRow {
    const char *key;
    // Counted from the start of the parameter block, not of the packet: CHANNEL at 33 is byte 37
    // of a read answer and byte 39 of a write.
    size_t offset;
    size_t length;
};
// key | offset | length
const ParamRow kParams[] = {
    {"CHANNEL",     33, 1},
    {"PANID",       34, 2},
    {"LOCAL_ADDR",  36, 2},
    {"DST_ADDR",    46, 2},
    {"POWER_LEVEL", 57, 1},
};

// The length is compared first, so a short or empty datagram is rejected before any of its bytes
// are read.
bool Tagged(const uint8_t *p, size_t n, uint8_t command, size_t size)
{
    return n == size && std::memcmp(p, kTagBytes, 3) == 0 && p[3] == command && p[n - 1] == kEnd;
}

// Port 1 as the core holds it: block 2, mode at 0, baud at 10.
bool InModuleMode(const DeviceConfig &device)
{
    for (const Block &b : device.blocks) {
        if (b.id != 2 || b.bytes.size() < 14)
            continue;
        // Baud 115200 is 0x0001C200, so bytes 10..13 must be 00 01 C2 00; the size check above
        // keeps byte 13 in range.
        const uint32_t baud = (uint32_t(b.bytes[10]) << 24) | (uint32_t(b.bytes[11]) << 16) |
                              (uint32_t(b.bytes[12]) << 8) | b.bytes[13];
        return b.bytes[0] == 3 && baud == 115200;
    }
    return false;
}

} // namespace

ZigbeeOutcome RespondToModule(const uint8_t *p, size_t n, bool moduleMode, ZigbeeSettings &s)
{
    ZigbeeOutcome out;
    const bool read = Tagged(p, n, kRead, kReadSize);
    const bool write = Tagged(p, n, kWrite, kWriteSize);
    const bool close = Tagged(p, n, kClose, kCloseSize);
    if (!read && !write && !close) {
        out.what = moduleMode ? "module: not a command" : "data";
        return out;
    }
    if (!moduleMode) {
        // The port is not wired through to the module: the bytes go out on the serial line.
        out.what = "data";
        return out;
    }
    if (read) {
        out.what = "module read";
        if (s.readAnswer == ModuleReadAnswer::Silent)
            return out;
        out.answer.assign(kModuleAnswerSize, 0);
        std::memcpy(out.answer.data(), kTagBytes, 3);
        out.answer[3] = kRead;
        // The block fills bytes 4..68; later bytes not set below keep the zero from assign.
        std::memcpy(out.answer.data() + 4, s.params.data(), kModuleParamSize);
        out.answer[70] = s.tag[0];
        out.answer[71] = s.tag[1];
        out.answer[73] = kEnd;
        // Dropping the last byte also drops the AA end mark, so the answer fails on both length
        // and framing.
        if (s.readAnswer == ModuleReadAnswer::Short)
            out.answer.resize(kModuleAnswerSize - 1);
        return out;
    }
    if (write) {
        out.what = "module write";
        // A write is 4 bytes of tag and command, 2 to echo, 65 of parameters and the end mark, 72
        // in all. The block is stored before the acknowledgement is chosen, so a later read
        // returns it whatever s.ack says.
        std::memcpy(s.params.data(), p + 6, kModuleParamSize);
        if (s.ack == ModuleAck::Silent)
            return out;
        out.answer = {kTagBytes[0], kTagBytes[1], kTagBytes[2], kWrite, p[4], p[5], 0};
        if (s.ack == ModuleAck::Fail)
            out.answer[6] = 1;
        // The cast wraps 255 to 0, so the echoed byte differs from the one sent for every value.
        if (s.ack == ModuleAck::Mismatch)
            out.answer[5] = static_cast<uint8_t>(p[5] + 1);
        return out;
    }
    out.what = "module close";
    return out;
}

namespace
{

// name | answer
const std::pair<const char *, ModuleReadAnswer> kReadAnswers[] = {
    {"normal", ModuleReadAnswer::Normal},
    {"short",  ModuleReadAnswer::Short },
    {"silent", ModuleReadAnswer::Silent},
};
// name | acknowledgement
const std::pair<const char *, ModuleAck> kAcks[] = {
    {"ok",       ModuleAck::Ok      },
    {"fail",     ModuleAck::Fail    },
    {"mismatch", ModuleAck::Mismatch},
    {"silent",   ModuleAck::Silent  },
};

class ZigbeeHandler : public DeviceHandler
{
  public:
    ZigbeeHandler(uint16_t port, ZigbeeSettings settings) : m_port(port), m_settings(settings) {}

    std::vector<uint16_t> UdpPorts() const override { return {m_port}; }

    bool OnPacket(DeviceContext &ctx, const Packet &packet) override
    {
        if (packet.channel != Channel::Udp || packet.port != m_port)
            return false;
        // RespondToModule stores a write through this reference; with a copy, the next read would
        // not show it.
        ZigbeeSettings &s = m_settings.Of(ctx, [](ZigbeeSettings &, const DeviceConfig &) {});
        ZigbeeOutcome out =
            RespondToModule(packet.data, packet.size, InModuleMode(ctx.Config()), s);
        ctx.Describe(out.what);
        if (!out.answer.empty())
            ctx.SendUdp(m_port, packet.from, out.answer);
        // True even when nothing was sent: a silent module has still taken the datagram.
        return true;
    }

  private:
    uint16_t m_port;
    PerDeviceSettings<ZigbeeSettings> m_settings;
};

} // namespace

std::shared_ptr<DeviceHandler> MakeZigbeeHandler(const nlohmann::json &options, std::string *error)
{
    uint16_t port = kDefaultDataPort;
    std::string why;
    if (!ReadKindOptions(options, port, why))
        return KindFailure(error, why);
    ZigbeeSettings settings;
    if (options.contains("read_answer") &&
        !FindNamed(kReadAnswers, options["read_answer"], settings.readAnswer))
        return KindFailure(error, "\"read_answer\" is not a read answer");
    if (options.contains("ack") && !FindNamed(kAcks, options["ack"], settings.ack))
        return KindFailure(error, "\"ack\" is not an acknowledgement");
    if (options.contains("module")) {
        const auto &module = options["module"];
        if (!module.is_object())
            return KindFailure(error, "\"module\" must be an object");
        for (const auto &item : module.items()) {
            const ParamRow *row = nullptr;
            for (const ParamRow &r : kParams)
                if (item.key() == r.key)
                    row = &r;
            if (!row)
                return KindFailure(error, "\"module\" has no setting \"" + item.key() + "\"");
            Bytes bytes;
            // EncodeValue takes text, so a number is dumped, 4660 becoming "4660"; a string is
            // taken directly because dump would put quotes around it.
            const std::string value =
                item.value().is_string() ? item.value().get<std::string>() : item.value().dump();
            if (!EncodeValue(row->length == 1 ? "u8" : "u16", value, row->length, bytes, &why))
                return KindFailure(error, "\"" + item.key() + "\": " + why);
            // Settings not named in "module" keep the zeros the block starts with.
            std::memcpy(settings.params.data() + row->offset, bytes.data(), row->length);
        }
    }
    return std::make_shared<ZigbeeHandler>(port, std::move(settings));
}

} // namespace sim
