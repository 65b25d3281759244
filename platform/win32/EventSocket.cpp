// EventSocket on Windows: Winsock sockets and one notification thread that owns a message-only
// window. Every socket is registered with WSAAsyncSelect for FD_READ, FD_CONNECT and FD_CLOSE
// on that window; the thread's message loop hands each notification to the event rules
// (EventSocket.cpp). A window has no limit on the number of sockets (an event-object wait
// would stop at 64 handles), and Winsock itself gives the reporting the rules want: FD_READ
// is posted once until the next receive call, FD_CONNECT and FD_CLOSE once.
#include "platform/EventSocket.h"

#include "platform/Clock.h"
#include "platform/Lifetime.h"

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <cstring>
#include <unordered_map>

namespace platform
{
namespace
{

// Socket notifications use one message number per registration slot, so that a notification
// still queued for a closed socket whose handle the system has given out again is recognised
// as stale (its message number is that of the old registration).
constexpr UINT kSocketMessageBase = WM_APP + 0x100;
constexpr uint32_t kSocketMessageSlots = 0x3000;
// Asks the thread to look at a socket again (Rearm): wParam the handle, lParam the id.
constexpr UINT kRecheckMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
constexpr long kWatched = FD_READ | FD_CONNECT | FD_CLOSE;
// At unload the loader lock is held: the thread can leave its loop but not end; wait for the
// one or the other, bounded.
constexpr DWORD kStopWaitMs = 1000;
const char kWindowClass[] = "krconfig notification window";

UINT SlotMessage(uint64_t id)
{
    return kSocketMessageBase + static_cast<UINT>(id % kSocketMessageSlots);
}

uint32_t FromSelectEvents(long events, int error)
{
    uint32_t out = 0;
    if ((events & FD_READ) != 0)
        out |= kEventReadable;
    if ((events & FD_CONNECT) != 0)
        out |= kEventConnected;
    if ((events & FD_CLOSE) != 0)
        out |= kEventPeerClosed;
    if (error != 0)
        out |= kEventError;
    return out;
}

HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

class Notifier
{
  public:
    // Starts Winsock (2.2, the kit's own start-up) and the thread with its window once; blocks
    // until the window exists. False when either cannot be had.
    bool Start()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return StartLocked();
    }

