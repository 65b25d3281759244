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

std::string Dotted(const sockaddr *sa)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, text, sizeof text);
    return text;
}

std::vector<std::string> HostNameAddresses()
{
    std::vector<std::string> out;
    char name[257] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0)
        return out;
    for (addrinfo *a = list; a; a = a->ai_next) {
        std::string ip = Dotted(a->ai_addr);
        bool seen = false;
        for (const auto &o : out)
            seen = seen || o == ip;
        if (!seen)
            out.push_back(ip);
    }
    freeaddrinfo(list);
    return out;
}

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
    if (out.empty())
        out = HostNameAddresses();
    return out;
}

std::string InterfaceOfAddress(const std::string &ip)
{
    in_addr want{};
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &want) != 1)
        return std::string();
    std::string name;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return name;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name)
            continue;
        if (reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == want.s_addr) {
            name = i->ifa_name;
            break;
        }
    }
    freeifaddrs(list);
    return name;
}

} // namespace platform
