#include "transport/Transfer.h"

#include "platform/Clock.h"
#include "platform/MessageSink.h"

#include <algorithm>
#include <cstring>

namespace
{

// Remote and local addresses are kept to this many characters; longer texts are cut.
constexpr size_t kAddressChars = 255;
constexpr int kUdpReceiveBuffer = 204800;
// The TCP connect wait: this many rounds of kConnectPauseMs, about 3 s.
constexpr int kConnectRounds = 300;
constexpr uint32_t kConnectPauseMs = 10;
// Window messages of the calling thread dispatched during the connect wait (where the system
// has them): the range the host's own notifications use.
constexpr uint32_t kConnectMessageFirst = 1026;
constexpr uint32_t kConnectMessageLast = 1538;
// One read of the raw TCP client's data for the host window.
constexpr size_t kNotifyChunk = 1023;
constexpr size_t kDrainChunk = 1024;
// Datagrams one discard round takes at the most (about what a socket buffer holds).
constexpr size_t kDrainDatagrams = 4096;

std::string BoundedText(const char *text)
{
    if (text == nullptr) {
        return std::string();
    }
    return std::string(text, strnlen(text, kAddressChars));
}

} // namespace

CKRTransfer::CKRTransfer() = default;

CKRTransfer::~CKRTransfer()
{
    CloseSocket();
    // No new event can come now; wait for one that is still being handled.
    std::lock_guard<std::recursive_mutex> idle(m_handlerLock);
}

std::shared_ptr<platform::EventSocket> CKRTransfer::Socket() const
{
    std::lock_guard<std::mutex> guard(m_socketLock);
    return m_socket;
}

// Takes the socket out under the lock and stops its notifications outside it: a handler in
// progress on the notification thread may itself be waiting for the lock.
void CKRTransfer::CloseSocket()
{
    std::shared_ptr<platform::EventSocket> socket;
    {
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket.swap(m_socket);
    }
    if (socket) {
        socket->Close();
    }
    ClearQueue();
}

bool CKRTransfer::HasSocket() const
{
    return Socket() != nullptr;
}

bool CKRTransfer::WaitReadable(uint32_t timeoutMs) const
{
    const auto socket = Socket();
    if (!socket) {
        platform::SleepMs(timeoutMs);
        return false;
    }
    return socket->WaitReadable(timeoutMs);
}

bool CKRTransfer::GetBoundEndpoint(std::string &address, uint32_t &port) const
{
    const auto socket = Socket();
    uint16_t p = 0;
    if (!socket || !socket->LocalEndpoint(address, p)) {
        return false;
    }
    port = p;
    return true;
}

int CKRTransfer::Open(int mode, const char *remote, uint32_t remotePort)
{
    return OpenImpl(mode, remote, remotePort, 0);
}

int CKRTransfer::OpenBound(int mode, const char *remote, uint32_t remotePort, uint32_t localPort)
{
    return OpenImpl(mode, remote, remotePort, localPort);
}

int CKRTransfer::OpenImpl(int mode, const char *remote, uint32_t remotePort, uint32_t localPort)
{
    const bool tcp = mode == KR_MODE_TCP;
    if (remotePort > kHighestPort || localPort > kHighestPort)
        return 0;
    // A connection needs an address: without one the connect could only time out.
    if (tcp && !m_connected.load() &&
        (remote == nullptr || *remote == '\0' || std::strlen(remote) > kLongestAddress))
        return 0;
    m_mode = mode;
    if (tcp && m_connected.load()) {
        return 1; // an open towards another address keeps the existing connection
    }
    if (tcp) {
        CloseSocket();
    }
    if (m_rebindNeeded) {
        m_rebindNeeded = false;
        CloseSocket();
    }
    const auto type =
        tcp ? platform::EventSocket::Type::Stream : platform::EventSocket::Type::Datagram;
    auto socket = Socket();
    if (socket && socket->GetType() != type) {
        // A socket of the other kind cannot serve this mode.
        CloseSocket();
        socket.reset();
    }
    int result = 1;
    if (!socket) {
        socket = platform::EventSocket::Create(
            type, m_local.c_str(), static_cast<uint16_t>(localPort), this, &m_openError);
        result = socket ? 1 : 0;
        std::lock_guard<std::mutex> guard(m_socketLock);
        m_socket = socket;
    }
    if (!tcp && socket) {
        socket->SetBroadcast(true);
        socket->SetReceiveBuffer(kUdpReceiveBuffer);
    }
    m_remote = BoundedText(remote);
    m_remotePort = remotePort;
    if (tcp && !WaitConnected()) {
        return 0;
    }
    return result;
}

