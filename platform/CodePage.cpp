// The conversions' portable part: most texts of a configuration are plain ASCII, which needs no
// conversion (on POSIX, opening a converter per text would cost more than a whole block parse).
#include "platform/CodePage.h"

namespace platform
{
namespace
{

bool IsAscii(const std::string &text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string HostToUtf8(const std::string &host)
{
    return IsAscii(host) ? host : SystemHostToUtf8(host);
}

std::string Utf8ToHost(const std::string &utf8)
{
    return IsAscii(utf8) ? utf8 : SystemUtf8ToHost(utf8);
}

} // namespace platform
