// A simulated ZigBee gateway (type 51): a one-port serial server (blocks 0 and 2, served by the
// core) whose serial port 1 is wired to a radio module. The module's commands arrive as UDP
// datagrams on the port's data port and are answered only while port 1 works in mode 3 at
// 115200 baud (block 2: byte 0 and the 32-bit big-endian baud at 10), as the device's serial
// settings stand at that moment:
//   read  AB BC CD D1 AA            -> 74 bytes: AB BC CD D1, the 65-byte parameter block,
//                                      two reserved bytes, the module tag (70..71), 00, AA
//   write AB BC CD D6 ... AA (72)   -> AB BC CD D6, bytes 4..5 of the write, 00 (applied)
//   close AB BC CD D9 ... AA (9)    -> recorded, no answer
// Parameter block offsets: CHANNEL 33, PANID 34..35, LOCAL_ADDR 36..37, DST_ADDR 46..47,
// POWER_LEVEL 57.
//
//   { "kind": "zigbee", "type": 51,
//     "options": { "port": 4001, "read_answer": "normal", "ack": "ok",
//                  "module": { "PANID": 4660, "LOCAL_ADDR": 1, "DST_ADDR": 0,
//                              "CHANNEL": 11, "POWER_LEVEL": 3 } } }
// read_answer: normal, short (73 bytes), silent. ack: ok, fail (byte 6 = 1), mismatch (bytes
// 4..5 not those of the write), silent (the write is applied, nothing answered).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "sim/core/Wire.h"

namespace sim
{

class DeviceHandler;

constexpr size_t kModuleParamSize = 65;
constexpr size_t kModuleAnswerSize = 74;

enum class ModuleReadAnswer { Normal, Short, Silent };
enum class ModuleAck { Ok, Fail, Mismatch, Silent };

struct ZigbeeSettings {
    Bytes params = Bytes(kModuleParamSize, 0);
    uint8_t tag[2] = {0x5A, 0xA5}; // bytes 70..71 of the read answer
    ModuleReadAnswer readAnswer = ModuleReadAnswer::Normal;
    ModuleAck ack = ModuleAck::Ok;
};

// The module's side of one datagram: what it was (empty: not a module command) and its answer.
// moduleMode: port 1 is in mode 3 at 115200 baud.
struct ZigbeeOutcome {
    std::string what;
    Bytes answer;
};
ZigbeeOutcome RespondToModule(const uint8_t *data, size_t size, bool moduleMode,
                              ZigbeeSettings &settings);

// The fleet kind "zigbee": its handler, from the options above.
std::shared_ptr<DeviceHandler> MakeZigbeeHandler(const nlohmann::json &options, std::string *error);

} // namespace sim
