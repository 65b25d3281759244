#include "catalog/KnownDevices.h"

CKRTextMap g_VersionByMac;
CKRTextMap g_MacByAddress;

void CKRTextMap::Set(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[key] = value;
}

bool CKRTextMap::Get(const std::string &key, std::string &value) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    value = it->second;
    return true;
}

std::string CKRTextMap::Get(const std::string &key) const
{
    std::string value;
    Get(key, value);
    return value;
}

bool CKRTextMap::Contains(const std::string &key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.count(key) != 0;
}

size_t CKRTextMap::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}
