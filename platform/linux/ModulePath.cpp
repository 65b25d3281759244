// The executable's path on Linux: the link /proc/self/exe.
#include "platform/ModulePath.h"

#include <unistd.h>
#include <vector>

namespace platform
{

std::string ExecutablePath()
{
    // readlink does not say whether it truncated: grow until the result fits with room to spare.
    std::vector<char> buffer(256);
    for (int i = 0; i < 8; ++i) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return std::string();
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

} // namespace platform
