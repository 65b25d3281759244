#include "Device.h"

#include "Output.h"
#include "krconfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

namespace cli
{

namespace
{

// A bound on the key enumeration, far above any device's key count.
constexpr uint32_t kMaxKeys = 100000;
// How often the search answers are collected while waiting for them.
constexpr int kSearchPollMs = 20;
// How long a device named with --type has to answer the search for its firmware version.
constexpr uint32_t kFirmwareProbeMs = 300;
// After the device asked for has answered at its address, how long a second device answering
// at the same address still has to show.
constexpr int kClashGraceMs = 200;

} // namespace

namespace
{

// A device-type table: text with a [DEVTYPE] section and its Count line.
void CheckIni(const std::string &path, const std::string &what)
{
    std::string text;
    try {
        text = ReadBoundedFile(path, kMaxIniFileBytes);
    } catch (const InputError &e) {
        throw InputError(what + ": " + e.what());
    }
    bool section = false, count = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::string upper;
        for (char c : line)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "[DEVTYPE]")
            section = true;
        else if (section && upper.rfind("COUNT=", 0) == 0)
            count = true;
    }
    if (text.find('\0') != std::string::npos || !section || !count)
        throw InputError(what + ": " + path +
                         " is not a device-type table (no [DEVTYPE] section with its Count)");
}

} // namespace

// Whether a socket can be bound to the address: one of this machine's.
static bool IsLocalAddress(const std::string &ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // nothing to tell by: the library's bind will say
    const bool bound =
        bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 || errno != EADDRNOTAVAIL;
    close(fd);
    return bound;
}

void CheckGlobals(GlobalOptions &g)
{
    if (!g.card.empty()) {
        g.card = RequireIp(g.card, "--card");
        // Only a local address can be bound: anything else would search nowhere.
        if (!IsLocalAddress(g.card))
            throw InputError("--card " + g.card +
                             ": not an address of this machine ('krconfig cards' lists them)");
    }
    if (!g.ini.empty())
        CheckIni(g.ini, "--ini");
    else if (const char *env = std::getenv("KRCONFIG_INI"); env && *env)
        CheckIni(env, "KRCONFIG_INI");
}

bool Confirm(const std::string &question)
{
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cerr << '\n'; // no answer came: the next message starts on a line of its own
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes";
}

void AddDeviceOptions(CLI::App *sub, DeviceOptions &o, bool withBy)
{
    sub->add_option("TARGET", o.target,
                    "the device: its MAC (00:14:97:0A:0B:0C, any case, ':' or '-') or its IPv4 "
                    "address")
        ->required();
    sub->add_option("-t,--type", o.type,
                    "device type code, 0 to 255, as 'search' lists it (default: found by a "
                    "search)");
    sub->add_option("--ip", o.ip, "the device's address, when TARGET is its MAC");
    sub->add_option("--mac", o.mac, "the device's MAC, when TARGET is its address");
    sub->add_flag("--force-type", o.forceType,
                  "use --type even when the device reports another type");
    if (withBy)
        sub->add_option("--by", o.by,
                        "address the device by ip, by mac, or both (default: what is given)")
            ->check(CLI::IsMember({"ip", "mac", "both"}));
}

