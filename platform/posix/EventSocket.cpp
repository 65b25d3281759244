// EventSocket on POSIX: BSD sockets and one epoll poller for the notification thread.
#include "platform/EventSocket.h"

#include "platform/Clock.h"
#include "platform/Lifetime.h"
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <map>
#include <new>
#include <vector>

namespace platform
{
namespace
{

constexpr uint32_t kDatagramEvents = kEventReadable;
constexpr uint32_t kStreamEvents = kEventReadable | kEventPeerClosed;
constexpr uint32_t kConnectingEvents = kStreamEvents | kEventConnected;

// The epoll mask for the watched events. Edge-triggered, so that data nobody reads is reported
// once and not again and again.
uint32_t EpollMask(uint32_t watched)
{
    uint32_t mask = EPOLLET;
    if ((watched & kEventReadable) != 0)
        mask |= EPOLLIN;
    if ((watched & kEventPeerClosed) != 0)
        mask |= EPOLLRDHUP;
    if ((watched & kEventConnected) != 0)
        mask |= EPOLLOUT;
    return mask;
}

// What epoll reported, as the event rules read it.
uint32_t FromEpoll(uint32_t events)
{
    uint32_t out = 0;
    if ((events & EPOLLIN) != 0)
        out |= kEventReadable;
    if ((events & EPOLLOUT) != 0)
        out |= kEventConnected;
    if ((events & (EPOLLRDHUP | EPOLLHUP)) != 0)
        out |= kEventPeerClosed;
    if ((events & EPOLLERR) != 0)
        out |= kEventError;
    return out;
}

// The library-wide notification thread: one epoll set for every socket, an eventfd to wake it
// for the stop. It blocks in epoll_wait; sockets reach it by a registration id, never by a
// pointer, so an event for a socket closed meanwhile finds nothing.
class Notifier
{
  public:
    bool Add(const std::shared_ptr<EventSocket> &socket, int fd, uint32_t events)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!StartLocked()) {
            return false;
        }
        const uint64_t newId = m_nextId++;
        m_sockets[newId] = socket;
        epoll_event ev{};
        ev.events = EpollMask(events);
        ev.data.u64 = newId;
        socket->RegistrationId() = newId;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
            socket->RegistrationId() = 0;
            m_sockets.erase(newId);
            return false;
        }
        return true;
    }

    void Modify(int fd, uint64_t id, uint32_t events)
    {
        if (m_epoll < 0) {
            return;
        }
        epoll_event ev{};
        ev.events = EpollMask(events);
        ev.data.u64 = id;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    }

    void Remove(int fd, uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_epoll >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        m_sockets.erase(id);
    }

    // The stop, then the epoll set and the wake-up descriptor closed and the registry emptied:
    // nothing of the notifier stays behind when the library unloads. Sockets made afterwards
    // cannot register.
    void Release()
    {
        Stop();
        std::lock_guard<std::mutex> guard(m_lock);
        m_released = true;
        if (m_wake >= 0) {
            close(m_wake);
        }
        if (m_epoll >= 0) {
            close(m_epoll);
        }
        m_epoll = m_wake = -1;
        m_sockets.clear();
    }

    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopped = true;
            if (!m_thread.joinable()) {
                return;
            }
            m_stop.store(true);
            const uint64_t one = 1;
            ssize_t ignored = write(m_wake, &one, sizeof(one));
            (void)ignored;
            thread = std::move(m_thread);
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }

    // CPU time the notification thread has used, ms (0 before it runs).
    double CpuMs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        clockid_t clock;
        timespec t{};
        if (!m_thread.joinable() || pthread_getcpuclockid(m_thread.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &t) != 0)
            return 0;
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

  private:
    bool StartLocked()
    {
        if (m_epoll >= 0) {
            return true;
        }
        if (m_released) {
            return false;
        }
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            return false;
        }
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (m_wake < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0) {
            if (m_wake >= 0) {
                close(m_wake);
            }
            close(m_epoll);
            m_epoll = m_wake = -1;
            return false;
        }
        if (!m_stopped) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (...) {
                // Without the thread the sockets work, only their events are not reported.
            }
        }
        return true;
    }

    void Run()
    {
        epoll_event events[64];
        while (!m_stop.load()) {
            const int n = epoll_wait(m_epoll, events, 64, -1);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            for (int i = 0; i < n && !m_stop.load(); ++i) {
                // epoll_event is packed: copy the id out rather than bind a reference to it.
                const uint64_t id = events[i].data.u64;
                if (id == 0) {
                    continue; // the wake-up: the loop condition decides
                }
                std::shared_ptr<EventSocket> socket;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    auto it = m_sockets.find(id);
                    if (it != m_sockets.end()) {
                        socket = it->second.lock();
                    }
                }
                if (socket) {
                    socket->Dispatch(FromEpoll(events[i].events));
                }
            }
        }
    }

    std::mutex m_lock;
    // An ordered map: empty, it holds no memory of its own (the notifier is never destroyed).
    std::map<uint64_t, std::weak_ptr<EventSocket>> m_sockets;
    uint64_t m_nextId = 1;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_stopped = false;
    bool m_released = false;
};

