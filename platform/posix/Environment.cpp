/*
 * Looks up environment variables; one set to nothing still counts as found, with an empty value.
 */
#include "platform/ModulePath.h"

#include <cstdlib>

namespace platform
{

bool GetEnv(const char *name, std::string &value)
{
    if (name == nullptr) {
        return false;
    }
    const char *v = std::getenv(name);
    if (v == nullptr) {
        return false;
    }
    value = v;
    return true;
}

} // namespace platform
