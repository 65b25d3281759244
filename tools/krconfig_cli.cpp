// krconfig: a command-line host of the configuration library. It finds the devices on the local
// network, reads and writes their configuration, sends them commands and runs their TCP
// AT-command dialogue, through the library's public header only, like any other host.

#include "Input.h"
#include "Output.h"
#include "krconfig.h"
#include "serve/ServeCommand.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

using Json = nlohmann::ordered_json;

namespace
{

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the library or the device reported a failure
constexpr int kExitUsage = 2;  // bad input: nothing was sent

constexpr uint32_t kDefaultSearchWaitMs = 1000;
constexpr uint32_t kMaxSearchWaitMs = 60000;
// The port the simulated devices serve the dialogue on; real devices name theirs.
constexpr uint32_t kDefaultAtPort = 9100;
constexpr uint32_t kLegacyPort = 8800;
constexpr uint32_t kConfigPort = 8801;
constexpr uint32_t kMaxCards = 64;
// A bound on the key enumeration, far above any device's key count.
constexpr uint32_t kMaxKeys = 100000;

// A failure reported by the library or the device, after something was sent.
class OperationError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Options that apply to every subcommand.
struct GlobalOptions {
    bool json = false;
    bool showSecrets = false; // passwords and keys in clear instead of the mask
    std::string card;
    std::string serial;
    std::string ini;
};

// The options that name one device.
struct DeviceOptions {
    std::string target;
    std::string ip;
    std::string mac;
    std::string type;
    std::string by;
};

struct PasswordOptions {
    std::string password;
    std::string file;
    CLI::Option *passwordOpt = nullptr;
    CLI::Option *fileOpt = nullptr;

    std::string Resolve() const
    {
        return cli::ResolvePassword(
            passwordOpt->count() ? std::optional<std::string>(password) : std::nullopt,
            fileOpt->count() ? std::optional<std::string>(file) : std::nullopt);
    }
};

enum class Method { ByIp, ByMac, Both };

struct Device {
    std::string ip;
    std::string mac;
    uint8_t type = 0;
    Method method = Method::ByIp;

    std::string Name() const
    {
        if (!ip.empty() && !mac.empty())
            return mac + " (" + ip + ")";
        return ip.empty() ? mac : ip;
    }

