#include "sim/kinds/UpdatePeer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/core/Simulator.h"
#include "sim/kinds/KindOptions.h"

namespace sim
{

namespace
{

// The two tags tell Serve which socket has data.
const uint64_t kFrameTag = 1;
const uint64_t kCommandTag = 2;
const uint8_t kTag = 0x55;
const size_t kCommandSize = 12;
const size_t kFrameSize = 1030;    // tag, kind, address, 1024 data bytes
const size_t kFrameNewSize = 1032; // tag, kind, length, address, 1024 data bytes
// Leaves the tag, the kind and the upper two bytes of the value.
const size_t kShortReply = 4;
const uint16_t kDefaultPort = 9200;

enum : uint8_t { kAccepted = 1, kResend = 2, kRefused = 3 };

// Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would shift
// into the sign bit.
uint32_t BigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The value goes out with its high byte first: kind 1 and value 0x00010400 give 55 01 00 01 04 00,
// and a length of 4 cuts that to 55 01 00 01.
UpdateReply MakeReply(uint8_t kind, uint32_t value, size_t length = 6, bool foreign = false)
{
    UpdateReply r;
    r.bytes = {kTag,
               kind,
               static_cast<uint8_t>(value >> 24),
               static_cast<uint8_t>(value >> 16),
               static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value)};
    r.bytes.resize(length);
    r.foreign = foreign;
    return r;
}

} // namespace

namespace
{

const uint32_t kEndAddress = 0xFFFFFFFFu;
const size_t kDataSize = 1024;

// The frame number of a data frame's address: 1 for address 0, 0 for an address between frames.
uint32_t FrameNumber(uint32_t address)
{
    return address % kDataSize == 0 ? address / kDataSize + 1 : 0;
}

// Takes an accepted frame into the image; false when it lies beyond what an image may hold.
bool Assemble(UpdateSettings &s, uint32_t address, const uint8_t *data, size_t length)
{
    if (address == kEndAddress) {
        // The end frame's first four data bytes give the image size; 0 leaves the image as it
        // came.
        const uint32_t size = length >= 4 ? BigEndian32(data) : 0;
        if (size > kMaxUpdateImage)
            return false;
        if (size)
            s.image.resize(size);
        s.complete = true;
        return true;
    }
    if (size_t(address) + length > kMaxUpdateImage)
        return false;
    if (s.image.size() < address + length)
        s.image.resize(address + length);
    std::memcpy(s.image.data() + address, data, length);
    return true;
}

} // namespace

std::optional<UpdateReply> RespondToUpdate(const uint8_t *b, size_t size, UpdateSettings &s,
                                           std::string *what)
{
    if (what)
        what->clear();
    if (size == kCommandSize) {
        if (std::memcmp(b, s.mac.data(), 6) != 0 ||
            std::memcmp(b + 6, kUpdateGuardBytes.data(), 6) != 0)
            return std::nullopt;
        if (what)
            *what = "update command";
        s.updateMode = true;
        s.image.clear();
        s.resent = false;
        s.complete = false;
        if (!s.readyAnswer)
            return std::nullopt;
        return MakeReply(kAccepted, 0);
    }
    if ((size != kFrameSize && size != kFrameNewSize) || b[0] != kTag)
        return std::nullopt;
    const bool newForm = size == kFrameNewSize;
    uint32_t address = BigEndian32(newForm ? b + 4 : b + 2);
    const uint8_t *data = b + (newForm ? 8 : 6);
    size_t length = kDataSize;
    if (newForm) {
        // The length field counts the four address bytes with the data.
        const size_t field = size_t(b[2]) | size_t(b[3]) << 8;
        length = field < 4 ? 0 : std::min(field - 4, kDataSize);
    }
    if (what)
        *what = address == kEndAddress ? "update end" : "update frame " + std::to_string(address);
    switch (s.answer) {
    case UpdateFrameAnswer::Accept:
        break;
    case UpdateFrameAnswer::Refuse:
        return MakeReply(kRefused, address);
    case UpdateFrameAnswer::Resend:
        return MakeReply(kResend, s.resendValue);
    case UpdateFrameAnswer::Silent:
        return std::nullopt;
    case UpdateFrameAnswer::Short:
        return MakeReply(kAccepted, address, kShortReply);
    case UpdateFrameAnswer::Foreign:
        return MakeReply(kAccepted, address, 6, true);
    }
    const uint32_t number = address == kEndAddress ? 0 : FrameNumber(address);
    if (number && number == s.silentFrame)
        return std::nullopt;
    if (number && number == s.refuseFrame)
        return MakeReply(kRefused, address);
    if (number && number == s.resendFrame && !s.resent) {
        s.resent = true;
        return MakeReply(kResend, address + 1);
    }
    if (!Assemble(s, address, data, length))
        return MakeReply(kRefused, address);
    return MakeReply(kAccepted, address);
}

