// Text forms of IPv4, IPv6 and MAC addresses as the configuration values and the answers carry
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace addrtext
{

// Dotted-address conversion with the classic rules: one to four parts separated by ".", each
// decimal, octal (leading 0) or hexadecimal (leading 0x); the last part fills the remaining
// bytes; trailing white space is allowed. Text that does not convert gives 255.255.255.255
// and false.
bool ParseIpv4(const char *text, uint8_t out[4]);
// "%d.%d.%d.%d" of four bytes, appended to out.
void AppendIpv4(const uint8_t *bytes, std::string &out);
// The same text written at out, which has room for 16 characters (the text takes at most 15;
// no terminator); returns its end.
char *FormatIpv4(const uint8_t *bytes, char *out);

// Eight big-endian 16-bit groups in "%X", the longest run of two or more zero groups written
// as "::".
// Appended to out.
void AppendIpv6(const uint8_t *bytes, std::string &out);
// The same text written at out (at most 39 characters, no terminator); returns its end.
char *FormatIpv6(const uint8_t *bytes, char *out);
// Zeroes the 16 bytes, then fills them from text split at ":"; "::" stands for the zero groups
// that make up eight; at most eight groups are stored.
void ParseIpv6(const char *text, uint8_t out[16]);

// The one MAC text form of the library: six bytes as two upper-case hexadecimal digits each,
// separated by ":" ("%02X:%02X:%02X:%02X:%02X:%02X"), the form the devices answer with and the
// host gives.
constexpr size_t kMacTextLength = 17;
std::string MacText(const uint8_t *bytes);
// The same text written at out (17 characters, no terminator); returns its end.
char *FormatMac(const uint8_t *bytes, char *out);
// The one MAC parser: six hexadecimal groups separated by ":", either case. A missing or empty
// group gives 0, a group that holds a character other than a hexadecimal digit ends there (the
// digits before it count), a group of more than two digits keeps its low byte. Null text gives
// six zero bytes.
void ParseMac(const char *text, uint8_t out[6]);
// True when all six MAC bytes are zero: the MAC that names no device.
bool IsZeroMac(const uint8_t *bytes);
// Its text: the target MAC of a by-address flow when no search named the device.
constexpr const char *kZeroMacText = "00:00:00:00:00:00";

// Value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

} // namespace addrtext
