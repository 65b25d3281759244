#include "Groups.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>

namespace serve
{

namespace
{

// What a rule makes of the port number it captured.
enum class Port {
    None,   // no number: one group
    Serial, // "Serial port N"
    Can,    // "CAN port N"
    Family, // CAN port on a CAN family, serial port otherwise
};

struct Rule {
    const char *pattern; // whole key, any case; group 1 is the port number where there is one
    const char *id;      // group id (the port number is appended)
    const char *title;   // group title when the rule has no port
    Port port;
    int rank; // groups sort by rank, then by port number
};

// First match wins. Rows with a port number take their id, title and rank from the port's kind
// (serial ports rank 30, CAN ports 40) and its number.
// columns: pattern | id | title | port | rank
const Rule kRules[] = {
    {"NAME|PASS|PASSWORD|TYPE|DEVTYPE|VERSION|SOFT_VER|MACHINE|INITKEY",     "device",  "Device",
     Port::None,                                                                                                     10},
    {"CAN_COM_.*",                                                           "serial",  "Serial port", Port::None,   30},
    {"CAN(\\d+)_.*",                                                         "can",     "",            Port::Can,    40},
    {"CAN[A-Z]+?(\\d+)",                                                     "can",     "",            Port::Can,    40},
    {"CAN.*",                                                                "can",     "CAN",         Port::None,   45},
    {"COM(\\d+)_.*",                                                         "serial",  "",            Port::Serial, 30},
    {"C(\\d+)_.*",                                                           "",        "",            Port::Family, 0 },
    {"W_WIFI|WIFI.*|WLAN.*|AP_.*|STA_.*|.*SSID|SECURITY|WPA_MODE|WIRELESS_.*|IP_ADDR_(AP|STA)|"
     "DHCP_EN_(AP|STA)|CHANNEL|POWER_LEVEL|SPEED_MODE|MAX_RATE_M",      "wifi",    "Wi-Fi",       Port::None,   50},
    {"PANID|LOCAL_ADDR|DST_ADDR|ZB_.*|ZIGBEE.*",                             "zigbee",  "ZigBee",      Port::None,   55},
    {"IP|MASK|MARK|GATEWAY|DNS\\d*|MAC|IP_MODE|WEB_PORT|CMD_PORT|IPF\\d*|ENIPFILTER|DHCP_.*|"
     "PPPOE.*|DDNS.*|IPV6_.*|ETH\\d+_.*|DNS_SERVER_ADDR\\d+|SNMP_.*|NETBIOS_.*|MULTI_BRD_.*|"
     "NET_CFG_SWITCH|TCP_REDUNDANCE|WEB_.*|TCP_TIMEOUT|IP_MAX_CONNECT", "network", "Network",     Port::None,   20},
    {"IO.*|.*_IO|IOFUNCTION.*|Q3R.*|SETIO.*",                                "io",      "I/O",         Port::None,   60},
};

constexpr int kSerialPortRank = 30;
constexpr int kCanPortRank = 40;
// A flattened document key ("sys_0_name", "wifi_0_sta_x") groups by its first word.
const std::regex kSectionKey("([A-Za-z]+)_\\d+_.*");
constexpr int kSectionRank = 70;
constexpr int kOtherRank = 90;

struct Compiled {
    std::regex re;
    const Rule *rule;
};

const std::vector<Compiled> &Rules()
{
    static const std::vector<Compiled> rules = [] {
        std::vector<Compiled> v;
        for (const Rule &r : kRules)
            v.push_back({std::regex(r.pattern, std::regex::icase | std::regex::ECMAScript), &r});
        return v;
    }();
    return rules;
}

struct Placed {
    KeyGroup group;
    int rank;
    unsigned long number;
};

Placed Place(const std::string &key, const std::string &family)
{
    std::smatch m;
    for (const Compiled &c : Rules()) {
        if (!std::regex_match(key, m, c.re))
            continue;
        const Rule &r = *c.rule;
        if (r.port == Port::None)
            return {
                {r.id, r.title},
                r.rank, 0
            };
        const std::string number = m[1].str();
        const unsigned long n = std::stoul(number);
        const bool can = r.port == Port::Can ||
                         (r.port == Port::Family && family.find("CAN") != std::string::npos);
        if (can)
            return {
                {"can" + number, "CAN port " + number},
                40, n
            };
        return {
            {"serial" + number, "Serial port " + number},
            30, n
        };
    }
    if (std::regex_match(key, m, kSectionKey)) {
        std::string word = m[1].str();
        std::string id = "section_";
        for (char &ch : word)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        id += word;
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        return {
            {id, word},
            kSectionRank, 0
        };
    }
    return {
        {"other", "Other settings"},
        kOtherRank, 0
    };
}

} // namespace

KeyGroup GroupOf(const std::string &key, const std::string &family)
{
    return Place(key, family).group;
}

std::vector<GroupedKeys> GroupKeys(const std::vector<std::string> &keys, const std::string &family)
{
    struct Slot {
        Placed placed;
        size_t first; // index of the group's first key, the last tie-breaker
        GroupedKeys grouped;
    };
    std::vector<Slot> slots;
    std::map<std::string, size_t> byId;
    for (size_t i = 0; i < keys.size(); ++i) {
        const Placed p = Place(keys[i], family);
        auto it = byId.find(p.group.id);
        if (it == byId.end()) {
            it = byId.emplace(p.group.id, slots.size()).first;
            slots.push_back({
                p, i, {p.group, {}}
            });
        }
        slots[it->second].grouped.keys.push_back(keys[i]);
    }
    std::stable_sort(slots.begin(), slots.end(), [](const Slot &a, const Slot &b) {
        if (a.placed.rank != b.placed.rank)
            return a.placed.rank < b.placed.rank;
        if (a.placed.number != b.placed.number)
            return a.placed.number < b.placed.number;
        return a.first < b.first;
    });
    std::vector<GroupedKeys> out;
    for (Slot &s : slots)
        out.push_back(std::move(s.grouped));
    return out;
}

bool IsReadOnlyKey(const std::string &key)
{
    std::string upper = key;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "MAC" || upper == "VERSION" || upper == "SOFT_VER" || upper == "TYPE";
}

} // namespace serve