    Json ToJson() const
    {
        Json j;
        j["ip"] = ip;
        j["mac"] = mac;
        j["type"] = type;
        j["family"] = cli::FamilyName(type);
        return j;
    }
};

// Checks the device options: TARGET and --ip/--mac give the address and the MAC, --by the way
// to address the device (by default the one the given parts allow).
Device ResolveDevice(const DeviceOptions &o)
{
    Device d;
    const cli::Target t = cli::ParseTarget(o.target);
    d.ip = t.ip;
    d.mac = t.mac;
    d.type = cli::ParseTypeCode(o.type);
    if (!o.ip.empty()) {
        if (!d.ip.empty())
            throw cli::InputError("--ip given although TARGET is an address already");
        d.ip = cli::RequireIp(o.ip, "--ip");
    }
    if (!o.mac.empty()) {
        if (!d.mac.empty())
            throw cli::InputError("--mac given although TARGET is a MAC already");
        d.mac = cli::RequireMac(o.mac, "--mac");
    }
    if (o.by.empty())
        d.method = d.ip.empty() ? Method::ByMac : d.mac.empty() ? Method::ByIp : Method::Both;
    else if (o.by == "ip")
        d.method = Method::ByIp;
    else if (o.by == "mac")
        d.method = Method::ByMac;
    else
        d.method = Method::Both;
    if (d.method != Method::ByMac && d.ip.empty())
        throw cli::InputError("--by " + o.by +
                              " needs the device's address: give it as TARGET "
                              "or with --ip");
    if (d.method != Method::ByIp && d.mac.empty())
        throw cli::InputError("--by " + (o.by.empty() ? std::string("mac") : o.by) +
                              " needs the device's MAC: give it as TARGET or with --mac");
    return d;
}

// The library session of one run: the device-type table, the adapter and the serial channel
// chosen by the global options, set up before the first library call.
class Session
{
  public:
    explicit Session(const GlobalOptions &g)
    {
        if (!g.ini.empty())
            setenv("KRCONFIG_INI", g.ini.c_str(), 1);
        if (!g.card.empty())
            KR_OneCard(g.card.c_str());
        if (!g.serial.empty()) {
            KR_SetCommunicateType(1, g.serial.c_str());
            if (KR_OpenCom() != KR_OK)
                throw OperationError("cannot open the serial port " + g.serial);
            m_serial = true;
        }
    }
    ~Session()
    {
        if (m_serial)
            KR_CloseCom();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

  private:
    bool m_serial = false;
};

// Text from a device that is not UTF-8 is printed with replacement characters.
void PrintJson(const Json &j)
{
    std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Checks the global options; called before anything is sent.
void CheckGlobals(GlobalOptions &g)
{
    if (!g.card.empty())
        g.card = cli::RequireIp(g.card, "--card");
    if (!g.ini.empty() && !std::ifstream(g.ini).is_open())
        throw cli::InputError("--ini: cannot read " + g.ini);
}

std::string MethodHint(const Device &d, int code)
{
    if (code == KR_FAILED)
        return " (the device did not answer)";
    if (code == KR_WRONG_METHOD)
        return std::string(" (the device-type table addresses type ") + std::to_string(d.type) +
               (d.method == Method::ByIp ? " by MAC: try --by mac" : " by IP: try --by ip") +
               "; see --ini)";
    if (code == KR_NOT_FOUND)
        return " (no answer to the password read)";
    return "";
}

void ReadDevice(const Device &d)
{
    int r = KR_FAILED;
    switch (d.method) {
    case Method::ByIp:
        r = KR_GetDevInfoUDPbyIP(d.ip.c_str(), d.type);
        break;
    case Method::ByMac:
        r = KR_GetDevInfoUDPbyMAC(d.mac.c_str(), d.type);
        break;
    case Method::Both:
        r = KR_GetDevInfoUDPbyMACAndIP(d.mac.c_str(), d.ip.c_str(), d.type);
        break;
    }
    if (r != KR_OK)
        throw OperationError("read " + d.Name() + ": " + cli::ResultText(r) + MethodHint(d, r));
}

// Every key and value of the last read, in the device's order.
std::vector<std::pair<std::string, std::string>> ReadValues()
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<char> key(cli::kMaxKeyLength + 1);
    std::vector<char> value(KR_VALUE_SIZE);
    for (uint32_t i = 0; i < kMaxKeys; ++i) {
        key[0] = value[0] = '\0';
        if (KR_GetDevConfigItemUDP(i, key.data(), static_cast<uint32_t>(key.size()), value.data(),
                                   static_cast<uint32_t>(value.size())) != KR_OK)
            break;
        values.emplace_back(key.data(), value.data());
    }
    return values;
}

void PrintValues(const GlobalOptions &g, const Device &d,
                 const std::vector<std::pair<std::string, std::string>> &values)
{
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["values"] = Json::object();
        for (const auto &[key, value] : values)
            j["values"][key] = cli::ShownValue(key, value, g.showSecrets);
        PrintJson(j);
        return;
    }
    cli::Table table({"KEY", "VALUE"});
    for (const auto &[key, value] : values)
        table.AddRow({key, cli::ShownValue(key, value, g.showSecrets)});
    table.Print(std::cout);
}

int RunSearch(const GlobalOptions &g, const std::string &ipText, const std::string &waitText)
{
    const std::string ip = ipText.empty() ? "" : cli::RequireIp(ipText, "--ip");
    const uint32_t waitMs =
        waitText.empty() ? kDefaultSearchWaitMs
                         : cli::ParseNumber(waitText, 0, kMaxSearchWaitMs, "--wait (milliseconds)");
    Session session(g);
    if (ip.empty())
        KR_SearchAll();
    else
        KR_Search(ip.c_str());
    // The answers wait in the library's socket until they are asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));

    Json list = Json::array();
    cli::Table table({"IP", "MAC", "TYPE", "FAMILY", "VERSION", "SUB", "EXTRA"});
    char devIp[KR_IP_SIZE], version[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    uint8_t type = 0, subCode = 0;
    uint32_t extra = 0;
    while (KR_GetSearchDev(devIp, version, mac, &type, &subCode, &extra) == KR_OK) {
        Json j;
        j["ip"] = devIp;
        j["mac"] = mac;
        j["type"] = type;
        j["family"] = cli::FamilyName(type);
        j["version"] = version;
        j["subCode"] = subCode;
        j["extraValue"] = extra;
        list.push_back(j);
        // Answers over the serial line come without an address.
        table.AddRow({devIp[0] ? devIp : "-", mac, std::to_string(type), cli::FamilyName(type),
                      version, std::to_string(subCode), std::to_string(extra)});
    }
    if (g.json)
        PrintJson(list);
    else if (table.Empty())
        std::cout << "no devices found\n";
    else
        table.Print(std::cout);
    return kExitOk;
}

int RunRead(const GlobalOptions &g, const DeviceOptions &o)
{
    const Device d = ResolveDevice(o);
    Session session(g);
    ReadDevice(d);
    PrintValues(g, d, ReadValues());
    return kExitOk;
}

int RunGet(const GlobalOptions &g, const DeviceOptions &o, const std::vector<std::string> &keys)
{
    const Device d = ResolveDevice(o);
    cli::CheckKeys(keys);
    Session session(g);
    ReadDevice(d);
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> missing;
    std::vector<char> value(KR_VALUE_SIZE);
    for (const std::string &key : keys) {
        value[0] = '\0';
        if (KR_GetDevConfigUDP(key.c_str(), value.data()) == KR_OK)
            values.emplace_back(key, value.data());
        else
            missing.push_back(key);
    }
    PrintValues(g, d, values);
    if (missing.empty())
        return kExitOk;
    std::string names;
    for (const std::string &key : missing)
        names += (names.empty() ? "" : ", ") + key;
    throw OperationError("the device has no key " + names);
}

int RunSet(const GlobalOptions &g, const DeviceOptions &o, const PasswordOptions &p,
           const std::vector<std::string> &args)
{
    const Device d = ResolveDevice(o);
    const auto pairs = cli::ParseAssignments(args);
    const std::string password = p.Resolve();
    Session session(g);

    // Read first: a key the device does not have would be dropped silently by the write.
    ReadDevice(d);
    const auto current = ReadValues();
    std::map<std::string, std::string> known(current.begin(), current.end());
    for (const auto &[key, value] : pairs)
        if (!known.count(key))
            throw OperationError("the device has no key " + key +
                                 " (nothing written; 'krconfig read' lists its keys)");

    KR_ResetModifyConfigUDP();
    for (const auto &[key, value] : pairs)
        KR_SetModifyConfigUDP(key.c_str(), value.c_str());
    int r = KR_FAILED;
    switch (d.method) {
    case Method::ByIp:
        r = KR_ModifyDevUDPbyIP(d.ip.c_str(), password.c_str(), d.type);
        break;
    case Method::ByMac:
        r = KR_ModifyDevUDPbyMAC(d.mac.c_str(), password.c_str(), d.type);
        break;
    case Method::Both:
        r = KR_ModifyDevUDPbyMACAndIP(d.mac.c_str(), d.ip.c_str(), password.c_str(), d.type);
        break;
    }
    KR_ResetModifyConfigUDP();

    // Secrets, old and new, are masked like in every listing.
    auto shown = [&g](const std::string &key, const std::string &value) {
        return cli::ShownValue(key, value, g.showSecrets);
    };
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["changes"] = Json::array();
        for (const auto &[key, value] : pairs)
            j["changes"].push_back({
                {"key",      key        },
                { "old", shown(key, known[key])},
                { "new", shown(key,      value)}
            });
        j["result"] = {
            {"code", r               },
            {"name", KR_ResultName(r)}
        };
        PrintJson(j);
    } else {
        cli::Table table({"KEY", "OLD", "NEW"});
        for (const auto &[key, value] : pairs)
            table.AddRow({key, shown(key, known[key]), shown(key, value)});
        table.Print(std::cout);
    }
    const std::string result = "set " + d.Name() + ": " + cli::ResultText(r);
    if (r != KR_OK) {
        std::string hint = MethodHint(d, r);
        if (r == KR_WRONG_PASSWORD)
            hint = " (nothing written)";
        else if (r == KR_FAILED)
            hint = " (the device did not answer the read before the write, or the write could "
                   "not be sent)";
        throw OperationError(result + hint);
    }
    if (!g.json)
        std::cout << result << '\n';
    return kExitOk;
}

int RunCmd(const GlobalOptions &g, const DeviceOptions &o, std::string command,
           const std::string &param, CLI::Option *paramOpt, bool tcp, const std::string &portText)
{
    const Device d = ResolveDevice(o);
    for (char &c : command)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (command.empty())
        throw cli::InputError("empty COMMAND");
    if (param.size() >= KR_VALUE_SIZE)
        throw cli::InputError("PARAM is longer than " + std::to_string(KR_VALUE_SIZE - 1) +
                              " characters");
    uint32_t port = cli::IsLegacyType(d.type) ? kLegacyPort : kConfigPort;
    if (!portText.empty())
        port = cli::ParseNumber(portText, 1, 65535, "--port");
    else if (tcp)
        throw cli::InputError("--tcp needs the device's control port: give --port N");
    if (tcp && d.ip.empty())
        throw cli::InputError("--tcp needs the device's address: give it as TARGET or with --ip");
    Session session(g);

    // The parameter text doubles as the target MAC: without PARAM the device's MAC goes there.
    // Commands that answer with text write it back into the same buffer.
    std::vector<char> text(KR_VALUE_SIZE, '\0');
    const std::string sent = paramOpt->count() ? param : d.mac;
    sent.copy(text.data(), text.size() - 1);
    const int r = KR_SendCmd(d.type, d.ip.c_str(), port, command.c_str(), text.data(), tcp ? 0 : 1);
    const std::string answer = text.data() != sent ? std::string(text.data()) : std::string();
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["command"] = command;
        j["result"] = {
            {"code", r               },
            {"name", KR_ResultName(r)}
        };
        if (!answer.empty())
            j["answer"] = answer;
        PrintJson(j);
    }
    const std::string result = command + " " + d.Name() + ": " + cli::ResultText(r);
    if (r != KR_OK)
        throw OperationError(result + " (no protocol of type " + std::to_string(d.type) +
                             " took the command)");
    if (!g.json) {
        std::cout << result << '\n';
        if (!answer.empty())
            std::cout << answer << '\n';
    }
    return kExitOk;
}

