/*
 * Converts between raw bytes and the simulator's values: text fields into bytes, legacy and
 * multi-port datagrams into structs, and items and search answers into bytes. The functions are
 * free and keep no state between calls, so they can be used in any order. The packet parsers
 * compare sizes before they index and return false on a mismatch. EncodeValue builds on the
 * number, address, MAC and hex parsers and passes a reason for a refusal back through Fail.
 */
#include "sim/core/Wire.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim
{

namespace
{

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// White space around the number is allowed, other trailing text is not, and out is written only on
// success.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t &out)
{
    const char *s = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    // strtoull accepts a minus sign and wraps the result, so "-1" would become the largest value;
    // it is refused here first.
    if (*s == '\0' || *s == '-')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a leftover value would
    // look like a failure. Base 0 lets the prefix choose the radix: "0x10" gives 16.
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s)
        return false;
    while (std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

bool ParseIpv4(const std::string &text, std::array<uint8_t, 4> &out)
{
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
        return false;
    if (a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    out = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
           static_cast<uint8_t>(d)};
    return true;
}

// Callers that do not want the reason may pass null.
void Fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
}

} // namespace

std::string FormatMac(const Mac &mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::optional<Mac> ParseMac(const std::string &text)
{
    if (text.size() != 17)
        return std::nullopt;
    Mac mac{};
    for (size_t i = 0; i < 6; ++i) {
        int hi = HexDigit(text[i * 3]);
        int lo = HexDigit(text[i * 3 + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Byte i takes characters 3i and 3i+1, with its separator at 3i+2. The last byte has none,
        // hence i < 5. Each separator is checked alone, so ':' and '-' may be mixed.
        if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-')
            return std::nullopt;
        mac[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return mac;
}

bool IsZeroMac(const Mac &mac)
{
    for (uint8_t b : mac)
        if (b != 0)
            return false;
    return true;
}

std::string VersionText(uint8_t version)
{
    char text[16];
    // Version 5 becomes 105 and prints as "V1.05"; the highest, 255, becomes 355 and prints as
    // "V3.55".
    unsigned v = version + 100u;
    std::snprintf(text, sizeof text, "V%u.%02u", v / 100, v % 100);
    return text;
}

std::optional<Bytes> ParseHex(const std::string &text)
{
    Bytes out;
    // Holds the first digit of a pair until the second arrives, -1 when none is waiting. White
    // space does not reset it, so "0 a" is the single byte 0x0A. A digit left over at the end
    // fails the whole text, and empty text gives an empty result.
    int hi = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
    if (hi >= 0)
        return std::nullopt;
    return out;
}

std::string ToHex(const uint8_t *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Each branch fills out and sets natural, the width the encoding has by itself; the length rules
// after the branches are then shared. On false, out may already hold bytes and should not be used.
bool EncodeValue(const std::string &encoding, const std::string &value, size_t length, Bytes &out,
                 std::string *error)
{
    out.clear();
    auto number = [&](size_t width, bool little) {
        uint64_t v;
        // Shifting a 64-bit value by 64 is undefined, so a width of 8 or more takes the maximum
        // directly. Width 2 gives 65535.
        uint64_t max = width >= 8 ? UINT64_MAX : ((uint64_t{1} << (8 * width)) - 1);
        if (!ParseNumber(value, max, v)) {
            Fail(error, "\"" + value + "\" is not a number of " + std::to_string(width) + " bytes");
            return false;
        }
        out.resize(width);
        for (size_t i = 0; i < width; ++i) {
            uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
            // Byte i counts from the low end. For "258" in two bytes, little-endian gives 02 01
            // and big-endian 01 02.
            out[little ? i : width - 1 - i] = byte;
        }
        return true;
    };
    size_t natural = 0;
    bool ok = false;
    if (encoding == "u8") {
        natural = 1;
        ok = number(1, false);
    } else if (encoding == "u16") {
        natural = 2;
        ok = number(2, false);
    } else if (encoding == "u32") {
        natural = 4;
        ok = number(4, false);
    } else if (encoding == "u16le") {
        natural = 2;
        ok = number(2, true);
    } else if (encoding == "u32le") {
        natural = 4;
        ok = number(4, true);
    } else if (encoding == "ipv4") {
        natural = 4;
        std::array<uint8_t, 4> ip;
        ok = ParseIpv4(value, ip);
        if (ok)
            out.assign(ip.begin(), ip.end());
        else
            Fail(error, "\"" + value + "\" is not a dotted IPv4 address");
    } else if (encoding == "mac") {
        natural = 6;
        auto mac = ParseMac(value);
        ok = mac.has_value();
        if (ok)
            out.assign(mac->begin(), mac->end());
        else
            Fail(error, "\"" + value + "\" is not a MAC address");
    } else if (encoding == "text") {
        out.assign(value.begin(), value.end());
        natural = out.size();
        ok = true;
        if (length > 0 && out.size() > length)
            out.resize(length); // text is cut to its field
    } else if (encoding == "hex") {
        auto bytes = ParseHex(value);
        ok = bytes.has_value();
        if (ok) {
            out = *bytes;
            natural = out.size();
        } else {
            Fail(error, "\"" + value + "\" is not hex");
        }
    } else {
        Fail(error, "unknown encoding \"" + encoding + "\"");
        return false;
    }
    if (!ok)
        return false;
    // With length 0 the field becomes as wide as the value, so neither size check below can fail.
    if (length == 0)
        length = natural;
    if (out.size() > length) {
        Fail(error, "value \"" + value + "\" needs " + std::to_string(out.size()) +
                        " bytes, the field has " + std::to_string(length));
        return false;
    }
    // Fixed-width encodings must fill their field exactly: a u16 in a field of 4 is refused, not
    // padded. Only text and hex may be shorter, and the resize below adds their zero bytes.
    if (out.size() < length && encoding != "text" && encoding != "hex") {
        Fail(error, encoding + " takes " + std::to_string(natural) + " bytes, not " +
                        std::to_string(length));
        return false;
    }
    out.resize(length, 0);
    return true;
}

void AppendItem(Bytes &packet, uint8_t tag, const Bytes &data)
{
    packet.push_back(0xA1);
    packet.push_back(tag);
    packet.push_back(static_cast<uint8_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.begin() + std::min<size_t>(data.size(), 255));
    packet.push_back(0xFF);
}

// Walks the datagram with p at the start of the next item or padding byte. An empty datagram is
// well formed and gives no items. On failure, out keeps the parts read before the bad offset.
bool ParseLegacyPacket(const uint8_t *data, size_t size, LegacyPacket &out, std::string *error)
{
    out = LegacyPacket();
    size_t p = 0;
    while (p < size) {
        if (data[p] == 0xFF) { // padding
            ++p;
            continue;
        }
        // Four bytes is the smallest item: start, tag, a count of 0 and the end byte.
        if (data[p] != 0xA1 || size - p < 4) {
            Fail(error, "no item at offset " + std::to_string(p));
            return false;
        }
        uint8_t tag = data[p + 1];
        size_t n = data[p + 2];
        // The trailer: A1 02 00, the six MAC bytes, FF.
        if (tag == 0x02 && n == 0 && size - p >= 10 && data[p + 9] == 0xFF) {
            // The trailer has to be tested before ordinary items because its count is 0 although
            // six MAC bytes follow. If several trailers occur, the last one stays.
            Mac mac;
            std::memcpy(mac.data(), data + p + 3, 6);
            out.trailerMac = mac;
            p += 10;
            continue;
        }
        // The end byte sits at p + 3 + n. For A1 15 02 00 00 FF, n is 2, the end byte is at offset
        // 5, and p moves on by 6.
        if (p + 3 + n >= size || data[p + 3 + n] != 0xFF) {
            Fail(error, "item at offset " + std::to_string(p) + " runs past its end");
            return false;
        }
        out.items.push_back(Item{tag, Bytes(data + p + 3, data + p + 3 + n)});
        p += n + 4;
    }
    return true;
}

// Looks at the first item only; bytes after its end byte do not affect the result.
bool IsLegacyRequest(const uint8_t *data, size_t size, uint8_t tag)
{
    if (size < 4 || data[0] != 0xA1 || data[1] != tag)
        return false;
    size_t n = data[2];
    return 3 + n < size && data[3 + n] == 0xFF;
}

Bytes BuildSearchAnswer(const SearchAnswer &a)
{
    bool formA = a.form == SearchForm::A;
    Bytes out(formA ? 25 : 28, 0);
    std::memcpy(out.data(), kHeader.data(), 4);
    std::memcpy(out.data() + 4, a.mac.data(), 6);
    out[10] = formA ? 0xA1 : 0x00;
    if (formA)
        out[11] = kTagSearch;
    // Form A has type, sub-code and version at 14 to 16, the address at 17 to 20 and the word at
    // 21. Form B has them at 16 to 18, 19 to 22 and 24. Bytes not written stay zero from the
    // constructor.
    size_t typeAt = formA ? 14 : 16;
    size_t wordAt = formA ? 21 : 24;
    out[typeAt] = a.type;
    out[typeAt + 1] = a.subCode;
    out[typeAt + 2] = a.version;
    std::memcpy(out.data() + typeAt + 3, a.ip.data(), 4);
    out[wordAt] = static_cast<uint8_t>(a.word >> 8);
    out[wordAt + 1] = static_cast<uint8_t>(a.word);
    return out;
}

bool ParseMultiPortHead(const uint8_t *data, size_t size, MultiPortHead &out)
{
    // On a mismatch out is left untouched. The size check also demands byte 14, which follows the
    // command and is not read here.
    if (size < 15 || std::memcmp(data, kHeader.data(), 4) != 0 || data[10] != 0xA1)
        return false;
    std::memcpy(out.mac.data(), data + 4, 6);
    out.packetClass = data[11];
    out.command = static_cast<uint16_t>(data[12] << 8 | data[13]);
    return true;
}

bool ParseDefaultsItem(const uint8_t *data, size_t size, Mac &mac)
{
    if (size < 10 || data[0] != 0xA1 || data[1] != kTagDefaults || data[2] != 6 || data[9] != 0xFF)
        return false;
    // Only padding may follow the ten bytes, so an item with another one behind it is not taken
    // for this command; mac is unchanged on false.
    for (size_t i = 10; i < size; ++i)
        if (data[i] != 0xFF)
            return false;
    std::memcpy(mac.data(), data + 3, 6);
    return true;
}

} // namespace sim
