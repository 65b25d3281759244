// Conversion between UTF-8 and the host's code page. On POSIX the host code page is the
// locale's codeset; the conversion is the identity when that is UTF-8. Bytes that do not
// convert are dropped, never an error.
#pragma once

#include <string>

namespace platform
{

std::string HostToUtf8(const std::string &host);
std::string Utf8ToHost(const std::string &utf8);

// The system's own conversions (posix/, win32/, null/), which the two above use for a text that
// is not plain ASCII: ASCII reads the same in UTF-8 and in every code page a host can have.
std::string SystemHostToUtf8(const std::string &host);
std::string SystemUtf8ToHost(const std::string &utf8);

} // namespace platform
