#include "sim/kinds/AtDevice.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/core/Simulator.h"
#include "sim/kinds/KindOptions.h"

namespace sim
{

namespace
{

const size_t kOversizedLength = 300;
const uint16_t kDefaultPort = 9100;

// The login commands are answered with bare lines, while the answers to later commands begin with
// an extra CR LF. A client sees these exact bytes, so the two OK forms are not interchangeable.
const char kOk[] = "OK\r\n";
const char kError[] = "ERROR\r\n";
const char kReplyOk[] = "\r\nOK\r\n";

// A text shorter than the prefix compares unequal, so no length check is needed first.
bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ErrorText(const char *code)
{
    return std::string("\r\nERROR:") + code + "\r\n";
}

void Say(std::vector<AtStep> &steps, const std::string &text)
{
    steps.push_back({AtStep::Send, text});
}

// Cuts the answer in the middle with a pause between the halves, so that a client is likely to see
// two reads. "ERROR\r\n" has 7 characters and goes out as "ERR", then "OR\r\n".
void SaySplit(std::vector<AtStep> &steps, const std::string &text)
{
    size_t half = text.size() / 2;
    Say(steps, text.substr(0, half));
    steps.push_back({AtStep::Pause, std::string()});
    Say(steps, text.substr(half));
}

// Replaces the answer for the modes that force a fixed text; other modes get normal back. Serve
// handles silence, closing, splitting and oversizing itself before it comes here.
std::string ForcedReply(AtReplyMode mode, const std::string &normal)
{
    switch (mode) {
    case AtReplyMode::CommandInvalid:
        return ErrorText("0_Command Invalid");
    case AtReplyMode::NoLogin:
        return ErrorText("1_No Lgin");
    case AtReplyMode::PasswordError:
        return ErrorText("2_Password Error");
    case AtReplyMode::FormatError:
        return ErrorText("3_Parameter Format Error");
    case AtReplyMode::NumberError:
        return ErrorText("4_Parameter Number Error");
    case AtReplyMode::Unrecognised:
        return "\r\nBUSY\r\n";
    case AtReplyMode::Unquoted:
        return kReplyOk;
    default:
        return normal;
    }
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// ---- AtDialogue

std::vector<AtStep> AtDialogue::Feed(const char *data, size_t size, AtSettings &settings)
{
    // Once closed, a dialogue takes no more input and gives no steps; a new connection needs a new
    // dialogue.
    std::vector<AtStep> steps;
    if (m_closed)
        return steps;
    m_pending.append(data, size);
    size_t end;
    // TCP may split or join commands, so only complete lines are served and the rest waits in
    // m_pending. "AT\r\nAT+EX" serves "AT" and keeps "AT+EX". Lines behind one that closed the
    // dialogue are not served.
    while (!m_closed && (end = m_pending.find('\n')) != std::string::npos) {
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Serve(line, settings, steps);
    }
    return steps;
}

// Login lines and the "AT" probe are answered by loginMode, and reads, writes and unknown commands
// by replyMode. AT+EXIT and AT+RESET= come between and obey neither mode.
void AtDialogue::Serve(const std::string &line, AtSettings &s, std::vector<AtStep> &steps)
{
    // The step tells the front end to close the connection, and the flag stops Feed from serving
    // further lines.
    auto close = [&] {
        steps.push_back({AtStep::Close, std::string()});
        m_closed = true;
    };

    bool loginLine = StartsWith(line, "AT+LOGIN=");
    bool login = line == "AT+MODE=0" || line == "AT+ECHO=0" || loginLine;
    bool probe = line == "AT";
    if (login || probe) {
        // The login state is set before the mode is looked at, so a correct password logs in even
        // when the answer is silence or an error. A later wrong password logs out again. The 9 is
        // the length of "AT+LOGIN=".
        if (loginLine)
            m_loggedIn = line.substr(9) == s.password;
        // AT+MODE=0 and AT+ECHO=0 are accepted without a login. The password line and the probe
        // follow the login state, so in normal mode "AT" before a login gets ERROR.
        bool accepted = !loginLine && !probe ? true : m_loggedIn;
        switch (s.loginMode) {
        case AtLoginMode::Close:
            close();
            return;
        case AtLoginMode::Silent:
            return;
        case AtLoginMode::RefuseAll:
            Say(steps, kError);
            return;
        case AtLoginMode::SplitOk:
            SaySplit(steps, accepted ? kOk : kError);
            return;
        // The password can be accepted here while the probe after it still fails, which separates
        // the two stages for a client.
        case AtLoginMode::ProbeError:
            Say(steps, probe || !accepted ? kError : kOk);
            return;
        case AtLoginMode::ProbeSilent:
            if (!probe)
                Say(steps, accepted ? kOk : kError);
            return;
        case AtLoginMode::Normal:
            Say(steps, accepted ? kOk : kError);
            return;
        }
        return;
    }

    // Works without a login; the answer is queued before the close so that it is sent first.
    if (line == "AT+EXIT") {
        Say(steps, kReplyOk);
        close();
        return;
    }
    if (StartsWith(line, "AT+RESET=")) {
        // The device restarts: no answer.
        if (m_loggedIn && line.substr(9) == s.password)
            ++s.resets;
        return;
    }

    // A trailing '?' decides for a read before '=' is considered. Both forms need at least one key
    // character: "AT+?" is too short for a read, and "AT+=1" has its '=' at index 3.
    bool read = StartsWith(line, "AT+") && line.size() > 4 && line.back() == '?';
    size_t equals = line.find('=');
    bool write = !read && StartsWith(line, "AT+") && equals != std::string::npos && equals > 3;
    std::string normal;
    if (!m_loggedIn) {
        normal = ErrorText("1_No Lgin");
    } else if (read) {
        // Removes "AT+" in front and '?' at the end: "AT+NAME?" has 8 characters, so 4 are taken
        // from index 3, giving "NAME".
        std::string key = line.substr(3, line.size() - 4);
        auto it = s.parameters.find(key);
        if (it == s.parameters.end())
            normal = ErrorText("0_Command Invalid");
        else
            normal = "\r\n+" + key + ":\"" + it->second + "\"\r\nOK\r\n";
    } else if (write) {
        // The text after the first '=' is stored as it came, and a key not seen before is added.
        s.parameters[line.substr(3, equals - 3)] = line.substr(equals + 1);
        normal = kReplyOk;
    } else {
        normal = ErrorText("0_Command Invalid");
    }

    // The command has already taken effect at this point. A write under a forced error, silence or
    // close therefore still changes the stored parameter; only the answer differs.
    switch (s.replyMode) {
    case AtReplyMode::Silent:
        return;
    case AtReplyMode::Close:
        close();
        return;
    case AtReplyMode::Split:
        SaySplit(steps, normal);
        return;
    case AtReplyMode::Oversized:
        Say(steps, "\r\n+VALUE:\"" + std::string(kOversizedLength, 'x') + "\"\r\nOK\r\n");
        return;
    default:
        Say(steps, ForcedReply(s.replyMode, normal));
        return;
    }
}

// ---- AtDevice

AtDevice::AtDevice() = default;

// The server's handlers capture this, so it is stopped while the other members still exist.
AtDevice::~AtDevice()
{
    Stop();
}

// Each connection begins with a fresh dialogue, logged out and with no partial line. Parameters,
// modes and the received text carry over from earlier connections.
bool AtDevice::Start(const std::string &ip, uint16_t port)
{
    TcpPeerServer::Handlers handlers;
    handlers.connected = [this] { m_dialogue = AtDialogue(); };
    handlers.data = [this](const uint8_t *data, size_t size) { OnData(data, size); };
    return m_server.Start(ip, port, std::move(handlers));
}

void AtDevice::Stop()
{
    m_server.Stop();
}

void AtDevice::SetPassword(const std::string &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.password = password;
}

void AtDevice::SetLoginMode(LoginMode mode)
{
    // The mutex is held for a whole chunk in OnData, so a new mode applies from the next chunk,
    // never between two lines of one.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.loginMode = mode;
}

void AtDevice::SetReplyMode(ReplyMode mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.replyMode = mode;
}

void AtDevice::SetParameter(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings.parameters[key] = value;
}

// An unknown key gives an empty text, the same as a parameter that was set to empty.
std::string AtDevice::Parameter(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_settings.parameters.find(key);
    return it == m_settings.parameters.end() ? std::string() : it->second;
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

// Searches everything received since the last ClearReceived, not just new bytes, so text that came
// before the call returns true at once. Clear first when waiting for a repeated command. False
// means the time ran out.
bool AtDevice::WaitReceived(const std::string &text, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.find(text) != std::string::npos; });
}

int AtDevice::ResetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.resets;
}

void AtDevice::OnData(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<AtStep> steps;
    {
        // Recording and serving share one lock, so a waiter woken by the text also finds its
        // effects, such as a changed parameter or reset count. The answer itself may not have been
        // sent yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(text, size);
        m_changed.notify_all();
        steps = m_dialogue.Feed(text, size, m_settings);
    }
    // The steps run after the lock is released; otherwise a split answer's pause would block every
    // setter and getter.
    for (const AtStep &step : steps) {
        if (step.kind == AtStep::Send)
            m_server.Send(step.text.data(), step.text.size());
        else if (step.kind == AtStep::Pause)
            Sleep(kAtSplitPauseMs);
        else
            m_server.Drop();
    }
}

// ---- The fleet kind "at"

namespace
{

// name | mode
const std::pair<const char *, AtLoginMode> kLoginModes[] = {
    {"normal",       AtLoginMode::Normal     },
    {"refuse",       AtLoginMode::RefuseAll  },
    {"silent",       AtLoginMode::Silent     },
    {"split",        AtLoginMode::SplitOk    },
    {"probe-error",  AtLoginMode::ProbeError },
    {"probe-silent", AtLoginMode::ProbeSilent},
    {"close",        AtLoginMode::Close      },
};

// name | mode
const std::pair<const char *, AtReplyMode> kReplyModes[] = {
    {"normal",          AtReplyMode::Normal        },
    {"command-invalid", AtReplyMode::CommandInvalid},
    {"no-login",        AtReplyMode::NoLogin       },
    {"password-error",  AtReplyMode::PasswordError },
    {"format-error",    AtReplyMode::FormatError   },
    {"number-error",    AtReplyMode::NumberError   },
    {"unrecognised",    AtReplyMode::Unrecognised  },
    {"unquoted",        AtReplyMode::Unquoted      },
    {"silent",          AtReplyMode::Silent        },
    {"split",           AtReplyMode::Split         },
    {"oversized",       AtReplyMode::Oversized     },
    {"close",           AtReplyMode::Close         },
};

// Serves the dialogue on the device's TCP port inside the simulator. A split answer pauses the
// simulator's serving thread for its 300 ms.
class AtHandler : public DeviceHandler
{
  public:
    AtHandler(uint16_t port, AtSettings settings) : m_port(port), m_settings(std::move(settings)) {}