// Never destroyed, and not on the heap: sockets closed by other static destructors after the
// notifier was released still find it, and an unloaded library leaves no allocation behind.
Notifier &TheNotifier()
{
    alignas(Notifier) static unsigned char storage[sizeof(Notifier)];
    static Notifier *notifier = new (storage) Notifier;
    return *notifier;
}

// Releases the notifier when the library unloads.
struct NotifierStop {
    ~NotifierStop() { ReleaseNotifications(); }
} g_notifierStop;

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

void StopNotificationThread()
{
    TheNotifier().Stop();
}

void ReleaseNotifications()
{
    TheNotifier().Release();
}

double NotificationThreadCpuMs()
{
    return TheNotifier().CpuMs();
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
    // answers. A port the system picks is never shared: with SO_REUSEPORT the system may pick
    // one that another socket of this user has, and the answers meant for one would reach the
    // other.
    if (localPort != 0) {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    }
    sockaddr_in sa;
    FillAddress(sa, local, localPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
        failure = errno;
        return nullptr;
    }
    // A socket bound to a card's address is also tied to that card's interface: on Linux the
    // address alone does not make a datagram to 255.255.255.255 leave through the card. Needs
    // CAP_NET_RAW; without it the socket stays bound to the address only.
    if (local != htonl(INADDR_ANY)) {
        const std::string device = InterfaceOfAddress(localAddress);
        if (!device.empty())
            setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                       static_cast<socklen_t>(device.size()));
    }
    const uint32_t events = type == Type::Stream ? kStreamEvents : kDatagramEvents;
    s->m_events = events;
    if (!TheNotifier().Add(s, fd, events)) {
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
        TheNotifier().Modify(m_fd, m_id, m_events);
    }
    return true;
}

int EventSocket::ReceiveFrom(void *buffer, size_t capacity, char *senderAddress,
                             uint16_t *senderPort)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // MSG_TRUNC makes recvfrom return the datagram's real length, so a cut one is recognised.
    const ssize_t n =
        recvfrom(m_fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr *>(&sa), &len);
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
    if (static_cast<size_t>(n) > capacity) {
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
    const int fresh = socket(AF_INET, (m_type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) |
                                          SOCK_NONBLOCK | SOCK_CLOEXEC,
                             0);
    if (fresh < 0)
        return;
    dup2(fresh, m_fd);
    close(fresh);
}

void EventSocket::Unregister()
{
    TheNotifier().Remove(m_fd, m_id);
}

void EventSocket::Rearm()
{
    if (!m_closed.load() && m_id != 0) {
        TheNotifier().Modify(m_fd, m_id, m_events.load());
    }
}

#include "platform/SocketCalls.inc"

} // namespace platform
