// EventSocket on POSIX: BSD sockets; the notification thread's poller is the system's own
// (platform/posix/UnixHooks.h).
#include "platform/EventSocket.h"
#include "platform/posix/UnixHooks.h"

#include "platform/Clock.h"
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform
{
namespace
{

constexpr uint32_t kDatagramEvents = kEventReadable;
constexpr uint32_t kStreamEvents = kEventReadable | kEventPeerClosed;
constexpr uint32_t kConnectingEvents = kStreamEvents | kEventConnected;

void FillAddress(sockaddr_in &sa, uint32_t address, uint16_t port)
{
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
}

// The names platform/SocketCalls.inc is written against.
typedef socklen_t SockLen;
typedef size_t SockSize;
// A peer that has gone makes a send fail (EPIPE), never raise SIGPIPE in the host.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kBadArgument = EINVAL;
int SocketError()
{
    return errno;
}

} // namespace

bool ResolveIPv4(const char *text, uint32_t &address)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // Numbers only: a host name would start a blocking lookup under the caller's lock.
    in_addr a{};
    if (inet_aton(text, &a) == 0) {
        return false;
    }
    address = a.s_addr;
    return true;
}

std::shared_ptr<EventSocket> EventSocket::Create(Type type, const char *localAddress,
                                                 uint16_t localPort, SocketHandler *handler,
                                                 int *error)
{
    int ignored = 0;
    int &failure = error != nullptr ? *error : ignored;
    failure = 0;
    uint32_t local = htonl(INADDR_ANY);
    if (localAddress != nullptr && *localAddress != '\0' && !ResolveIPv4(localAddress, local)) {
        failure = EINVAL;
        return nullptr;
    }
    const int fd =
        socket(AF_INET,
               (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = errno;
        return nullptr;
    }
    std::shared_ptr<EventSocket> s(new (std::nothrow) EventSocket(fd, type, handler));
    if (!s) {
        close(fd);
        failure = ENOMEM;
        return nullptr;
    }
    // A given port may be shared, but only with sockets of the same user (the simulator on the
    // same host): SO_REUSEADDR would let any local user bind it too and take the devices'
    // answers. A port the system picks is never shared: with port sharing the system may pick
    // one that another socket of this user has, and the answers meant for one would reach the
    // other.
    if (localPort != 0) {
        SharePortWithOwnUser(fd);
    }
    sockaddr_in sa;
    FillAddress(sa, local, localPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
        failure = errno;
        return nullptr;
    }
    // A socket bound to a card's address is also tied to that card's interface, where the
    // address alone does not make a datagram to 255.255.255.255 leave through the card.
    if (local != htonl(INADDR_ANY)) {
        const std::string device = InterfaceOfAddress(localAddress);
        if (!device.empty())
            TieToInterface(fd, device);
    }
    const uint32_t events = type == Type::Stream ? kStreamEvents : kDatagramEvents;
    s->m_events = events;
    if (!PollerAdd(s, fd, events)) {
        failure = errno != 0 ? errno : EMFILE;
        return nullptr;
    }
    return s;
}

EventSocket::~EventSocket()
{
    Close();
    // Also while unloading: a library unloaded and loaded again would otherwise leave every
    // socket of its last life open.
    close(m_fd);
}

bool EventSocket::Connect(const char *address, uint16_t port)
{
    uint32_t remote = 0;
    if (!ResolveIPv4(address, remote)) {
        m_lastError = EINVAL;
        return false;
    }
    sockaddr_in sa;
    FillAddress(sa, remote, port);
    m_state = Connecting;
    if (connect(m_fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0 &&
        errno != EINPROGRESS) {
        m_lastError = errno;
        m_state = Finished;
        return false;
    }
    // Watch for the completion only now: an unconnected stream socket reads as hung up. Adding
    // the event re-evaluates the socket, so a connect that has already finished is reported.
    m_events = kConnectingEvents;
    if (!m_closed.load()) {
        PollerModify(m_fd, m_id, m_events);
    }
    return true;
}

int EventSocket::ReceiveFrom(void *buffer, size_t capacity, char *senderAddress,
                             uint16_t *senderPort)
{
    sockaddr_in sa{};
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_name = &sa;
    message.msg_namelen = sizeof(sa);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // recvmsg marks a datagram cut to the buffer (MSG_TRUNC), so a cut one is recognised.
    const ssize_t n = recvmsg(m_fd, &message, 0);
    if (n < 0) {
        m_lastError = errno;
        return -1;
    }
    NoteRead();
    if (senderAddress != nullptr) {
        if (inet_ntop(AF_INET, &sa.sin_addr, senderAddress, INET_ADDRSTRLEN) == nullptr) {
            senderAddress[0] = '\0';
        }
    }
    if (senderPort != nullptr) {
        *senderPort = ntohs(sa.sin_port);
    }
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        m_lastError = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

int EventSocket::ReadableBytes() const
{
    int n = 0;
    if (ioctl(m_fd, FIONREAD, &n) != 0) {
        return 0;
    }
    return n;
}

bool EventSocket::WaitReadable(uint32_t timeoutMs) const
{
    const uint32_t start = TickMs();
    for (;;) {
        const uint32_t elapsed = TickMs() - start;
        const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        pollfd p{m_fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left > 0x7fffffffu ? 0x7fffffffu : left));
        if (rc > 0) {
            return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        }
        if (rc == 0 || errno != EINTR || left == 0) {
            return false;
        }
    }
}

bool EventSocket::MessageTooLong() const
{
    return m_lastError.load() == EMSGSIZE;
}

bool EventSocket::WouldBlock() const
{
    const int e = m_lastError.load();
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}

void EventSocket::ReleasePort()
{
    // dup2 drops the descriptor's hold on the bound socket in one step; a call on another
    // thread that is using the descriptor right now finishes on the old socket.
    const int fresh = socket(
        AF_INET, (m_type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
        0);
    if (fresh < 0)
        return;
    dup2(fresh, m_fd);
    close(fresh);
}

void EventSocket::Unregister()
{
    PollerRemove(m_fd, m_id);
}

void EventSocket::Rearm()
{
    if (!m_closed.load() && m_id != 0) {
        PollerModify(m_fd, m_id, m_events.load());
    }
}

#include "platform/SocketCalls.inc"

} // namespace platform
