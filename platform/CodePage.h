// Conversion between UTF-8 and the host's code page. On POSIX the host code page is the
// locale's codeset; the conversion is the identity when that is UTF-8. Bytes that do not
// convert are dropped, never an error.
#pragma once

#include <string>

namespace platform
{

std::string HostToUtf8(const std::string &host);
std::string Utf8ToHost(const std::string &utf8);

} // namespace platform