struct AtOptions {
    std::string ip;
    std::string type;
    std::string port;
    PasswordOptions password;
    std::vector<std::string> keys;
    std::vector<std::string> pairs;
};

int RunAt(const GlobalOptions &g, const AtOptions &o, const std::string &action)
{
    const std::string ip = cli::RequireIp(o.ip, "IP");
    const uint8_t type = cli::ParseTypeCode(o.type);
    const uint32_t port =
        o.port.empty() ? kDefaultAtPort : cli::ParseNumber(o.port, 1, 65535, "--port");
    if (action == "get")
        cli::CheckKeys(o.keys);
    const auto pairs = action == "set" ? cli::ParseAssignments(o.pairs)
                                       : std::vector<std::pair<std::string, std::string>>();
    const std::string password = o.password.Resolve();
    Session session(g);

    const std::string where = ip + ":" + std::to_string(port);
    const int login = KR_LoginTCP(type, ip.c_str(), port, password.c_str());
    if (login != KR_OK)
        throw OperationError("login to " + where + ": " + cli::ResultText(login) +
                             (login == KR_WRONG_METHOD ? " (type " + std::to_string(type) +
                                                             " is not configured over TCP)"
                                                       : ""));

    // The step that failed, with its result.
    std::string failure;
    int failCode = KR_OK;
    Json j;
    j["device"] = {
        {"ip",     ip                   },
        {"port",   port                 },
        {"type",   type                 },
        {"family", cli::FamilyName(type)}
    };
    if (action == "get") {
        cli::Table table({"KEY", "VALUE"});
        j["values"] = Json::object();
        std::vector<char> value(KR_VALUE_SIZE);
        for (const std::string &key : o.keys) {
            value[0] = '\0';
            const int r = KR_GetDevConfigTCP(key.c_str(), value.data());
            if (r != KR_OK) {
                failure = "read " + key;
                failCode = r;
                break;
            }
            const std::string shown = cli::ShownValue(key, value.data(), g.showSecrets);
            table.AddRow({key, shown});
            j["values"][key] = shown;
        }
        if (!g.json)
            table.Print(std::cout);
    } else if (action == "set") {
        j["written"] = Json::array();
        std::vector<char> value(KR_VALUE_SIZE);
        for (const auto &[key, text] : pairs) {
            std::fill(value.begin(), value.end(), '\0');
            text.copy(value.data(), value.size() - 1);
            const int r = KR_ModifyDevConfigTCP(key.c_str(), value.data());
            if (r != KR_OK) {
                failure = "write " + key;
                failCode = r;
                break;
            }
            j["written"].push_back(key);
            if (!g.json)
                std::cout << "write " << key << ": " << cli::ResultText(r) << '\n';
        }
    } else {
        const int r = KR_ResetDevTCP();
        if (r != KR_OK) {
            failure = "reset";
            failCode = r;
        } else if (!g.json) {
            std::cout << "reset " << where << ": " << cli::ResultText(r) << '\n';
        }
    }
    // After a reset the device drops the connection; its logout result says nothing then.
    const int exitResult = KR_ExitTCP();
    if (failure.empty() && action != "reset" && exitResult != KR_OK) {
        failure = "logout";
        failCode = exitResult;
    }
    j["result"] = {
        {"code", failCode               },
        {"name", KR_ResultName(failCode)}
    };
    if (!failure.empty())
        j["result"]["step"] = failure;
    if (g.json)
        PrintJson(j);
    if (!failure.empty())
        throw OperationError(where + ": " + failure + ": " + cli::ResultText(failCode));
    return kExitOk;
}

