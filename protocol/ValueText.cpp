#include "protocol/ValueText.h"

#include "protocol/AddressText.h"

#include <cstdlib>

namespace valuetext
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// An optional minus sign and decimal digits; canonical is the number without leading zeros.
bool Decimal(const std::string &text, std::string &canonical)
{
    size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (size_t k = i; k < text.size(); ++k)
        if (!IsDigit(text[k]))
            return false;
    size_t first = i;
    while (first + 1 < text.size() && text[first] == '0')
        ++first;
    canonical = text.substr(first);
    if (i == 1 && canonical != "0")
        canonical = "-" + canonical;
    return true;
}

// Hexadecimal digits of either case; canonical is upper case without leading zeros.
bool Hex(const std::string &text, std::string &canonical)
{
    if (text.empty())
        return false;
    canonical.clear();
    for (char c : text) {
        const int v = addrtext::HexDigitValue(c);
        if (v < 0)
            return false;
        if (v == 0 && canonical.empty())
            continue;
        canonical += "0123456789ABCDEF"[v];
    }
    if (canonical.empty())
        canonical = "0";
    return true;
}

// Four decimal parts 0..255 separated by "."; canonical without leading zeros.
bool Quad(const std::string &text, std::string &canonical)
{
    canonical.clear();
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
        size_t start = i;
        unsigned v = 0;
        while (i < text.size() && IsDigit(text[i]) && i - start < 3)
            v = v * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || v > 255)
            return false;
        canonical += (part > 0 ? "." : "") + std::to_string(v);
    }
    return i == text.size();
}

// Six groups of one or two hexadecimal digits separated by ":"; canonical is the library's
// MAC text.
bool Mac(const std::string &text, std::string &canonical)
{
    uint8_t bytes[6];
    size_t i = 0;
    for (int g = 0; g < 6; ++g) {
        if (g > 0) {
            if (i >= text.size() || text[i] != ':')
                return false;
            ++i;
        }
        unsigned v = 0;
        size_t start = i;
        while (i < text.size() && i - start < 2 && addrtext::HexDigitValue(text[i]) >= 0)
            v = v * 16 + static_cast<unsigned>(addrtext::HexDigitValue(text[i++]));
        if (i == start)
            return false;
        bytes[g] = static_cast<uint8_t>(v);
    }
    if (i != text.size())
        return false;
    canonical = addrtext::MacText(bytes);
    return true;
}

// Hexadecimal groups of at most four digits separated by ":", eight of them, or fewer with
// one "::" standing for the rest.
bool Ipv6(const std::string &text)
{
    size_t groups = 0;
    bool gap = false;
    size_t i = 0;
    if (text.compare(0, 2, "::") == 0) {
        gap = true;
        i = 2;
        if (i == text.size())
            return true;
    }
    while (i < text.size()) {
        size_t start = i;
        while (i < text.size() && i - start < 4 && addrtext::HexDigitValue(text[i]) >= 0)
            ++i;
        if (i == start)
            return false;
        ++groups;
        if (i == text.size())
            break;
        if (text[i] != ':')
            return false;
        ++i;
        if (i < text.size() && text[i] == ':') {
            if (gap)
                return false;
            gap = true;
            ++i;
        } else if (i == text.size()) {
            return false;
        }
    }
    return gap ? groups < 8 : groups == 8;
}

// An address, or a range of two, or "invalid", as the range rows read them back.
bool Range(const std::string &text, std::string &canonical)
{
    if (text == "invalid") {
        canonical = text;
        return true;
    }
    const size_t dash = text.find('-');
    std::string a, b;
    if (dash == std::string::npos)
        return Quad(text, canonical) && canonical.compare(0, 2, "0.") != 0;
    if (!Quad(text.substr(0, dash), a) || !Quad(text.substr(dash + 1), b))
        return false;
    if (a.compare(0, 2, "0.") == 0)
        return false; // a first byte 0 reads as "invalid"
    canonical = a == b ? a : a + "-" + b;
    return true;
}

bool DecimalIn(const std::string &text, int64_t low, int64_t high)
{
    std::string canonical;
    if (!Decimal(text, canonical) || canonical.size() > 18)
        return false;
    const long long v = std::strtoll(canonical.c_str(), nullptr, 10);
    return v >= low && v <= high;
}

bool IsAddressChars(const std::string &text)
{
    for (char c : text)
        if (!IsDigit(c) && c != '.' && c != '-')
            return false;
    return true;
}

} // namespace valuetext