    bool Add(const std::shared_ptr<EventSocket> &socket, SOCKET fd)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!StartLocked()) {
            return false;
        }
        if (m_window == nullptr) {
            return true; // the thread has stopped: the socket works without events
        }
        const uint64_t newId = m_nextId++;
        socket->RegistrationId() = newId;
        m_sockets[fd] = Entry{newId, socket};
        if (WSAAsyncSelect(fd, m_window, SlotMessage(newId), kWatched) != 0) {
            socket->RegistrationId() = 0;
            m_sockets.erase(fd);
            return false;
        }
        return true;
    }

    void Remove(SOCKET fd, uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_sockets.find(fd);
        if (it == m_sockets.end() || it->second.id != id) {
            return;
        }
        if (m_window != nullptr) {
            WSAAsyncSelect(fd, m_window, 0, 0);
        }
        m_sockets.erase(it);
    }

    void Recheck(SOCKET fd, uint64_t id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_window != nullptr) {
            PostMessageA(m_window, kRecheckMessage, static_cast<WPARAM>(fd),
                         static_cast<LPARAM>(static_cast<uint32_t>(id)));
        }
    }

    void Stop()
    {
        HANDLE thread = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopped = true;
            if (m_thread == nullptr) {
                return;
            }
            thread = m_thread;
            m_thread = nullptr;
            PostMessageA(m_window, kStopMessage, 0, 0);
        }
        if (GetThreadId(thread) != GetCurrentThreadId()) {
            HANDLE ends[2] = {thread, m_loopLeft};
            WaitForMultipleObjects(2, ends, FALSE, kStopWaitMs);
        }
        CloseHandle(thread);
        std::lock_guard<std::mutex> guard(m_lock);
        m_window = nullptr;
        if (m_winsockStarted) {
            WSACleanup();
            m_winsockStarted = false;
        }
    }

    double CpuMs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FILETIME created, exited, kernel, user;
        if (m_thread == nullptr || !GetThreadTimes(m_thread, &created, &exited, &kernel, &user)) {
            return 0;
        }
        const auto ticks = [](const FILETIME &t) {
            return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        };
        return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4; // 100 ns units
    }

  private:
    struct Entry {
        uint64_t id;
        std::weak_ptr<EventSocket> socket;
    };

    bool StartLocked()
    {
        if (!m_winsockStarted) {
            WSADATA data;
            if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
                return false;
            }
            m_winsockStarted = true;
        }
        if (m_thread != nullptr || m_stopped) {
            return true; // after the stop the sockets work without events
        }
        m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_loopLeft = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_ready == nullptr || m_loopLeft == nullptr) {
            return false;
        }
        m_thread = CreateThread(nullptr, 0, &Notifier::ThreadMain, this, 0, nullptr);
        if (m_thread == nullptr) {
            return false;
        }
        // The window belongs to the thread; wait until it exists (or could not be made).
        WaitForSingleObject(m_ready, INFINITE);
        if (m_window == nullptr) {
            WaitForSingleObject(m_thread, INFINITE);
            CloseHandle(m_thread);
            m_thread = nullptr;
            m_stopped = true;
        }
        return true;
    }

    static DWORD WINAPI ThreadMain(void *self)
    {
        static_cast<Notifier *>(self)->Run();
        return 0;
    }

    void Run()
    {
        HINSTANCE instance = ThisModule();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Notifier::WindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        RegisterClassExA(&wc); // fails harmlessly when registered by an earlier start
        HWND window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
        if (window != nullptr) {
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
        m_window = window;
        SetEvent(m_ready);
        if (window == nullptr) {
            return;
        }
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == window && msg.message == kStopMessage) {
                break;
            }
            DispatchMessageA(&msg);
        }
        DestroyWindow(window);
        SetEvent(m_loopLeft);
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto *self = reinterpret_cast<Notifier *>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr) {
            if (message == kRecheckMessage) {
                self->Deliver(static_cast<SOCKET>(wParam), message, static_cast<uint32_t>(lParam),
                              true, 0);
                return 0;
            }
            if (message >= kSocketMessageBase &&
                message < kSocketMessageBase + kSocketMessageSlots) {
                self->Deliver(static_cast<SOCKET>(wParam), message, 0, false, lParam);
                return 0;
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void Deliver(SOCKET fd, UINT message, uint32_t recheckId, bool recheck, LPARAM select)
    {
        std::shared_ptr<EventSocket> socket;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_sockets.find(fd);
            if (it == m_sockets.end()) {
                return;
            }
            const bool current = recheck ? static_cast<uint32_t>(it->second.id) == recheckId
                                         : SlotMessage(it->second.id) == message;
            if (!current) {
                return; // queued for an earlier socket with the same handle
            }
            socket = it->second.socket.lock();
        }
        if (!socket) {
            return;
        }
        if (recheck) {
            // The level state: unread data (or the end of the stream) and a close behind it.
            uint32_t events = 0;
            if (socket->IsReadable()) {
                events |= kEventReadable;
            }
            socket->Dispatch(events, 0);
            return;
        }
        const int error = WSAGETSELECTERROR(select);
        socket->Dispatch(FromSelectEvents(WSAGETSELECTEVENT(select), error), error);
    }

    std::mutex m_lock;
    std::unordered_map<SOCKET, Entry> m_sockets;
    uint64_t m_nextId = 1;
    HANDLE m_thread = nullptr;
    HANDLE m_ready = nullptr;
    HANDLE m_loopLeft = nullptr;
    HWND m_window = nullptr;
    bool m_winsockStarted = false;
    bool m_stopped = false;
};

// Never destroyed: sockets closed by other static destructors after the thread has stopped still
// find their registry.
Notifier &TheNotifier()
{
    static Notifier *notifier = new Notifier;
    return *notifier;
}

// Stops the notification thread and releases the kit's Winsock start-up when the library
// unloads.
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

// The names platform/SocketCalls.inc is written against.
typedef int SockLen;
typedef int SockSize;
constexpr int kSendFlags = 0;
constexpr int kBadArgument = WSAEINVAL;
int SocketError()
{
    return WSAGetLastError();
}

bool ParseDotted(const char *text, uint32_t &address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    address = a.s_addr;
    return true;
}

} // namespace

bool ResolveIPv4(const char *text, uint32_t &address)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    if (ParseDotted(text, address)) {
        return true;
    }
    // Numbers only: a host name would start a blocking lookup under the caller's lock.
    return false;
}

void StopNotificationThread()
{
    TheNotifier().Stop();
}

