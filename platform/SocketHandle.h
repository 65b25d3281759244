// The operating system's socket handle, as the portable socket code stores it.
#pragma once

#include <cstdint>

namespace platform
{

#if defined(_WIN32)
// A Winsock SOCKET (an unsigned integer as wide as a pointer).
typedef uintptr_t SocketHandle;
#else
// A file descriptor.
typedef int SocketHandle;
#endif

} // namespace platform
