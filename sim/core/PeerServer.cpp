/*
 * Runs a poll loop on its own thread and, on top of it, a TCP server that holds one client at a
 * time. Start opens the listener and registers it before the thread begins; from then on
 * accepting, reading and replacing the stream happen on that thread, which also calls the
 * handlers. Other threads see the connection only through the count and the flag guarded by
 * m_mutex, because m_stream itself has no lock.
 */
#include "sim/core/PeerServer.h"

#include <chrono>

namespace sim
{

namespace
{

const uint64_t kListenerTag = 1;
const uint64_t kStreamTag = 2;
// The thread looks at its stop flag at least this often.
const int kPollBoundMs = 500;

} // namespace

// ---- PeerThread

PeerThread::~PeerThread()
{
    Stop();
}

void PeerThread::Start(std::function<void(uint64_t tag)> serve)
{
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_serve = std::move(serve);
    m_running = true;
    m_thread = std::thread([this] { Run(); });
}

bool PeerThread::Stop()
{
    if (!m_running)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Cuts the current wait short; without it the join could last up to kPollBoundMs. Serve must
    // not call Stop, since a thread cannot join itself.
    m_poller.Wake();
    m_thread.join();
    m_running = false;
    return true;
}

void PeerThread::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        for (uint64_t tag : m_poller.Wait(kPollBoundMs))
            m_serve(tag);
    }
}

// ---- TcpPeerServer

TcpPeerServer::~TcpPeerServer()
{
    Stop();
}

bool TcpPeerServer::Start(const std::string &ip, uint16_t port, Handlers handlers)
{
    Stop();
    if (!m_listener.Listen(ip, port))
        return false;
    // Read back from the socket, so that a start on port 0 reports the port the system chose.
    m_port = m_listener.Local().port;
    m_handlers = std::move(handlers);
    m_thread.Add(m_listener.Fd(), kListenerTag);
    m_thread.Start([this](uint64_t tag) { Serve(tag); });
    return true;
}

void TcpPeerServer::Stop()
{
    if (!m_thread.Stop())
        return;
    // The thread is joined by now, so it can no longer be using m_stream.
    Drop();
    m_thread.Remove(m_listener.Fd());
    m_listener.Close();
}

void TcpPeerServer::Send(const void *data, size_t size)
{
    if (m_stream.IsOpen())
        m_stream.Send(data, size);
}

void TcpPeerServer::Drop()
{
    if (m_stream.IsOpen()) {
        m_thread.Remove(m_stream.Fd());
        m_stream.Close();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
    m_changed.notify_all();
}

int TcpPeerServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool TcpPeerServer::HasConnection() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

bool TcpPeerServer::WaitDisconnected(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !m_connected; });
}

void TcpPeerServer::Serve(uint64_t tag)
{
    if (tag == kListenerTag) {
        platform::TcpStream stream = m_listener.Accept(0);
        if (!stream.IsOpen())
            return;
        Drop();
        m_stream = std::move(stream);
        m_thread.Add(m_stream.Fd(), kStreamTag);
        if (m_handlers.connected)
            m_handlers.connected();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connections;
        m_connected = true;
        m_changed.notify_all();
        return;
    }
    // A stream tag may belong to a connection that a listener tag of the same batch has just
    // replaced. The read below then applies to the new stream and returns through WouldBlock if
    // nothing has arrived there.
    if (tag != kStreamTag || !m_stream.IsOpen())
        return;
    int n = m_stream.Receive(m_buffer.data(), m_buffer.size(), 0);
    if (n < 0 && m_stream.WouldBlock())
        return;
    // Zero means the peer closed the connection, a negative count a real error; both end it.
    if (n <= 0) {
        Drop();
        return;
    }
    if (m_handlers.data)
        m_handlers.data(m_buffer.data(), static_cast<size_t>(n));
}

} // namespace sim
