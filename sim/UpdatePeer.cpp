/*
 * Runs one background thread that polls the UDP sockets, logs each non-empty datagram, wakes
 * waiters, then checks it and sends the reply the current settings call for. Start binds and
 * registers the sockets before the thread begins, and Stop ends the thread before it closes them.
 * The setters may be called while the thread runs, because both sides share the settings and the
 * log under m_mutex; a change applies from the next datagram handled. The log outlives Stop and a
 * new Start and is emptied only by ClearReceived.
 */
#include "sim/UpdatePeer.h"

#include <chrono>
#include <cstring>

namespace sim
{

namespace
{

const uint64_t kFrameTag = 1;
const uint64_t kCommandTag = 2;
const int kPollBoundMs = 500;
const uint8_t kTag = 0x55;
const size_t kCommandSize = 12;
const size_t kFrameSize = 1030;    // tag, kind, address, 1024 data bytes
const size_t kFrameNewSize = 1032; // tag, kind, length, address, 1024 data bytes

uint32_t BigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

constexpr std::array<uint8_t, 6> UpdatePeer::kGuard;

UpdatePeer::UpdatePeer() = default;

UpdatePeer::~UpdatePeer()
{
    Stop();
}

bool UpdatePeer::Start(const std::string &ip, uint16_t port, uint16_t commandPort)
{
    Stop();
    if (!m_frames.Bind(ip, port))
        return false;
    // An equal command port needs no second socket, because Handle tells commands from frames by
    // their size and not by the port. If this bind fails, the frame socket is closed again so that
    // a failed Start holds no port.
    if (commandPort && commandPort != port && !m_commands.Bind(ip, commandPort)) {
        m_frames.Close();
        return false;
    }
    // The port is read back from the bound socket because Handle also uses it as the destination
    // port of replies.
    m_port = m_frames.Local().port;
    m_commandPort = commandPort;
    {
        // After an earlier Stop m_stop is still true, and Run would return at once if it were not
        // reset before the thread starts.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
        m_updateMode = false;
    }
    m_poller.Add(m_frames.Fd(), kFrameTag);
    if (m_commands.IsOpen())
        m_poller.Add(m_commands.Fd(), kCommandTag);
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

void UpdatePeer::Stop()
{
    // Covers a second Stop and a Start that failed, where there is no thread to join.
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // The flag is set before the wake, so the thread finds it when it leaves Wait. The join must
    // come before the sockets close, since Run uses them without a lock.
    m_poller.Wake();
    m_thread.join();
    m_running = false;
    m_poller.Remove(m_frames.Fd());
    m_frames.Close();
    if (m_commands.IsOpen()) {
        m_poller.Remove(m_commands.Fd());
        m_commands.Close();
    }
    m_foreign.Close();
}

void UpdatePeer::SetMac(const std::array<uint8_t, 6> &mac)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mac = mac;
}

void UpdatePeer::SetFrameAnswer(FrameAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = answer;
}

void UpdatePeer::SetResendValue(uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resendValue = value;
}

void UpdatePeer::SetForeignAddress(const std::string &ip)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_foreignIp = ip;
}

void UpdatePeer::SetReadyAnswer(bool answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readyAnswer = answer;
}

bool UpdatePeer::InUpdateMode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updateMode;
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

bool UpdatePeer::WaitReceived(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once if enough datagrams are already logged: count covers the whole log since the
    // last ClearReceived, not just arrivals after this call.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

void UpdatePeer::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        for (uint64_t tag : m_poller.Wait(kPollBoundMs)) {
            platform::UdpPeer &socket = tag == kCommandTag ? m_commands : m_frames;
            Datagram datagram;
            datagram.bytes = socket.Receive(&datagram.from, 0);
            datagram.port = tag == kCommandTag ? m_commandPort : m_port;
            if (datagram.bytes.empty())
                continue;
            {
                // The datagram is logged before it is handled, so WaitReceived can return before
                // the reply is sent or InUpdateMode changes.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received.push_back(datagram);
                m_changed.notify_all();
            }
            Handle(datagram);
        }
    }
}

void UpdatePeer::Handle(const Datagram &datagram)
{
    const std::vector<uint8_t> &b = datagram.bytes;
    // Replies go to the host's update socket, which is bound to the device's update port.
    platform::PeerAddress host{datagram.from.ip, m_port};

    // The lock covers the settings only and is released before Reply, which may lock the same
    // non-recursive mutex for a foreign reply.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (b.size() == kCommandSize) {
        // The 12 bytes are the MAC followed by the guard bytes. A mismatch gets no reply but stays
        // in the log.
        if (std::memcmp(b.data(), m_mac.data(), 6) != 0 ||
            std::memcmp(b.data() + 6, kGuard.data(), 6) != 0)
            return;
        // Update mode is entered even when the ready reply is switched off. Frames are answered
        // whether or not it was entered.
        m_updateMode = true;
        bool ready = m_readyAnswer;
        lock.unlock();
        if (ready)
            Reply(host, 1, 0, false);
        return;
    }
    if ((b.size() != kFrameSize && b.size() != kFrameNewSize) || b[0] != kTag)
        return;
    // The address follows tag and kind in the 1030-byte frame (byte 2) and comes after the two
    // length bytes in the 1032-byte one (byte 4).
    uint32_t address = BigEndian32(b.size() == kFrameSize ? &b[2] : &b[4]);
    FrameAnswer answer = m_answer;
    uint32_t resend = m_resendValue;
    lock.unlock();

    switch (answer) {
    case FrameAnswer::Accept:
        Reply(host, 1, address, false);
        break;
    case FrameAnswer::Refuse:
        Reply(host, 3, address, false);
        break;
    case FrameAnswer::Resend:
        Reply(host, 2, resend, false);
        break;
    case FrameAnswer::Silent:
        break;
    case FrameAnswer::Short:
        Reply(host, 1, address, false, 4);
        break;
    case FrameAnswer::Foreign:
        Reply(host, 1, address, true);
        break;
    }
}

void UpdatePeer::Reply(const platform::PeerAddress &to, uint8_t kind, uint32_t value, bool foreign,
                       size_t length)
{
    // The value goes out high byte first: kind 1 with value 0x400 gives 55 01 00 00 04 00. A
    // length of 4 sends just the first four of these.
    uint8_t reply[6] = {kTag,
                        kind,
                        static_cast<uint8_t>(value >> 24),
                        static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value)};
    if (!foreign) {
        m_frames.SendTo(reply, length, to);
        return;
    }
    // Opened on the first foreign reply, on a port the system picks, and then kept until Stop. A
    // new foreign address therefore has no effect on a socket that is already open.
    if (!m_foreign.IsOpen()) {
        std::string ip;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ip = m_foreignIp;
        }
        if (!m_foreign.Bind(ip, 0))
            return;
    }
    m_foreign.SendTo(reply, length, to);
}

} // namespace sim
