/*
 * Plays the device end of an AT-command dialogue on one background thread. Run polls the listener
 * and the current stream, logs what arrives, cuts it into lines and hands each to Serve, which
 * updates the state and answers as the chosen modes dictate. The controlling side sets modes and
 * parameters and reads results under m_mutex, while m_changed wakes its waiting calls. Start
 * launches the thread and Stop joins it before closing the sockets.
 */
#include "sim/AtDevice.h"

#include <chrono>
#include <vector>

namespace sim
{

namespace
{

const uint64_t kListenerTag = 1;
const uint64_t kStreamTag = 2;
const int kPollBoundMs = 500;
const auto kSplitPause = std::chrono::milliseconds(300);
const size_t kOversizedLength = 300;

// Login commands and the probe are answered without a leading line break; kReplyOk, with one,
// serves writes and logout.
const char kOk[] = "OK\r\n";
const char kError[] = "ERROR\r\n";
const char kReplyOk[] = "\r\nOK\r\n";

// compare clamps the length to the text, so a text shorter than the prefix is simply unequal and
// nothing is thrown.
bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ErrorText(const char *code)
{
    return std::string("\r\nERROR:") + code + "\r\n";
}

} // namespace

AtDevice::AtDevice() = default;

// The thread must be joined before its std::thread member is destroyed, or the program would
// terminate.
AtDevice::~AtDevice()
{
    Stop();
}

bool AtDevice::Start(const std::string &ip, uint16_t port)
{
    Stop();
    if (!m_listener.Listen(ip, port))
        return false;
    // Read back from the listener, so that a request for port 0 yields the port really bound.
    m_port = m_listener.Local().port;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared before the thread starts; left over from an earlier Stop, it would make Run
        // return at once.
        m_stop = false;
    }
    m_poller.Add(m_listener.Fd(), kListenerTag);
    m_running = true;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Must not be called on the device thread, which cannot join itself. Does nothing when not
// running, so repeated calls are fine.
void AtDevice::Stop()
{
    if (!m_running)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_poller.Wake();
    m_thread.join();
    m_running = false;
    // Stream and login state belong to the device thread, so they are touched here only after the
    // join.
    DropConnection();
    m_poller.Remove(m_listener.Fd());
    m_listener.Close();
}

// Takes effect with the next line served. A connection already logged in stays so, but its reset
// command is checked against the new password.
void AtDevice::SetPassword(const std::string &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_password = password;
}

void AtDevice::SetLoginMode(LoginMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginMode = mode;
}

void AtDevice::SetReplyMode(ReplyMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replyMode = mode;
}

void AtDevice::SetParameter(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_parameters[key] = value;
}

// An unknown key and a stored empty value both give an empty string.
std::string AtDevice::Parameter(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_parameters.find(key);
    return it == m_parameters.end() ? std::string() : it->second;
}

std::string AtDevice::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void AtDevice::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

// Searches the whole log, so text received earlier satisfies it at once; call ClearReceived first
// to wait for a fresh occurrence. Success means the bytes arrived, not that the line has been
// served.
bool AtDevice::WaitReceived(const std::string &text, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.find(text) != std::string::npos; });
}

int AtDevice::ResetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

int AtDevice::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool AtDevice::HasConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

// Also true at once when no connection was ever made.
bool AtDevice::WaitDisconnected(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !m_connected; });
}

void AtDevice::Run()
{
    std::vector<char> buffer(4096);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        for (uint64_t tag : m_poller.Wait(kPollBoundMs)) {
            if (tag == kListenerTag) {
                platform::TcpStream stream = m_listener.Accept(0);
                if (!stream.IsOpen())
                    continue;
                // The old connection goes first, since m_stream holds just one. This must precede
                // the lock below: DropConnection takes the same non-recursive mutex.
                DropConnection();
                m_stream = std::move(stream);
                m_poller.Add(m_stream.Fd(), kStreamTag);
                m_pending.clear();
                m_loggedIn = false;
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_connections;
                m_connected = true;
                m_changed.notify_all();
            } else if (tag == kStreamTag && m_stream.IsOpen()) {
                int n = m_stream.Receive(buffer.data(), buffer.size(), 0);
                // Zero means the peer closed. A negative result ends the connection too, unless
                // there was merely nothing to read.
                if (n == 0 || (n < 0 && !m_stream.WouldBlock())) {
                    DropConnection();
                    continue;
                }
                if (n < 0)
                    continue;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.append(buffer.data(), static_cast<size_t>(n));
                    m_changed.notify_all();
                }
                m_pending.append(buffer.data(), static_cast<size_t>(n));
                size_t end;
                // One receive may bring several lines or part of one. From "AT\r\nAT+EX" the line
                // "AT" is served and "AT+EX" waits for more. Serve may close the connection, which
                // ends the loop.
                while (m_stream.IsOpen() && (end = m_pending.find('\n')) != std::string::npos) {
                    std::string line = m_pending.substr(0, end);
                    m_pending.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    Serve(line);
                }
            }
        }
    }
}

// Callers must not hold m_mutex. Clearing the partial line and the login makes the next connection
// start afresh; with no stream open this still resets the state.
void AtDevice::DropConnection()
{
    if (m_stream.IsOpen()) {
        m_poller.Remove(m_stream.Fd());
        m_stream.Close();
    }
    m_pending.clear();
    m_loggedIn = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_changed.notify_all();
}

