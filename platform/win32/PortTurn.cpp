#include "platform/PortTurn.h"

#include <winsock2.h>

namespace platform
{

// Windows gives a port shared with SO_REUSEADDR to any program of any user: a turn among the
// programs of one user would not make the port theirs (README, security).
#include "platform/NoPortTurn.inc"

bool IsPortInUse(int error)
{
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

std::string SystemErrorText(int error)
{
    return "Winsock error " + std::to_string(error);
}

} // namespace platform
