// EventSocket: a non-blocking IPv4 UDP or TCP socket watched by the library's one notification
// thread, which reports connect completion, peer close and newly arrived data to a handler.
//
// The event rules (what is reported when, EventSocket.cpp) are the same on every system; each
// system has its own poller (linux/: epoll, win32/: WSAAsyncSelect on a message-only window),
// which hands the rules the portable event bits below, and the socket calls whose form differs
// (creation, connect, datagram receive, waits); the rest are in SocketCalls.inc.
#pragma once

#include "platform/SocketHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform
{

// Receives a socket's events on the notification thread. A handler is never called after
// EventSocket::Close has returned, and never for two events of one socket at the same time.
class SocketHandler
{
  public:
    // A connect started by EventSocket::Connect has finished; error 0 means connected.
    virtual void OnConnected(int error) = 0;
    // The peer closed the connection (0) or reset it (the error code). Reported once, and only
    // when no received data is left unread, so that a reader gets everything first.
    virtual void OnPeerClosed(int error) = 0;
    // New data has arrived. Reported once per arrival: data that nobody reads is not reported
    // again. When the handler reads and data remains, it is reported again.
    virtual void OnReadable(int error) = 0;

  protected:
    ~SocketHandler() = default;
};

// What a poller saw for a socket in one round.
enum SocketEvent : uint32_t {
    kEventReadable = 1u,   // data (or the end of the stream) can be read
    kEventConnected = 2u,  // a connect has finished (successfully or not), writable
    kEventPeerClosed = 4u, // the peer has closed or shut down its side
    kEventError = 8u,      // an error is pending on the socket
};
// The error that came with the events is not known: the rules ask the socket (SO_ERROR).
constexpr int kAskSocketError = -1;

class EventSocket
{
  public:
    enum class Type { Stream, Datagram };

    // Creates the socket, binds it to localAddress (dotted-decimal or a host name; null or
    // empty = any) and localPort (0 = any), and registers it with the notification thread
    // (started on first use). handler may be null (no events). Null when any step fails; error
    // (when given) then receives the system error code, EADDRINUSE (WSAEADDRINUSE) for a port
    // in use. Only a socket bound to a given port may share it: on Linux with other sockets of
    // the same user (SO_REUSEPORT), on Windows with any (SO_REUSEADDR). A socket bound to port 0
    // never shares the port the system picks.
    static std::shared_ptr<EventSocket> Create(Type type, const char *localAddress,
                                               uint16_t localPort, SocketHandler *handler,
                                               int *error = nullptr);
    // Stops the notifications; the handle is closed with the object.
    ~EventSocket();
    EventSocket(const EventSocket &) = delete;
    EventSocket &operator=(const EventSocket &) = delete;

    Type GetType() const { return m_type; }

    bool SetBroadcast(bool on);
    bool SetReceiveBuffer(int bytes);

    // Starts a non-blocking connect; completion is reported through OnConnected. False when the
    // address does not resolve or the connect failed at once.
    bool Connect(const char *address, uint16_t port);

    // One send call. Bytes sent, or -1 (LastError/WouldBlock tell why).
    int Send(const void *data, size_t length);
    // One datagram to address (dotted-decimal, else looked up as a host name; null or empty =
    // 255.255.255.255). Bytes sent or -1.
    int SendTo(const void *data, size_t length, const char *address, uint16_t port);
    // One receive call. Bytes read, 0 at the end of a stream (or an empty datagram), -1 error.
    int Receive(void *buffer, size_t capacity);
    // One datagram. senderAddress (at least 16 bytes) and senderPort may be null. A datagram
    // longer than capacity is lost and gives -1 (LastError EMSGSIZE, on Windows WSAEMSGSIZE).
    int ReceiveFrom(void *buffer, size_t capacity, char *senderAddress, uint16_t *senderPort);

    // Bytes queued for reading (for a datagram socket: the size of the next datagram).
    int ReadableBytes() const;
    // True when a receive would not block (data, an empty datagram, or the end of a stream).
    bool IsReadable() const { return WaitReadable(0); }
    // Blocks until the socket is readable or timeoutMs has passed.
    bool WaitReadable(uint32_t timeoutMs) const;

    // The system error code (errno, or the Winsock error) of the last failed call on this socket.
    int LastError() const { return m_lastError.load(); }
    bool WouldBlock() const;
    // The last failed ReceiveFrom lost a datagram longer than its buffer (the socket is fine).
    bool MessageTooLong() const;

    // The bound local address (dotted-decimal) and port.
    bool LocalEndpoint(std::string &address, uint16_t &port) const;

    // Stops the notifications: waits for a handler call in progress (unless it is the caller),
    // and no handler call follows. The handle itself is closed when the last reference goes.
    void Close();
    bool IsClosed() const { return m_closed.load(); }
    // After Close: gives the socket's local address and port back now, although another thread
    // may still hold the object for a moment (the handle then refers to a new unbound socket).
    // On Windows the port goes with the object.
    void ReleasePort();

    // Called by the notification thread with SocketEvent bits and the error that came with them
    // (kAskSocketError when the poller does not deliver one).
    void Dispatch(uint32_t events, int error = kAskSocketError);
    // Set once at registration, before the first event can arrive.
    std::atomic<uint64_t> &RegistrationId() { return m_id; }

  private:
    EventSocket(SocketHandle fd, Type type, SocketHandler *handler);
    void NoteRead();
    void ReportClose(int error);
    // Per system: has the poller look at the socket again with the watched events (level
    // state: data still unread, a close waiting behind it).
    void Rearm();
    // Per system: removes the socket from the poller.
    void Unregister();
    // Per system: the socket's pending error (SO_ERROR), and whether a connect has finished.
    int PendingError() const;
    bool PeerConnected() const;

    enum State : int { Idle, Connecting, Connected, Finished };

    const SocketHandle m_fd;
    const Type m_type;
    std::atomic<uint64_t> m_id{0}; // registration with the notification thread, 0 = none
    std::recursive_mutex m_handlerLock;
    SocketHandler *m_handler;
    std::atomic<bool> m_closed{false};
    std::atomic<int> m_state{Idle};
    std::atomic<uint32_t> m_events{0}; // SocketEvent bits watched by the notification thread
    std::atomic<int> m_lastError{0};
    // Event bookkeeping, see Dispatch.
    std::atomic<int> m_unreadAtReport{0};
    std::atomic<uint32_t> m_reads{0};
    std::atomic<bool> m_closePending{false};
    std::atomic<bool> m_closeReported{false};
};

// Parses an IPv4 address in the classic dotted forms to network byte order. Host names are not
// looked up (no lookup may block a caller that holds the configuration lock): false.
bool ResolveIPv4(const char *text, uint32_t &address);

// Stops the notification thread and waits for it (also done by a static object at unload).
// Sockets still work afterwards, without events.
void StopNotificationThread();
// The stop, and what the notification thread holds released (its event handles): done when the
// library unloads. Sockets made afterwards get no events.
void ReleaseNotifications();

// CPU time the notification thread has used so far, ms; for benchmarks of the library's own
// cost, which includes what that thread does for the sockets.
double NotificationThreadCpuMs();

} // namespace platform
