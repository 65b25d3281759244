// Process-wide texts learned from search answers, read by other device families:
//   g_VersionByMac  MAC text -> firmware version text of the last search answer from that MAC
//   g_MacByAddress  address text -> MAC text last seen answering from that address
// A small leaf module: it includes nothing above the platform layer. Entries are never removed
// while the library is loaded. Every operation is thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class CKRTextMap
{
  public:
    // Inserts or overwrites the entry for key.
    void Set(const std::string &key, const std::string &value);
    // true and the value when key has an entry; false and value untouched otherwise.
    bool Get(const std::string &key, std::string &value) const;
    // The value of key, or the empty text when it has none.
    std::string Get(const std::string &key) const;
    bool Contains(const std::string &key) const;
    size_t Size() const;

  private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_entries;
};

// Keys: "%02X:%02X:%02X:%02X:%02X:%02X"; values: "V%d.%02d".
extern CKRTextMap g_VersionByMac;
// Keys: dotted-decimal sender address; values: "%02X:%02X:%02X:%02X:%02X:%02X".
extern CKRTextMap g_MacByAddress;
