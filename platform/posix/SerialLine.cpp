#include "platform/SerialLine.h"
#include "platform/posix/SerialTermios.h"
#include "platform/posix/UnixHooks.h"

#include "platform/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform
{

bool ToTermios(const SerialLineSettings &s, termios &t)
{
    speed_t speed;
    if (!TermiosSpeed(s.baudRate, speed)) {
        return false;
    }
    const tcflag_t markSpace = MarkSpaceParityFlag();
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | markSpace | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    switch (s.dataBits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    case 8:
        t.c_cflag |= CS8;
        break;
    default:
        return false;
    }
    switch (s.parity) {
    case 0:
        break;
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    case 3:
    case 4:
        if (markSpace == 0) {
            return false;
        }
        t.c_cflag |= PARENB | markSpace | (s.parity == 3 ? PARODD : 0);
        break;
    default:
        return false;
    }
    switch (s.stopBits) {
    case 0:
        break;
    case 1: // one and a half stop bits do not exist here; two is the nearest
    case 2:
        t.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }
    // RTS handshake and CTS output flow both map to the one hardware flow-control flag.
    if ((s.rtsControl & 3u) == 2 || s.ctsFlow) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

namespace
{

// tcsetattr succeeds when any part of the request was taken. The line speed must be the one
// asked for; the character format is what the device makes of it (a pseudo-terminal, for one,
// always reports eight bits without parity).
bool SpeedTaken(int fd, const termios &wanted)
{
    termios now{};
    return tcgetattr(fd, &now) == 0 && cfgetospeed(&now) == cfgetospeed(&wanted);
}

void SetModemLine(int fd, int line, bool on)
{
    // Pseudo-terminals have no modem lines; a refusal here is not a refusal of the settings.
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// Waits up to ms for the events; false on time-out or error.
bool WaitFor(int fd, short events, uint32_t ms)
{
    const uint32_t start = TickMs();
    for (;;) {
        const uint32_t spent = TickMs() - start;
        const uint32_t left = spent >= ms ? 0 : ms - spent;
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, static_cast<int>(left > 0x7fffffffu ? 0x7fffffffu : left));
        if (rc > 0) {
            return true;
        }
        if (rc == 0 || errno != EINTR) {
            return false;
        }
    }
}

} // namespace

SerialLine::~SerialLine()
{
    Close();
}

bool SerialLine::Open(const char *path, const SerialLineSettings &settings)
{
    Close();
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // No sharing: other openers get EBUSY while we hold the device.
    ioctl(fd, TIOCEXCL);
    termios t{};
    if (tcgetattr(fd, &t) != 0 || !ToTermios(settings, t) || tcsetattr(fd, TCSANOW, &t) != 0 ||
        !SpeedTaken(fd, t)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return false;
    }
    SetModemLine(fd, TIOCM_DTR, false);
    const uint32_t rts = settings.rtsControl & 3u;
    if (rts != 2) {
        SetModemLine(fd, TIOCM_RTS, rts != 0);
    }
    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    return true;
}

bool SerialLine::Close()
{
    if (m_fd < 0) {
        return false;
    }
    ioctl(m_fd, TIOCNXCL);
    const int rc = close(m_fd);
    m_fd = -1;
    return rc == 0;
}

bool SerialLine::DiscardInput()
{
    return m_fd >= 0 && tcflush(m_fd, TCIFLUSH) == 0;
}

bool SerialLine::ReadPacket(void *buffer, size_t capacity, size_t &count, uint32_t firstByteMs,
                            uint32_t gapMs, uint32_t limitMs)
{
    count = 0;
    if (m_fd < 0 || buffer == nullptr || capacity == 0) {
        return false;
    }
    char *out = static_cast<char *>(buffer);
    const uint32_t start = TickMs();
    uint32_t wait = firstByteMs;
    while (count < capacity) {
        if (!WaitFor(m_fd, POLLIN, wait)) {
            break;
        }
        const ssize_t n = read(m_fd, out + count, capacity - count);
        if (n > 0) {
            count += static_cast<size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break; // the line has gone
        }
        if (count == 0) {
            // Woken without data before the first byte: wait out the rest of the first wait.
            const uint32_t spent = TickMs() - start;
            if (spent >= firstByteMs) {
                break;
            }
            wait = firstByteMs - spent;
            continue;
        }
        const uint32_t spent = TickMs() - start;
        if (spent >= limitMs) {
            break;
        }
        wait = gapMs < limitMs - spent ? gapMs : limitMs - spent;
    }
    return count > 0;
}

bool SerialLine::Write(const void *data, size_t length, size_t &written, uint32_t timeoutMs)
{
    written = 0;
    if (m_fd < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    const char *in = static_cast<const char *>(data);
    const uint32_t start = TickMs();
    while (written < length) {
        const ssize_t n = write(m_fd, in + written, length - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const uint32_t spent = TickMs() - start;
        if (spent >= timeoutMs || !WaitFor(m_fd, POLLOUT, timeoutMs - spent)) {
            return false;
        }
    }
    return true;
}

} // namespace platform
