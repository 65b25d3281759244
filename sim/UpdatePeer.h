// A simulated device that takes a firmware image over UDP: it enters update mode on the
// update-mode command (its MAC and the guard bytes), reports ready, and acknowledges each
// firmware frame as its knob says: accept, refuse, ask for a resend, stay silent, answer with
// a reply too short to be one, or answer from another address.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer/PeerSocket.h"

namespace sim
{

class UpdatePeer
{
  public:
    enum class FrameAnswer {
        Accept,  // kind 1, value = the frame's address
        Refuse,  // kind 3
        Resend,  // kind 2, value = the resend value
        Silent,  // no reply
        Short,   // a 4-byte reply: tag and kind 1 without the value
        Foreign, // kind 1, sent from the foreign address instead of the device's own
    };

    // The guard bytes the device expects after its MAC in the update-mode command.
    static constexpr std::array<uint8_t, 6> kGuard = {0xAA, 0x55, 0xA5, 0x5A, 0xC3, 0x3C};

    struct Datagram {
        std::vector<uint8_t> bytes;
        platform::PeerAddress from;
        uint16_t port = 0; // the device port it arrived on
    };

    UpdatePeer();
    ~UpdatePeer();
    UpdatePeer(const UpdatePeer &) = delete;
    UpdatePeer &operator=(const UpdatePeer &) = delete;

    // Receives frames on ip:port and the update-mode command also on ip:commandPort (0: not).
    // Replies go to the sender's address at port. False when binding fails.
    bool Start(const std::string &ip, uint16_t port, uint16_t commandPort = 8801);
    void Stop();

    void SetMac(const std::array<uint8_t, 6> &mac);
    void SetFrameAnswer(FrameAnswer answer);
    void SetResendValue(uint32_t value);
    // The address Foreign replies come from (another 127.0.0.N).
    void SetForeignAddress(const std::string &ip);
    // Whether the update-mode command is answered with the ready reply (default yes).
    void SetReadyAnswer(bool answer);

    bool InUpdateMode() const;
    std::vector<Datagram> Received() const;
    void ClearReceived();
    // Waits up to timeoutMs until at least count datagrams have arrived.
    bool WaitReceived(size_t count, int timeoutMs) const;

  private:
    void Run();
    void Handle(const Datagram &datagram);
    void Reply(const platform::PeerAddress &to, uint8_t kind, uint32_t value, bool foreign,
               size_t length = 6);

    platform::UdpPeer m_frames;
    platform::UdpPeer m_commands;
    platform::UdpPeer m_foreign;
    platform::Poller m_poller;
    std::thread m_thread;
    bool m_running = false;
    uint16_t m_port = 0;
    uint16_t m_commandPort = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    std::array<uint8_t, 6> m_mac{};
    FrameAnswer m_answer = FrameAnswer::Accept;
    uint32_t m_resendValue = 0;
    std::string m_foreignIp = "127.0.0.9";
    bool m_readyAnswer = true;
    bool m_updateMode = false;
    std::vector<Datagram> m_received;
};

} // namespace sim
