#include "platform/ProfileFile.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <sstream>

namespace platform
{
namespace
{

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A key line starting with ';' (a comment by convention) can be looked up but is not listed,
// nor is a line with an empty name.
bool IsComment(const std::string &key)
{
    return key.empty() || key[0] == ';';
}

// A number as the profile functions read it: leading blanks and a sign, a base prefix "0x",
// "0o" or "0b" (else decimal), then digits up to the first that does not belong; the value
// wraps at 32 bits.
int ProfileInt(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        const char p = text[i + 1];
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10)
            i += 2;
    }
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

} // namespace

bool SameProfileName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void ProfileFile::LoadText(const std::string &text)
{
    m_sections.clear();
    m_systemPath.clear();
    // Lines before the first section header belong to a section without a name.
    m_sections.push_back(Section{std::string(), {}, {}});
    Section *current = &m_sections.back();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string t = Trim(line);
        if (t.empty())
            continue;
        // A header names the text up to the line's last ']'; a '[' line without one is an
        // ordinary line of the current section.
        const size_t close = t[0] == '[' ? t.rfind(']') : std::string::npos;
        if (close != std::string::npos) {
            std::string name = Trim(t.substr(1, close - 1));
            // A section that appeared before is not read again: lookups see the first only.
            current = nullptr;
            bool seen = false;
            for (const auto &s : m_sections)
                seen = seen || SameProfileName(s.name, name);
            if (!seen) {
                m_sections.push_back(Section{name, {}, {}});
                current = &m_sections.back();
            }
            continue;
        }
        size_t eq = t.find('=');
        if (!current || eq == std::string::npos)
            continue;
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        current->first.emplace(Lower(key), current->entries.size());
        current->entries.emplace_back(std::move(key), std::move(value));
    }
}

// The names asked for are trimmed like those of the file.
const ProfileFile::Section *ProfileFile::Find(const std::string &section) const
{
    const std::string name = Trim(section);
    for (const auto &s : m_sections)
        if (SameProfileName(s.name, name))
            return &s;
    return nullptr;
}

std::string ProfileFile::GetString(const std::string &section, const std::string &key,
                                   const std::string &def, size_t size) const
{
    std::string system;
    if (SystemGetString(section, key, def, size, system))
        return system;
    const std::string *found = Value(section, key);
    std::string value = found ? *found : def;
    if (size == 0)
        return std::string();
    if (value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

int ProfileFile::GetInt(const std::string &section, const std::string &key, int def) const
{
    int system = 0;
    if (SystemGetInt(section, key, def, system))
        return system;
    const std::string *found = Value(section, key);
    return found && !found->empty() ? ProfileInt(*found) : def;
}

const std::string *ProfileFile::Value(const std::string &section, const std::string &key) const
{
    const Section *s = Find(section);
    if (!s)
        return nullptr;
    auto it = s->first.find(Lower(Trim(key)));
    return it == s->first.end() ? nullptr : &s->entries[it->second].second;
}

std::vector<std::string> ProfileFile::Keys(const std::string &section) const
{
    std::vector<std::string> keys;
    if (SystemKeys(section, keys))
        return keys;
    if (const Section *s = Find(section))
        for (size_t i = 0; i < s->entries.size(); ++i)
            if (s->first.at(Lower(s->entries[i].first)) == i && !IsComment(s->entries[i].first))
                keys.push_back(s->entries[i].first);
    return keys;
}

int ParseInt(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<int>(value);
}

} // namespace platform