std::string PasswordOptions::Resolve() const
{
    // count() tells an option given with an empty value from one not given. Both pointers come
    // from AddPasswordOptions, which must have run on this object.
    return ResolvePassword(passwordOpt->count() ? std::optional<std::string>(password)
                                                : std::nullopt,
                           fileOpt->count() ? std::optional<std::string>(file) : std::nullopt);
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

std::string Device::Name() const
{
    if (!ip.empty() && !mac.empty())
        return mac + " (" + ip + ")";
    return ip.empty() ? mac : ip;
}

Json Device::ToJson() const
{
    Json j;
    j["ip"] = ip;
    j["mac"] = mac;
    j["type"] = type;
    j["family"] = FamilyName(type);
    return j;
}

Device ResolveDevice(const DeviceOptions &o)
{
    Device d;
    const Target t = ParseTarget(o.target);
    d.ip = t.ip;
    d.mac = t.mac;
    if (!o.type.empty()) {
        d.type = ParseTypeCode(o.type);
        d.typeKnown = true;
    }
    if (!o.ip.empty()) {
        if (!d.ip.empty())
            throw InputError("--ip given although TARGET is an address already");
        d.ip = RequireIp(o.ip, "--ip");
    }
    if (!o.mac.empty()) {
        if (!d.mac.empty())
            throw InputError("--mac given although TARGET is a MAC already");
        d.mac = RequireMac(o.mac, "--mac");
    }
    d.forceType = o.forceType;
    d.methodGiven = !o.by.empty();
    if (o.by.empty())
        d.method = d.ip.empty() ? Method::ByMac : d.mac.empty() ? Method::ByIp : Method::Both;
    else if (o.by == "ip")
        d.method = Method::ByIp;
    else if (o.by == "mac")
        d.method = Method::ByMac;
    else
        d.method = Method::Both;
    // Without --type a search fills in the missing part.
    if (d.method != Method::ByMac && d.ip.empty() && d.typeKnown)
        throw InputError("--by " + o.by +
                         " needs the device's address: give it as TARGET "
                         "or with --ip");
    if (d.method != Method::ByIp && d.mac.empty() && d.typeKnown)
        throw InputError("--by " + (o.by.empty() ? std::string("mac") : o.by) +
                         " needs the device's MAC: give it as TARGET or with --mac");
    return d;
}

Session::Session(const GlobalOptions &g)
{
    if (!g.ini.empty())
        setenv("KRCONFIG_INI", g.ini.c_str(), 1);
    if (!g.card.empty())
        KR_OneCard(g.card.c_str());
    if (!g.serial.empty()) {
        KR_SetCommunicateType(KR_CHANNEL_SERIAL, g.serial.c_str());
        if (KR_OpenCom() != KR_OK)
            throw OperationError("cannot open the serial port " + g.serial);
        m_serial = true;
    }
}

Session::~Session()
{
    if (m_serial)
        KR_CloseCom();
}

std::vector<Distinct> DistinctAnswers(const std::vector<Found> &found)
{
    std::vector<Distinct> distinct;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Found &f : found)
        if (seen.insert({f.mac, f.ip}).second)
            distinct.push_back({f, {}, 0});
    // Per address: how many MACs answer with it, and the first few of them.
    struct At {
        size_t count = 0;
        std::vector<std::string> first;
    };
    std::map<std::string, At> at;
    for (const Distinct &d : distinct) {
        if (d.f.ip.empty()) // answers over the serial line come without an address
            continue;
        At &a = at[d.f.ip];
        ++a.count;
        if (a.first.size() <= kClashesListed)
            a.first.push_back(d.f.mac);
    }
    for (Distinct &d : distinct) {
        if (d.f.ip.empty())
            continue;
        const At &a = at[d.f.ip];
        d.clashCount = a.count - 1;
        for (const std::string &mac : a.first)
            if (mac != d.f.mac && d.clashesWith.size() < kClashesListed)
                d.clashesWith.push_back(mac);
    }
    return distinct;
}

std::vector<Found> Search(const std::string &ip, uint32_t waitMs,
                          const std::function<bool(const std::vector<Found> &)> &done)
{
    const int started = ip.empty() ? KR_SearchAll() : KR_Search(ip.c_str());
    if (started == KR_PORT_IN_USE) {
        char why[256] = {};
        KR_GetSearchError(why, sizeof why);
        throw OperationError(std::string("cannot search: ") +
                             (why[0] != '\0' ? why : "the search port is in use"));
    }
    // The answers wait in the library's socket until they are asked for: collected a few times
    // while waiting, so that the wait can end as soon as the answers suffice.
    std::vector<Found> found;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char devIp[KR_IP_SIZE], version[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    for (;;) {
        Found f;
        while (KR_GetSearchDev(devIp, version, mac, &f.type, &f.subCode, &f.extra) == KR_OK) {
            f.ip = devIp;
            f.mac = mac;
            f.version = version;
            found.push_back(f);
        }
        if ((done && done(found)) || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSearchPollMs));
    }
}

