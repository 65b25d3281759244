// The event rules of EventSocket, the same on every system: they turn what a poller saw into the
// handler calls that SocketHandler promises. The pollers are per system; the plain socket calls
// are shared through platform/SocketCalls.inc.
#include "platform/EventSocket.h"

namespace platform
{

EventSocket::EventSocket(SocketHandle fd, Type type, SocketHandler *handler)
    : m_fd(fd), m_type(type), m_handler(handler)
{
}

void EventSocket::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    if (m_closed.exchange(true)) {
        return;
    }
    m_handler = nullptr;
    if (m_id != 0) {
        Unregister();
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

void EventSocket::ReportClose(int error)
{
    if (m_closeReported.exchange(true)) {
        return;
    }
    m_state = Finished;
    m_handler->OnPeerClosed(error);
}

// Turns the events of one round into handler calls. Runs on the notification thread with the
// handler lock held, so Close on another thread waits for it.
void EventSocket::Dispatch(uint32_t events, int error)
{
    std::lock_guard<std::recursive_mutex> guard(m_handlerLock);
    if (m_handler == nullptr || m_closed.load()) {
        return;
    }
    if (m_type == Type::Datagram) {
        if ((events & kEventReadable) != 0) {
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
        if ((events & (kEventConnected | kEventError | kEventPeerClosed)) == 0) {
            return;
        }
        const int result = error == kAskSocketError ? PendingError() : error;
        if (result == 0 && !PeerConnected()) {
            return; // not connected yet
        }
        m_state = result == 0 ? Connected : Finished;
        if (result == 0) {
            // Stop watching for writability; this re-evaluates the socket, so data or a close
            // that came with the connect is reported in the next round.
            m_events = kEventReadable | kEventPeerClosed;
            Rearm();
        }
        m_handler->OnConnected(result);
        return;
    }
    if (state != Connected) {
        return;
    }
    if ((events & kEventError) != 0) {
        const int result = error == kAskSocketError ? PendingError() : error;
        if (result != 0) {
            ReportClose(result);
            return;
        }
    }
    bool rearm = false;
    if ((events & kEventReadable) != 0) {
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
    if ((events & kEventPeerClosed) != 0) {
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
