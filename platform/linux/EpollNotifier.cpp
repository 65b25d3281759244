// The notification thread on Linux: one epoll set for every socket, an eventfd to wake it.
#include "platform/EventSocket.h"
#include "platform/posix/UnixHooks.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace platform
{
namespace
{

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

} // namespace

bool PollerAdd(const std::shared_ptr<EventSocket> &socket, int fd, uint32_t events)
{
    return TheNotifier().Add(socket, fd, events);
}

void PollerModify(int fd, uint64_t id, uint32_t events)
{
    TheNotifier().Modify(fd, id, events);
}

void PollerRemove(int fd, uint64_t id)
{
    TheNotifier().Remove(fd, id);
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

} // namespace platform
