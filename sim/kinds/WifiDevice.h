// A simulated Wi-Fi serial server (types 161, 162, 164): it answers the four section requests
// on the configuration port (serial ports, Ethernet interfaces, Wi-Fi, DHCP server) with its
// record sets and section fields, applies the section writes, and records the closing request
// 16 and the reset request 3. Requests name the device by the MAC in bytes 4..9.
//
//   { "kind": "wifi", "type": 164,
//     "options": { "ports": 4, "interfaces": 2, "silent": ["ethernet"], "record_count": 255,
//                  "answer_any": false,
//                  "fields": [ { "section": "port", "record": 0, "offset": 269,
//                                "encode": "u32", "value": 9600 } ] } }
// ports: records of the port section (default 1, 2 or 4 by type); interfaces: Ethernet
// records (default 2); silent: sections never answered; record_count: byte 11 of the port and
// Ethernet answers instead of the number of records sent; answer_any: answers requests for any
// MAC (with its own); fields: bytes of a record ("port", "ethernet", offsets from the record's
// start) or of a section ("wifi", "dhcp", offsets from the packet's start), in the fleet
// file's encodings.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "sim/core/Wire.h"

namespace sim
{

class DeviceHandler;

constexpr size_t kWifiPortRecordSize = 287;
constexpr size_t kWifiEthernetRecordSize = 68;
constexpr size_t kWifiSectionFields = 240; // Wi-Fi and DHCP: bytes 12..239 of the packet
constexpr size_t kWifiWriteSize = 16384;
constexpr size_t kWifiRequestSize = 236;

struct WifiSettings {
    Mac mac{};
    std::vector<Bytes> ports;      // 287 bytes each
    std::vector<Bytes> interfaces; // 68 bytes each
    Bytes wifi = Bytes(kWifiSectionFields, 0);
    Bytes dhcp = Bytes(kWifiSectionFields, 0);
    std::set<std::string> silent; // "port", "ethernet", "wifi", "dhcp"
    int recordCount = -1;
    bool answerAny = false;
};

// What the device makes of one datagram: what it was (empty: not one of its), its answer
// (empty: none), and a command to record ("restart" for the reset request).
struct WifiOutcome {
    std::string what;
    Bytes answer;
    std::string command;
};
// answerMac: the MAC the answers carry (the device's own unless a fault says otherwise).
WifiOutcome RespondToWifi(const uint8_t *data, size_t size, bool broadcast, const Mac &answerMac,
                          WifiSettings &settings);

// The fleet kind "wifi": its handler, from the options above.
std::shared_ptr<DeviceHandler> MakeWifiHandler(const nlohmann::json &options, std::string *error);

} // namespace sim
