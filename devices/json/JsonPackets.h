// Wire forms of the JSON-configured devices (types 97 and 98) over the multi-port framing: the
// JSON write packet and the JSON text of an answer. Read requests, restart and the block
// writes of type 99 are the multi-port packets (protocol/multiport/Packets.h).
#pragma once

#include "protocol/engine/AnalyseData.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace jsonwire
{

// Bytes 0..13 of an answer come before the JSON text; the last two bytes follow it.
constexpr size_t kTextOffset = 14;
constexpr size_t kTrailerLength = 2;

// JSON write packet: 00 02 00 02, room for the target MAC (bytes 4..9, stamped before
// sending), A1 14 00 06, the text without terminator, 00, FF: text length + 16 bytes.
KRPacket BuildWrite(const std::string &text);

// The JSON text of an answer: bytes 14 up to, not including, length - 2. False when the
// datagram holds no text (16 bytes or fewer).
bool AnswerText(const uint8_t *data, size_t length, const char *&text, size_t &textLength);

} // namespace jsonwire
