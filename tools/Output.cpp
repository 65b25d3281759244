#include "Output.h"

#include "krconfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace cli
{

namespace
{

const char kLegacy[] = "legacy";
const char kLegacyCan[] = "legacy CAN";
const char kSerial[] = "serial server";
const char kIndexed[] = "serial server (indexed)";
const char kIoSerial[] = "I/O serial server";
const char kOneBlock[] = "one-block gateway";
const char kWifiSerial[] = "Wi-Fi serial server";
const char kCanGw[] = "CAN gateway";
const char kCanSwitch[] = "CAN switch";
const char kCanRouter[] = "CAN router";
const char kCanWifi[] = "CAN Wi-Fi gateway";
const char kZigBee[] = "ZigBee gateway";
const char kJson[] = "JSON device";

struct FamilyRow {
    uint8_t type;
    const char *family;
};

// The type codes the library configures, in the order its protocols are registered, then the
// older codes it maps onto them.
// columns: type code | family
const FamilyRow kFamilies[] = {
    {1,   kLegacy    },
    {2,   kLegacy    },
    {3,   kLegacy    },
    {4,   kLegacy    },
    {5,   kLegacy    },
    {6,   kLegacy    },
    {7,   kLegacy    },
    {8,   kLegacy    },
    {9,   kLegacy    },
    {17,  kLegacyCan },
    {18,  kLegacyCan },
    {19,  kLegacyCan },
    {33,  kLegacy    },
    {48,  kSerial    },
    {50,  kSerial    },
    {64,  kSerial    },
    {65,  kSerial    },
    {56,  kSerial    },
    {32,  kSerial    },
    {34,  kSerial    },
    {49,  kSerial    },
    {40,  kSerial    },
    {21,  kCanGw     },
    {20,  kCanGw     },
    {23,  kCanGw     },
    {22,  kCanGw     },
    {128, kCanGw     },
    {144, kCanGw     },
    {36,  kSerial    },
    {58,  kSerial    },
    {236, kCanGw     },
    {160, kCanGw     },
    {240, kCanWifi   },
    {35,  kIoSerial  },
    {152, kCanSwitch },
    {151, kCanRouter },
    {150, kCanSwitch },
    {149, kCanRouter },
    {37,  kIoSerial  },
    {38,  kIoSerial  },
    {59,  kSerial    },
    {230, kWifiSerial},
    {43,  kIndexed   },
    {42,  kIndexed   },
    {41,  kIndexed   },
    {133, kOneBlock  },
    {39,  kIoSerial  },
    {164, kWifiSerial},
    {161, kWifiSerial},
    {162, kWifiSerial},
    {234, kWifiSerial},
    {44,  kIndexed   },
    {45,  kIndexed   },
    {46,  kIndexed   },
    {47,  kIoSerial  },
    {51,  kZigBee    },
    {136, kCanGw     },
    {60,  kSerial    },
    {97,  kJson      },
    {98,  kJson      },
    {99,  kJson      },
    {70,  kIndexed   },
    {90,  kCanGw     },
    {91,  kCanGw     },
    {92,  kCanGw     },
    {129, kCanGw     },
    {231, kWifiSerial},
    {232, kWifiSerial},
    {235, kWifiSerial},
    {241, kCanWifi   },
    {242, kCanWifi   },
    {243, kCanWifi   },
    {244, kCanWifi   },
    {245, kCanWifi   },
    {250, kCanWifi   },
    {251, kCanWifi   },
    {252, kCanWifi   },
    {253, kCanWifi   },
    {246, kSerial    },
    {249, kSerial    },
    {247, kSerial    },
    {248, kSerial    },
};

} // namespace

Table::Table(std::vector<std::string> header) : m_header(std::move(header)) {}

namespace
{

// Control characters from a device would act on the terminal: they are shown as \xNN.
std::string Printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

void Table::AddRow(std::vector<std::string> row)
{
    row.resize(m_header.size());
    for (std::string &cell : row)
        cell = Printable(cell);
    m_rows.push_back(std::move(row));
}

void Table::Print(std::ostream &out) const
{
    std::vector<size_t> width(m_header.size());
    for (size_t c = 0; c < m_header.size(); ++c) {
        width[c] = m_header[c].size();
        for (const auto &row : m_rows)
            width[c] = std::max(width[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            if (c + 1 < cells.size())
                text += std::string(width[c] - cells[c].size() + 2, ' ');
        }
        out << text << '\n';
    };
    line(m_header);
    for (const auto &row : m_rows)
        line(row);
}

std::string ResultText(int code)
{
    return std::to_string(code) + " " + KR_ResultName(code);
}

std::string Joined(const std::vector<std::string> &texts)
{
    std::string joined;
    for (const std::string &t : texts)
        joined += (joined.empty() ? "" : ", ") + t;
    return joined;
}

const char *ReadNote(uint8_t type)
{
    return FamilyName(type) == kZigBee
               ? "reading the ZigBee gateway restarts it twice and takes about 11 s"
               : nullptr;
}

const char *FamilyName(uint8_t type)
{
    for (const FamilyRow &row : kFamilies)
        if (row.type == type)
            return row.family;
    return "unknown";
}

uint32_t CommandPort(uint8_t type)
{
    const char *family = FamilyName(type);
    return family == kLegacy || family == kLegacyCan ? 8800 : 8801;
}

const char kSecretMask[] = "********";

namespace
{

// Parts of a key name that mark its value as a secret, in the families' spellings.
const char *const kSecretParts[] = {"PASS", "PWD", "PSW", "KEY", "SECRET"};
// Keys that name a password but hold a one-byte setting, not a password text
// ("C1_TCP_CONNECT_PASSWORD", "C2_TCP_CONNECT_PASSWORD").
const char *const kSwitchSuffixes[] = {"_TCP_CONNECT_PASSWORD"};

[[maybe_unused]] bool EndsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool IsSecretKey(const std::string &key)
{
#ifdef KR_INVALID_VALUE
    return KR_IsSecretKey(key.c_str()) == 1;
#else
    std::string upper = key;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *suffix : kSwitchSuffixes)
        if (EndsWith(upper, suffix))
            return false;
    for (const char *part : kSecretParts)
        if (upper.find(part) != std::string::npos)
            return true;
    return false;
#endif
}

namespace
{

using Doc = nlohmann::ordered_json;

// A raw JSON section value as a document; null when it is not one (or nests too deep to be a
// section).
Doc SectionDocument(const std::string &value)
{
    if (value.empty() || (value.front() != '{' && value.front() != '['))
        return nullptr;
    if (NestingDepth(value) > kMaxJsonDepth)
        return nullptr;
    Doc doc = Doc::parse(value, nullptr, false);
    return doc.is_discarded() ? Doc(nullptr) : doc;
}

// Masks (or drops) every member with a secret's name; true when there was one.
bool HideSecretMembers(Doc &doc, bool drop)
{
    bool found = false;
    if (doc.is_array()) {
        for (Doc &item : doc)
            found = HideSecretMembers(item, drop) || found;
    } else if (doc.is_object()) {
        Doc kept = Doc::object();
        for (auto &[name, member] : doc.items()) {
            if (IsSecretKey(name)) {
                found = true;
                if (!drop)
                    kept[name] = kSecretMask;
                continue;
            }
            found = HideSecretMembers(member, drop) || found;
            kept[name] = std::move(member);
        }
        doc = std::move(kept);
    }
    return found;
}

// Puts back the device's secret members that the backup's document left out.
void KeepMembers(Doc &backup, const Doc &device)
{
    if (backup.is_array() && device.is_array()) {
        for (size_t i = 0; i < backup.size() && i < device.size(); ++i)
            KeepMembers(backup[i], device[i]);
    } else if (backup.is_object() && device.is_object()) {
        for (auto &[name, member] : backup.items()) {
            const auto it = device.find(name);
            if (it != device.end())
                KeepMembers(member, *it);
        }
        // Left out, or shown masked and given back as it was shown.
        for (const auto &[name, member] : device.items())
            if (IsSecretKey(name) && (!backup.contains(name) || backup[name] == kSecretMask))
                backup[name] = member;
    }
}

} // namespace

bool HasSecretMember(const nlohmann::ordered_json &doc)
{
    if (doc.is_array()) {
        for (const Doc &item : doc)
            if (HasSecretMember(item))
                return true;
    } else if (doc.is_object()) {
        for (const auto &[name, member] : doc.items())
            if (IsSecretKey(name) || HasSecretMember(member))
                return true;
    }
    return false;
}

size_t NestingDepth(const std::string &text)
{
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string SecretsHidden(const std::string &value, bool drop)
{
    Doc doc = SectionDocument(value);
    if (doc.is_null() || !HideSecretMembers(doc, drop))
        return value;
    return doc.dump(-1, ' ', false, Doc::error_handler_t::replace);
}

std::string WithDeviceSecrets(const std::string &backupValue, const std::string &deviceValue)
{
    Doc backup = SectionDocument(backupValue);
    const Doc device = SectionDocument(deviceValue);
    if (backup.is_null() || device.is_null() || !HasSecretMember(device))
        return backupValue;
    KeepMembers(backup, device);
    // The device's own text when nothing but the left-out members differed.
    if (backup == device)
        return deviceValue;
    return backup.dump(-1, ' ', false, Doc::error_handler_t::replace);
}

std::string ShownValue(const std::string &key, const std::string &value, bool showSecrets)
{
    if (showSecrets)
        return value;
    return IsSecretKey(key) ? std::string(kSecretMask) : SecretsHidden(value, false);
}

} // namespace cli
