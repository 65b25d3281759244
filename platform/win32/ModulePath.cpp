#include "platform/ModulePath.h"

#include <windows.h>

#include <vector>

namespace platform
{

std::string ExecutablePath()
{
    // GetModuleFileName cuts a long path without saying so except by filling the buffer: grow
    // until the result fits with room to spare.
    std::vector<char> buffer(MAX_PATH);
    for (int i = 0; i < 8; ++i) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::string();
        }
        if (n < buffer.size() - 1) {
            return std::string(buffer.data(), n);
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

bool GetEnv(const char *name, std::string &value)
{
    if (name == nullptr) {
        return false;
    }
    std::vector<char> buffer(256);
    for (int i = 0; i < 8; ++i) {
        const DWORD n =
            GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return false;
            }
            value.clear();
            return true;
        }
        if (n < buffer.size()) {
            value.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n + 1); // n is the size needed, with the terminating zero
    }
    return false;
}

} // namespace platform
