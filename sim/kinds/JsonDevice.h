// Simulated JSON-configured devices, the fleet kind "json":
//  - types 97 and 98 answer every block read request on the configuration port with their
//    whole document (header, MAC, the request's bytes 10..13, the JSON text, 00 FF) and take
//    JSON write packets (A1 14 00 06, a JSON object, 00 FF): each member replaces the member of
//    that name, or is added; a packet that is not a JSON object is rejected and changes
//    nothing.
//  - type 99 is a multi-port device with blocks 0 to 7 (the core answers and writes them);
//    blocks 3 to 7 hold one JSON section document each ("W_SYS", "W_USER", "W_WIFI",
//    "W_STREAM", "W_WEBUI"), encoded by the device when it first sees a packet. A write of a
//    section block whose text is not a JSON object or array is rejected and changes nothing.
//
//   { "kind": "json", "type": 97,
//     "options": { "document": { "NAME": "dev", "IO_FUNC_S": "3" },
//                  "answer_text": "{\"NAME\":",
//                  "sections": { "W_WIFI": { "wifi": [ { "sta": { "chl": [1, 6] } } ] } },
//                  "section_texts": { "W_SYS": "not json" } } }
// document (97, 98): the device's document (default: a few members of its identity), as JSON
// text to keep its member order, or as an object.
// answer_text (97, 98): sent in place of the document's text, byte for byte (bad input).
// sections (99): section documents (JSON texts or values) replacing the defaults;
// section_texts (99): raw block texts.
#pragma once

#include "sim/core/Wire.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sim
{

class DeviceHandler;

// The text of a JSON answer of type 97 or 98 as the device sends it, for a block read request
// carrying bytes 10..13 `command`.
Bytes JsonAnswer(const Mac &mac, const Bytes &command, const std::string &text);
// The default document of a type 97 or 98 device, and the default section documents of type
// 99 (section key -> compact text), from its identity.
std::string DefaultJsonDocument(uint8_t type, const std::string &name, const std::string &password,
                                const std::string &ip, const Mac &mac);
std::string DefaultSectionText(const std::string &section);

// The fleet kind "json": its handler, from the options above.
std::shared_ptr<DeviceHandler> MakeJsonHandler(const nlohmann::json &options, std::string *error);

} // namespace sim
