// No turns among programs: the turn is given at once (as on Windows), and the port's own bind,
// which fails here, decides. No system tells who holds a port.
#include "platform/PortTurn.h"

#include <cerrno>
#include <system_error>

namespace platform
{

#include "platform/NoPortTurn.inc"

bool IsPortInUse(int error)
{
    return error == EADDRINUSE;
}

std::string SystemErrorText(int error)
{
    return std::generic_category().message(error);
}

} // namespace platform
