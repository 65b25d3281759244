// The serving side of the peers that tests run beside the simulator on sockets of their own
// (AtDevice, ControlPeer, UpdatePeer): PeerThread waits on their descriptors and hands each
// ready one's tag to its owner; TcpPeerServer serves one TCP connection at a time on a listener
// of its own with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer/PeerSocket.h"

namespace sim
{

class PeerThread
{
  public:
    PeerThread() = default;
    ~PeerThread();
    PeerThread(const PeerThread &) = delete;
    PeerThread &operator=(const PeerThread &) = delete;

    // The descriptors waited on, each with the tag that comes back when it is ready.
    void Add(int fd, uint64_t tag) { m_poller.Add(fd, tag); }
    void Remove(int fd) { m_poller.Remove(fd); }

    // Starts the thread: until Stop, serve gets the tag of every ready descriptor.
    void Start(std::function<void(uint64_t tag)> serve);
    // Ends the thread and waits for it; false when it was not running.
    bool Stop();

  private:
    void Run();

    platform::Poller m_poller;
    std::function<void(uint64_t)> m_serve;
    std::thread m_thread;
    bool m_running = false;
    std::mutex m_mutex;
    bool m_stop = false;
};

// One connection at a time: a new connection replaces the old. The handlers run on the serving
// thread.
class TcpPeerServer
{
  public:
    struct Handlers {
        std::function<void()> connected;                   // a new connection was taken
        std::function<void(const uint8_t *, size_t)> data; // bytes of the open connection
    };

    TcpPeerServer() = default;
    ~TcpPeerServer();
    TcpPeerServer(const TcpPeerServer &) = delete;
    TcpPeerServer &operator=(const TcpPeerServer &) = delete;

    // Listens on ip:port (port 0: any free port, see Port()). False when listening fails.
    bool Start(const std::string &ip, uint16_t port, Handlers handlers);
    void Stop();
    uint16_t Port() const { return m_port; }

    // On the serving thread (or after Stop): the open connection, sending on it, closing it.
    bool StreamOpen() const { return m_stream.IsOpen(); }
    void Send(const void *data, size_t size);
    void Drop();

    // Connections taken so far; whether one is open; a bounded wait until none is.
    int ConnectionCount() const;
    bool HasConnection() const;
    bool WaitDisconnected(int timeoutMs) const;

  private:
    void Serve(uint64_t tag);

    platform::TcpListener m_listener;
    platform::TcpStream m_stream;
    Handlers m_handlers;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(4096);
    uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_connections = 0;
    bool m_connected = false;

    PeerThread m_thread; // last: stopped before the rest goes
};

} // namespace sim