void ReleaseNotifications()
{
    // The thread is not joined under the loader lock (see Stop): stopping is all there is.
    TheNotifier().Stop();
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
    failure = WSAENOTSOCK;
    if (!TheNotifier().Start()) {
        return nullptr;
    }
    uint32_t local = htonl(INADDR_ANY);
    if (localAddress != nullptr && *localAddress != '\0' && !ResolveIPv4(localAddress, local)) {
        return nullptr;
    }
    const SOCKET fd = socket(AF_INET, type == Type::Stream ? SOCK_STREAM : SOCK_DGRAM,
                             type == Type::Stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd == INVALID_SOCKET) {
        failure = WSAGetLastError();
        return nullptr;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    std::shared_ptr<EventSocket> s(new (std::nothrow) EventSocket(fd, type, handler));
    if (!s) {
        closesocket(fd);
        return nullptr;
    }
    u_long nonBlocking = 1;
    ioctlsocket(fd, FIONBIO, &nonBlocking);
    // Windows has no sharing limited to one user: SO_REUSEADDR on a given port keeps a
    // simulator on the same host working (README, security). A port the system picks is
    // never shared.
    if (localPort != 0) {
        const BOOL on = TRUE;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof(on));
    }
    sockaddr_in sa;
    FillAddress(sa, local, localPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
        failure = WSAGetLastError();
        return nullptr;
    }
    s->m_events = type == Type::Stream ? (kEventReadable | kEventPeerClosed) : kEventReadable;
    // WSAAsyncSelect also keeps the socket non-blocking.
    if (!TheNotifier().Add(s, fd)) {
        return nullptr;
    }
    failure = 0;
    return s;
}

EventSocket::~EventSocket()
{
    Close();
    if (!g_Unloading.load()) {
        closesocket(m_fd);
    }
}

void EventSocket::ReleasePort()
{
    // A Winsock handle cannot be replaced in place; the port goes when the object does.
}

bool EventSocket::Connect(const char *address, uint16_t port)
{
    uint32_t remote = 0;
    if (!ResolveIPv4(address, remote)) {
        m_lastError = WSAEINVAL;
        return false;
    }
    sockaddr_in sa;
    FillAddress(sa, remote, port);
    m_state = Connecting;
    m_events = kEventReadable | kEventPeerClosed | kEventConnected;
    if (connect(m_fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)) != 0) {
        const int e = WSAGetLastError();
        if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS) {
            m_lastError = e;
            m_state = Finished;
            return false;
        }
    }
    // FD_CONNECT is watched from the registration on; Winsock posts it when the connect ends.
    return true;
}

int EventSocket::ReceiveFrom(void *buffer, size_t capacity, char *senderAddress,
                             uint16_t *senderPort)
{
    sockaddr_in sa{};
    int len = sizeof(sa);
    // Winsock fails a datagram longer than the buffer with WSAEMSGSIZE; the datagram is gone.
    const int n = recvfrom(m_fd, static_cast<char *>(buffer), static_cast<int>(capacity), 0,
                           reinterpret_cast<sockaddr *>(&sa), &len);
    const int e = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    if (n == SOCKET_ERROR && e != WSAEMSGSIZE) {
        m_lastError = e;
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
    if (n == SOCKET_ERROR) {
        m_lastError = e;
        return -1;
    }
    return n;
}

int EventSocket::ReadableBytes() const
{
    u_long n = 0;
    if (ioctlsocket(m_fd, FIONREAD, &n) != 0) {
        return 0;
    }
    return n > 0x7fffffffu ? 0x7fffffff : static_cast<int>(n);
}

bool EventSocket::WaitReadable(uint32_t timeoutMs) const
{
    const uint32_t start = TickMs();
    for (;;) {
        const uint32_t elapsed = TickMs() - start;
        const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        WSAPOLLFD p{};
        p.fd = m_fd;
        p.events = POLLRDNORM;
        const int rc = WSAPoll(&p, 1, static_cast<INT>(left > 0x7fffffffu ? 0x7fffffffu : left));
        if (rc > 0) {
            return (p.revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0;
        }
        if (rc == 0 || WSAGetLastError() != WSAEINTR || left == 0) {
            return false;
        }
    }
}

bool EventSocket::MessageTooLong() const
{
    return m_lastError.load() == WSAEMSGSIZE;
}

bool EventSocket::WouldBlock() const
{
    const int e = m_lastError.load();
    return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEALREADY;
}

void EventSocket::Unregister()
{
    TheNotifier().Remove(m_fd, m_id);
}

void EventSocket::Rearm()
{
    if (!m_closed.load() && m_id != 0) {
        TheNotifier().Recheck(m_fd, m_id);
    }
}

#include "platform/SocketCalls.inc"

} // namespace platform
