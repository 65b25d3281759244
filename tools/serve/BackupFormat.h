// The backup file: every key and value of one device with its type, MAC, version and the time
// it was taken. Keys that hold a secret are left out (the host never reads them in clear).
//
//   {
//     "format": "krconfig-backup",
//     "formatVersion": 1,
//     "time": "2026-12-24T10:00:00Z",
//     "device": {"type": 48, "mac": "02:4B:52:00:00:03", "ip": "127.0.0.4",
//                "version": "V1.05", "family": "serial server"},
//     "values": {"NAME": "line-1", "IP": "127.0.0.4", ...}
//   }
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace backup
{

using Json = nlohmann::ordered_json;

constexpr char kFormatName[] = "krconfig-backup";
constexpr int kFormatVersion = 1;

struct Backup {
    uint8_t type = 0;
    std::string mac; // normalised
    std::string ip;
    std::string version;
    std::string family;
    std::string time;                                        // UTC, ISO 8601
    std::vector<std::pair<std::string, std::string>> values; // in the device's order
};

// The backup of the values as read; secret keys are dropped here.
Json ToJson(const Backup &b);

// Reads a backup file. Throws cli::InputError naming the first problem: not a backup, another
// format version, a missing or malformed member, a malformed MAC, a type outside 0..255, a
// value that is not text or longer than the library takes, a secret key.
Backup FromJson(const Json &j);

// The current time as the backup records it.
std::string NowUtc();

} // namespace backup
