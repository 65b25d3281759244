// krconfig: a command-line host of the configuration library. It finds the devices on the local
// network, reads and writes their configuration, sends them commands and runs their TCP
// AT-command dialogue, through the library's public header only, like any other host.

#include "Commands.h"
#include "Device.h"
#include "Input.h"
#include "Output.h"
#include "Write.h"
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
#include <optional>
#include <thread>
namespace
{

using cli::Device;
using cli::DeviceOptions;
using cli::GlobalOptions;
using cli::Json;
using cli::kExitFailed;
using cli::kExitOk;
using cli::kExitUsage;
using cli::Method;
using cli::OperationError;
using cli::PasswordOptions;
using cli::PrintJson;

// The port the simulated devices serve the dialogue on; real devices name theirs.
constexpr uint32_t kDefaultAtPort = 9100;
// Sizes the buffer in RunCards; with more addresses than this the command lists the first ones and
// then fails.
constexpr uint32_t kMaxCards = 64;

// Shared by read and get. Both forms pass each value through ShownValue, so a secret is masked in
// JSON just as in the table.
void PrintValues(const GlobalOptions &g, const Device &d,
                 const std::vector<std::pair<std::string, std::string>> &values)
{
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        // Set explicitly so that no values print as {} and not as null.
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

// The session must be open before the search and the read, and ReadValues comes last because it
// takes no device: it returns what ReadDevice has just loaded.
int RunRead(const GlobalOptions &g, const DeviceOptions &o)
{
    Device d = ResolveDevice(o);
    cli::Session session(g);
    cli::FindBySearch(d);
    cli::ReadDevice(d);
    PrintValues(g, d, cli::ReadValues());
    return kExitOk;
}

// Reads the whole device once, then picks the keys out of that configuration one by one. Keys it
// does not have are collected instead of ending the loop, so one error names them all.
int RunGet(const GlobalOptions &g, const DeviceOptions &o, const std::vector<std::string> &keys)
{
    Device d = cli::ResolveDevice(o);
    cli::CheckKeys(keys);
    cli::Session session(g);
    cli::FindBySearch(d);
    cli::ReadDevice(d);
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> missing;
    std::vector<char> value(KR_VALUE_SIZE);
    for (const std::string &key : keys) {
        // The buffer serves every key, so it is emptied first and a value from the key before
        // cannot remain in it.
        value[0] = '\0';
        if (KR_GetDevConfigUDP(key.c_str(), value.data()) == KR_OK)
            values.emplace_back(key, value.data());
        else
            missing.push_back(key);
    }
    // Printed before the error is thrown: asking for one known and one unknown key lists the known
    // one and still exits as failed.
    PrintValues(g, d, values);
    if (missing.empty())
        return kExitOk;
    throw OperationError("the device has no key " + cli::Joined(missing));
}

int RunSet(const GlobalOptions &g, const DeviceOptions &o, const PasswordOptions &p,
           const std::vector<std::string> &args, bool force)
{
    Device d = cli::ResolveDevice(o);
    const auto pairs = cli::ParseAssignments(args);
    // Only a type that keeps a password needs one; with the type given, a missing password
    // stops the run before anything is sent, else once the search has found the type.
    std::string password;
    std::optional<cli::InputError> missing;
    try {
        if (!d.typeKnown || cli::KeepsPassword(d.type))
            password = p.Resolve();
    } catch (const cli::InputError &e) {
        if (d.typeKnown)
            throw;
        missing = e;
    }
    cli::Session session(g);
    cli::FindBySearch(d);
    if (missing && cli::KeepsPassword(d.type))
        throw *missing;

    // Read first: every value is checked on the device before anything is sent, and the values
    // it holds already are not written (a write restarts most devices).
    cli::ReadDevice(d);
    const auto current = cli::ReadValues();
    std::map<std::string, std::string> known(current.begin(), current.end());
    for (const auto &[key, value] : pairs)
        if (!known.count(key))
            throw OperationError("the device has no key " + key +
                                 " (nothing written; 'krconfig read' lists its keys)");
    // A JSON section given with its secret members masked or left out keeps the device's.
    cli::Values wanted;
    for (const auto &[key, value] : pairs)
        wanted.emplace_back(key, cli::WithDeviceSecrets(value, known[key]));
    std::vector<std::string> unchanged;
    const cli::Values changes = cli::Changed(wanted, current, &unchanged);
    const auto refused = cli::CheckValues(changes);
    if (!refused.empty())
        throw cli::InputError("refused: " + cli::RefusalText(refused) + " (nothing written)");
    for (const auto &[key, value] : changes)
        if (key == "IP" && !force) {
            const std::string other = cli::AddressTakenBy(d, value);
            if (!other.empty())
                throw cli::InputError("IP=" + value + ": the address of " + other +
                                      ", which answers the search (nothing written; --force "
                                      "writes it)");
            // The search replaced the library's last read: read this device again.
            cli::ReadDevice(d);
        }

    // Secrets, old and new, are masked like in every listing.
    auto shown = [&g](const std::string &key, const std::string &value) {
        return cli::ShownValue(key, value, g.showSecrets);
    };
    if (changes.empty()) {
        if (g.json) {
            Json j;
            j["device"] = d.ToJson();
            j["changes"] = Json::array();
            j["unchanged"] = unchanged;
            j["result"] = cli::ResultJson(KR_OK);
            j["nothingToWrite"] = true;
            PrintJson(j);
        } else {
            std::cout << "nothing to write: " << d.Name() << " holds these values already\n";
        }
        return kExitOk;
    }

    const cli::WriteOutcome w = cli::WriteAndReadBack(d, changes, current, password);
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["changes"] = Json::array();
        for (const cli::ReadBack &v : w.values)
            j["changes"].push_back({
                {"key", v.key},
                {"old", shown(v.key, v.old)},
                {"new", shown(v.key, v.wanted)},
                {"read", shown(v.key, v.read)},
                {"matches", v.matches}
            });
        j["unchanged"] = unchanged;
        j["result"] = cli::ResultJson(w.result);
        j["readBack"] = w.readBack;
        j["ok"] = w.Ok();
        PrintJson(j);
    } else {
        cli::Table table({"KEY", "OLD", "NEW", "READ BACK"});
        for (const cli::ReadBack &v : w.values)
            table.AddRow({v.key, shown(v.key, v.old), shown(v.key, v.wanted),
                          !w.readBack ? "?"
                          : v.matches ? "ok"
                                      : shown(v.key, v.read)});
        table.Print(std::cout);
    }
    const std::string result = "set " + d.Name() + ": " + cli::ResultText(w.result);
    if (w.result != KR_OK) {
        std::string hint = cli::MethodHint(d, w.result);
        if (w.result == KR_WRONG_PASSWORD)
            hint = " (nothing written)";
        else if (w.result == KR_FAILED)
            hint = " (the device did not answer the read before the write, or the write could "
                   "not be sent)";
        throw OperationError(result + hint, w.result);
    }
    if (!w.readBack)
        throw OperationError(result + ", but the device did not answer the read after it: "
                                      "what it holds is not known");
    if (!w.Mismatched().empty())
        throw OperationError(result + ", but " + cli::Joined(w.Mismatched()) +
                             " read back different from what was written");
    if (!g.json)
        std::cout << result << '\n';
    return kExitOk;
}

int RunCmd(const GlobalOptions &g, const DeviceOptions &o, std::string command,
           const std::string &param, CLI::Option *paramOpt, bool tcp, const std::string &portText,
           bool yes)
{
    Device d = cli::ResolveDevice(o);
    for (char &c : command)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (command.empty())
        throw cli::InputError("empty COMMAND");
    if (param.size() >= KR_VALUE_SIZE)
        throw cli::InputError("PARAM is longer than " + std::to_string(KR_VALUE_SIZE - 1) +
                              " characters");
    uint32_t port = 0;
    if (!portText.empty())
        port = cli::ParseNumber(portText, 1, 65535, "--port");
    else if (tcp)
        throw cli::InputError("--tcp needs the device's control port: give --port N");
    if (tcp && d.ip.empty() && d.typeKnown)
        throw cli::InputError("--tcp needs the device's address: give it as TARGET or with --ip");
    cli::Session session(g);
    cli::FindBySearch(d);
    if (port == 0)
        port = cli::CommandPort(d.type);
    // Restoring the defaults erases the device's configuration: asked first.
    if (command == "RESETDEVDEFAULT" && !yes &&
        !cli::Confirm("restore the factory defaults of " + d.Name() + ", type " +
                      std::to_string(d.type) + " (" + cli::FamilyName(d.type) +
                      "), erasing its configuration?"))
        throw OperationError(command + " " + d.Name() + ": not confirmed, nothing sent");

    // The parameter text doubles as the target MAC: without PARAM the device's MAC goes there.
    // Commands that answer with text write it back into the same buffer.
    std::vector<char> text(KR_VALUE_SIZE, '\0');
    const std::string sent = paramOpt->count() ? param : d.mac;
    sent.copy(text.data(), text.size() - 1);
    const int r = KR_SendCmd(d.type, d.ip.c_str(), port, command.c_str(), text.data(),
                             tcp ? KR_METHOD_TCP : KR_METHOD_UDP);
    const std::string answer = text.data() != sent ? std::string(text.data()) : std::string();
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["command"] = command;
        j["result"] = cli::ResultJson(r);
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

// One set of options for get, set and reset: keys is filled only by get and pairs only by set.
struct AtOptions {
    std::string ip;
    std::string type;
    std::string port;
    PasswordOptions password;
    std::vector<std::string> keys;
    std::vector<std::string> pairs;
};

// Runs one login, one action and one logout. Input is checked and the password resolved before the
// session opens. Once logged in, a failing step is noted in failure and failCode instead of
// thrown, so that the logout is still reached.
int RunAt(const GlobalOptions &g, const AtOptions &o, const std::string &action)
{
    const std::string ip = cli::RequireIp(o.ip, "IP");
    // Zero is only a placeholder when no type was given; the search below replaces it before the
    // login uses it.
    uint8_t type = o.type.empty() ? 0 : cli::ParseTypeCode(o.type);
    const uint32_t port =
        o.port.empty() ? kDefaultAtPort : cli::ParseNumber(o.port, 1, 65535, "--port");
    if (action == "get")
        cli::CheckKeys(o.keys);
    const auto pairs = action == "set" ? cli::ParseAssignments(o.pairs)
                                       : std::vector<std::pair<std::string, std::string>>();
    const std::string password = o.password.Resolve();
    cli::Session session(g);
    if (o.type.empty()) {
        Device d;
        d.ip = ip;
        cli::FindBySearch(d);
        type = d.type;
    }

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
    // Built in either output form, but printed only with --json.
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
                // Stops at the first failure but keeps the values read so far, which are still
                // printed before the error.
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
            // Cleared whole for each pair, because copy writes no terminator: after "abcdef", the
            // text "xy" would otherwise go out as "xycdef".
            std::fill(value.begin(), value.end(), '\0');
            text.copy(value.data(), value.size() - 1);
            const int r = KR_ModifyDevConfigTCP(key.c_str(), value.data());
            if (r != KR_OK) {
                failure = "write " + key;
                failCode = r;
                break;
            }
            // Holds only keys the device accepted. If the second of three writes fails, the first
            // stays written and is listed here, and the third is not tried.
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
    // A failed logout counts only when nothing failed before it, so the first cause is the one
    // reported.
    if (failure.empty() && action != "reset" && exitResult != KR_OK) {
        failure = "logout";
        failCode = exitResult;
    }
    j["result"] = cli::ResultJson(failCode);
    // The step is present only on failure, which lets a script name what went wrong beside the
    // code.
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
    cli::Session session(g);
    // A flat array of fixed-size entries: address number i starts at i * KR_IP_SIZE.
    std::vector<char> list(kMaxCards * KR_IP_SIZE, '\0');
    uint32_t count = 0;
    const int r = KR_GetCardIP(list.data(), kMaxCards, KR_IP_SIZE, &count);
    // Zeroed beforehand, so the comparison below always meets a terminated string.
    char chosen[KR_CARD_SIZE] = {};
    KR_GetCard(chosen);
    Json j = Json::array();
    cli::Table table({"ADDRESS", "CHOSEN"});
    // Bounded by the buffer as well as by count, so a count above kMaxCards cannot lead to reading
    // past the end.
    for (uint32_t i = 0; i < count && i < kMaxCards; ++i) {
        // strnlen keeps the read within one entry even if its text fills it without a terminating
        // zero.
        const std::string ip(&list[i * KR_IP_SIZE], strnlen(&list[i * KR_IP_SIZE], KR_IP_SIZE));
        j.push_back(ip);
        table.AddRow({ip, ip == chosen ? "yes" : ""});
    }
    // Printed before the result is checked, so a list that was cut short is still shown ahead of
    // the error.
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

std::string VersionText()
{
    std::string library = "unknown";
    char text[32] = {};
    if (KR_GetLibraryVersion(text, sizeof text) == KR_OK)
        library = text;
    return std::string("krconfig ") + KRCONFIG_TOOL_VERSION + " (library " + library + ")";
}

// With --json a failure is a JSON object too: what a script reads on stdout, unless the
// command printed its own result already.
void PrintFailure(const GlobalOptions &g, int status, int code, const std::string &message)
{
    if (!g.json || cli::JsonPrinted())
        return;
    Json j;
    j["ok"] = false;
    j["exitStatus"] = status;
    j["result"] = cli::ResultJson(code);
    j["message"] = message;
    PrintJson(j);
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
        std::string names;
        // The filter that accepts everything yields all declared subcommands; without one, CLI11
        // returns only those already parsed, and here parsing has not begun.
        for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
            // The first plain word decides. Once it is a known name, everything after it is left
            // to the parser.
            if (sub->get_name() == arg)
                return;
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        // Being a kind of ParseError, it takes the same path in main as the parser's own errors.
        throw CLI::ExtrasError("unknown subcommand '" + arg + "' (" + names + ")",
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

    app.set_version_flag("--version", VersionText,
                         "print the versions of krconfig and of the "
                         "library and exit");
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

    // Subcommands kept in files of their own.
    cli::Commands commands;
    cli::AddSearchCommand(app, g, commands);

    DeviceOptions readOpts;
    CLI::App *read = app.add_subcommand("read", "read a device and print every key and value");
    cli::AddDeviceOptions(read, readOpts, true);

    DeviceOptions getOpts;
    std::vector<std::string> getKeys;
    CLI::App *get = app.add_subcommand("get", "read a device and print the keys asked for");
    cli::AddDeviceOptions(get, getOpts, true);
    get->add_option("KEY", getKeys, "configuration keys (NAME, IP, C1_BAUD ...)")->required();

    DeviceOptions setOpts;
    PasswordOptions setPassword;
    std::vector<std::string> setPairs;
    CLI::App *set = app.add_subcommand(
        "set", "read a device, change values and write them back after the password check");
    cli::AddDeviceOptions(set, setOpts, true);
    cli::AddPasswordOptions(set, setPassword);
    set->add_option("KEY=VALUE", setPairs, "the values to change")->required();
    bool setForce = false;
    set->add_flag("--force", setForce,
                  "write an IP address that another device answering the search has");

    DeviceOptions cmdOpts;
    std::string cmdName, cmdParam, cmdPort;
    bool cmdTcp = false;
    CLI::App *cmd = app.add_subcommand("cmd", "send a device command (RESETDEV, "
                                              "RESETDEVDEFAULT, GETIOSTAT, GETADC ...)");
    cli::AddDeviceOptions(cmd, cmdOpts, false);
    cmd->add_option("COMMAND", cmdName, "the command name")->required();
    CLI::Option *cmdParamOpt = cmd->add_option(
        "PARAM", cmdParam, "the command's parameter text (default: the device's MAC)");
    cmd->add_flag("--tcp", cmdTcp, "send as TCP control frames (the oldest devices)");
    bool cmdYes = false;
    cmd->add_flag("-y,--yes", cmdYes, "send RESETDEVDEFAULT without asking");
    cmd->add_option("--port", cmdPort,
                    "remote port (default 8800 for the oldest devices, else 8801; needed with "
                    "--tcp)");

    AtOptions atOpts;
    CLI::App *at = app.add_subcommand("at", "configure a device over its TCP AT-command dialogue");
    at->add_option("IP", atOpts.ip, "the device's IPv4 address")->required();
    at->add_option("-t,--type", atOpts.type,
                   "device type code, 0 to 255 (default: found by a search)");
    at->add_option("--port", atOpts.port, "TCP port of the dialogue (default 9100)");
    cli::AddPasswordOptions(at, atOpts.password);
    at->require_subcommand(1);
    CLI::App *atGet = at->add_subcommand("get", "read parameters");
    atGet->add_option("KEY", atOpts.keys, "parameter names")->required();
    CLI::App *atSet = at->add_subcommand("set", "write parameters");
    atSet->add_option("KEY=VALUE", atOpts.pairs, "the values to write")->required();
    CLI::App *atReset = at->add_subcommand("reset", "restart the device");

    CLI::App *cards = app.add_subcommand("cards", "list the local IPv4 addresses");
    cli::AddBackupCommands(app, g, commands);
    cli::AddApplyCommand(app, g, commands);
    cli::AddFirmwareCommand(app, g, commands);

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
        cli::CheckGlobals(g);
        for (const cli::Command &c : commands)
            if (*c.app)
                return c.run();
        if (*read)
            return RunRead(g, readOpts);
        if (*get)
            return RunGet(g, getOpts, getKeys);
        if (*set)
            return RunSet(g, setOpts, setPassword, setPairs, setForce);
        if (*cmd)
            return RunCmd(g, cmdOpts, cmdName, cmdParam, cmdParamOpt, cmdTcp, cmdPort, cmdYes);
        if (*at)
            return RunAt(g, atOpts, *atGet ? "get" : *atSet ? "set" : "reset");
        if (*cards)
            return RunCards(g);
        if (*serveCmd) {
            cli::Session session(g);
            return serve::RunServe(serveOpts);
        }
        (void)atReset;
    } catch (const cli::InputError &e) {
        std::cerr << "krconfig: error: " << cli::Printable(e.what()) << '\n';
        PrintFailure(g, kExitUsage, KR_FAILED, e.what());
        return kExitUsage;
    } catch (const OperationError &e) {
        std::cerr << "krconfig: " << cli::Printable(e.what()) << '\n';
        PrintFailure(g, kExitFailed, e.Code(), e.what());
        return kExitFailed;
    } catch (const std::exception &e) {
        std::cerr << "krconfig: " << cli::Printable(e.what()) << '\n';
        PrintFailure(g, kExitFailed, KR_FAILED, e.what());
        return kExitFailed;
    }
    return kExitUsage;
}