// Starts the connect and waits for the notification thread to report it: kConnectRounds rounds
// of kConnectPauseMs. Without success the transfer is closed.
int CKRTransfer::WaitConnected()
{
    if (m_connected.load()) {
        return 1;
    }
    if (const auto socket = Socket()) {
        socket->Connect(m_remote.c_str(), static_cast<uint16_t>(m_remotePort));
    }
    for (int round = 0; round < kConnectRounds; ++round) {
        if (m_connected.load()) {
            return 1;
        }
        platform::SleepMs(kConnectPauseMs);
        platform::DispatchThreadMessages(kConnectMessageFirst, kConnectMessageLast);
    }
    Close();
    return 0;
}

int CKRTransfer::Close()
{
    m_connected = false;
    CloseSocket();
    // A connect report that was in progress during the close may have set the flag again.
    m_connected = false;
    return 1;
}

void CKRTransfer::ClosePort()
{
    if (!Queued()) {
        Close();
        return;
    }
    std::shared_ptr<platform::EventSocket> socket;
    {
        // What the socket still holds joins the queue first.
        std::lock_guard<std::mutex> queue(m_queueLock);
        std::lock_guard<std::mutex> guard(m_socketLock);
        socket.swap(m_socket);
        if (socket)
            FillQueue(*socket);
    }
    if (socket) {
        socket->Close();
        socket->ReleasePort();
    }
    m_connected = false;
}

int CKRTransfer::Send(const void *data, uint32_t length)
{
    const auto socket = Socket();
    const char *bytes = static_cast<const char *>(data);
    if (m_mode == KR_MODE_TCP) {
        uint32_t sent = 0;
        while (sent < length) {
            const int n = socket ? socket->Send(bytes + sent, length - sent) : -1;
            if (n < 1) {
                if (socket && socket->WouldBlock()) {
                    return 0;
                }
                Close();
                return -1;
            }
            sent += static_cast<uint32_t>(n);
        }
        return static_cast<int>(length);
    }
    if (!socket) {
        return -1;
    }
    return socket->SendTo(bytes, length, m_remote.c_str(), static_cast<uint16_t>(m_remotePort));
}

