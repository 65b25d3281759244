// A simulated device that accepts the AT-command configuration dialogue over TCP: login with
// its password, read and write of single parameters, reset and logout. Knobs make it answer
// with each of the device's error texts, stay silent, split or stretch its answers, or close
// the connection in the middle of a dialogue.
//
// AtDialogue is the device's side of one connection; AtDevice serves it on a listener of its
// own (for tests), and the fleet kind "at" serves it inside the simulator:
//   { "kind": "at", "password": "secret",
//     "options": { "port": 9100, "login": "normal", "reply": "normal",
//                  "parameters": { "NAME": "dev1", "C1_D1": "0x1F" } } }
// login: normal, refuse, silent, split, probe-error, probe-silent, close.
// reply: normal, command-invalid, no-login, password-error, format-error, number-error,
//        unrecognised, unquoted, silent, split, oversized, close.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "sim/core/PeerServer.h"

namespace sim
{

class DeviceHandler;

// How the login commands ("AT+MODE=0", "AT+ECHO=0", "AT+LOGIN=...") and the probe "AT" are
// answered.
enum class AtLoginMode {
    Normal,      // "OK\r\n" each; a wrong password gets "ERROR\r\n" and the probe too
    RefuseAll,   // "ERROR\r\n" to every login command
    Silent,      // no answer to the login commands
    SplitOk,     // every "OK\r\n" sent in two pieces, 300 ms apart
    ProbeError,  // login accepted, the probe answered "ERROR\r\n"
    ProbeSilent, // login accepted, no answer to the probe
    Close,       // the connection is closed when the login arrives
};

// How reads ("AT+KEY?") and writes ("AT+KEY=VALUE") are answered.
enum class AtReplyMode {
    Normal,         // value in double quotes, then "\r\nOK\r\n"; an unknown key gets 0_
    CommandInvalid, // "0_Command Invalid"
    NoLogin,        // "1_No Lgin"
    PasswordError,  // "2_Password Error"
    FormatError,    // "3_Parameter Format Error"
    NumberError,    // "4_Parameter Number Error"
    Unrecognised,   // a text the dialogue does not know
    Unquoted,       // "\r\nOK\r\n" without a value
    Silent,         // no answer
    Split,          // the answer in two pieces, 300 ms apart
    Oversized,      // a 300-character value before the "\r\nOK\r\n"
    Close,          // the connection is closed when the command arrives
};

// The device's settings and parameters (port byte keys in their "0x%02X" form).
struct AtSettings {
    std::string password = "admin";
    AtLoginMode loginMode = AtLoginMode::Normal;
    AtReplyMode replyMode = AtReplyMode::Normal;
    std::map<std::string, std::string> parameters;
    int resets = 0; // resets seen with the right password
};

// What the device does in answer to received bytes, in order.
struct AtStep {
    enum Kind { Send, Pause, Close } kind = Send;
    std::string text;
};

// The device's side of one connection: takes the bytes as they arrive, line by line.
class AtDialogue
{
  public:
    std::vector<AtStep> Feed(const char *data, size_t size, AtSettings &settings);

  private:
    void Serve(const std::string &line, AtSettings &settings, std::vector<AtStep> &steps);

    std::string m_pending;
    bool m_loggedIn = false;
    bool m_closed = false;
};

// The pause of a split answer.
constexpr int kAtSplitPauseMs = 300;

class AtDevice
{
  public:
    using LoginMode = AtLoginMode;
    using ReplyMode = AtReplyMode;

    AtDevice();
    ~AtDevice();
    AtDevice(const AtDevice &) = delete;
    AtDevice &operator=(const AtDevice &) = delete;

    // Listens on ip:port (port 0: any free port, see Port()). One connection is served at a
    // time; a new one replaces the old. False when listening fails.
    bool Start(const std::string &ip, uint16_t port);
    void Stop();
    uint16_t Port() const { return m_server.Port(); }

    void SetPassword(const std::string &password);
    void SetLoginMode(LoginMode mode);
    void SetReplyMode(ReplyMode mode);
    void SetParameter(const std::string &key, const std::string &value);
    std::string Parameter(const std::string &key) const;

    // Every byte received, over all connections, in order.
    std::string Received() const;
    void ClearReceived();
    // Waits up to timeoutMs until the received bytes contain text.
    bool WaitReceived(const std::string &text, int timeoutMs) const;
    int ResetCount() const;
    // Connections accepted so far; whether one is open; a bounded wait until none is.
    int ConnectionCount() const { return m_server.ConnectionCount(); }
    bool HasConnection() const { return m_server.HasConnection(); }
    bool WaitDisconnected(int timeoutMs) const { return m_server.WaitDisconnected(timeoutMs); }

  private:
    void OnData(const uint8_t *data, size_t size);

    AtDialogue m_dialogue; // device thread only

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    AtSettings m_settings;
    std::string m_received;

    TcpPeerServer m_server; // last: stopped before the rest goes
};

// The fleet kind "at": its handler, from the options above.
std::shared_ptr<DeviceHandler> MakeAtHandler(const nlohmann::json &options, std::string *error);

} // namespace sim
