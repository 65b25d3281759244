#include "Output.h"

#include "krconfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace cli
{

Table::Table(std::vector<std::string> header) : m_header(std::move(header)) {}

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
    return FamilyName(type) == "ZigBee gateway"
               ? "reading the ZigBee gateway restarts it twice and takes about 11 s"
               : nullptr;
}

std::string FamilyName(uint8_t type)
{
    char name[64] = {};
    return KR_GetTypeFamilyName(type, name, sizeof name) == KR_OK ? name : "unknown";
}

uint32_t CommandPort(uint8_t type)
{
    const std::string family = FamilyName(type);
    return family == "legacy" || family == "legacy CAN" ? 8800 : 8801;
}

const char kSecretMask[] = "********";

bool IsSecretKey(const std::string &key)
{
    return KR_IsSecretKey(key.c_str()) == 1;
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
