// The simulator's own reading of the wire: MAC and version texts, the small value encoders of
// the fleet file, legacy items, search answers and the multi-port packet head. Written from the
// device's side; shares no code with the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim
{

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// "02:00:00:00:00:01" (upper-case, colons). Parse accepts either case and ':' or '-'.
std::string FormatMac(const Mac &mac);
std::optional<Mac> ParseMac(const std::string &text);
bool IsZeroMac(const Mac &mac);

// Firmware version text of a version byte: "V%d.%02d" of (v + 100) / 100 and (v + 100) % 100.
std::string VersionText(uint8_t version);

// Hex text ("0a1B", white space ignored) to bytes, and back (lower case, no separators).
std::optional<Bytes> ParseHex(const std::string &text);
std::string ToHex(const uint8_t *data, size_t size);
inline std::string ToHex(const Bytes &b)
{
    return ToHex(b.data(), b.size());
}

// Encodes one value of a fleet file into exactly `length` bytes (0: the encoding's natural
// width; for text and hex the value's own length). Encodings: u8, u16, u32 (big-endian), u16le,
// u32le, ipv4 (dotted quad), text (zero-padded, cut to length), mac, hex. Numbers come as
// decimal or 0x-prefixed text. False with a reason when the value does not fit.
bool EncodeValue(const std::string &encoding, const std::string &value, size_t length, Bytes &out,
                 std::string *error);

// Legacy item: 0xA1, tag, n, n data bytes, 0xFF.
struct Item {
    uint8_t tag = 0;
    Bytes data;
};
void AppendItem(Bytes &packet, uint8_t tag, const Bytes &data);

// The parts of a legacy datagram as a device reads it: items, runs of 0xFF padding, and the
// trailer 0xA1 0x02 0x00 MAC(6) 0xFF that names the device a write or reset is meant for.
struct LegacyPacket {
    std::vector<Item> items;
    std::optional<Mac> trailerMac;
};
// False (with the offset and reason) when the bytes are not a well-formed item sequence.
bool ParseLegacyPacket(const uint8_t *data, size_t size, LegacyPacket &out, std::string *error);

// Search request: the single item tag 0x15 (A1 15 02 00 00 FF from the library).
constexpr uint8_t kTagSearch = 0x15;
constexpr uint8_t kTagRead = 0x14;
constexpr uint8_t kTagReset = 0x1B;
constexpr uint8_t kTagDefaults = 0x25; // n = 6: restore defaults; n = 1: the Q3R reset
constexpr uint8_t kTagQ3rCtrlIo = 0x23;
bool IsLegacyRequest(const uint8_t *data, size_t size, uint8_t tag);

// Search answer in form A (25 bytes) or form B (28 bytes).
enum class SearchForm { A, B };
struct SearchAnswer {
    SearchForm form = SearchForm::A;
    Mac mac{};
    uint8_t type = 0;
    uint8_t subCode = 0;
    uint8_t version = 0;
    uint16_t word = 0;
    std::array<uint8_t, 4> ip{}; // carried in bytes the library does not look at
};
Bytes BuildSearchAnswer(const SearchAnswer &a);

// Multi-port packets: 00 02 00 02, MAC(6), 0xA1, class, command(2), block id ...
constexpr std::array<uint8_t, 4> kHeader = {0x00, 0x02, 0x00, 0x02};
struct MultiPortHead {
    Mac mac{};
    uint8_t packetClass = 0; // byte 11: 0x14 requests and commands, 0xFE the common write
    uint16_t command = 0;    // bytes 12, 13 (big-endian)
};
// True when the datagram starts with the header, carries a MAC and 0xA1 at byte 10.
bool ParseMultiPortHead(const uint8_t *data, size_t size, MultiPortHead &out);
// Restore-defaults command of the form 0xA1 0x25 0x06 MAC(6) then 0xFF bytes (also the legacy
// item of that command); gives the MAC.
bool ParseDefaultsItem(const uint8_t *data, size_t size, Mac &mac);

} // namespace sim
