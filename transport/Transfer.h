// CKRTransfer: the library's one socket endpoint, either a UDP socket or a TCP client, with
// polling receive and a millisecond time-out. Socket events (connect completed, peer closed,
// readable) arrive on the library's notification thread.
#pragma once

#include "platform/EventSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Modes of a transfer.
enum : int { KR_MODE_TCP = 0, KR_MODE_UDP = 1 };

// The highest port number; a larger one is refused, never cut to 16 bits.
constexpr uint32_t kHighestPort = 65535;
// The longest address text a connection is opened for (a host name has at most 253 characters).
constexpr size_t kLongestAddress = 253;

class CKRTransfer : private platform::SocketHandler
{
  public:
    CKRTransfer();
    virtual ~CKRTransfer();
    CKRTransfer(const CKRTransfer &) = delete;
    CKRTransfer &operator=(const CKRTransfer &) = delete;

    // 1 ready, 0 failed. remote may be null (empty). A UDP socket is created once and reused.
    int Open(int mode, const char *remote, uint32_t remotePort);
    // As Open; a newly created socket is bound to localPort.
    int OpenBound(int mode, const char *remote, uint32_t remotePort, uint32_t localPort);
    int Close();
    // Closes the socket, giving its port back, while the datagrams the receive queue already
    // holds stay there for Receive (SetReceiveQueue); without a queue as Close.
    void ClosePort();
    // The system error code of the last socket creation that failed (EADDRINUSE: the local
    // port is in use); 0 when the last one succeeded.
    int OpenError() const { return m_openError; }
    // TCP: bytes sent, 0 would block, -1 error (closed). UDP: bytes sent or -1.
    int Send(const void *data, uint32_t length);
    // length: in capacity, out bytes read. sender: at least 16 bytes, or null.
    // Returns bytes read (> 0), 0 nothing within timeoutMs, -1 error (also an oversized datagram).
    int Receive(void *buffer, int32_t &length, char *sender, uint32_t timeoutMs);
    // How many datagrams a caller that reads until nothing is left should take at the most: with
    // a receive queue, what is queued now (what arrives later waits for the next caller); else
    // `otherwise`.
    size_t ReceiveBudget(size_t otherwise);
    // UDP: the source port of the datagram the last Receive returned (0 when none).
    uint16_t LastSenderPort() const { return m_lastSenderPort; }
    // The last Receive gave -1 because the datagram was longer than the buffer: that datagram
    // is lost, the socket is fine and the next one can be read.
    bool LastReceiveLostDatagram() const { return m_lastLost; }
    // Discards all readable input and returns: Drain(0) costs nothing when nothing is queued.
    // timeMs > 0 goes on discarding what arrives until timeMs have passed, waiting on
    // readiness meanwhile.
    void Drain(int timeMs);
    // AT reply wait: 1 "OK", 2 "ERROR", 0 neither in time.
    int WaitOkOrError(int timeoutMs);

    // True when data (or the end of a stream) can be read, waiting up to timeoutMs for it.
    bool WaitReadable(uint32_t timeoutMs) const;

    void SetNotifyWindow(void *window, uint32_t message);
    // Hands data that already waits on a connection to the host window now (a bounded number
    // of chunks), as its arrival would have: readiness is reported when data arrives, so data
    // that came before the window and the sink were set would otherwise wait for more data.
    // Runs on the caller's thread, serialised with the notification thread's handlers.
    void DeliverWaiting();
    void SetLocalAddress(const char *local);
    const std::string &GetRemoteAddress() const { return m_remote; }
    const std::string &GetLocalAddress() const { return m_local; }
    uint32_t GetRemotePort() const { return m_remotePort; }
    bool IsConnected() const { return m_connected.load(); }
    int GetMode() const { return m_mode; }
    bool HasSocket() const;
    // The address (dotted-decimal) and port the socket is bound to; false without a socket.
    bool GetBoundEndpoint(std::string &address, uint32_t &port) const;

    // Datagram sockets: from now on the notification thread takes every datagram off the socket
    // as it arrives and keeps it in a queue of at most maxBytes (beyond that, datagrams are
    // dropped as a full socket would drop them), so that a burst larger than the socket's
    // receive buffer is not lost while nobody reads; the socket's own buffer is made larger
    // too. Receive and Drain then take the queue, in the order of arrival; what a caller
    // receives is unchanged. 0 turns the queue off.
    void SetReceiveQueue(size_t maxBytes);

    // Event handlers, called on the notification thread.
    virtual void OnSocketConnect(int error);
    virtual void OnSocketClose(int error);
    virtual void OnSocketReceive(int error);

  private:
    int OpenImpl(int mode, const char *remote, uint32_t remotePort, uint32_t localPort);
    int WaitConnected();
    std::shared_ptr<platform::EventSocket> Socket() const;
    void CloseSocket();

    // platform::SocketHandler, forwarded to the three event handlers above. Each runs holding
    // m_handlerLock, which the destructor takes once the socket is closed: a handler that is
    // still running (a peer close closes the socket itself first) finishes before the object
    // goes away.
    void OnConnected(int error) override
    {
        std::lock_guard<std::recursive_mutex> running(m_handlerLock);
        OnSocketConnect(error);
    }
    void OnPeerClosed(int error) override
    {
        std::lock_guard<std::recursive_mutex> running(m_handlerLock);
        OnSocketClose(error);
    }
    void OnReadable(int error) override
    {
        std::lock_guard<std::recursive_mutex> running(m_handlerLock);
        OnSocketReceive(error);
    }
    std::recursive_mutex m_handlerLock;

    // Guards m_socket itself: the notification thread closes it on a peer close while the
    // caller's thread may be using it (each side works on its own reference).
    mutable std::mutex m_socketLock;
    std::shared_ptr<platform::EventSocket> m_socket;
    std::atomic<void *> m_notifyWindow{nullptr};
    std::atomic<uint32_t> m_notifyMessage{0};
    int m_mode = 0;
    std::atomic<bool> m_connected{false};
    uint32_t m_remotePort = 0;
    std::string m_remote;
    uint16_t m_lastSenderPort = 0;
    bool m_lastLost = false;
    std::string m_local;
    bool m_rebindNeeded = false;
    int m_openError = 0;

    // The receive queue (SetReceiveQueue; TransferQueue.cpp).
    struct QueuedDatagram {
        std::vector<uint8_t> bytes;
        std::string sender;
        uint16_t senderPort = 0;
    };
    bool Queued() const { return m_queueLimit.load() != 0; }
    // Moves every readable datagram of the socket to the queue; m_queueLock held.
    void FillQueue(platform::EventSocket &socket);
    void ClearQueue();
    int ReceiveQueued(void *buffer, int32_t &length, char *sender, uint32_t timeoutMs);
    void DrainQueued(int timeMs);
    void OnQueueReadable(int error);
    std::mutex m_queueLock;
    std::condition_variable m_queueReady;
    std::deque<QueuedDatagram> m_queue;
    std::vector<uint8_t> m_fillBuffer; // FillQueue's read buffer
    size_t m_queueBytes = 0;
    std::atomic<size_t> m_queueLimit{0};
};
