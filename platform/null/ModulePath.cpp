// No executable path and no environment: the profile file is looked for nowhere.
#include "platform/ModulePath.h"

namespace platform
{

std::string ExecutablePath()
{
    return std::string();
}

bool GetEnv(const char *, std::string &)
{
    return false;
}

} // namespace platform