int RunCards(const GlobalOptions &g)
{
    Session session(g);
    std::vector<char> list(kMaxCards * KR_IP_SIZE, '\0');
    uint32_t count = 0;
    const int r = KR_GetCardIP(list.data(), kMaxCards, KR_IP_SIZE, &count);
    char chosen[KR_CARD_SIZE] = {};
    KR_GetCard(chosen);
    Json j = Json::array();
    cli::Table table({"ADDRESS", "CHOSEN"});
    for (uint32_t i = 0; i < count && i < kMaxCards; ++i) {
        const std::string ip(&list[i * KR_IP_SIZE], strnlen(&list[i * KR_IP_SIZE], KR_IP_SIZE));
        j.push_back(ip);
        table.AddRow({ip, ip == chosen ? "yes" : ""});
    }
    if (g.json)
        PrintJson(j);
    else
        table.Print(std::cout);
    if (r != KR_OK)
        throw OperationError(
            "cards: " + cli::ResultText(r) +
            (r == KR_LIST_TOO_SMALL
                 ? " (only the first " + std::to_string(kMaxCards) + " addresses are listed)"
                 : ""));
    return kExitOk;
}

void AddDeviceOptions(CLI::App *sub, DeviceOptions &o, bool withBy)
{
    sub->add_option("TARGET", o.target,
                    "the device: its MAC (00:14:97:0A:0B:0C, any case, ':' or '-') or its IPv4 "
                    "address")
        ->required();
    sub->add_option("-t,--type", o.type, "device type code, 0 to 255, as 'search' lists it")
        ->required();
    sub->add_option("--ip", o.ip, "the device's address, when TARGET is its MAC");
    sub->add_option("--mac", o.mac, "the device's MAC, when TARGET is its address");
    if (withBy)
        sub->add_option("--by", o.by,
                        "address the device by ip, by mac, or both (default: what is given)")
            ->check(CLI::IsMember({"ip", "mac", "both"}));
}

