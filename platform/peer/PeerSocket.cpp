/*
 * Provides IPv4 UDP and TCP endpoints with time-outs, and an epoll set that waits on many
 * descriptors at once. The sockets are non-blocking: sends, receives and accepts try the system
 * call first and go to WaitFd only when it would block, then try again. A descriptor of -1 marks a
 * closed socket throughout, and opening one again closes the previous descriptor first. Poller
 * hands back the tags given to Add, and its eventfd lets Wake end a wait early.
 */
#include "platform/peer/PeerSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform
{

namespace
{

// An empty ip selects the wildcard address; otherwise only dotted IPv4 text passes, as inet_pton
// resolves no host names.
bool ToSockaddr(const std::string &ip, uint16_t port, sockaddr_in &sa)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (ip.empty()) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) == 1;
}

PeerAddress FromSockaddr(const sockaddr_in &sa)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return PeerAddress{text, ntohs(sa.sin_port)};
}

void SetNonBlocking(int fd)
{
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits for readiness of one descriptor; true when ready within timeoutMs.
bool WaitFd(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    if (timeoutMs < 0)
        timeoutMs = 0;
    // A fixed deadline keeps signals from stretching the wait: after EINTR, poll gets only the
    // time left.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left < 0)
            left = 0;
        int r = ::poll(&p, 1, left);
        // Also true for POLLERR and POLLHUP, so callers must still learn the outcome from their
        // next system call or from SO_ERROR.
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Asks the system rather than remembering the request, so a socket bound to port 0 reports the
// port it was given. A closed socket gives a default PeerAddress.
PeerAddress LocalOf(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return {};
    return FromSockaddr(sa);
}

void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resetting to -1 makes a second close harmless; the old number may by then belong to another
    // open file.
    fd = -1;
}

// A socket of the type (SOCK_DGRAM, SOCK_STREAM) with SO_REUSEADDR and SO_REUSEPORT, and
// SO_BROADCAST when asked, bound to ip:port. -1 when that fails, with the reason in error; step
// names the step in the reason ("bind", "listen").
int BoundSocket(int type, const std::string &ip, uint16_t port, bool broadcast, const char *step,
                std::string &error)
{
    sockaddr_in sa;
    if (!ToSockaddr(ip, port, sa)) {
        error = "bad address " + ip;
        return -1;
    }
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // Both: peers share ports with each other (SO_REUSEADDR) and with the library's sockets,
    // which share only with sockets of the same user (SO_REUSEPORT).
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    if (broadcast)
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // Built before CloseFd, because close may overwrite errno.
        error =
            std::string(step) + " " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
        CloseFd(fd);
        return -1;
    }
    return fd;
}

} // namespace

// ---- OwnedFd

OwnedFd::~OwnedFd()
{
    Close();
}

OwnedFd::OwnedFd(OwnedFd &&other) noexcept : m_fd(other.m_fd)
{
    // Without this, both objects would close the same descriptor.
    other.m_fd = -1;
}

