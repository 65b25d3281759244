// Process-wide texts learned from search answers, read by other device families:
//   g_VersionByMac  MAC text -> firmware version text of the last search answer from that MAC
//   g_MacByAddress  address text -> MAC text last seen answering from that address
//   g_AddressByMac  MAC text -> address that MAC last answered from (a search, or a read
//                   whose answer counted as the device's)
// A small leaf module: it includes nothing above the platform layer. Each map holds at most
// kKnownDevicesCap entries: past that the oldest entry (the one set longest ago) gives way, so
// that forged search answers cannot grow them without bound. Every operation is thread-safe.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>

// Entries a map keeps (well above the devices one search lists).
constexpr size_t kKnownDevicesCap = 65536;

class CKRTextMap
{
  public:
    explicit CKRTextMap(size_t cap = kKnownDevicesCap) : m_cap(cap) {}
    // Inserts or overwrites the entry for key; it becomes the newest. At the cap the oldest
    // entry is dropped.
    void Set(const std::string &key, const std::string &value);
    // true and the value when key has an entry; false and value untouched otherwise.
    bool Get(const std::string &key, std::string &value) const;
    // The value of key, or the empty text when it has none.
    std::string Get(const std::string &key) const;
    bool Contains(const std::string &key) const;
    size_t Size() const;

  private:
    struct Entry {
        std::string value;
        std::list<std::string>::iterator age; // its place in m_order
    };
    const size_t m_cap;
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_entries;
    std::list<std::string> m_order; // keys, oldest first
};

// Keys: "%02X:%02X:%02X:%02X:%02X:%02X"; values: "V%d.%02d".
extern CKRTextMap g_VersionByMac;
// Keys: dotted-decimal sender address; values: "%02X:%02X:%02X:%02X:%02X:%02X".
extern CKRTextMap g_MacByAddress;
// Keys: "%02X:%02X:%02X:%02X:%02X:%02X"; values: dotted-decimal sender address.
extern CKRTextMap g_AddressByMac;
