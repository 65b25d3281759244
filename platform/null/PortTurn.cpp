// No turns among programs: the turn is given at once (as on Windows), and the port's own bind,
// which fails here, decides. No system tells who holds a port.
#include "platform/PortTurn.h"

#include <cerrno>
#include <system_error>

namespace platform
{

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
    return error == EADDRINUSE;
}

std::string SystemErrorText(int error)
{
    return std::generic_category().message(error);
}

} // namespace platform
