/*
 * Converts IPv4, IPv6 and MAC addresses between raw bytes and text. The formatters write into the
 * caller's buffer without a terminator and return the end, which AppendIpv4, AppendIpv6 and
 * MacText use as the text's length. The parsers first fill the output with a fallback value and
 * then overwrite it, so the output bytes are set on every path; only ParseIpv4 reports failure.
 * All three read digits through HexDigitValue, and no state is kept between calls.
 */
#include "protocol/AddressText.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace addrtext
{

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Writes v (16 bits) in upper-case hexadecimal without leading zeros at p; returns the end.
char *PutHex(unsigned v, char *p)
{
    static const char digits[] = "0123456789ABCDEF";
    // The digit count is settled first because the digits are then written from the end backwards:
    // 0x1A0 takes three characters, and 0 still takes one.
    char *const end = p + (v >= 0x1000 ? 4 : v >= 0x100 ? 3 : v >= 0x10 ? 2 : 1);
    for (char *q = end; q != p; v >>= 4)
        *--q = digits[v & 0xF];
    return end;
}

// The decimal form of a byte value followed by ".", and the length of both.
struct DottedByte {
    // Exactly fits "255." with no terminator, so length is the only guide to where the text ends.
    char text[4];
    uint8_t length;
};

constexpr std::array<DottedByte, 256> MakeDottedBytes()
{
    std::array<DottedByte, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        DottedByte &d = t[v];
        unsigned n = 0;
        if (v >= 100)
            d.text[n++] = static_cast<char>('0' + v / 100);
        // Tests the whole value, not the tens digit, so that 105 keeps its middle 0.
        if (v >= 10)
            d.text[n++] = static_cast<char>('0' + v / 10 % 10);
        d.text[n++] = static_cast<char>('0' + v % 10);
        d.text[n++] = '.';
        d.length = static_cast<uint8_t>(n);
    }
    return t;
}

// Built at compile time, so it is ready even for code that runs in static constructors.
constexpr std::array<DottedByte, 256> kDottedBytes = MakeDottedBytes();

} // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ParseIpv4(const char *text, uint8_t out[4])
{
    // Done before any check, so every failing return leaves 255.255.255.255. That address is also
    // valid input, so only the return value tells the two apart.
    std::memset(out, 0xFF, 4);
    if (text == nullptr)
        return false;
    uint64_t parts[4] = {};
    int count = 0;
    const char *p = text;
    for (;;) {
        // A part must begin with a decimal digit, which rejects empty text, leading blanks, "1..2"
        // and a dot at the end.
        if (*p < '0' || *p > '9')
            return false;
        unsigned base = 10;
        // The 0 is consumed as a prefix, and a lone "0" still gives 0 because value starts there.
        // "010" gives 8, while "08" stops at the 8 and fails the end-of-text check.
        if (*p == '0') {
            base = 8;
            ++p;
            if (*p == 'x' || *p == 'X') {
                base = 16;
                ++p;
            }
        }
        uint64_t value = 0;
        for (;;) {
            int d = HexDigitValue(*p);
            if (d < 0 || d >= static_cast<int>(base))
                break;
            value = value * base + static_cast<unsigned>(d);
            // Checking after each digit keeps value within 32 bits before the next multiplication,
            // so the 64-bit arithmetic cannot wrap.
            if (value > 0xFFFFFFFFull)
                return false;
            ++p;
        }
        parts[count++] = value;
        if (*p != '.')
            break;
        // Must come before the loop goes round again, or a fifth part would be stored past the end
        // of parts.
        if (count == 4)
            return false;
        ++p;
    }
    while (IsSpace(*p))
        ++p;
    if (*p != '\0')
        return false;

    uint64_t address = 0;
    switch (count) {
    case 1:
        address = parts[0];
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return false;
        address = parts[0] << 24 | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return false;
        address = parts[0] << 24 | parts[1] << 16 | parts[2];
        break;
    default:
        for (int i = 0; i < 4; ++i) {
            if (parts[i] > 0xFF)
                return false;
        }
        address = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        break;
    }
    out[0] = static_cast<uint8_t>(address >> 24);
    out[1] = static_cast<uint8_t>(address >> 16);
    out[2] = static_cast<uint8_t>(address >> 8);
    out[3] = static_cast<uint8_t>(address);
    return true;
}

char *FormatIpv4(const uint8_t *bytes, char *out)
{
    // Each part goes out as four characters (its digits and a dot) and the text moves on by
    // its own length; the dot after the last part is dropped.
    char *p = out;
    for (int i = 0; i < 4; ++i) {
        const DottedByte &d = kDottedBytes[bytes[i]];
        std::memcpy(p, d.text, 4);
        p += d.length;
    }
    return p - 1;
}

