// No network interfaces: the list of local addresses is empty.
#include "platform/NetInfo.h"

namespace platform
{

std::vector<std::string> LocalIPv4Addresses()
{
    return std::vector<std::string>();
}

std::string InterfaceOfAddress(const std::string &)
{
    return std::string();
}

} // namespace platform