// ---- UpdatePeer

UpdatePeer::UpdatePeer() = default;

UpdatePeer::~UpdatePeer()
{
    Stop();
}

// Stops an earlier run first, so it can be called again. If the command port cannot be bound, the
// frame socket is closed too and nothing stays half started. A command port equal to port gets no
// socket of its own, as the frame socket receives both.
bool UpdatePeer::Start(const std::string &ip, uint16_t port, uint16_t commandPort)
{
    Stop();
    if (!m_frames.Bind(ip, port))
        return false;
    if (commandPort && commandPort != port && !m_commands.Bind(ip, commandPort)) {
        m_frames.Close();
        return false;
    }
    // Read back from the socket, so that port 0 yields the port the system chose.
    m_port = m_frames.Local().port;
    m_commandPort = commandPort;
    {
        // Only the update mode is cleared; the knobs and the received datagrams carry over from an
        // earlier run.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.updateMode = false;
    }
    m_thread.Add(m_frames.Fd(), kFrameTag);
    if (m_commands.IsOpen())
        m_thread.Add(m_commands.Fd(), kCommandTag);
    m_thread.Start([this](uint64_t tag) { Serve(tag); });
    return true;
}

// The thread has to end before the sockets close, because Serve and Reply use them without holding
// the mutex.
void UpdatePeer::Stop()
{
    if (!m_thread.Stop())
        return;
    m_thread.Remove(m_frames.Fd());
    m_frames.Close();
    if (m_commands.IsOpen()) {
        m_thread.Remove(m_commands.Fd());
        m_commands.Close();
    }
    m_foreign.Close();
}

void UpdatePeer::SetMac(const std::array<uint8_t, 6> &mac)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.mac = mac;
}

void UpdatePeer::SetFrameAnswer(FrameAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.answer = answer;
}

void UpdatePeer::SetResendValue(uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.resendValue = value;
}

void UpdatePeer::SetForeignAddress(const std::string &ip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_foreignIp = ip;
}

void UpdatePeer::SetReadyAnswer(bool answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.readyAnswer = answer;
}

bool UpdatePeer::InUpdateMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.updateMode;
}

std::vector<UpdatePeer::Datagram> UpdatePeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void UpdatePeer::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

