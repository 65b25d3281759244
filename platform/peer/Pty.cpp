/*
 * Opens a pseudo-terminal pair and does timed transfers on its master end. Open must have
 * succeeded first: before it and after Close, Read gives -1 and Write gives false. Both transfers
 * turn their time-out into a steady-clock deadline for WaitFor, so retries and partial transfers
 * do not stretch the wait; only Read moves its deadline, after data arrives with a gap set.
 */
#include "platform/peer/Pty.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace platform
{
namespace
{

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, because poll takes a negative time-out as a wait without limit.
int MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An interrupted poll is repeated with only the time left. A descriptor reporting just POLLHUP or
// POLLERR ends the wait with false, which callers handle like a time-out.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, MsLeft(deadline));
        if (rc > 0) {
            return (p.revents & events) != 0;
        }
        if (rc == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool MakeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        return false;
    }
    cfmakeraw(&t);
    // A blocking read on the terminal returns as soon as one byte is there, with no timer running.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

PtyPair::~PtyPair()
{
    Close();
}

bool PtyPair::Open()
{
    // Opening again first releases the earlier pair, whose descriptors openpty would overwrite.
    Close();
    char name[128] = {};
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        m_master = m_slave = -1;
        return false;
    }
    m_slavePath = name;
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (!MakeRaw(m_slave) || !MakeRaw(m_master)) {
        Close();
        return false;
    }
    return true;
}

void PtyPair::Close()
{
    if (m_master >= 0) {
        close(m_master);
    }
    if (m_slave >= 0) {
        close(m_slave);
    }
    m_master = m_slave = -1;
    m_slavePath.clear();
}

long PtyPair::Read(void *buffer, size_t capacity, uint32_t timeoutMs, uint32_t gapMs)
{
    if (m_master < 0 || buffer == nullptr) {
        return -1;
    }
    char *out = static_cast<char *>(buffer);
    size_t count = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (count < capacity) {
        if (!WaitFor(m_master, POLLIN, deadline)) {
            break;
        }
        const ssize_t n = read(m_master, out + count, capacity - count);
        if (n > 0) {
            count += static_cast<size_t>(n);
            if (gapMs == 0) {
                break;
            }
            // With timeoutMs 500 and gapMs 20, the first byte may take 500 ms; after that, 20 ms
            // of silence ends the read.
            deadline = Clock::now() + std::chrono::milliseconds(gapMs);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            // Bytes already collected are returned in spite of the failure; -1 means nothing was
            // read.
            return count > 0 ? static_cast<long>(count) : -1;
        }
    }
    return static_cast<long>(count);
}

bool PtyPair::Write(const void *data, size_t length, uint32_t timeoutMs)
{
    if (m_master < 0) {
        return false;
    }
    const char *in = static_cast<const char *>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < length) {
        // Writing comes before waiting, so data that fits goes out even with timeoutMs 0.
        const ssize_t n = write(m_master, in + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!WaitFor(m_master, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

} // namespace platform
