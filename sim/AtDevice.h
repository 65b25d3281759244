// A simulated device that accepts the AT-command configuration dialogue over TCP: login with
// its password, read and write of single parameters, reset and logout. Knobs make it answer
// with each of the device's error texts, stay silent, split or stretch its answers, or close
// the connection in the middle of a dialogue. One connection is served at a time; a new one
// replaces the old.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/peer/PeerSocket.h"

namespace sim
{

class AtDevice
{
  public:
    // How the login commands ("AT+MODE=0", "AT+ECHO=0", "AT+LOGIN=...") and the probe "AT"
    // are answered.
    enum class LoginMode {
        Normal,      // "OK\r\n" each; a wrong password gets "ERROR\r\n" and the probe too
        RefuseAll,   // "ERROR\r\n" to every login command
        Silent,      // no answer to the login commands
        SplitOk,     // every "OK\r\n" sent in two pieces, 300 ms apart
        ProbeError,  // login accepted, the probe answered "ERROR\r\n"
        ProbeSilent, // login accepted, no answer to the probe
        Close,       // the connection is closed when the login arrives
    };

    // How reads ("AT+KEY?") and writes ("AT+KEY=VALUE") of a logged-in host are answered.
    enum class ReplyMode {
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

    AtDevice();
    ~AtDevice();
    AtDevice(const AtDevice &) = delete;
    AtDevice &operator=(const AtDevice &) = delete;

    // Listens on ip:port (port 0: any free port, see Port()). False when that fails.
    bool Start(const std::string &ip, uint16_t port);
    void Stop();
    uint16_t Port() const { return m_port; }

    void SetPassword(const std::string &password);
    void SetLoginMode(LoginMode mode);
    void SetReplyMode(ReplyMode mode);
    // Parameters as the device holds them (port byte keys in their "0x%02X" form).
    void SetParameter(const std::string &key, const std::string &value);
    std::string Parameter(const std::string &key) const;

    // Every byte received, over all connections, in order.
    std::string Received() const;
    void ClearReceived();
    // Waits up to timeoutMs until the received bytes contain text.
    bool WaitReceived(const std::string &text, int timeoutMs) const;
    // Resets seen with the right password, connections accepted, connections now open.
    int ResetCount() const;
    int ConnectionCount() const;
    bool HasConnection() const;
    // Waits up to timeoutMs until no connection is open.
    bool WaitDisconnected(int timeoutMs) const;

  private:
    void Run();
    void Serve(const std::string &line);
    void Answer(const std::string &text);
    void AnswerSplit(const std::string &text);
    void DropConnection();
    std::string ReplyFor(ReplyMode mode, const std::string &normal) const;

    platform::TcpListener m_listener;
    platform::TcpStream m_stream;
    platform::Poller m_poller;
    std::thread m_thread;
    bool m_running = false;
    uint16_t m_port = 0;

    // Per connection, touched by the device thread only.
    std::string m_pending;
    bool m_loggedIn = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    std::string m_password = "admin";
    LoginMode m_loginMode = LoginMode::Normal;
    ReplyMode m_replyMode = ReplyMode::Normal;
    std::map<std::string, std::string> m_parameters;
    std::string m_received;
    int m_resets = 0;
    int m_connections = 0;
    bool m_connected = false;
};

} // namespace sim
