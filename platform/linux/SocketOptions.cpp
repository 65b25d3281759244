// The socket options that only Linux gives their meaning here.
#include "platform/posix/UnixHooks.h"

#include <sys/socket.h>

namespace platform
{

void SharePortWithOwnUser(int fd)
{
    // On Linux SO_REUSEPORT shares the port only among sockets of the same effective user.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
}

void TieToInterface(int fd, const std::string &interfaceName)
{
    // On Linux the bound address alone does not make a datagram to 255.255.255.255 leave
    // through the card. Needs CAP_NET_RAW; without it the socket stays bound to the address only.
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
               static_cast<socklen_t>(interfaceName.size()));
}

} // namespace platform
