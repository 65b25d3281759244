// Wire forms of the legacy protocol: tagged items over UDP port 8800 (search, read, write and
// the command items). The TCP commands' control frames and the file download are in
// LegacyControl.h. Pure functions over byte buffers; every parser reads only inside the length
// it is given.
#pragma once

#include "protocol/DeviceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krlegacy
{

constexpr uint32_t kPort = 8800;
constexpr uint8_t kItemStart = 0xA1;
constexpr uint8_t kItemEnd = 0xFF;
// The longest write packet the devices take: items, padding and trailer.
constexpr size_t kMaxWritePacket = 260;

// Device groups of the item tables, as the types' rows describe them (LegacyModels.h).
bool IsCanType(uint8_t type); // two CAN channels
bool IsQ3rType(uint8_t type); // the Q3R items
bool IsLegacyType(int type);  // every code the protocol handles

// ---- Text forms.
// The platform's decimal text-to-integer conversion: leading white space, an optional sign,
// then the leading digits; 0 when there are none. Callers keep the low bits they need.
int64_t TextNumber(const char *text);
// "V%d.%02d" of (v + 100) / 100 and (v + 100) % 100.
std::string FormatVersion(uint8_t v);

// ---- Items.
void AppendItem(std::vector<uint8_t> &packet, uint8_t tag, const uint8_t *data, uint8_t n);
// A packet of 1 to 15 bytes gets 15 bytes 0xFF.
void AppendShortPadding(std::vector<uint8_t> &packet);
// 0xA1 0x02 0x00, the six bytes of the MAC text, 0xFF.
void AppendMacTrailer(std::vector<uint8_t> &packet, const char *mac);

std::vector<uint8_t> SearchRequest(); // A1 15 02 00 00 FF
std::vector<uint8_t> ReadRequest();   // A1 14 02 00 00 FF

// A search answer (25 or 28 bytes, header 00 02 00 02) into record; false leaves it untouched.
bool ParseSearchAnswer(const uint8_t *data, int length, const char *sender, DeviceRecord &record);
// First byte 0xA1 and the first item's terminator 0xFF inside the datagram.
bool IsConfigAnswer(const uint8_t *data, int length);
// Appends the keys and values of a configuration answer to record (the read table, pass by
// pass); TYPE sets the record's type codes, MAC its MAC text.
void ParseConfigItems(const uint8_t *data, int length, DeviceRecord &record);

enum class WriteBuild { Built, NothingKnown, TooLong };
// The write packet for the staged pairs of a device of the given type, ending in the trailer
// with mac. TooLong: it would not fit kMaxWritePacket bytes (packet left empty).
WriteBuild BuildWritePacket(const DeviceRecord &staged, uint8_t type, const char *mac,
                            std::vector<uint8_t> &packet);

// Whether value staged for key would be written for a device of the given type and read back as
// given: KR_OK, or KR_INVALID_NUMBER, KR_OUT_OF_RANGE (beyond the item's bytes),
// KR_INVALID_ADDRESS, KR_TOO_LONG (a text past the item's bytes or what a read takes),
// KR_INVALID_VALUE (a key the write does not carry for the type, a pair not of two numbers).
int CheckWriteValue(const std::string &key, const std::string &value, uint8_t type);

// ---- Command items (UDP); the TCP control frames are in LegacyControl.h.
// The items of a UDP command for a device type, padded; empty when the command has none for
// that type. The "RESETDEV" trailer is not included.
std::vector<uint8_t> BuildCommandItems(const char *command, int type, const char *parameter);

} // namespace krlegacy
