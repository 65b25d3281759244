/*
 * Plays the receiving end of a firmware transfer over UDP. One function decides the answer to a
 * datagram from its bytes and a settings object, and does no sending itself. UpdatePeer calls it
 * from a thread on its own sockets, with a mutex guarding the settings and the log of datagrams,
 * while the fleet handler calls it with settings kept per device. Both send replies to the
 * sender's address at the device's update port, not to the port the datagram came from. Frames are
 * answered whether or not the update command came first.
 */
#include "sim/kinds/UpdatePeer.h"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/kinds/KindOptions.h"
#include "sim/core/Simulator.h"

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

// The size alone separates a command from a frame. No reply has two meanings that only what tells
// apart: left empty, the datagram is not the device's; filled, it was taken and stays unanswered.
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
        // Set before the ready check, so a device that keeps silent still enters update mode.
        s.updateMode = true;
        if (!s.readyAnswer)
            return std::nullopt;
        return MakeReply(kAccepted, 0);
    }
    if ((size != kFrameSize && size != kFrameNewSize) || b[0] != kTag)
        return std::nullopt;
    // The longer frame has a two-byte length in front of the address, which moves it from offset 2
    // to 4.
    uint32_t address = BigEndian32(size == kFrameSize ? b + 2 : b + 4);
    if (what)
        *what = "update frame " + std::to_string(address);
    switch (s.answer) {
    case UpdateFrameAnswer::Accept:
        return MakeReply(kAccepted, address);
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
    return std::nullopt;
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
// them) and the frames on its update port; replies leave from the update port.
class UpdateHandler : public DeviceHandler
{
  public:
    UpdateHandler(uint16_t port, UpdateSettings settings)
        : m_port(port), m_settings(std::move(settings))
    {
    }

    std::vector<uint16_t> UdpPorts() const override { return {m_port}; }

    // A packet of command size is tried on whichever port it came in; others must arrive on the
    // update port. What RespondToUpdate reports decides the result, so a frame left unanswered on
    // purpose still counts as handled.
    bool OnPacket(DeviceContext &ctx, const Packet &packet) override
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
        ctx.Describe(what);
        if (reply)
            ctx.SendUdp(m_port, {packet.from.ip, m_port}, reply->bytes);
        return true;
    }

  private:
    // The devices share this handler, but each gets its own copy of the settings, and with it its
    // own update mode. The MAC is filled in at the first call for a device.
    UpdateSettings &Settings(DeviceContext &ctx)
    {
        return m_settings.Of(
            ctx, [](UpdateSettings &s, const DeviceConfig &device) { s.mac = device.mac; });
    }

    uint16_t m_port;
    PerDeviceSettings<UpdateSettings> m_settings;
};

} // namespace

// Options left out keep the defaults of UpdateSettings. The first bad one ends the reading with
// its reason, and no handler is made.
std::shared_ptr<DeviceHandler> MakeUpdateHandler(const nlohmann::json &options, std::string *error)
{
    uint16_t port = kDefaultPort;
    std::string why;
    if (!ReadKindOptions(options, port, why))
        return KindFailure(error, why);
    UpdateSettings settings;
    if (options.contains("answer") && !FindNamed(kAnswers, options["answer"], settings.answer))
        return KindFailure(error, "\"answer\" is not a frame answer");
    if (options.contains("resend_value")) {
        const auto &v = options["resend_value"];
        // Checked before the cast, which would turn 4294967296 into 0.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu)
            return KindFailure(error, "\"resend_value\" must be a 32-bit number");
        settings.resendValue = static_cast<uint32_t>(v.get<uint64_t>());
    }
    if (options.contains("ready")) {
        if (!options["ready"].is_boolean())
            return KindFailure(error, "\"ready\" must be true or false");
        settings.readyAnswer = options["ready"].get<bool>();
    }
    return std::make_shared<UpdateHandler>(port, std::move(settings));
}

} // namespace sim
