// Checks and normalises what the user types before anything reaches the library.
#pragma once

#include "krconfig.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cli
{

// Bad input: reported with its message and exit status 2, before anything is sent.
class InputError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// "00:14:97:0a:0b:0c", "00-14-97-0A-0B-0C", "0:14:97:a:b:c" and "0014970A0B0C" all become
// "00:14:97:0A:0B:0C", the only form the library compares against. Empty when malformed.
std::optional<std::string> NormalizeMac(const std::string &text);

// A dotted IPv4 address with four decimal parts of at most 255 ("127.000.0.02" gives
// "127.0.0.2"). Empty when malformed.
std::optional<std::string> NormalizeIp(const std::string &text);

// A device given as MAC or address, whichever the text is.
struct Target {
    std::string mac; // normalised MAC, or empty
    std::string ip;  // dotted address, or empty
};

// Reads TARGET: an address when the text is digits and dots, a MAC otherwise.
// Throws InputError with a message naming what was expected.
Target ParseTarget(const std::string &text);

std::string RequireMac(const std::string &text, const std::string &what);
std::string RequireIp(const std::string &text, const std::string &what);

// A device type code, decimal 0 to 255.
uint8_t ParseTypeCode(const std::string &text);

// A decimal number in [low, high]; what names the option in the message.
uint32_t ParseNumber(const std::string &text, uint32_t low, uint32_t high, const std::string &what);

// KEY=VALUE pairs; the key is everything before the first '='. Rejects a pair without '=', an
// empty key, a key or value too long for the library's buffers and a key given twice.
std::vector<std::pair<std::string, std::string>>
ParseAssignments(const std::vector<std::string> &args);

// Configuration keys asked for by name: rejects an empty or over-long key.
void CheckKeys(const std::vector<std::string> &keys);

// The password from --password, else from --password-file (its first line), else from
// $KRCONFIG_PASSWORD; an explicitly empty one is kept (devices without a password take it). Throws
// InputError when none is given or the file cannot be read.
std::string ResolvePassword(const std::optional<std::string> &option,
                            const std::optional<std::string> &file);

// The longest key and value the library takes (its buffers hold the terminating zero too).
constexpr size_t kMaxKeyLength = 255;
constexpr size_t kMaxValueLength = KR_VALUE_SIZE - 1;

} // namespace cli