int CKRTransfer::Receive(void *buffer, int32_t &length, char *sender, uint32_t timeoutMs)
{
    m_lastSenderPort = 0;
    m_lastLost = false;
    if (Queued()) {
        return ReceiveQueued(buffer, length, sender, timeoutMs);
    }
    const uint32_t start = platform::TickMs();
    const size_t capacity = (buffer != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    const auto socket = Socket();
    for (;;) {
        const uint32_t elapsed = platform::TickMs() - start;
        const uint32_t left = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        if (!socket) {
            // Nothing can arrive: the time-out still passes as it would while polling.
            platform::SleepMs(left);
            break;
        }
        if (socket->WaitReadable(left)) {
            int n;
            if (socket->GetType() == platform::EventSocket::Type::Datagram) {
                n = socket->ReceiveFrom(buffer, capacity, sender, &m_lastSenderPort);
            } else {
                n = socket->Receive(buffer, capacity);
                if (n == 0) {
                    // The stream has ended; no data can follow within the time-out.
                    const uint32_t spent = platform::TickMs() - start;
                    platform::SleepMs(spent >= timeoutMs ? 0 : timeoutMs - spent);
                    break;
                }
            }
            if (n < 0 && socket->WouldBlock()) {
                n = 0;
            }
            if (n < 0 && socket->MessageTooLong()) {
                m_lastLost = true;
            }
            if (n != 0) {
                length = n;
                return n;
            }
        }
        if (platform::TickMs() - start >= timeoutMs) {
            break;
        }
    }
    length = 0;
    return 0;
}

void CKRTransfer::Drain(int timeMs)
{
    if (Queued()) {
        DrainQueued(timeMs);
        return;
    }
    char scratch[kDrainChunk];
    const uint32_t start = platform::TickMs();
    for (;;) {
        const auto socket = Socket();
        bool ended = false;
        if (socket) {
            const bool stream = socket->GetType() == platform::EventSocket::Type::Stream;
            // Only what is there when the round starts: a peer that keeps sending cannot hold
            // the caller here (what it sends meanwhile is the next round's, or the caller's).
            const int readable = stream ? socket->ReadableBytes() : 0;
            size_t budget =
                stream ? static_cast<size_t>(readable > 0 ? readable : 1) : kDrainDatagrams;
            while (budget > 0 && socket->IsReadable()) {
                const size_t want = stream ? std::min(budget, sizeof scratch) : sizeof scratch;
                const int n = socket->Receive(scratch, want);
                // An empty datagram is consumed like any other; a stream at its end stays
                // readable, so stop there.
                if (n <= 0 && stream) {
                    ended = true;
                    break;
                }
                budget -= stream ? std::min(budget, static_cast<size_t>(n)) : 1;
            }
        }
        const uint32_t spent = platform::TickMs() - start;
        if (timeMs <= 0 || spent >= static_cast<uint32_t>(timeMs))
            return;
        const uint32_t left = static_cast<uint32_t>(timeMs) - spent;
        // Nothing more can come (no socket, or the stream has ended): the time still passes.
        if (!socket || ended) {
            platform::SleepMs(left);
            return;
        }
        socket->WaitReadable(left);
    }
}

void CKRTransfer::SetNotifyWindow(void *window, uint32_t message)
{
    m_notifyMessage = message;
    m_notifyWindow = window;
}

void CKRTransfer::DeliverWaiting()
{
    constexpr int kMostChunks = 64;
    std::lock_guard<std::recursive_mutex> running(m_handlerLock);
    for (int i = 0; i < kMostChunks; ++i) {
        const auto socket = Socket();
        if (!socket || socket->GetType() != platform::EventSocket::Type::Stream ||
            m_notifyWindow.load() == nullptr || platform::GetMessageSink() == nullptr ||
            !socket->WaitReadable(0))
            return;
        OnSocketReceive(0);
    }
}

void CKRTransfer::SetLocalAddress(const char *local)
{
    m_local = BoundedText(local);
    m_rebindNeeded = true;
}

void CKRTransfer::OnSocketConnect(int error)
{
    if (error == 0) {
        m_connected = true;
    }
}

void CKRTransfer::OnSocketClose(int error)
{
    (void)error;
    m_connected = false;
    Close();
}

// Hands newly arrived data to the host window: one read of up to kNotifyChunk bytes, copied
// with a terminating zero. The host releases the copy. Without a window or a sink nothing is
// read and the data stays queued.
void CKRTransfer::OnSocketReceive(int error)
{
    if (Queued()) {
        OnQueueReadable(error);
        return;
    }
    void *const window = m_notifyWindow.load();
    if (error != 0 || window == nullptr || platform::GetMessageSink() == nullptr) {
        return;
    }
    const auto socket = Socket();
    if (!socket) {
        return;
    }
    char chunk[kNotifyChunk];
    const int n = socket->Receive(chunk, sizeof chunk);
    if (n < 1) {
        return;
    }
    char *copy = static_cast<char *>(platform::AllocMessageData(static_cast<size_t>(n) + 1));
    if (copy == nullptr) {
        return;
    }
    std::memcpy(copy, chunk, static_cast<size_t>(n));
    copy[n] = '\0';
    if (!platform::PostHostMessage(window, m_notifyMessage.load(),
                                   reinterpret_cast<uintptr_t>(copy), static_cast<intptr_t>(n))) {
        platform::FreeMessageData(copy); // the sink went away meanwhile
    }
}
