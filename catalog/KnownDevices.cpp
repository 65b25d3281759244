#include "catalog/KnownDevices.h"

#include <iterator>

CKRTextMap g_VersionByMac;
CKRTextMap g_MacByAddress;
CKRTextMap g_AddressByMac;

void CKRTextMap::Set(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        it->second.value = value;
        // splice moves the node without invalidating the stored iterator. With cap 2, setting A,
        // B, A, C drops B.
        m_order.splice(m_order.end(), m_order, it->second.age);
        return;
    }
    while (m_cap > 0 && m_entries.size() >= m_cap) {
        m_entries.erase(m_order.front());
        m_order.pop_front();
    }
    if (m_cap == 0)
        return;
    m_order.push_back(key);
    m_entries.emplace(key, Entry{value, std::prev(m_order.end())});
}

bool CKRTextMap::Get(const std::string &key, std::string &value) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return false;
    value = it->second.value;
    return true;
}

// Takes no lock here, since the other Get locks the non-recursive mutex.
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
