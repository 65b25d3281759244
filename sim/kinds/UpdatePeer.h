// A simulated device that takes a firmware image over UDP: it enters update mode on the
// update-mode command (its MAC and the guard bytes), reports ready, and acknowledges each
// firmware frame as its knob says: accept, refuse, ask for a resend, stay silent, answer with
// a reply too short to be one, or answer from another address.
//
// It assembles what it accepts: each data frame's bytes go to the frame's address (a byte
// offset; the first form carries no length, so all 1024 bytes count, the second form the length
// its field gives), and the end frame (address 0xFFFFFFFF, its first four data bytes the image
// size, big-endian) completes the image: cut or padded to that size when the size is given.
// The update-mode command starts a new image. Faults by frame number (frame K is the one at
// address (K - 1) * 1024): answer frame K with a resend request once (value: its address plus
// one), refuse it every time, or stay silent to it every time.
//
// RespondToUpdate is the device's side of the exchange; UpdatePeer serves it on sockets of its
// own (for tests), and the fleet kind "update" serves it inside the simulator, where the
// update-mode command also arrives on the configuration port:
//   { "kind": "update", "mac": "02:4B:52:00:00:07",
//     "options": { "port": 9200, "answer": "accept", "resend_value": 0, "ready": true } }
// answer: accept, refuse, resend, silent, short (the foreign answer needs an address of its
// own and exists for UpdatePeer only).
//
// Any device of a fleet takes an update with the member "update" (a device of the kind "update"
// takes it too), the defaults updating cleanly:
//   "update": { "port": 9200, "resendFrame": K, "refuseFrame": K, "silentFrame": K,
//               "ready": true, "versionAfter": "V1.07", "back": true }
// versionAfter: the version the device reports once an image is complete (default: its own);
// back false: once an image is complete the device answers nothing more (its new firmware
// never comes up).
// A completed image is recorded as the device's command "update" with the image as its bytes,
// in an exchange described "update end".
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer/PeerSocket.h"
#include "sim/core/PeerServer.h"

namespace sim
{

class DeviceHandler;

enum class UpdateFrameAnswer {
    Accept,  // kind 1, value = the frame's address
    Refuse,  // kind 3
    Resend,  // kind 2, value = the resend value
    Silent,  // no reply
    Short,   // a 4-byte reply: tag and kind 1 without the value
    Foreign, // kind 1, sent from the foreign address instead of the device's own
};

struct UpdateSettings {
    std::array<uint8_t, 6> mac{};
    UpdateFrameAnswer answer = UpdateFrameAnswer::Accept;
    uint32_t resendValue = 0;
    bool readyAnswer = true; // the update-mode command is answered with the ready reply
    bool updateMode = false; // set by the update-mode command
    // Faults by frame number (0: none).
    uint32_t resendFrame = 0;
    uint32_t refuseFrame = 0;
    uint32_t silentFrame = 0;
    std::optional<uint8_t> versionAfter;
    bool back = true; // false: silent from the completed image on, the search included
    // The image being assembled; complete after the end frame until the owner takes it.
    std::vector<uint8_t> image;
    bool resent = false;
    bool complete = false;
};

// The most an image may hold here; frames beyond it are refused.
constexpr size_t kMaxUpdateImage = 64u * 1024 * 1024;

struct UpdateReply {
    std::vector<uint8_t> bytes;
    bool foreign = false; // to be sent from the foreign address
};

// The guard bytes the device expects after its MAC in the update-mode command.
constexpr std::array<uint8_t, 6> kUpdateGuardBytes = {0xAA, 0x55, 0xA5, 0x5A, 0xC3, 0x3C};

// The device's answer to one datagram, if any. What the datagram was ("update command",
// "update frame N", or empty when it is none of the device's) goes to what.
std::optional<UpdateReply> RespondToUpdate(const uint8_t *data, size_t size,
                                           UpdateSettings &settings, std::string *what);

class UpdatePeer
{
  public:
    using FrameAnswer = UpdateFrameAnswer;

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
    void Serve(uint64_t tag);
    void Reply(const platform::PeerAddress &to, const UpdateReply &reply);

    platform::UdpPeer m_frames;
    platform::UdpPeer m_commands;
    platform::UdpPeer m_foreign;
    uint16_t m_port = 0;
    uint16_t m_commandPort = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    UpdateSettings m_settings;
    std::string m_foreignIp = "127.0.0.9";
    std::vector<Datagram> m_received;

    PeerThread m_thread; // last: stopped before the rest goes
};

// The fleet kind "update": its handler, from the options above.
std::shared_ptr<DeviceHandler> MakeUpdateHandler(const nlohmann::json &options, std::string *error);

// A device's member "update": the device's handler (none for the kinds the core serves alone)
// with the update exchange added; nullptr with the reason in *error when the member is malformed.
std::shared_ptr<DeviceHandler> WithUpdate(const nlohmann::json &update,
                                          std::shared_ptr<DeviceHandler> inner, std::string *error);

} // namespace sim
