/*
 * Walks the system's interface list to find the host's IPv4 addresses or the interface that
 * carries a given one. Each call fetches a fresh list and frees it, so changes to the interfaces
 * show up at the next call.
 */
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform
{
namespace
{

#include "platform/HostAddresses.inc"

} // namespace

std::vector<std::string> LocalIPv4Addresses()
{
    std::vector<std::string> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            out.push_back(Dotted(i->ifa_addr));
        }
        freeifaddrs(list);
    }
    // Reached also when getifaddrs fails or only loopback is up.
    if (out.empty())
        out = HostNameAddresses();
    return out;
}

std::string InterfaceOfAddress(const std::string &ip)
{
    in_addr want{};
    // inet_pton wants all four parts, so "10.1" yields an empty name.
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &want) != 1)
        return std::string();
    std::string name;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return name;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
            continue;
        // Both sides are in network byte order, so they compare directly.
        if (reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == want.s_addr) {
            // Copied into the string because ifa_name is freed with the list.
            name = i->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

} // namespace platform
