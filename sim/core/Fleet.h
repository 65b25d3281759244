// Fleet files: the simulated devices as JSON.
//
//   { "devices": [ {
//       "kind": "legacy" | "multiport" | a plug-in's kind (kinds/Registry.cpp),
//       "type": 48, "mac": "02:4B:52:00:00:01", "ip": "127.0.0.2", "version": 5 or "V1.05",
//       "password": "", "name": "...", "search_form": "A" | "B", "sub_code": 0, "word": 0,
//       "count": 1,                 // copies; MAC and address count up from the first
//       "defaults": { "items": [...], "blocks": [...], "fields": [...] },
//       "items":  [ { "tag": 2, "encode": "text", "length": 16, "value": "Dock" },
//                   { "tag": 5, "hex": "7f000002" } ],
//       "blocks": [ { "id": 0, "hex": "00...", "length": 256 } ],
//       "fields": [ { "block": 0, "offset": 0, "length": 16, "encode": "text",
//                     "value": "Dock" } ],
//       "faults": { "silent": false, "answer_twice": false, "delay_ms": 0, "drop_nth": 0,
//                   "answer_mac": "02:00:00:00:00:99" },
//       "options": { ... },         // handed to the kind's plug-in
//       "update": { ... }           // takes a firmware update (kinds/UpdatePeer.h)
//   } ] }
//
// Every key but "kind" may be left out: type 1 (legacy) or 48 (multi-port), MAC and address of
// the device's position (DeviceAddress, DeviceMac), version 0. The device starts from its type's
// factory configuration (DeviceTypes.h); "defaults" changes that factory configuration (which
// restore-defaults brings back), then "items", "blocks" and "fields" change the current one.
// Encodings: u8 u16 u32 (big-endian) u16le u32le ipv4 text mac hex; numbers may be JSON numbers
// or text. Values may be "$ip", "$mac", "$type", "$version", "$password" or "$name".
#pragma once

#include "sim/core/Kinds.h"
#include "sim/core/Simulator.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace sim
{

bool ParseFleet(const std::string &text, std::vector<DeviceConfig> &devices, std::string *error);
bool LoadFleet(const std::string &path, std::vector<DeviceConfig> &devices, std::string *error);

} // namespace sim