// With --type given the type is not searched for, but the library still needs the device's
// firmware version, which only a search tells it: several families lay out their blocks by it.
// A short search for the device alone; when it does not answer, the flow runs as given.
void ProbeFirmware(Device &d)
{
    auto matches = [&d](const Found &f) { return d.mac.empty() ? f.ip == d.ip : f.mac == d.mac; };
    auto done = [&](const std::vector<Found> &found) {
        return std::any_of(found.begin(), found.end(), matches);
    };
    bool answered = false;
    for (const Found &f : Search(d.ip, kFirmwareProbeMs, done)) {
        if (!matches(f))
            continue;
        answered = true;
        if (f.type == d.type)
            d.version = f.version;
        else if (!d.forceType)
            throw InputError(
                d.Name() + " reports type " + std::to_string(f.type) + " (" + FamilyName(f.type) +
                "), not type " + std::to_string(d.type) + " (" + FamilyName(d.type) +
                ") as --type says (nothing read or written; --force-type uses --type)");
    }
    if (!answered)
        std::cerr << "krconfig: warning: " << d.Name() << " did not answer the search: its type "
                  << std::to_string(d.type) << " is taken as given\n";
}

void FindBySearch(Device &d, Progress *progress)
{
    if (d.typeKnown) {
        ProbeFirmware(d);
        return;
    }
    auto matches = [&d](const Found &f) { return d.mac.empty() ? f.ip == d.ip : f.mac == d.mac; };
    // A MAC names one device; an address may be taken by two: wait a little for a second one.
    std::chrono::steady_clock::time_point firstAt{};
    // Called after every collecting round, so firstAt keeps the time of the first match across
    // calls, its zero value meaning none yet. An address first seen at 100 ms ends the search at
    // about 300 ms, unless the full wait runs out before.
    auto done = [&](const std::vector<Found> &found) {
        bool any = false;
        for (const Found &f : found)
            any = any || matches(f);
        if (!any)
            return false;
        if (!d.mac.empty())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (firstAt == std::chrono::steady_clock::time_point{})
            firstAt = now;
        return now - firstAt >= std::chrono::milliseconds(kClashGraceMs);
    };
    // The broadcast shows a second device answering at the same address; an address that it
    // does not reach (another network) is asked directly.
    std::vector<Found> found = Search("", kDefaultSearchWaitMs, done);
    // The test on d.ip keeps a MAC alone from a second search, as there is no address to ask.
    // firstAt is still unset here, since nothing matched the first time.
    if (!d.ip.empty() && std::none_of(found.begin(), found.end(), matches))
        found = Search(d.ip, kDefaultSearchWaitMs, done);
    std::vector<Found> hits;
    std::set<std::string> macs;
    // One hit per MAC, so repeated answers are not mistaken for two devices. More than one hit is
    // possible only for a device named by address alone.
    for (const Found &f : found)
        if (matches(f) && macs.insert(f.mac).second)
            hits.push_back(f);
    if (hits.empty())
        throw OperationError("no device answered the search for " + d.Name() +
                             " (give its type with --type)");
    if (hits.size() > 1) {
        std::string list;
        for (const Found &f : hits)
            list += (list.empty() ? "" : ", ") + f.mac;
        throw OperationError(std::to_string(hits.size()) + " devices answer at " + d.ip + " (" +
                             list + "): name one by its MAC");
    }
    const Found &f = hits.front();
    // Both parts were given but they conflict: this stops rather than choosing one. An answer over
    // the serial line has no address and is let through.
    if (!d.ip.empty() && !f.ip.empty() && f.ip != d.ip)
        throw OperationError("the device " + d.mac + " answers at " + f.ip + ", not at " + d.ip);
    d.type = f.type;
    d.typeKnown = true;
    d.version = f.version;
    if (d.mac.empty())
        d.mac = f.mac;
    if (d.ip.empty())
        d.ip = f.ip;
    // The address can still be empty, after an answer over the serial line; then only the MAC is
    // left to go by.
    if (!d.methodGiven)
        d.method = d.ip.empty() ? Method::ByMac : Method::Both;
    const std::string message = "krconfig: found by a search: " + d.Name() + ", type " +
                                std::to_string(d.type) + " (" + FamilyName(d.type) + ")";
    if (progress)
        progress->Say(message);
    else
        std::cerr << message << '\n';
}

