// The strict text forms of configuration values that the value checks of every family share:
// what a number, an address or a MAC text looks like, and its canonical text (the form a
// device's value reads back in).
#pragma once

#include <cstdint>
#include <string>

namespace valuetext
{

// An optional minus sign and decimal digits; canonical: without leading zeros.
bool Decimal(const std::string &text, std::string &canonical);
// A decimal number (Decimal) within [low, high].
bool DecimalIn(const std::string &text, int64_t low, int64_t high);
// Hexadecimal digits of either case; canonical: upper case without leading zeros.
bool Hex(const std::string &text, std::string &canonical);
// Four decimal parts 0..255 separated by "."; canonical: without leading zeros.
bool Quad(const std::string &text, std::string &canonical);
// Six groups of one or two hexadecimal digits separated by ":"; canonical: the library's MAC
// text (two upper-case digits a group).
bool Mac(const std::string &text, std::string &canonical);
// Hexadecimal groups of at most four digits separated by ":", eight of them, or fewer with one
// "::" standing for the rest.
bool Ipv6(const std::string &text);
// "invalid", an address or two separated by "-" as a range row reads them back (a first byte 0
// reads as "invalid", so it is no address here); canonical: a range of two equal addresses is
// the one address.
bool Range(const std::string &text, std::string &canonical);
// Only digits, "." and "-": a text the range rows take as an address or range.
bool IsAddressChars(const std::string &text);

} // namespace valuetext
