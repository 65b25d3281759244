// The backup file of the command line and the page alike: every key and value of one device
// with its type, MAC, version and the time it was taken. Keys that hold a secret are left out
// and named in "leftOut"; members of secret names inside JSON section values are left out of
// those values.
//
//   {
//     "format": "krconfig-backup",
//     "formatVersion": 1,
//     "time": "2026-12-24T10:00:00Z",
//     "device": {"type": 48, "mac": "02:4B:52:00:00:03", "ip": "127.0.0.4",
//                "version": "V1.05", "family": "serial server"},
//     "values": {"NAME": "line-1", "IP": "127.0.0.4", ...},
//     "leftOut": ["PASS"]
//   }
//
// The command line's first shape ("kind": "krconfig backup", "format": 1) is read too.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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
    std::vector<std::string> leftOut;                        // secret keys, not in values
};

// The backup of the values as read; secret keys (and secret members of JSON section values)
// are dropped here, the keys named in leftOut.
Json ToJson(const Backup &b);

// Reports a problem of the file at a JSON pointer ("/values/NAME") and does not return.
using Fail = std::function<void(const std::string &place, const std::string &problem)>;

// Reads a backup. Calls fail (by default: throws cli::InputError "backup: at PLACE: ...") at the
// first problem: not a backup, another format version, a missing or malformed member, a
// malformed MAC, a type outside 0..255, a value that is not text (or a whole number) or longer
// than the library takes, a control character in a key or a value, a secret key.
Backup FromJson(const Json &j, const Fail &fail = {});

// The current time as the backup records it.
std::string NowUtc();

} // namespace backup
