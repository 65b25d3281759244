/*
 * Lists the host's IPv4 addresses and finds the adapter that holds a given one. Both lookups take
 * a new snapshot from Adapters() and walk records linked by pointers into that buffer, so it must
 * stay alive and unresized during the walk. Only the address list falls back to
 * HostNameAddresses() when the walk yields nothing.
 */
#include "platform/NetInfo.h"

// Winsock before windows.h, the adapter list after both.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <vector>

namespace platform
{
namespace
{

#include "platform/HostAddresses.inc"

// The system's adapter list (IPv4 unicast addresses); empty when it cannot be had.
std::vector<char> Adapters()
{
    std::vector<char> buffer(16 * 1024);
    for (int i = 0; i < 4; ++i) {
        ULONG size = static_cast<ULONG>(buffer.size());
        const ULONG rc = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
        if (rc == NO_ERROR)
            return buffer;
        if (rc != ERROR_BUFFER_OVERFLOW)
            break;
        // On overflow size holds the bytes needed; the extra 1024 covers adapters that appear
        // before the next try, so 20000 needed gives 21024.
        buffer.resize(size + 1024);
    }
    return std::vector<char>();
}

} // namespace

std::vector<std::string> LocalIPv4Addresses()
{
    std::vector<std::string> out;
    std::vector<char> buffer = Adapters();
    if (!buffer.empty()) {
        for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a; a = a->Next) {
            // Down and loopback adapters are left out here, but InterfaceOfAddress still searches
            // them.
            if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
                continue;
            for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
                const sockaddr *sa = u->Address.lpSockaddr;
                if (sa != nullptr && sa->sa_family == AF_INET)
                    out.push_back(Dotted(sa));
            }
        }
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
    std::vector<char> buffer = Adapters();
    if (buffer.empty())
        return std::string();
    for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a; a = a->Next) {
        for (auto *u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr *sa = u->Address.lpSockaddr;
            // Both addresses are in network byte order, so they compare unconverted; the result is
            // the adapter's system identifier, not its friendly name.
            if (sa != nullptr && sa->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr == want.s_addr)
                return a->AdapterName != nullptr ? std::string(a->AdapterName) : std::string();
        }
    }
    return std::string();
}

} // namespace platform