OwnedFd &OwnedFd::operator=(OwnedFd &&other) noexcept
{
    // Self-assignment must not reach Close, which would drop the very descriptor being kept.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void OwnedFd::Close()
{
    CloseFd(m_fd);
}

// ---- UdpPeer

bool UdpPeer::Bind(const std::string &ip, uint16_t port)
{
    Close();
    m_fd = BoundSocket(SOCK_DGRAM, ip, port, true, "bind", m_error);
    if (m_fd < 0)
        return false;
    SetNonBlocking(m_fd);
    return true;
}

bool UdpPeer::SendTo(const void *data, size_t length, const PeerAddress &to)
{
    sockaddr_in sa;
    if (m_fd < 0 || !ToSockaddr(to.ip, to.port, sa))
        return false;
    for (;;) {
        ssize_t n = ::sendto(m_fd, data, length, 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        if (n >= 0)
            return static_cast<size_t>(n) == length;
        if (errno == EINTR)
            continue;
        // Each full buffer starts a new wait of up to 100 ms; the first wait that runs out fails
        // the send.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The send buffer is full: wait briefly for room rather than spinning.
            if (WaitFd(m_fd, POLLOUT, 100))
                continue;
        }
        return false;
    }
}

// Returns the datagram's size, 0 on time-out and -1 on error. An empty datagram also gives 0, but
// fills in from, which a time-out leaves untouched.
int UdpPeer::ReceiveFrom(void *buffer, size_t capacity, PeerAddress *from, int timeoutMs)
{
    if (m_fd < 0)
        return -1;
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = ::recvfrom(m_fd, buffer, capacity, 0, reinterpret_cast<sockaddr *>(&sa), &len);
        if (n >= 0) {
            if (from)
                *from = FromSockaddr(sa);
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (timeoutMs <= 0 || !WaitFd(m_fd, POLLIN, timeoutMs))
            return 0;
        // With 500 ms and a datagram arriving after 20, the second pass reads it at once; if it is
        // gone by then, the call returns 0 instead of waiting again.
        timeoutMs = 0; // readable now: one more attempt without waiting
    }
}

std::vector<uint8_t> UdpPeer::Receive(PeerAddress *from, int timeoutMs)
{
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut. Time-out,
    // error and an empty datagram all come back as an empty vector.
    std::vector<uint8_t> buf(65535);
    int n = ReceiveFrom(buf.data(), buf.size(), from, timeoutMs);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

bool UdpPeer::SetReceiveBuffer(int bytes)
{
    if (m_fd < 0)
        return false;
    // SO_RCVBUFFORCE can exceed the system's rmem_max but needs CAP_NET_ADMIN; without it, the
    // plain option applies, silently capped at that limit.
    if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
        return true;
    return setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

PeerAddress UdpPeer::Local() const
{
    return LocalOf(m_fd);
}

// ---- TcpStream

bool TcpStream::Connect(const PeerAddress &to, int timeoutMs)
{
    Close();
    sockaddr_in sa;
    if (!ToSockaddr(to.ip, to.port, sa))
        return false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Must precede connect, which then returns EINPROGRESS at once and leaves the waiting to
    // WaitFd and its time-out.
    SetNonBlocking(m_fd);
    int r = ::connect(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    if (r != 0 && errno != EINPROGRESS) {
        Close();
        return false;
    }
    if (r != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection makes the socket writable too, so SO_ERROR decides whether the
        // connect succeeded.
        if (!WaitFd(m_fd, POLLOUT, timeoutMs) ||
            getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            Close();
            return false;
        }
    }
    // Turns off Nagle's algorithm, so small writes go out without waiting for earlier ones to be
    // acknowledged.
    int on = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool TcpStream::Send(const void *data, size_t length, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole buffer, however many partial sends it takes.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const char *p = static_cast<const char *>(data);
    while (m_fd >= 0 && length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(m_fd, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            // If 4 of 10 bytes were taken, the next send starts at the fifth with length 6. A
            // later failure returns false although those 4 are already queued.
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (left > 0 && WaitFd(m_fd, POLLOUT, left))
                continue;
        }
        return false;
    }
    // Zero length succeeds even on a closed stream.
    return length == 0;
}

// With a non-zero capacity, 0 means that the peer ended its sending side. Both time-out and error
// return -1; m_wouldBlock is set for the time-out alone.
int TcpStream::Receive(void *buffer, size_t capacity, int timeoutMs)
{
    m_wouldBlock = false;
    if (m_fd < 0)
        return -1;
    for (;;) {
        ssize_t n = ::recv(m_fd, buffer, capacity, 0);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (timeoutMs <= 0 || !WaitFd(m_fd, POLLIN, timeoutMs)) {
            m_wouldBlock = true;
            return -1;
        }
        timeoutMs = 0;
    }
}

PeerAddress TcpStream::Remote() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || getpeername(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return {};
    return FromSockaddr(sa);
}

// ---- TcpListener

bool TcpListener::Listen(const std::string &ip, uint16_t port, int backlog)
{
    Close();
    m_fd = BoundSocket(SOCK_STREAM, ip, port, false, "listen", m_error);
    if (m_fd < 0)
        return false;
    if (::listen(m_fd, backlog) != 0) {
        m_error = "listen " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
        CloseFd(m_fd);
        return false;
    }
    // A connection can vanish between poll and accept; on a blocking listener, accept would then
    // hang past the time-out.
    SetNonBlocking(m_fd);
    return true;
}

TcpStream TcpListener::Accept(int timeoutMs)
{
    if (m_fd < 0)
        return TcpStream();
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is
        // asked for here.
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return TcpStream(fd);
        }
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || timeoutMs <= 0 ||
            !WaitFd(m_fd, POLLIN, timeoutMs))
            return TcpStream();
        timeoutMs = 0;
    }
}

PeerAddress TcpListener::Local() const
{
    return LocalOf(m_fd);
}

// ---- Poller

Poller::Poller()
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // This tag is reserved for the wake descriptor; a descriptor added with it would never be
        // reported by Wait.
        ev.data.u64 = UINT64_MAX;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }
}

Poller::~Poller()
{
    CloseFd(m_wake);
    CloseFd(m_epoll);
}

// Registration is level-triggered: Wait reports the descriptor again until its pending input has
// been read.
void Poller::Add(int fd, uint64_t tag)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    if (m_epoll >= 0 && fd >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
}

// Call this while fd is still open, since epoll_ctl rejects a closed descriptor.
void Poller::Remove(int fd)
{
    if (m_epoll >= 0 && fd >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

std::vector<uint64_t> Poller::Wait(int timeoutMs)
{
    std::vector<uint64_t> tags;
    if (m_epoll < 0)
        return tags;
    epoll_event events[256];
    // A negative timeoutMs waits without limit. At most 256 events come back per call, the rest
    // staying ready for the next; an interrupted wait gives n = -1 and so no tags.
    int n = ::epoll_wait(m_epoll, events, 256, timeoutMs);
    for (int i = 0; i < n; ++i) {
        // epoll_event is packed: copy the tag out rather than bind a reference to it.
        const uint64_t tag = events[i].data.u64;
        if (tag == UINT64_MAX) {
            uint64_t count;
            // Reading resets the eventfd's counter; left non-zero, it would end every later wait
            // at once. A wake alone therefore returns an empty list.
            while (::read(m_wake, &count, sizeof count) > 0) {
            }
            continue;
        }
        tags.push_back(tag);
    }
    return tags;
}

void Poller::Wake()
{
    uint64_t one = 1;
    if (m_wake >= 0) {
        // The counter keeps a wake sent before Wait begins, and several merge into one. The write
        // can fail for a full counter, which is still readable, so the result does not matter.
        ssize_t r = ::write(m_wake, &one, sizeof one);
        (void)r;
    }
}

bool EnsureOpenFileLimit(size_t count)
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < count) {
        rlimit want = lim;
        // Only the soft limit moves, up to the hard one. With soft 1024 and hard 4096, a count of
        // 2000 sets 2000 and succeeds; a count of 10000 sets 4096 and returns false.
        want.rlim_cur = (lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= count)
                            ? static_cast<rlim_t>(count)
                            : lim.rlim_max;
        // Updated only on success, so the final test judges the limit actually in force.
        if (setrlimit(RLIMIT_NOFILE, &want) == 0)
            lim = want;
    }
    return lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= count;
}

} // namespace platform