void AppendIpv4(const uint8_t *bytes, std::string &out)
{
    // One more than the longest text, because FormatIpv4 also writes the dot after the fourth part
    // before dropping it.
    char text[16];
    out.append(text, FormatIpv4(bytes, text));
}

char *FormatIpv6(const uint8_t *bytes, char *out)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];

    // Longest run of zero groups; of two equally long runs the first is taken, except that a
    // run reaching the last group wins a tie (1:0:0:2:0:3:0:0 is written 1:0:0:2:0:3::).
    int bestStart = -1, bestLength = 0;
    int runStart = -1, runLength = 0;
    for (int i = 0; i < 8; ++i) {
        if (groups[i] == 0) {
            if (runLength == 0)
                runStart = i;
            ++runLength;
            continue;
        }
        if (runLength > bestLength) {
            bestStart = runStart;
            bestLength = runLength;
        }
        runLength = 0;
    }
    // A run that reaches the last group is not closed inside the loop, so it is compared here.
    if (runLength > 0 && runLength >= bestLength) {
        bestStart = runStart;
        bestLength = runLength;
    }
    // A lone zero group is written as "0"; -1 matches no index below.
    if (bestLength < 2)
        bestStart = -1;

    char *p = out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            *p++ = ':';
            *p++ = ':';
            i += bestLength - 1;
            continue;
        }
        // No separator at the start or straight after "::", so seven zero groups and a 1 give
        // "::1".
        if (p != out && p[-1] != ':')
            *p++ = ':';
        p = PutHex(groups[i], p);
    }
    return p;
}

void AppendIpv6(const uint8_t *bytes, std::string &out)
{
    char text[48];
    out.append(text, FormatIpv6(bytes, text));
}

void ParseIpv6(const char *text, uint8_t out[16])
{
    std::memset(out, 0, 16);
    if (text == nullptr)
        return;
    // Split at ":" into (start, length) parts.
    std::vector<std::pair<const char *, size_t>> parts;
    const char *start = text;
    for (const char *p = text;; ++p) {
        if (*p == ':' || *p == '\0') {
            // Added before the end test, so the last part is kept too; empty text gives one empty
            // part.
            parts.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == '\0')
                break;
            start = p + 1;
        }
    }
    const bool hasMarker = std::strstr(text, "::") != nullptr;
    bool markerUsed = false;
    int group = 0;
    for (const auto &part : parts) {
        if (group >= 8)
            break;
        if (hasMarker && !markerUsed && part.second == 0) {
            markerUsed = true;
            // The marker's own empty part is among the parts, hence 9 and not 8: "1::2" has three
            // parts, so six groups are skipped and the 2 lands in group 7. In "::1" the second
            // empty part is stored as an ordinary zero group.
            int zeros = 9 - static_cast<int>(parts.size());
            if (zeros > 0)
                group += zeros;
            continue;
        }
        unsigned value = 0;
        for (size_t i = 0; i < part.second; ++i) {
            int d = HexDigitValue(part.first[i]);
            if (d < 0)
                break;
            // Only the low 16 bits are stored below, so "12345" gives 0x2345.
            value = (value << 4 | static_cast<unsigned>(d)) & 0xFFFFFFFu;
        }
        if (group < 8) {
            out[2 * group] = static_cast<uint8_t>(value >> 8);
            out[2 * group + 1] = static_cast<uint8_t>(value);
        }
        ++group;
    }
}

char *FormatMac(const uint8_t *bytes, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i) {
        if (i != 0)
            *out++ = ':';
        *out++ = digits[bytes[i] >> 4];
        *out++ = digits[bytes[i] & 0xF];
    }
    return out;
}

std::string MacText(const uint8_t *bytes)
{
    // Filled exactly, with no terminator; the string takes its length from the returned end.
    char text[kMacTextLength];
    return std::string(text, FormatMac(bytes, text));
}

bool IsZeroMac(const uint8_t *bytes)
{
    for (int i = 0; i < 6; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

void ParseMac(const char *text, uint8_t out[6])
{
    std::memset(out, 0, 6);
    if (text == nullptr)
        return;
    const char *p = text;
    for (int group = 0; group < 6; ++group) {
        unsigned value = 0;
        while (*p != '\0' && *p != ':') {
            const int d = HexDigitValue(*p);
            if (d < 0) {
                // Not a hexadecimal digit: the group ends here; skip to its separator.
                while (*p != '\0' && *p != ':')
                    ++p;
                break;
            }
            // Keeps the last two digits: "123" gives 0x23.
            value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;
            ++p;
        }
        out[group] = static_cast<uint8_t>(value);
        // Text with fewer than six groups leaves the remaining bytes at the zero set above.
        if (*p == '\0')
            return;
        ++p; // past the ':'
    }
}

} // namespace addrtext
