// The wire forms of the Wi-Fi serial family: the section requests, the section answers and the
// section images that are written back. Every packet starts with a 16-bit big-endian length
// (236 in requests and section writes), the command code, a flag byte and the target MAC; the
// device is picked by that MAC. Socket-free, so that it can be tested and fuzzed alone.
#pragma once

#include "protocol/DeviceRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wifi
{

// Length field of every request and section write.
constexpr uint16_t kPacketLength = 236;
// A section image, and the room an answer is read into.
constexpr size_t kSectionSize = 16384;
// Records of the port and Ethernet sections start here; byte 11 holds their number.
constexpr size_t kRecordsOffset = 12;
constexpr size_t kCountOffset = 11;
// An accepted answer gives bytes 4..239 of its section (the MAC, byte 10, the count and the
// section's own fields).
constexpr size_t kHeadCopyBegin = 4;
constexpr size_t kHeadCopyEnd = 240;

// The closing requests of every write: 16 first, then the reset request 3 (which alone is the
// reset command).
constexpr uint8_t kApplyRequest = 16;
constexpr uint8_t kResetRequest = 3;

enum class Section : uint8_t { Port, Ethernet, Wifi, Dhcp };
constexpr size_t kSectionCount = 4;

// How a value is held in a section (multi-byte numbers big-endian).
enum class WifiForm : uint8_t {
    U8,   // decimal; written as the low 8 bits of an unsigned decimal
    S8,   // -128..127 read; written as U8
    U16,  // decimal; written as the low 16 bits
    U32,  // read as a signed 32-bit decimal; written from an unsigned decimal
    Ipv4, // "%d.%d.%d.%d"; missing parts written as 0
    Text, // up to the first NUL, UTF-8 on the wire; cut to its room with the NUL
};

// One field: the key (port and Ethernet rows: a pattern with one %d), its offset (records: from
// the record's start; the other sections: from the packet's start), its length or room.
struct WifiRow {
    const char *key;
    uint16_t offset;
    uint16_t length;
    WifiForm form;
};

struct SectionInfo {
    uint8_t request, answer, write;
    uint16_t recordSize;   // 0: the section has no records
    int firstRecordNumber; // %d of record 0 (ports count from 1, interfaces from 0)
    const WifiRow *rows;
    size_t rowCount;
    const char *name;
};

const SectionInfo &Info(Section section);

// Whole records of the section that lie inside the section image, for a record count.
size_t RecordsThatFit(Section section, size_t count);

// A request: 236 bytes, length 236, the code, the flag byte, the target MAC, the rest zero.
std::vector<uint8_t> BuildRequest(uint8_t code, const uint8_t mac[6], uint8_t flag);

// A section image as created: kSectionSize bytes, the length 236 in bytes 0..1, the rest zero.
std::vector<uint8_t> EmptyImage();

// True when the answer (length bytes; the rest of the section counts as zero) is the answer of
// that section: byte 2 holds its answer code.
bool IsAnswer(Section section, const uint8_t *answer, size_t length);
// Takes an answer of the section into image (kSectionSize bytes): bytes 4..239, and the records
// that fit; byte 2 becomes the section-write code. The answer must pass IsAnswer.
void TakeAnswer(Section section, const uint8_t *answer, size_t length, uint8_t *image);
// The bytes an answer of the section must hold to carry what TakeAnswer takes from it: bytes
// 4..239, and for the port and Ethernet sections the records its count names (those that fit
// the section). An answer shorter than that is not taken.
size_t NeededAnswerLength(Section section, const uint8_t *answer, size_t length);
// The MAC bytes of an answer (bytes 4..9), or null when it is too short to hold them.
const uint8_t *AnswerMac(const uint8_t *answer, size_t length);

// Appends the keys of the section image to out: every record (port, Ethernet) or the section
// itself, in the table order. Every text passes the conversion from UTF-8 to the host's code
// page.
void AppendSectionPairs(Section section, const uint8_t *image, DeviceRecord &out);

// Writes value into the field of the image that key names: in record `record` (port,
// Ethernet; its %d is that record's number), or among the section's fields. False when the key
// names no field there (nothing changes).
bool PatchField(Section section, int record, const std::string &key, const std::string &value,
                uint8_t *image);

// Whether value, patched into the field that key names (as PatchField finds it), would read back
// as given: KR_OK, or the KR_CheckModifyConfigUDP result that says why not (a number outside
// its form's range, an address that is not four decimal parts, a text longer than its room
// less the NUL); KR_INVALID_VALUE when the key names no field there.
int CheckField(Section section, int record, const std::string &key, const std::string &value);

} // namespace wifi