// Counts what has been logged since the last ClearReceived, so it returns at once when enough is
// already there. False means the time ran out first.
bool UpdatePeer::WaitReceived(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

void UpdatePeer::Serve(uint64_t tag)
{
    platform::UdpPeer &socket = tag == kCommandTag ? m_commands : m_frames;
    Datagram datagram;
    datagram.bytes = socket.Receive(&datagram.from, 0);
    datagram.port = tag == kCommandTag ? m_commandPort : m_port;
    // An empty result is neither logged nor answered.
    if (datagram.bytes.empty())
        return;
    std::optional<UpdateReply> reply;
    {
        // Logging and answering share one lock, so a caller woken in WaitReceived already sees the
        // update mode this datagram set. The reply is sent after the lock is released, because
        // Reply may take the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(datagram);
        m_changed.notify_all();
        reply = RespondToUpdate(datagram.bytes.data(), datagram.bytes.size(), m_settings, nullptr);
    }
    // Replies go to the host's update socket, which is bound to the device's port.
    if (reply)
        Reply({datagram.from.ip, m_port}, *reply);
}

void UpdatePeer::Reply(const platform::PeerAddress &to, const UpdateReply &reply)
{
    if (!reply.foreign) {
        m_frames.SendTo(reply.bytes, to);
        return;
    }
    // The foreign socket is bound at the first foreign reply and kept until Stop, so an address
    // set later applies from the next run. If binding fails, the reply is dropped.
    if (!m_foreign.IsOpen()) {
        std::string ip;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ip = m_foreignIp;
        }
        if (!m_foreign.Bind(ip, 0))
            return;
    }
    m_foreign.SendTo(reply.bytes, to);
}

// ---- The fleet kind "update"

namespace
{

// name | answer
const std::pair<const char *, UpdateFrameAnswer> kAnswers[] = {
    {"accept", UpdateFrameAnswer::Accept},
    {"refuse", UpdateFrameAnswer::Refuse},
    {"resend", UpdateFrameAnswer::Resend},
    {"silent", UpdateFrameAnswer::Silent},
    {"short",  UpdateFrameAnswer::Short },
};

// Takes the update-mode command on any of the device's ports (the configuration port among
// them) and the frames on its update port; replies leave from the update port. What is not
// its own goes to the device's own handler, when it has one.
class UpdateHandler : public DeviceHandler
{
  public:
    UpdateHandler(uint16_t port, UpdateSettings settings, std::shared_ptr<DeviceHandler> next)
        : m_port(port), m_settings(std::move(settings)), m_next(std::move(next))
    {
    }

    std::vector<uint16_t> UdpPorts() const override
    {
        std::vector<uint16_t> ports = m_next ? m_next->UdpPorts() : std::vector<uint16_t>();
        if (std::find(ports.begin(), ports.end(), m_port) == ports.end())
            ports.push_back(m_port);
        return ports;
    }
    std::vector<uint16_t> TcpPorts() const override
    {
        return m_next ? m_next->TcpPorts() : std::vector<uint16_t>();
    }

    bool OnPacket(DeviceContext &ctx, const Packet &packet) override
    {
        if (TakeUpdate(ctx, packet))
            return true;
        return m_next && m_next->OnPacket(ctx, packet);
    }
    void OnTcpAccept(DeviceContext &ctx, int connection, uint16_t port) override
    {
        if (m_next)
            m_next->OnTcpAccept(ctx, connection, port);
    }
    void OnTcpData(DeviceContext &ctx, int connection, const uint8_t *data, size_t size) override
    {
        if (m_next)
            m_next->OnTcpData(ctx, connection, data, size);
    }
    void OnTcpClosed(DeviceContext &ctx, int connection) override
    {
        if (m_next)
            m_next->OnTcpClosed(ctx, connection);
    }

  private:
    bool TakeUpdate(DeviceContext &ctx, const Packet &packet)
    {
        if (packet.channel != Channel::Udp)
            return false;
        bool command = packet.size == kCommandSize;
        if (!command && packet.port != m_port)
            return false;
        UpdateSettings &s = Settings(ctx);
        std::string what;
        std::optional<UpdateReply> reply = RespondToUpdate(packet.data, packet.size, s, &what);
        if (what.empty())
            return false;
        const bool completed = s.complete;
        if (completed) {
            // The image is whole: recorded, and the device runs the new firmware.
            s.complete = false;
            what += ", image of " + std::to_string(s.image.size()) + " bytes";
            ctx.RecordCommand("update", s.image);
            if (s.versionAfter)
                ctx.Config().version = *s.versionAfter;
        }
        ctx.Describe(what);
        if (reply)
            ctx.SendUdp(m_port, {packet.from.ip, m_port}, reply->bytes);
        if (completed && !s.back)
            ctx.Config().faults.silent = true; // the new firmware never comes up
        return true;
    }

