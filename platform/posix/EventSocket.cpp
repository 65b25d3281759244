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
#include <unordered_map>
#include <vector>

namespace platform
{
namespace
{

// Edge-triggered, so that data nobody reads is reported once and not again and again.
constexpr uint32_t kDatagramEvents = EPOLLIN | EPOLLET;
constexpr uint32_t kStreamEvents = EPOLLIN | EPOLLRDHUP | EPOLLET;
constexpr uint32_t kConnectingEvents = kStreamEvents | EPOLLOUT;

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
        ev.events = events;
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
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    }

    void Remove(int fd, uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_sockets.erase(id);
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
                    socket->Dispatch(events[i].events);
                }
            }
        }
    }

    std::mutex m_lock;
    std::unordered_map<uint64_t, std::weak_ptr<EventSocket>> m_sockets;
    uint64_t m_nextId = 1;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_stopped = false;
};

// Never destroyed: sockets closed by other static destructors after the thread has stopped still
// find their registry.
Notifier &TheNotifier()
{
    static Notifier *notifier = new Notifier;
    return *notifier;
}

// Stops and joins the notification thread when the library unloads.
struct NotifierStop {
    ~NotifierStop() { StopNotificationThread(); }
} g_notifierStop;

void FillAddress(sockaddr_in &sa, uint32_t address, uint16_t port)
{
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
}

} // namespace

bool ResolveIPv4(const char *text, uint32_t &address)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    in_addr a{};
    if (inet_aton(text, &a) != 0) {
        address = a.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *result = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    bool found = false;
    for (addrinfo *p = result; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
            address = reinterpret_cast<const sockaddr_in *>(p->ai_addr)->sin_addr.s_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

void StopNotificationThread()
{
    TheNotifier().Stop();
}

double NotificationThreadCpuMs()
{
    return TheNotifier().CpuMs();
}

EventSocket::EventSocket(int fd, Type type, SocketHandler *handler)
    : m_fd(fd), m_type(type), m_handler(handler)
{
}

std::shared_ptr<EventSocket> EventSocket::Create(Type type, const char *localAddress,
                                                 uint16_t localPort, SocketHandler *handler)
{
    uint32_t local = htonl(INADDR_ANY);
    if (localAddress != nullptr && *localAddress != '\0' && !ResolveIPv4(localAddress, local)) {
        return nullptr;
    }
    const int fd =
        socket(AF_INET,
               (type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    std::shared_ptr<EventSocket> s(new (std::nothrow) EventSocket(fd, type, handler));
    if (!s) {
        close(fd);
        return nullptr;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa;
    FillAddress(sa, local, localPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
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
        return nullptr;
    }
    return s;
}

EventSocket::~EventSocket()
{
    Close();
    if (!g_Unloading.load()) {
        close(m_fd);
    }
}

bool EventSocket::SetBroadcast(bool on)
{
    const int v = on ? 1 : 0;
    return setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof(v)) == 0;
}

bool EventSocket::SetReceiveBuffer(int bytes)
{
    return setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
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

int EventSocket::Send(const void *data, size_t length)
{
    const ssize_t n = send(m_fd, data, length, MSG_NOSIGNAL);
    if (n < 0) {
        m_lastError = errno;
        return -1;
    }
    return static_cast<int>(n);
}

int EventSocket::SendTo(const void *data, size_t length, const char *address, uint16_t port)
{
    uint32_t remote = htonl(INADDR_BROADCAST);
    if (address != nullptr && *address != '\0' && !ResolveIPv4(address, remote)) {
        m_lastError = EINVAL;
        return -1;
    }
    sockaddr_in sa;
    FillAddress(sa, remote, port);
    const ssize_t n = sendto(m_fd, data, length, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&sa), sizeof(sa));
    if (n < 0) {
        m_lastError = errno;
        return -1;
    }
    return static_cast<int>(n);
}

int EventSocket::Receive(void *buffer, size_t capacity)
{
    const ssize_t n = recv(m_fd, buffer, capacity, 0);
    if (n < 0) {
        m_lastError = errno;
        return -1;
    }
    NoteRead();
    return static_cast<int>(n);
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

bool EventSocket::WouldBlock() const
{
    const int e = m_lastError.load();
    return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS;
}

bool EventSocket::LocalEndpoint(std::string &address, uint16_t &port) const
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));
    address = text;
    port = ntohs(sa.sin_port);
    return true;
}

void EventSocket::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    if (m_closed.exchange(true)) {
        return;
    }
    m_handler = nullptr;
    if (m_id != 0) {
        TheNotifier().Remove(m_fd, m_id);
    }
}

void EventSocket::NoteRead()
{
    m_unreadAtReport = 0;
    ++m_reads;
    // A peer close waits until the data before it has been read: look again now.
    if (m_closePending.load() && !m_closeReported.load()) {
        Rearm();
    }
}

void EventSocket::Rearm()
{
    if (!m_closed.load() && m_id != 0) {
        TheNotifier().Modify(m_fd, m_id, m_events.load());
    }
}

int EventSocket::PendingError() const
{
    int error = 0;
    socklen_t len = sizeof(error);
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        return errno;
    }
    return error;
}

void EventSocket::ReportClose(int error)
{
    if (m_closeReported.exchange(true)) {
        return;
    }
    m_state = Finished;
    m_handler->OnPeerClosed(error);
}

// Turns the epoll events of one round into handler calls. Runs on the notification thread with
// the handler lock held, so Close on another thread waits for it.
void EventSocket::Dispatch(uint32_t events)
{
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    if (m_handler == nullptr || m_closed.load()) {
        return;
    }
    if (m_type == Type::Datagram) {
        if ((events & EPOLLIN) != 0) {
            const uint32_t before = m_reads.load();
            m_handler->OnReadable(0);
            if (m_reads.load() != before) {
                Rearm();
            }
        }
        return;
    }

    const int state = m_state.load();
    if (state == Connecting) {
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) {
            return;
        }
        const int error = PendingError();
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (error == 0 && getpeername(m_fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) {
            return; // not connected yet
        }
        m_state = error == 0 ? Connected : Finished;
        if (error == 0) {
            // Stop watching for writability; this re-evaluates the socket, so data or a close
            // that came with the connect is reported in the next round.
            m_events = kStreamEvents;
            Rearm();
        }
        m_handler->OnConnected(error);
        return;
    }
    if (state != Connected) {
        return;
    }
    if ((events & EPOLLERR) != 0) {
        const int error = PendingError();
        if (error != 0) {
            ReportClose(error);
            return;
        }
    }
    bool rearm = false;
    if ((events & EPOLLIN) != 0) {
        const int bytes = ReadableBytes();
        if (bytes > m_unreadAtReport.load()) {
            m_unreadAtReport = bytes;
            const uint32_t before = m_reads.load();
            m_handler->OnReadable(0);
            if (m_handler == nullptr || m_closed.load()) {
                return;
            }
            rearm = m_reads.load() != before;
        }
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP)) != 0) {
        m_closePending = true;
    }
    if (m_closePending.load() && ReadableBytes() == 0) {
        ReportClose(0);
        return;
    }
    if (rearm) {
        Rearm();
    }
}

} // namespace platform
