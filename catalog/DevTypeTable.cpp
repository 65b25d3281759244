#include "catalog/DevTypeTable.h"

#include "platform/ModulePath.h"
#include "platform/ProfileFile.h"

#include <algorithm>
#include <mutex>
#include <vector>

CDevTypeTable g_DevTypeTable;

namespace
{

// Serialises the one-time load: the first lookup may come before g_ConfigLock is taken.
std::mutex &LoadMutex()
{
    static std::mutex m;
    return m;
}

constexpr size_t kEntrySize = 100; // an entry line holds at most 99 characters

} // namespace

// An empty environment value counts as unset. The cut keeps the separator, so "C:\kr\app.exe"
// gives "C:\kr\config.ini".
std::string CDevTypeTable::DefaultPath()
{
    std::string path;
    if (platform::GetEnv("KRCONFIG_INI", path) && !path.empty())
        return path;
    path = platform::ExecutablePath();
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos)
        cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return "config.ini";
    return path.substr(0, cut + 1) + "config.ini";
}

// Missing trailing fields read as 0 and field 0 is skipped: "x|20|1" gives key 20 and
// addressedByIP 1, the rest 0. Without any bar the key is 0.
DevTypeEntry CDevTypeTable::ParseEntry(const std::string &line, int &key)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t bar = line.find('|', start);
        fields.push_back(
            line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    auto field = [&](size_t i) { return i < fields.size() ? platform::ParseInt(fields[i]) : 0; };
    auto flag = [&](size_t i) { return static_cast<uint8_t>(field(i) != 0); };
    key = field(1);
    DevTypeEntry e;
    e.addressedByIP = flag(2);
    e.reservedFlag3 = flag(3);
    // The cast keeps the low 16 bits, so 65538 would be stored as 2.
    e.restoreForm = static_cast<uint16_t>(field(4));
    e.reservedValue5 = static_cast<uint16_t>(field(5));
    e.passwordBeforeMacWrite = flag(6);
    e.reservedValue7 = static_cast<uint32_t>(field(7));
    e.reservedValue8 = static_cast<uint32_t>(field(8));
    e.hostByteOrder = flag(9);
    return e;
}

void CDevTypeTable::Load(const std::string &path)
{
    platform::ProfileFile file;
    file.Load(path);
    Take(file);
}

void CDevTypeTable::Take(const platform::ProfileFile &file)
{
    m_entries.clear();
    const long long count = file.GetInt("DEVTYPE", "Count", 0);
    // Entries are read for i = 0 .. Count - 1; a missing line stands for an all-zero entry
    // under key 0. Only the lines present are visited, in index order, so a huge Count costs
    // nothing, and a missing index still places its zero entry where the walk would.
    std::vector<int> present;
    // Only plain decimal names count: "01" is skipped because the line is fetched again as
    // std::to_string(i). Ten digits at most keep std::stoll in range.
    for (const auto &k : file.Keys("DEVTYPE")) {
        if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == '0') ||
            !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        long long i = std::stoll(k);
        if (i < count)
            present.push_back(static_cast<int>(i));
    }
    std::sort(present.begin(), present.end());
    long long previous = -1;
    for (int i : present) {
        if (i > previous + 1)
            m_entries[0] = DevTypeEntry{};
        int key = 0;
        DevTypeEntry e =
            ParseEntry(file.GetString("DEVTYPE", std::to_string(i), "", kEntrySize), key);
        m_entries[key] = e;
        previous = i;
    }
    if (count - 1 > previous)
        m_entries[0] = DevTypeEntry{};
    // Set even when the table came out empty, so later lookups do not read the file again.
    m_loaded = true;
}

// The code is matched as given, so callers normalise it first. The pointer leads into m_entries
// and lasts until the next load clears the map.
const DevTypeEntry *CDevTypeTable::Lookup(uint8_t code)
{
    {
        std::lock_guard<std::mutex> lock(LoadMutex());
        if (!m_loaded)
            Load(DefaultPath());
    }
    auto it = m_entries.find(code);
    return it == m_entries.end() ? nullptr : &it->second;
}

void CDevTypeTable::LoadFrom(const std::string &path)
{
    // Load does not lock by itself; std::mutex is not recursive, so its callers hold the lock.
    std::lock_guard<std::mutex> lock(LoadMutex());
    Load(path);
}

void CDevTypeTable::LoadText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(LoadMutex());
    platform::ProfileFile file;
    file.LoadText(text);
    Take(file);
}

const DevTypeEntry *DevTypeLookup(uint8_t code)
{
    return g_DevTypeTable.Lookup(code);
}

DevTypeEntry DevTypeOrZero(uint8_t code)
{
    const DevTypeEntry *e = DevTypeLookup(code);
    return e ? *e : DevTypeEntry{};
}

bool IsAddressedByIP(uint8_t type)
{
    const DevTypeEntry *e = DevTypeLookup(type);
    return e && e->addressedByIP;
}