    std::vector<uint16_t> TcpPorts() const override { return {m_port}; }

    void OnTcpAccept(DeviceContext &ctx, int connection, uint16_t) override
    {
        // Assigning a new dialogue, rather than relying on the map to create one, clears any state
        // left under the same connection number.
        m_dialogues[connection] = AtDialogue();
        Settings(ctx);
    }

    void OnTcpData(DeviceContext &ctx, int connection, const uint8_t *data, size_t size) override
    {
        ctx.Describe("at command");
        std::vector<AtStep> steps =
            m_dialogues[connection].Feed(reinterpret_cast<const char *>(data), size, Settings(ctx));
        for (const AtStep &step : steps) {
            if (step.kind == AtStep::Send) {
                ctx.TcpSend(connection, Bytes(step.text.begin(), step.text.end()));
            } else if (step.kind == AtStep::Pause) {
                Sleep(kAtSplitPauseMs);
            } else {
                // A close is the last step Feed can give, so returning here skips nothing.
                ctx.TcpClose(connection);
                m_dialogues.erase(connection);
                return;
            }
        }
    }

    void OnTcpClosed(DeviceContext &, int connection) override { m_dialogues.erase(connection); }

  private:
    // Each device of the kind (copies share the handler) keeps its own parameters.
    AtSettings &Settings(DeviceContext &ctx)
    {
        // MakeAtHandler sets no password in the shared starting settings; it comes from each
        // device's own configuration.
        return m_settings.Of(
            ctx, [](AtSettings &s, const DeviceConfig &device) { s.password = device.password; });
    }

