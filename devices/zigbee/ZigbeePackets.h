// The ZigBee radio module's commands, which travel as UDP datagrams through the data port of
// the gateway's serial port 1 while that port works in the module mode. Every command starts
// with AB BC CD and its code (D1 read, D6 write, D9 close) and ends with AA; multi-byte numbers
// are big-endian. The module's parameter block is the 65 bytes at offsets 4..68 of its read
// answer. Socket-free, so that it can be tested and fuzzed alone.
#pragma once

#include "protocol/DeviceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zigbee
{

constexpr size_t kReadAnswerSize = 74;
constexpr size_t kWriteSize = 72;
constexpr size_t kAckSize = 7;
constexpr size_t kCloseSize = 9;
constexpr size_t kParamBlockOffset = 4; // in the read answer
constexpr size_t kParamBlockSize = 65;
constexpr size_t kWriteParamOffset = 6; // the parameter block in the write command

// How a staged value is written at its place in the parameter block.
enum class ParamKind : uint8_t {
    Number, // a big-endian number of the place's length
    Word,   // a 16-bit big-endian number
    Text,   // a text with its terminator
};

// Where a module key lives in the parameter block and how a staged value is written there.
struct ModuleParamInfo {
    uint32_t length; // bytes
    uint32_t offset; // into the parameter block
    ParamKind kind;
    uint32_t radix; // base of the staged text
};
struct ModuleParamRow {
    const char *key;
    ModuleParamInfo info;
};
// The five module keys, in the order a read answer appends them and they are taken out of the
// staged lists.
extern const ModuleParamRow kModuleParamRows[5];

// Whether key is one of the module keys.
bool IsModuleKey(const std::string &key);

// Read command: AB BC CD D1 AA.
std::vector<uint8_t> BuildReadCommand();
// A read answer: exactly 74 bytes that begin with AB BC CD D1.
bool IsReadAnswer(const uint8_t *data, size_t length);
// Appends the module keys with their decimal texts from a read answer (IsReadAnswer).
void AppendModuleKeys(const uint8_t *answer, DeviceRecord &out);

// Write command from the last read answer: AB BC CD D6, answer bytes 40..41, the parameter
// block with every staged pair that has a row written at its place, AA.
std::vector<uint8_t> BuildWriteCommand(const uint8_t *answer, const DeviceRecord &staged);

// Whether value staged for a module key would read back as given: KR_OK, KR_INVALID_NUMBER,
// KR_OUT_OF_RANGE (beyond the bytes of its place), KR_TOO_LONG (a text); 0 for a key that is no
// module key.
int CheckModuleValue(const std::string &key, const std::string &value);

enum class AckResult {
    NotAck,   // some other datagram
    Accepted, // AB BC CD D6, the command's bytes 4..5, 00
    Refused,  // an acknowledgement of this command that reports failure, or of another write
};
AckResult ReadAck(const uint8_t *data, size_t length, const std::vector<uint8_t> &command);

// Closing command: AB BC CD D9, answer bytes 40..41, answer bytes 70..71, AA.
std::vector<uint8_t> BuildCloseCommand(const uint8_t *answer);

} // namespace zigbee
