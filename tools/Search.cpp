// search: the devices that answer the search, with the addresses two of them claim and the
// addresses no local network of the card holds marked; --watch repeats it and tells what
// appeared and what went.

#include "Commands.h"
#include "Output.h"
#include "Progress.h"
#include "krconfig.h"

#include <arpa/inet.h>
#include <chrono>
#include <ifaddrs.h>
#include <iostream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <thread>

namespace cli
{

namespace
{

constexpr uint32_t kDefaultWatchSeconds = 3;
constexpr uint32_t kMaxWatchSeconds = 3600;

// Numbers stay text until RunSearch parses them, so an empty string means the option was not
// given. That is how a default is chosen and how --every without --watch is noticed.
struct SearchOptions {
    std::string ip;
    std::string wait;
    bool watch = false;
    std::string every;
    std::string rounds;
};

// An IPv4 network: address and mask in host order.
struct Network {
    uint32_t address = 0;
    uint32_t mask = 0;
    bool Holds(uint32_t ip) const { return (ip & mask) == (address & mask); }
};

// Accepts dotted IPv4 text only. On failure *out is left untouched, so callers must look at the
// result before using it.
bool ParseAddress(const std::string &text, uint32_t *out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

// The networks of the card the search leaves from: those of the interface that holds the chosen
// address, or of every interface when no card is chosen.
std::vector<Network> LocalNetworks(const std::string &card)
{
    std::vector<Network> networks;
    ifaddrs *list = nullptr;
    // An empty list means the networks are unknown. Mark then marks nothing as outside, where
    // otherwise every device would be.
    if (getifaddrs(&list) != 0)
        return networks;
    std::string cardInterface;
    uint32_t cardAddress = 0;
    // The first pass finds the interface's name, the second collects all its IPv4 networks, so a
    // second address on the same card counts too. If no interface holds the chosen address, the
    // name stays empty, matches nothing and the result is an empty list.
    if (!card.empty() && ParseAddress(card, &cardAddress))
        for (ifaddrs *i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
                ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr) == cardAddress)
                cardInterface = i->ifa_name;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // getifaddrs gives one entry per address, and an interface without an address has a null
        // ifa_addr, which must be tested before its family is read.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!card.empty() && cardInterface != i->ifa_name)
            continue;
        Network n;
        n.address = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        n.mask = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
        networks.push_back(n);
    }
    // The networks hold copies of the numbers, so nothing points into the list once it is freed.
    freeifaddrs(list);
    return networks;
}

// One answer of a round with what is wrong with it.
struct Listed : Distinct {
    bool outside = false; // no local network of the card holds the address
};

// Turns the distinct answers of one round into marked entries, in the same order. The clashes come
// from DistinctAnswers; only the outside mark is worked out here.
std::vector<Listed> Mark(const std::vector<Found> &found, const std::vector<Network> &networks)
{
    std::vector<Listed> listed;
    for (Distinct &d : DistinctAnswers(found)) {
        Listed l;
        // Assigns the Distinct part only, so outside keeps its default of false until the test
        // below.
        static_cast<Distinct &>(l) = std::move(d);
        uint32_t ip = 0;
        if (!l.f.ip.empty() && !networks.empty() && ParseAddress(l.f.ip, &ip)) {
            // Starts as outside, and a single network that holds the address is enough to clear it
            // for good.
            l.outside = true;
            for (const Network &n : networks)
                l.outside = l.outside && !n.Holds(ip);
        }
        listed.push_back(std::move(l));
    }
    return listed;
}

std::string Notes(const Listed &l)
{
    std::string notes;
    if (l.clashCount > 0) {
        notes = "address clash with";
        for (const std::string &mac : l.clashesWith)
            notes += " " + mac;
        if (l.clashCount > l.clashesWith.size())
            notes += " and " + std::to_string(l.clashCount - l.clashesWith.size()) + " more";
    }
    if (l.outside)
        notes += std::string(notes.empty() ? "" : "; ") + "outside the local networks";
    return notes;
}

Json ToJson(const Listed &l)
{
    Json j;
    j["ip"] = l.f.ip;
    j["mac"] = l.f.mac;
    j["type"] = l.f.type;
    j["family"] = FamilyName(l.f.type);
    j["version"] = l.f.version;
    j["subCode"] = l.f.subCode;
    j["extraValue"] = l.f.extra;
    j["clashesWith"] = l.clashesWith;
    j["clashCount"] = l.clashCount;
    j["outsideLocalNetworks"] = l.outside;
    return j;
}

void PrintTable(const std::vector<Listed> &listed)
{
    Table table({"IP", "MAC", "TYPE", "FAMILY", "VERSION", "SUB", "EXTRA", "NOTE"});
    for (const Listed &l : listed)
        table.AddRow({l.f.ip.empty() ? "-" : l.f.ip, l.f.mac, std::to_string(l.f.type),
                      FamilyName(l.f.type), l.f.version, std::to_string(l.f.subCode),
                      std::to_string(l.f.extra), Notes(l)});
    table.Print(std::cout);
}

// What a person should look at: one line per clashing address on stderr.
void WarnClashes(const std::vector<Listed> &listed)
{
    std::set<std::string> told;
    for (const Listed &l : listed)
        if (l.clashCount > 0 && told.insert(l.f.ip).second)
            std::cerr << "krconfig: address clash: " << l.clashCount + 1 << " devices answer with "
                      << l.f.ip << '\n';
}

// One search, its answers marked.
std::vector<Listed> Round(const GlobalOptions &g, uint32_t waitMs, const std::string &ip,
                          const std::vector<Network> &networks)
{
    // Lives only for this search: its destructor removes the line before the caller prints, so
    // results never land behind the progress text.
    Progress progress(g.json);
    progress.Show(ip.empty() ? "searching ..." : "asking " + ip + " ...");
    return Mark(Search(ip, waitMs, {}), networks);
}

std::string Describe(const Listed &l)
{
    std::string text = (l.f.ip.empty() ? "-" : l.f.ip) + "  " + l.f.mac + "  type " +
                       std::to_string(l.f.type) + " (" + FamilyName(l.f.type) + ")  " + l.f.version;
    const std::string notes = Notes(l);
    return notes.empty() ? text : text + "  [" + notes + "]";
}

// Checks every option before the session opens, so a wrong command line fails without touching the
// network. A single search and a watch then share Round for the searching and marking.
int RunSearch(const GlobalOptions &g, const SearchOptions &o)
{
    const std::string ip = o.ip.empty() ? "" : RequireIp(o.ip, "--ip");
    const uint32_t waitMs = o.wait.empty()
                                ? kDefaultSearchWaitMs
                                : ParseNumber(o.wait, 0, kMaxSearchWaitMs, "--wait (milliseconds)");
    if (!o.watch && (!o.every.empty() || !o.rounds.empty()))
        throw InputError("--every and --rounds go with --watch");
    const uint32_t everyS = o.every.empty()
                                ? kDefaultWatchSeconds
                                : ParseNumber(o.every, 1, kMaxWatchSeconds, "--every (seconds)");
    // Zero stands for no limit; it cannot be typed, as the accepted range starts at 1.
    const uint32_t rounds = o.rounds.empty() ? 0 : ParseNumber(o.rounds, 1, 1000000, "--rounds");
    // With --every 3 a wait of 3500 ms is refused, being more than 3000. The largest product, 3600
    // * 1000, fits easily in 32 bits.
    if (o.watch && everyS * 1000 < waitMs)
        throw InputError("--every must leave room for the --wait of each round");
    Session session(g);
    // Read once, so a watch keeps judging by the networks present at its start.
    const std::vector<Network> networks = LocalNetworks(g.card);

    if (!o.watch) {
        const std::vector<Listed> listed = Round(g, waitMs, ip, networks);
        if (g.json) {
            Json list = Json::array();
            for (const Listed &l : listed)
                list.push_back(ToJson(l));
            PrintJson(list);
        } else if (listed.empty()) {
            std::cout << "no devices found\n";
        } else {
            PrintTable(listed);
        }
        WarnClashes(listed);
        return kExitOk;
    }

    // Watching: the first round is listed whole, later ones by what changed. In JSON each
    // round is one line: {"round", "appeared", "gone", "devices"}.
    std::map<std::pair<std::string, std::string>, Listed> present; // (MAC, address) -> device
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t round = 1; rounds == 0 || round <= rounds; ++round) {
        const auto roundStart = std::chrono::steady_clock::now();
        const std::vector<Listed> listed = Round(g, waitMs, ip, networks);
        // As the address is part of the key, a device that changes its address shows as one entry
        // gone and another appeared.
        std::map<std::pair<std::string, std::string>, Listed> now;
        for (const Listed &l : listed)
            now.emplace(std::make_pair(l.f.mac, l.f.ip), l);
        // In the first round nothing is present yet, so every device counts as appeared.
        Json appeared = Json::array(), gone = Json::array(), devices = Json::array();
        std::vector<std::string> lines;
        for (const auto &[id, l] : now) {
            devices.push_back(ToJson(l));
            if (!present.count(id)) {
                appeared.push_back(ToJson(l));
                lines.push_back("+ " + Describe(l));
            }
        }
        for (const auto &[id, l] : present)
            if (!now.count(id)) {
                gone.push_back(ToJson(l));
                lines.push_back("- " + Describe(l));
            }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        if (g.json) {
            Json j;
            j["round"] = round;
            j["seconds"] = seconds;
            j["appeared"] = appeared;
            j["gone"] = gone;
            j["devices"] = devices;
            // Bytes that are not valid UTF-8 are replaced instead of making dump throw, and endl
            // flushes so that a reading script gets each round at once.
            std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        } else if (round == 1) {
            if (listed.empty())
                std::cout << "no devices found\n";
            else
                PrintTable(listed);
            std::cout << std::flush;
        } else {
            for (const std::string &line : lines)
                std::cout << "[" << seconds << " s] " << line << '\n';
            std::cout << std::flush;
        }
        if (round == 1)
            WarnClashes(listed);
        // Must follow both comparisons, which need the previous round intact.
        present = std::move(now);
        // Leaves before the sleep, so the last round ends the command without a pointless wait.
        if (rounds != 0 && round == rounds)
            break;
        // Counts from the start of the round: with 3 seconds and a search that took 1, it sleeps
        // for 2. A moment already past returns at once.
        std::this_thread::sleep_until(roundStart + std::chrono::seconds(everyS));
    }
    return kExitOk;
}

} // namespace

void AddSearchCommand(CLI::App &app, const GlobalOptions &g, Commands &commands)
{
    // The parser writes into these fields after this function has returned. The copy of the
    // pointer in the callback keeps them alive, while g is held by reference and must outlive the
    // commands.
    auto o = std::make_shared<SearchOptions>();
    CLI::App *sub = app.add_subcommand(
        "search", "search the network and list the devices, marking address clashes and "
                  "addresses outside the local networks");
    sub->add_option("--ip", o->ip, "ask this address only instead of broadcasting");
    sub->add_option("--wait", o->wait, "milliseconds to collect the answers (default 1000)");
    sub->add_flag("--watch", o->watch,
                  "repeat the search and show the devices that appear and disappear");
    sub->add_option("--every", o->every,
                    "seconds from one search to the next with --watch "
                    "(default 3)");
    sub->add_option("--rounds", o->rounds,
                    "stop after this many searches with --watch "
                    "(default: until interrupted)");
    commands.push_back({sub, [&g, o] { return RunSearch(g, *o); }});
}

} // namespace cli
