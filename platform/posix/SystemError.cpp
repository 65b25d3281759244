#include "platform/PortTurn.h"

#include <cerrno>
#include <cstring>

namespace platform
{
namespace
{

// strerror_r comes in two forms: the GNU one returns the text, which need not be in the buffer;
// the XSI one returns 0 and fills the buffer. The C library has one of them.
[[maybe_unused]] const char *ErrorTextOf(const char *result, const char *)
{
    return result;
}

[[maybe_unused]] const char *ErrorTextOf(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}

} // namespace

bool IsPortInUse(int error)
{
    return error == EADDRINUSE;
}

std::string SystemErrorText(int error)
{
    char buffer[256] = {};
    const char *text = ErrorTextOf(strerror_r(error, buffer, sizeof buffer), buffer);
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace platform
