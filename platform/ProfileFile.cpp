#include "platform/ProfileFile.h"

#include <cctype>
#include <climits>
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

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

void ProfileFile::LoadText(const std::string &text)
{
    m_sections.clear();
    m_systemPath.clear();
    Section *current = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name =
                Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // A section that appeared before is not read again: lookups see the first only.
            current = nullptr;
            bool seen = false;
            for (const auto &s : m_sections)
                seen = seen || SameName(s.name, name);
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

const ProfileFile::Section *ProfileFile::Find(const std::string &section) const
{
    for (const auto &s : m_sections)
        if (SameName(s.name, section))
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
    return found ? ParseInt(*found) : def;
}

const std::string *ProfileFile::Value(const std::string &section, const std::string &key) const
{
    const Section *s = Find(section);
    if (!s)
        return nullptr;
    auto it = s->first.find(Lower(key));
    return it == s->first.end() ? nullptr : &s->entries[it->second].second;
}

std::vector<std::string> ProfileFile::Keys(const std::string &section) const
{
    std::vector<std::string> keys;
    if (SystemKeys(section, keys))
        return keys;
    if (const Section *s = Find(section))
        for (size_t i = 0; i < s->entries.size(); ++i)
            if (s->first.at(Lower(s->entries[i].first)) == i)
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
