// No code pages: the host's texts are taken to be UTF-8 and pass as they are.
#include "platform/CodePage.h"

namespace platform
{

std::string SystemHostToUtf8(const std::string &host)
{
    return host;
}

std::string SystemUtf8ToHost(const std::string &utf8)
{
    return utf8;
}

} // namespace platform