    uint16_t m_port;
    PerDeviceSettings<AtSettings> m_settings;
    // Keyed by connection while settings are kept by device: two clients of one device log in
    // separately but see the same parameters.
    std::map<int, AtDialogue> m_dialogues;
};

} // namespace

std::shared_ptr<DeviceHandler> MakeAtHandler(const nlohmann::json &options, std::string *error)
{
    uint16_t port = kDefaultPort;
    std::string why;
    if (!ReadKindOptions(options, port, why))
        return KindFailure(error, why);
    AtSettings settings;
    // A missing option leaves the mode at its AtSettings default, while an unknown name fails the
    // whole handler instead of falling back.
    if (options.contains("login") && !FindNamed(kLoginModes, options["login"], settings.loginMode))
        return KindFailure(error, "\"login\" is not a login mode");
    if (options.contains("reply") && !FindNamed(kReplyModes, options["reply"], settings.replyMode))
        return KindFailure(error, "\"reply\" is not a reply mode");
    if (options.contains("parameters")) {
        const auto &params = options["parameters"];
        if (!params.is_object())
            return KindFailure(error, "\"parameters\" must be an object of texts");
        for (auto it = params.begin(); it != params.end(); ++it) {
            // Values are not converted: a JSON number 5 is refused and has to be written as "5".
            if (!it.value().is_string())
                return KindFailure(error, "parameter \"" + it.key() + "\" must be a text");
            settings.parameters[it.key()] = it.value().get<std::string>();
        }
    }
    return std::make_shared<AtHandler>(port, std::move(settings));
}

} // namespace sim