    // The devices share this handler, but each gets its own copy of the settings, and with it its
    // own update mode. The MAC is filled in at the first call for a device.
    UpdateSettings &Settings(DeviceContext &ctx)
    {
        return m_settings.Of(
            ctx, [](UpdateSettings &s, const DeviceConfig &device) { s.mac = device.mac; });
    }

    uint16_t m_port;
    PerDeviceSettings<UpdateSettings> m_settings;
    std::shared_ptr<DeviceHandler> m_next;
};

bool ReadFrameNumber(const nlohmann::json &options, const char *name, uint32_t &out,
                     std::string &why)
{
    if (!options.contains(name))
        return true;
    const auto &v = options[name];
    if (!v.is_number_unsigned() || v.get<uint64_t>() < 1 || v.get<uint64_t>() > 0x400000u) {
        why = std::string("\"") + name + "\" must be a frame number from 1";
        return false;
    }
    out = static_cast<uint32_t>(v.get<uint64_t>());
    return true;
}

// The options both ways of declaring an update device take; false with the reason in why.
bool ReadUpdateOptions(const nlohmann::json &options, uint16_t &port, UpdateSettings &settings,
                       std::string &why)
{
    if (!ReadKindOptions(options, port, why))
        return false;
    if (options.contains("ready")) {
        if (!options["ready"].is_boolean()) {
            why = "\"ready\" must be true or false";
            return false;
        }
        settings.readyAnswer = options["ready"].get<bool>();
    }
    if (options.contains("back")) {
        if (!options["back"].is_boolean()) {
            why = "\"back\" must be true or false";
            return false;
        }
        settings.back = options["back"].get<bool>();
    }
    if (!ReadFrameNumber(options, "resendFrame", settings.resendFrame, why) ||
        !ReadFrameNumber(options, "refuseFrame", settings.refuseFrame, why) ||
        !ReadFrameNumber(options, "silentFrame", settings.silentFrame, why))
        return false;
    if (options.contains("versionAfter")) {
        const auto &v = options["versionAfter"];
        bool found = false;
        for (unsigned n = 0; n <= 255 && !found; ++n) {
            if ((v.is_string() && VersionText(static_cast<uint8_t>(n)) == v.get<std::string>()) ||
                (v.is_number_unsigned() && v.get<uint64_t>() == n)) {
                settings.versionAfter = static_cast<uint8_t>(n);
                found = true;
            }
        }
        if (!found) {
            why = "\"versionAfter\" must be a version such as \"V1.07\" or a number up to 255";
            return false;
        }
    }
    return true;
}

} // namespace

std::shared_ptr<DeviceHandler> MakeUpdateHandler(const nlohmann::json &options, std::string *error)
{
    uint16_t port = kDefaultPort;
    std::string why;
    UpdateSettings settings;
    if (!ReadUpdateOptions(options, port, settings, why))
        return KindFailure(error, why);
    if (options.contains("answer") && !FindNamed(kAnswers, options["answer"], settings.answer))
        return KindFailure(error, "\"answer\" is not a frame answer");
    if (options.contains("resend_value")) {
        const auto &v = options["resend_value"];
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu)
            return KindFailure(error, "\"resend_value\" must be a 32-bit number");
        settings.resendValue = static_cast<uint32_t>(v.get<uint64_t>());
    }
    return std::make_shared<UpdateHandler>(port, std::move(settings), nullptr);
}

std::shared_ptr<DeviceHandler> WithUpdate(const nlohmann::json &update,
                                          std::shared_ptr<DeviceHandler> inner, std::string *error)
{
    uint16_t port = kDefaultPort;
    std::string why;
    UpdateSettings settings;
    if (!ReadUpdateOptions(update, port, settings, why))
        return KindFailure(error, why);
    return std::make_shared<UpdateHandler>(port, std::move(settings), std::move(inner));
}

} // namespace sim
