// Wire forms of the legacy protocol: tagged items over UDP port 8800 (search, read, write and
// the command items), the checksummed control frames of the TCP commands, and the file table
// and chunks of the file download. Pure functions over byte buffers; every parser reads only
// inside the length it is given.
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

// Device groups of the item tables.
bool IsCanType(uint8_t type); // two CAN channels: 17, 18, 19
bool IsQ3rType(uint8_t type); // 3, 7, 9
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

// ---- Command items (UDP) and control frames (TCP).
// The items of a UDP command for a device type, padded; empty when the command has none for
// that type. The "RESETDEV" trailer is not included.
std::vector<uint8_t> BuildCommandItems(const char *command, int type, const char *parameter);

struct ControlCommand {
    const char *name;
    uint8_t code;
    uint8_t dataSent;   // bytes of data the frame carries (the parameter's number)
    uint8_t answerUsed; // bytes of answer data the command reads
};
const ControlCommand *FindControlCommand(const char *name);
// 0xAA, code, L, data, XOR of the bytes before it, 0x0D.
std::vector<uint8_t> ControlFrame(uint8_t code, const uint8_t *data, uint8_t length);
// The first frame 0xAA, code, L, data, XOR lying wholly inside the buffer with a correct XOR
// byte. Its data offset, or -1 when there is none.
int FindControlFrame(const uint8_t *data, size_t length, uint8_t code, uint8_t &dataLength);
// The text a command writes for its answer data ("%d,%d"); false when the data is too short
// or the command writes nothing.
bool ControlAnswerText(const ControlCommand &command, const uint8_t *data, uint8_t dataLength,
                       std::string &text);

// ---- File download.
constexpr size_t kMaxDownloadFiles = 5;
constexpr uint32_t kDownloadStart = 0x20000;
constexpr uint32_t kDownloadLimit = 0x1C000; // rounded sizes must stay below it
constexpr uint32_t kChunkSize = 512;
constexpr uint8_t kAckByte = 0x6B;

struct DownloadFile {
    std::string path;
    std::string name; // the part after the last path separator
    uint32_t start = 0;
    uint32_t size = 0;
};

// The "*"-separated paths of a "DOWNLOAD" parameter; empty parts are dropped.
std::vector<std::string> SplitPaths(const char *parameter);
std::string FileNameOf(const std::string &path);
// Start addresses from kDownloadStart, each after the previous file rounded up to 512 bytes.
// false when the rounded sizes add up to kDownloadLimit or more.
bool AssignStarts(std::vector<DownloadFile> &files);
std::vector<uint8_t> FileTable(const std::vector<DownloadFile> &files);
std::vector<uint8_t> FileChunk(uint8_t index, uint32_t offset, const uint8_t *bytes, size_t length);

} // namespace krlegacy
