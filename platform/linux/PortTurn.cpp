// The turn at a UDP port on Linux: an abstract local socket name, whose holder the waiting
// program learns with SO_PEERCRED; who has a port bound comes from /proc/net/udp.
#include "platform/PortTurn.h"

#include "platform/Clock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{
namespace
{

// The abstract name of the turn at port for the user uid ("\0" first: no file behind it).
socklen_t TurnAddress(sockaddr_un &sa, uint16_t port, unsigned uid)
{
    std::memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    const int n = std::snprintf(sa.sun_path + 1, sizeof(sa.sun_path) - 1,
                                "krconfig/udp-port-turn/%u/%u", uid, static_cast<unsigned>(port));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

std::string UserText(unsigned uid)
{
    std::string name;
    passwd pw{};
    passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        name = found->pw_name;
    return (name.empty() ? std::string("user") : "user " + name) + " (uid " + std::to_string(uid) +
           ")";
}

int NewStreamSocket()
{
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

} // namespace

PortTurn::Result PortTurn::Take(uint16_t port, uint32_t timeoutMs, std::string &holder)
{
    holder.clear();
    if (Held())
        return Result::Taken;
    const unsigned uid = static_cast<unsigned>(geteuid());
    sockaddr_un sa;
    const socklen_t length = TurnAddress(sa, port, uid);
    const uint32_t start = TickMs();
    for (;;) {
        const int fd = NewStreamSocket();
        if (fd < 0)
            return Result::Taken; // no turn can be had: the port's own rules still apply
        if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), length) == 0 && listen(fd, 64) == 0) {
            m_handle = fd;
            return Result::Taken;
        }
        const int bindError = errno;
        close(fd);
        if (bindError != EADDRINUSE)
            return Result::Taken;
        // Held: wait beside the holder until it closes the name (or ends).
        const int waiter = NewStreamSocket();
        if (waiter < 0)
            return Result::Taken;
        if (connect(waiter, reinterpret_cast<const sockaddr *>(&sa), length) == 0) {
            ucred cred{};
            socklen_t credLength = sizeof(cred);
            if (getsockopt(waiter, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0) {
                holder = "process " + std::to_string(cred.pid) + " of " + UserText(cred.uid);
                if (cred.uid != uid) {
                    close(waiter);
                    return Result::Foreign;
                }
            }
            const uint32_t spent = TickMs() - start;
            pollfd p{waiter, POLLIN | POLLRDHUP, 0};
            if (spent < timeoutMs)
                poll(&p, 1, static_cast<int>(timeoutMs - spent));
        }
        // A name whose holder has just gone refuses the connection: try again at once.
        close(waiter);
        if (TickMs() - start >= timeoutMs)
            return Result::Busy;
    }
}

void PortTurn::Give()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
    m_handle = -1;
}

std::string UdpPortUser(uint16_t port)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::ifstream table("/proc/net/udp");
    std::string line, own;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos ||
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
            continue;
        // Another user's socket on the port is what keeps it; a socket of this user counts only
        // when it takes datagrams for every address (the devices of a simulator on the same
        // port have addresses of their own).
        if (uid != static_cast<unsigned>(geteuid()))
            return UserText(uid);
        if (local.compare(0, colon, "00000000") == 0)
            own = "another program of " + UserText(uid);
    }
    return own;
}

} // namespace platform
