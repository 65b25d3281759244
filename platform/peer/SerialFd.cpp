/*
 * Maps the results of read, write and poll on the caller's descriptor to simple outcomes; it keeps
 * no state and never closes the descriptor.
 */
#include "platform/peer/SerialFd.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace platform
{

FdRead ReadSerialFd(int fd, void *buffer, size_t capacity, size_t *count)
{
    ssize_t n = ::read(fd, buffer, capacity);
    if (n > 0) {
        *count = static_cast<size_t>(n);
        return FdRead::Data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return FdRead::Nothing;
    // End of file (0) lands here too, as does a read with capacity 0.
    return FdRead::Closed;
}

bool WriteSerialFd(int fd, const void *data, size_t size, int blockedWaitMs)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t off = 0;
    while (off < size) {
        ssize_t w = ::write(fd, bytes + off, size - off);
        if (w > 0) {
            off += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            // The limit starts anew at each stall: with blockedWaitMs 100, three stalls may take
            // almost 300 ms.
            pollfd pf{fd, POLLOUT, 0};
            if (::poll(&pf, 1, blockedWaitMs) <= 0)
                break;
        } else {
            break;
        }
    }
    return off == size;
}

bool SerialFdUsable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    // Time-out 0 makes this a check without waiting.
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace platform
