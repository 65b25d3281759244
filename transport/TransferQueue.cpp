// The receive queue of a datagram transfer: the notification thread takes each datagram off the
// socket as it arrives, so that a burst larger than the socket's receive buffer (the answers of
// a large network to one search) waits in the queue instead of being dropped by the system.
// Receive and Drain take the queue in arrival order; a datagram the socket would have lost for
// being longer than the caller's capacity is lost the same way.
//
// A queued transfer's socket also gets a larger receive buffer.
#include "platform/Clock.h"
#include "transport/Transfer.h"

#include <chrono>
#include <cstring>

namespace
{

// One datagram of any size the system can deliver.
constexpr size_t kLargestDatagram = 65536;
// Bookkeeping counted per queued datagram, on top of its bytes.
constexpr size_t kEntryOverhead = 64;
constexpr int kQueuedSocketBuffer = 1024 * 1024;

} // namespace

void CKRTransfer::SetReceiveQueue(size_t maxBytes)
{
    if (maxBytes == 0) {
        m_queueLimit = 0;
        ClearQueue();
        return;
    }
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queueLimit = maxBytes;
    if (const auto socket = Socket()) {
        // A larger socket buffer covers the moments in which the notification thread waits
        // for the processor (the system may hold it to less).
        socket->SetReceiveBuffer(kQueuedSocketBuffer);
        // Datagrams already waiting in the socket join the queue first.
        FillQueue(*socket);
    }
}

void CKRTransfer::FillQueue(platform::EventSocket &socket)
{
    if (socket.GetType() != platform::EventSocket::Type::Datagram) {
        return;
    }
    // One buffer per queue, under m_queueLock (a thread_local one would tie a destructor to the
    // notification thread and keep the library from unloading).
    std::vector<uint8_t> &buffer = m_fillBuffer;
    if (buffer.size() != kLargestDatagram)
        buffer.assign(kLargestDatagram, 0);
    char sender[64];
    uint16_t senderPort = 0;
    // The socket does not block: read until it has nothing more (or fails).
    for (;;) {
        sender[0] = '\0';
        const int n = socket.ReceiveFrom(buffer.data(), buffer.size(), sender, &senderPort);
        if (n < 0) {
            break;
        }
        if (n == 0) {
            continue; // an empty datagram carries nothing to receive
        }
        const size_t cost = static_cast<size_t>(n) + kEntryOverhead;
        if (m_queueBytes + cost > m_queueLimit.load()) {
            continue; // the queue is full: dropped, as a full socket would drop it
        }
        sender[sizeof sender - 1] = '\0';
        m_queue.push_back(
            {std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), sender, senderPort});
        m_queueBytes += cost;
    }
}

void CKRTransfer::ClearQueue()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.clear();
    m_queueBytes = 0;
}

void CKRTransfer::OnQueueReadable(int error)
{
    if (error != 0) {
        return;
    }
    const auto socket = Socket();
    if (!socket) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        FillQueue(*socket);
    }
    m_queueReady.notify_all();
}

size_t CKRTransfer::ReceiveBudget(size_t otherwise)
{
    if (!Queued())
        return otherwise;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (const auto socket = Socket())
        FillQueue(*socket);
    return m_queue.size();
}

int CKRTransfer::ReceiveQueued(void *buffer, int32_t &length, char *sender, uint32_t timeoutMs)
{
    const size_t capacity = (buffer != nullptr && length > 0) ? static_cast<size_t>(length) : 0;
    const uint32_t start = platform::TickMs();
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        // What the notification thread has not taken yet comes after what it has.
        if (const auto socket = Socket()) {
            FillQueue(*socket);
        }
        if (!m_queue.empty()) {
            QueuedDatagram d = std::move(m_queue.front());
            m_queue.pop_front();
            m_queueBytes -= d.bytes.size() + kEntryOverhead;
            if (d.bytes.size() > capacity) {
                length = -1; // longer than the caller's buffer: lost
                m_lastLost = true;
                return -1;
            }
            std::memcpy(buffer, d.bytes.data(), d.bytes.size());
            if (sender != nullptr) {
                std::strncpy(sender, d.sender.c_str(), 15);
                sender[15] = '\0';
            }
            m_lastSenderPort = d.senderPort;
            length = static_cast<int32_t>(d.bytes.size());
            return length;
        }
        const uint32_t spent = platform::TickMs() - start;
        if (spent >= timeoutMs) {
            length = 0;
            return 0;
        }
        m_queueReady.wait_for(lock, std::chrono::milliseconds(timeoutMs - spent));
    }
}

void CKRTransfer::DrainQueued(int timeMs)
{
    const uint32_t start = platform::TickMs();
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        if (const auto socket = Socket()) {
            FillQueue(*socket);
        }
        m_queue.clear();
        m_queueBytes = 0;
        const uint32_t spent = platform::TickMs() - start;
        if (timeMs <= 0 || spent >= static_cast<uint32_t>(timeMs))
            return;
        m_queueReady.wait_for(lock,
                              std::chrono::milliseconds(static_cast<uint32_t>(timeMs) - spent));
    }
}