void AtDevice::Answer(const std::string &text)
{
    if (m_stream.IsOpen())
        m_stream.Send(text);
}

// Cuts "OK\r\n" into "OK" and "\r\n". The pause blocks the device thread, so nothing else is
// served meanwhile and Stop has to wait it out.
void AtDevice::AnswerSplit(const std::string &text)
{
    size_t half = text.size() / 2;
    Answer(text.substr(0, half));
    std::this_thread::sleep_for(kSplitPause);
    Answer(text.substr(half));
}

std::string AtDevice::ReplyFor(ReplyMode mode, const std::string &normal) const
{
    switch (mode) {
    case ReplyMode::CommandInvalid:
        return ErrorText("0_Command Invalid");
    case ReplyMode::NoLogin:
        return ErrorText("1_No Lgin");
    case ReplyMode::PasswordError:
        return ErrorText("2_Password Error");
    case ReplyMode::FormatError:
        return ErrorText("3_Parameter Format Error");
    case ReplyMode::NumberError:
        return ErrorText("4_Parameter Number Error");
    case ReplyMode::Unrecognised:
        return "\r\nBUSY\r\n";
    case ReplyMode::Unquoted:
        return kReplyOk;
    // Reached for Normal; Serve handles the silent, closing, split and oversized modes itself.
    default:
        return normal;
    }
}

void AtDevice::Serve(const std::string &line)
{
    LoginMode loginMode;
    ReplyMode replyMode;
    std::string password;
    {
        // The settings are copied so that the mutex is free while answering, pausing or dropping
        // the connection.
        std::lock_guard<std::mutex> lock(m_mutex);
        loginMode = m_loginMode;
        replyMode = m_replyMode;
        password = m_password;
    }

    bool login = line == "AT+MODE=0" || line == "AT+ECHO=0" || StartsWith(line, "AT+LOGIN=");
    bool probe = line == "AT";
    if (login || probe) {
        // The login state follows the password whatever the mode, so a right password logs in even
        // when the answer is an error or silence. A wrong one ends an existing login.
        if (login && StartsWith(line, "AT+LOGIN="))
            m_loggedIn = line.substr(9) == password;
        // The mode and echo commands need no login; the probe is accepted only after one.
        bool accepted = login ? (!StartsWith(line, "AT+LOGIN=") || m_loggedIn) : m_loggedIn;
        switch (loginMode) {
        case LoginMode::Close:
            DropConnection();
            return;
        case LoginMode::Silent:
            return;
        case LoginMode::RefuseAll:
            Answer(kError);
            return;
        case LoginMode::SplitOk:
            AnswerSplit(accepted ? kOk : kError);
            return;
        case LoginMode::ProbeError:
            Answer(probe ? kError : (accepted ? kOk : kError));
            return;
        case LoginMode::ProbeSilent:
            if (!probe)
                Answer(accepted ? kOk : kError);
            return;
        case LoginMode::Normal:
            Answer(accepted ? kOk : kError);
            return;
        }
        return;
    }

    // Logout and reset are handled ahead of the reply modes, which therefore do not affect them.
    // Logout works without a login and answers before closing.
    if (line == "AT+EXIT") {
        Answer(kReplyOk);
        DropConnection();
        return;
    }
    if (StartsWith(line, "AT+RESET=")) {
        // The device restarts: no answer.
        if (m_loggedIn && line.substr(9) == password) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_resets;
            m_changed.notify_all();
        }
        return;
    }

    // The size test rules out "AT+?", which has no key. A line ending in a question mark counts as
    // a read even if it contains an equals sign.
    bool read = StartsWith(line, "AT+") && line.size() > 4 && line.back() == '?';
    size_t equals = line.find('=');
    bool write = !read && StartsWith(line, "AT+") && equals != std::string::npos && equals > 3;
    std::string normal;
    if (!m_loggedIn) {
        normal = ErrorText("1_No Lgin");
    } else if (read) {
        // Drops the three leading characters and the question mark: "AT+IP?" has 6, so 2 are taken
        // from position 3, "IP".
        std::string key = line.substr(3, line.size() - 4);
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_parameters.find(key);
        if (it == m_parameters.end())
            normal = ErrorText("0_Command Invalid");
        else
            normal = "\r\n+" + key + ":\"" + it->second + "\"\r\nOK\r\n";
    } else if (write) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Splits at the first equals sign, so the value may be empty or contain further ones. The
        // value is stored before the reply mode is looked at, so a write takes effect even if the
        // host gets an error, silence or a closed connection.
        m_parameters[line.substr(3, equals - 3)] = line.substr(equals + 1);
        normal = kReplyOk;
    } else {
        normal = ErrorText("0_Command Invalid");
    }

    // The reply mode also overrides the answer given to a host that is not logged in.
    switch (replyMode) {
    case ReplyMode::Silent:
        return;
    case ReplyMode::Close:
        DropConnection();
        return;
    case ReplyMode::Split:
        AnswerSplit(normal);
        return;
    case ReplyMode::Oversized:
        Answer("\r\n+VALUE:\"" + std::string(kOversizedLength, 'x') + "\"\r\nOK\r\n");
        return;
    default:
        Answer(ReplyFor(replyMode, normal));
        return;
    }
}

} // namespace sim
