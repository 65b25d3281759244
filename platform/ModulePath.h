// Path of the host executable.
#pragma once

#include <string>

namespace platform
{

// Full path of the process's main executable, or empty when it cannot be obtained.
std::string ExecutablePath();
// Value of an environment variable; false when it is not set.
bool GetEnv(const char *name, std::string &value);

} // namespace platform