std::string TooLongForItsField(const std::string &key, const std::string &value)
{
    uint32_t width = 0;
    // A width the library does not give counts as no objection. A value that fills the field
    // exactly is accepted: with width 16, 16 bytes pass and 17 do not.
    if (KR_GetDevConfigWidthUDP(key.c_str(), &width) != KR_OK || value.size() <= width)
        return std::string();
    return "the value of " + key + " has " + std::to_string(value.size()) +
           " characters; the device's field holds " + std::to_string(width);
}

std::string MethodHint(const Device &d, int code)
{
    // The hints start with a space because ReadDevice and RunRestore append them to the result
    // text.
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

int TryReadDevice(const Device &d)
{
    switch (d.method) {
    case Method::ByIp:
        return KR_GetDevInfoUDPbyIP(d.ip.c_str(), d.type);
    case Method::ByMac:
        return KR_GetDevInfoUDPbyMAC(d.mac.c_str(), d.type);
    case Method::Both:
        return KR_GetDevInfoUDPbyMACAndIP(d.mac.c_str(), d.ip.c_str(), d.type);
    }
    return KR_FAILED;
}

void ReadDevice(const Device &d)
{
    if (const char *note = ReadNote(d.type))
        std::cerr << "krconfig: note: " << note << '\n';
    const int r = TryReadDevice(d);
    if (r != KR_OK)
        throw OperationError("read " + d.Name() + ": " + ResultText(r) + MethodHint(d, r), r);
}

std::vector<std::pair<std::string, std::string>> ReadValues()
{
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<char> key(kMaxKeyLength + 1);
    std::vector<char> value(KR_VALUE_SIZE);
    for (uint32_t i = 0; i < kMaxKeys; ++i) {
        // Cleared each round, so an item that fills in only one buffer cannot show the previous
        // item's text.
        key[0] = value[0] = '\0';
        // Any result but KR_OK is taken as the end of the list; kMaxKeys only guards against an
        // enumeration that does not end.
        if (KR_GetDevConfigItemUDP(i, key.data(), static_cast<uint32_t>(key.size()), value.data(),
                                   static_cast<uint32_t>(value.size())) != KR_OK)
            break;
        values.emplace_back(key.data(), value.data());
    }
    return values;
}

bool KeepsPassword(uint8_t type)
{
    // The library's rule for the type; a type it does not know is asked for one.
    return KR_GetTypePasswordRule(type) != KR_PASSWORD_NONE;
}

int WriteValues(const Device &d, const std::vector<std::pair<std::string, std::string>> &values,
                const std::string &given)
{
    // A family without a password is written with the empty one (the library's rule).
    const std::string password = KeepsPassword(d.type) ? given : std::string();
    KR_ResetModifyConfigUDP();
    for (const auto &[key, value] : values)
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
    return r;
}

std::string ValueCount(size_t count)
{
    return std::to_string(count) + (count == 1 ? " value" : " values");
}

Json ResultJson(int code)
{
    return {
        {"code", code               },
        {"name", KR_ResultName(code)}
    };
}

namespace
{
bool g_jsonPrinted = false;
} // namespace

bool JsonPrinted()
{
    return g_jsonPrinted;
}

void PrintJson(const Json &j)
{
    g_jsonPrinted = true;
    std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

} // namespace cli
