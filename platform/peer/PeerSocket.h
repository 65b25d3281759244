// Plain sockets for the peers of the library: the device simulator, the tests and the tools.
// Never linked into the library. Every socket is IPv4, gets SO_REUSEADDR and SO_REUSEPORT
// before it is bound, and is non-blocking; waits are bounded polls on readiness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{

// An IPv4 address and port as text and number ("127.0.0.2", 8800).
struct PeerAddress {
    std::string ip;
    uint16_t port = 0;
};

// A descriptor owned by one object: closed by Close and by the destructor, moved, never
// copied.
class OwnedFd
{
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : m_fd(fd) {}
    ~OwnedFd();
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    OwnedFd(OwnedFd &&other) noexcept;
    OwnedFd &operator=(OwnedFd &&other) noexcept;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();

  protected:
    int m_fd = -1;
};

// UDP socket bound to any address:port (broadcast permission on, so it may send to
// 255.255.255.255 and be bound to it).
class UdpPeer : public OwnedFd
{
  public:
    // Binds to ip:port ("" or "0.0.0.0" is any address, port 0 any port). False on failure; the
    // reason is in Error().
    bool Bind(const std::string &ip, uint16_t port);
    // Sends one datagram; false unless all bytes went out.
    bool SendTo(const void *data, size_t length, const PeerAddress &to);
    bool SendTo(const std::vector<uint8_t> &data, const PeerAddress &to)
    {
        return SendTo(data.data(), data.size(), to);
    }
    // Waits up to timeoutMs (0: no wait, negative: not allowed, treated as 0) for one datagram.
    // Result: its length (a datagram larger than capacity is cut), 0 when none arrived in time,
    // -1 on an error.
    int ReceiveFrom(void *buffer, size_t capacity, PeerAddress *from, int timeoutMs);
    // Convenience: one datagram of up to 65535 bytes; empty when none arrived in time.
    std::vector<uint8_t> Receive(PeerAddress *from, int timeoutMs);

    // Asks for a receive buffer of this many bytes (beyond the system's cap when the process
    // may); false when the socket is closed or the request was refused.
    bool SetReceiveBuffer(int bytes);

    // The bound address (useful after binding port 0).
    PeerAddress Local() const;
    const std::string &Error() const { return m_error; }

  private:
    std::string m_error;
};

// One TCP connection, from Connect or from TcpListener::Accept.
class TcpStream : public OwnedFd
{
  public:
    TcpStream() = default;
    explicit TcpStream(int fd) : OwnedFd(fd) {}

    // Connects within timeoutMs; false when refused or not connected in time.
    bool Connect(const PeerAddress &to, int timeoutMs);
    // Sends all bytes, waiting up to timeoutMs in all for room; false when they did not all go.
    bool Send(const void *data, size_t length, int timeoutMs = 1000);
    bool Send(const std::string &text, int timeoutMs = 1000)
    {
        return Send(text.data(), text.size(), timeoutMs);
    }
    // Waits up to timeoutMs for data. Result: bytes read, 0 when the peer closed, -1 when
    // nothing arrived in time or on an error (then WouldBlock() tells which).
    int Receive(void *buffer, size_t capacity, int timeoutMs);
    bool WouldBlock() const { return m_wouldBlock; }

    PeerAddress Remote() const;

  private:
    bool m_wouldBlock = false;
};

class TcpListener : public OwnedFd
{
  public:
    bool Listen(const std::string &ip, uint16_t port, int backlog = 16);
    // Waits up to timeoutMs for a connection; a closed stream when none came.
    TcpStream Accept(int timeoutMs);

    PeerAddress Local() const;
    const std::string &Error() const { return m_error; }

  private:
    std::string m_error;
};

// Readiness of many descriptors at once, with a wake-up that another thread may trigger.
class Poller
{
  public:
    Poller();
    ~Poller();
    Poller(const Poller &) = delete;
    Poller &operator=(const Poller &) = delete;

    // Watches fd for readability; tag comes back with its events.
    void Add(int fd, uint64_t tag);
    void Remove(int fd);
    // Waits up to timeoutMs (negative: without limit) and returns the tags of readable
    // descriptors (a descriptor that hung up or failed counts as readable). A Wake() ends the
    // wait early with an empty list.
    std::vector<uint64_t> Wait(int timeoutMs);
    // Thread-safe; makes the current or next Wait return.
    void Wake();

  private:
    int m_epoll = -1;
    int m_wake = -1;
};

// Raises the soft limit of open descriptors to at least count (up to the hard limit). True
// when the limit allows count descriptors afterwards.
bool EnsureOpenFileLimit(size_t count);

} // namespace platform
