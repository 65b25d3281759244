#include "platform/PortTurn.h"

#include <winsock2.h>

namespace platform
{

// Windows gives a port shared with SO_REUSEADDR to any program of any user: a turn among the
// programs of one user would not make the port theirs (README, security).
PortTurn::Result PortTurn::Take(uint16_t, uint32_t, std::string &holder)
{
    holder.clear();
    return Result::Taken;
}

void PortTurn::Give()
{
    m_handle = -1;
}

std::string UdpPortUser(uint16_t)
{
    return std::string();
}

bool IsPortInUse(int error)
{
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

std::string SystemErrorText(int error)
{
    return "Winsock error " + std::to_string(error);
}

} // namespace platform
