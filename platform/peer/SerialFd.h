// A serial line's descriptor as a peer serves it: the master side of a pseudo-terminal, or any
// descriptor that reads and writes like one, non-blocking.
#pragma once

#include <cstddef>

namespace platform
{

enum class FdRead {
    Data,    // bytes were read
    Nothing, // no byte right now (or interrupted)
    Closed,  // the other side hung up or the descriptor failed
};

// Reads what is there, up to capacity bytes; *count holds the bytes read on Data.
FdRead ReadSerialFd(int fd, void *buffer, size_t capacity, size_t *count);
// Writes every byte; a full descriptor is waited for up to blockedWaitMs each time. True when
// all bytes went out.
bool WriteSerialFd(int fd, const void *data, size_t size, int blockedWaitMs);
// True when the descriptor can be watched again: nobody hung up and it has not failed.
bool SerialFdUsable(int fd);

} // namespace platform
