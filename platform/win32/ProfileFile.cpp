#include "platform/ProfileFile.h"

#include <windows.h>

#include <vector>

namespace platform
{

bool ProfileFile::Load(const std::string &path)
{
    LoadText(std::string());
    // The profile functions look for a bare or relative name in the Windows folder: give them
    // the full path.
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (path.empty() || n == 0 || n >= sizeof full)
        return false;
    const DWORD attributes = GetFileAttributesA(full);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    m_systemPath.assign(full, n);
    return true;
}

bool ProfileFile::SystemGetString(const std::string &section, const std::string &key,
                                  const std::string &def, size_t size, std::string &value) const
{
    if (m_systemPath.empty())
        return false;
    value.clear();
    if (size == 0)
        return true;
    const DWORD capacity = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
    std::vector<char> buffer(capacity, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(),
                                             buffer.data(), capacity, m_systemPath.c_str());
    value.assign(buffer.data(), n < capacity ? n : capacity - 1);
    return true;
}

bool ProfileFile::SystemGetInt(const std::string &section, const std::string &key, int def,
                               int &value) const
{
    if (m_systemPath.empty())
        return false;
    value = static_cast<int>(
        GetPrivateProfileIntA(section.c_str(), key.c_str(), def, m_systemPath.c_str()));
    return true;
}

bool ProfileFile::SystemKeys(const std::string &section, std::vector<std::string> &keys) const
{
    if (m_systemPath.empty())
        return false;
    keys.clear();
    // With a null key the function lists the section's keys, each zero-terminated, and ends the
    // list with a second zero; a list that does not fit comes back as size - 2.
    std::vector<char> buffer(4096);
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(),
                                     static_cast<DWORD>(buffer.size()), m_systemPath.c_str());
        if (n + 2 < buffer.size() || buffer.size() >= (64u << 20))
            break;
        buffer.assign(buffer.size() * 4, '\0');
    }
    for (size_t i = 0; i < n;) {
        std::string k(&buffer[i]);
        i += k.size() + 1;
        if (k.empty())
            continue;
        bool seen = false;
        for (const auto &o : keys)
            seen = seen || SameProfileName(o, k);
        if (!seen)
            keys.push_back(k);
    }
    return true;
}

} // namespace platform
