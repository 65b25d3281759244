// No sockets: Create fails with ENOSYS, so no EventSocket ever exists; the members below only
// complete the class, each failing as its system version does on a socket that does not work.
#include "platform/EventSocket.h"

#include <cerrno>

namespace platform
{

bool ResolveIPv4(const char *, uint32_t &)
{
    return false;
}

void StopNotificationThread() {}

void ReleaseNotifications() {}

double NotificationThreadCpuMs()
{
    return 0;
}

std::shared_ptr<EventSocket> EventSocket::Create(Type, const char *, uint16_t, SocketHandler *,
                                                 int *error)
{
    // The error pointer is optional; without it the null result is the only sign of failure.
    if (error != nullptr) {
        *error = ENOSYS;
    }
    return nullptr;
}

EventSocket::~EventSocket()
{
    Close();
}

bool EventSocket::SetBroadcast(bool)
{
    m_lastError = ENOSYS;
    return false;
}

bool EventSocket::SetReceiveBuffer(int)
{
    m_lastError = ENOSYS;
    return false;
}

bool EventSocket::Connect(const char *, uint16_t)
{
    m_lastError = ENOSYS;
    // Same end state as a POSIX connect that is refused at once, so the socket is never left in
    // Connecting.
    m_state = Finished;
    return false;
}

int EventSocket::Send(const void *, size_t)
{
    m_lastError = ENOSYS;
    return -1;
}

int EventSocket::SendTo(const void *, size_t, const char *, uint16_t)
{
    m_lastError = ENOSYS;
    return -1;
}

int EventSocket::Receive(void *, size_t)
{
    m_lastError = ENOSYS;
    return -1;
}

int EventSocket::ReceiveFrom(void *, size_t, char *senderAddress, uint16_t *senderPort)
{
    // The sender is blanked although the call fails, so a caller that reads it anyway finds an
    // empty string and port 0.
    if (senderAddress != nullptr) {
        senderAddress[0] = '\0';
    }
    if (senderPort != nullptr) {
        *senderPort = 0;
    }
    m_lastError = ENOSYS;
    return -1;
}

int EventSocket::ReadableBytes() const
{
    return 0;
}

// Returns at once without waiting out the time-out, so a loop around it gets no pause from this
// call.
bool EventSocket::WaitReadable(uint32_t) const
{
    return false;
}

// The calls above fail with ENOSYS, which is a final error and not a reason to try again later.
bool EventSocket::WouldBlock() const
{
    return false;
}

bool EventSocket::MessageTooLong() const
{
    return false;
}

bool EventSocket::LocalEndpoint(std::string &, uint16_t &) const
{
    return false;
}

void EventSocket::ReleasePort() {}

void EventSocket::Rearm() {}

void EventSocket::Unregister() {}

// Nonzero, so a check for a pending error cannot mistake this socket for a healthy one.
int EventSocket::PendingError() const
{
    return ENOSYS;
}

bool EventSocket::PeerConnected() const
{
    return false;
}

} // namespace platform
