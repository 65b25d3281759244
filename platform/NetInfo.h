// The local host's IPv4 addresses and the interfaces that own them.
#pragma once

#include <string>
#include <vector>

namespace platform
{

// Dotted addresses of the network cards, in the order the system lists its interfaces: every
// interface that is up and is not a loopback device. When there is none, the addresses that
// the local host name resolves to. Empty when neither yields an address.
std::vector<std::string> LocalIPv4Addresses();

// Name of the interface that owns a local IPv4 address; empty when none does.
std::string InterfaceOfAddress(const std::string &ip);

} // namespace platform