void AddPasswordOptions(CLI::App *sub, PasswordOptions &p)
{
    p.passwordOpt = sub->add_option("-p,--password", p.password,
                                    "the device password (other users may see it in the process "
                                    "list: prefer --password-file or KRCONFIG_PASSWORD)");
    p.fileOpt = sub->add_option("--password-file", p.file,
                                "read the password from the first line of this file");
    p.passwordOpt->excludes(p.fileOpt);
}

// Names the first word that is neither a global option nor a subcommand, which the parser would
// only report as a missing subcommand.
void CheckSubcommandName(const CLI::App &app, int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--card" || arg == "--serial" || arg == "--ini") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-')
            continue;
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
            if (sub->get_name() == arg)
                return;
        throw CLI::ExtrasError("unknown subcommand '" + arg +
                                   "' (search, read, get, set, cmd, at, cards, serve)",
                               CLI::ExitCodes::ExtrasError);
    }
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Finds, reads and configures the devices on the local network."};
    app.name("krconfig");
    app.require_subcommand(1);
    app.fallthrough();

    GlobalOptions g;
    app.add_flag("--json", g.json, "print listings and results as JSON, for scripts");
    app.add_flag("--show-secrets", g.showSecrets,
                 "print passwords and keys (PASS, PPPOEPWD, INITKEY ...) in clear; without it "
                 "every listing shows them as ********");
    app.add_option("--card", g.card, "bind the sockets to this local address (see 'cards')");
    app.add_option("--serial", g.serial,
                   "carry the configuration packets over this serial port (a device path)");
    app.add_option("--ini", g.ini,
                   "device-type table to use instead of config.ini beside the executable");

    std::string searchIp, searchWait;
    CLI::App *search = app.add_subcommand("search", "search the network and list the devices");
    search->add_option("--ip", searchIp, "ask this address only instead of broadcasting");
    search->add_option("--wait", searchWait, "milliseconds to collect the answers (default 1000)");

    DeviceOptions readOpts;
    CLI::App *read = app.add_subcommand("read", "read a device and print every key and value");
    AddDeviceOptions(read, readOpts, true);

    DeviceOptions getOpts;
    std::vector<std::string> getKeys;
    CLI::App *get = app.add_subcommand("get", "read a device and print the keys asked for");
    AddDeviceOptions(get, getOpts, true);
    get->add_option("KEY", getKeys, "configuration keys (NAME, IP, C1_BAUD ...)")->required();

    DeviceOptions setOpts;
    PasswordOptions setPassword;
    std::vector<std::string> setPairs;
    CLI::App *set = app.add_subcommand(
        "set", "read a device, change values and write them back after the password check");
    AddDeviceOptions(set, setOpts, true);
    AddPasswordOptions(set, setPassword);
    set->add_option("KEY=VALUE", setPairs, "the values to change")->required();

    DeviceOptions cmdOpts;
    std::string cmdName, cmdParam, cmdPort;
    bool cmdTcp = false;
    CLI::App *cmd = app.add_subcommand("cmd", "send a device command (RESETDEV, "
                                              "RESETDEVDEFAULT, GETIOSTAT, GETADC ...)");
    AddDeviceOptions(cmd, cmdOpts, false);
    cmd->add_option("COMMAND", cmdName, "the command name")->required();
    CLI::Option *cmdParamOpt = cmd->add_option(
        "PARAM", cmdParam, "the command's parameter text (default: the device's MAC)");
    cmd->add_flag("--tcp", cmdTcp, "send as TCP control frames (the oldest devices)");
    cmd->add_option("--port", cmdPort,
                    "remote port (default 8800 for the oldest devices, else 8801; needed with "
                    "--tcp)");

    AtOptions atOpts;
    CLI::App *at = app.add_subcommand("at", "configure a device over its TCP AT-command dialogue");
    at->add_option("IP", atOpts.ip, "the device's IPv4 address")->required();
    at->add_option("-t,--type", atOpts.type, "device type code, 0 to 255")->required();
    at->add_option("--port", atOpts.port, "TCP port of the dialogue (default 9100)");
    AddPasswordOptions(at, atOpts.password);
    at->require_subcommand(1);
    CLI::App *atGet = at->add_subcommand("get", "read parameters");
    atGet->add_option("KEY", atOpts.keys, "parameter names")->required();
    CLI::App *atSet = at->add_subcommand("set", "write parameters");
    atSet->add_option("KEY=VALUE", atOpts.pairs, "the values to write")->required();
    CLI::App *atReset = at->add_subcommand("reset", "restart the device");

    CLI::App *cards = app.add_subcommand("cards", "list the local IPv4 addresses");

    serve::ServeOptions serveOpts;
    CLI::App *serveCmd = serve::AddServeCommand(app, serveOpts);

    try {
        CheckSubcommandName(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) // --help
            return app.exit(e);
        std::cerr << "krconfig: error: " << e.what() << "\nRun 'krconfig --help' or 'krconfig "
                  << "SUBCOMMAND --help' for more information.\n";
        return kExitUsage;
    }

    try {
        CheckGlobals(g);
        if (*search)
            return RunSearch(g, searchIp, searchWait);
        if (*read)
            return RunRead(g, readOpts);
        if (*get)
            return RunGet(g, getOpts, getKeys);
        if (*set)
            return RunSet(g, setOpts, setPassword, setPairs);
        if (*cmd)
            return RunCmd(g, cmdOpts, cmdName, cmdParam, cmdParamOpt, cmdTcp, cmdPort);
        if (*at)
            return RunAt(g, atOpts, *atGet ? "get" : *atSet ? "set" : "reset");
        if (*cards)
            return RunCards(g);
        if (*serveCmd) {
            Session session(g);
            return serve::RunServe(serveOpts);
        }
        (void)atReset;
    } catch (const cli::InputError &e) {
        std::cerr << "krconfig: error: " << e.what() << '\n';
        return kExitUsage;
    } catch (const OperationError &e) {
        std::cerr << "krconfig: " << e.what() << '\n';
        return kExitFailed;
    } catch (const std::exception &e) {
        std::cerr << "krconfig: " << e.what() << '\n';
        return kExitFailed;
    }
    return kExitUsage;
}
