/*
 * Cuts the bytes of a TCP connection into control frames, download frames and trailers, records
 * them and replies as the knobs say. The server's data handler enters OnData, which appends to
 * m_pending; Consume then takes complete elements off its front and calls Answer for control
 * frames and Acknowledge for the file table and chunks. This runs on the device thread, and the
 * mutex guards only the knobs and records shared with the callers' threads. Answer and Acknowledge
 * lock it themselves, so neither may be called while it is held.
 */
#include "sim/kinds/ControlPeer.h"

#include <chrono>
#include <thread>

namespace sim
{

namespace
{

const auto kSplitPause = std::chrono::milliseconds(100);

const uint8_t kFrameStart = 0xAA;
const uint8_t kFrameEnd = 0x0D;
const uint8_t kDownloadMark = 0x55;
const uint8_t kKindTable = 0x10;
const uint8_t kKindChunk = 0x20;
const uint8_t kTrailerStart = 0xA1;
const size_t kTrailerSize = 10;
// Sixteen bytes of name, then size and start with four bytes each.
const size_t kEntrySize = 24;

// Command codes of the control frames.
const uint8_t kGetIoStat = 1;
const uint8_t kSetIoDir = 2;
const uint8_t kSetIoLevel = 3;
const uint8_t kReset = 4;
const uint8_t kGetAdc = 5;

uint8_t Xor(const uint8_t *data, size_t size)
{
    uint8_t check = 0;
    for (size_t i = 0; i < size; ++i)
        check ^= data[i];
    return check;
}

// The result holds four bytes at most; with a larger width the leading ones are shifted out. The
// bytes 02 03 give 0x0203, or 515.
uint32_t BigEndian(const uint8_t *data, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | data[i];
    return value;
}

uint32_t LittleEndian32(const uint8_t *data)
{
    // The last byte is widened before its shift: a uint8_t promotes to int, where 0x80 or more
    // shifted by 24 would reach the sign bit.
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

// The XOR covers start byte, code, length and data, so it is taken once those are in and before
// the end byte. Code 1 with data 01 00 gives AA 01 02 01 00 A8 0D. The length is a single byte, so
// data may hold 255 bytes at most.
Bytes BuildFrame(uint8_t code, const Bytes &data)
{
    Bytes frame;
    frame.reserve(data.size() + 5);
    frame.push_back(kFrameStart);
    frame.push_back(code);
    frame.push_back(static_cast<uint8_t>(data.size()));
    for (uint8_t byte : data)
        frame.push_back(byte);
    frame.push_back(Xor(frame.data(), frame.size()));
    frame.push_back(kFrameEnd);
    return frame;
}

} // namespace

ControlPeer::ControlPeer() = default;

// The server's handlers call back into this object, so the server stops while all members still
// exist.
ControlPeer::~ControlPeer()
{
    Stop();
}

bool ControlPeer::Start(const std::string &ip, uint16_t port)
{
    TcpPeerServer::Handlers handlers;
    // Otherwise the unfinished element of the previous connection would be joined to the first
    // bytes of the new one. The records and the acknowledgement count carry on.
    handlers.connected = [this] { m_pending.clear(); };
    handlers.data = [this](const uint8_t *data, size_t size) { OnData(data, size); };
    return m_server.Start(ip, port, std::move(handlers));
}

void ControlPeer::Stop()
{
    m_server.Stop();
}

void ControlPeer::SetAnswerForm(AnswerForm form)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerForm = form;
}

void ControlPeer::SetAckForm(AckForm form)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackForm = form;
}

// The count restarts with each call, so a limit set in the middle of a download counts from there.
void ControlPeer::SetAckLimit(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ackLimit = count;
    m_acks = 0;
}

void ControlPeer::SetAdc(uint16_t first, uint16_t second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_adc[0] = first;
    m_adc[1] = second;
}

void ControlPeer::SetIoState(uint8_t first, uint8_t second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_io[0] = first;
    m_io[1] = second;
}

Bytes ControlPeer::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Leaves m_pending, the knobs and the acknowledgement count alone: an element that has half
// arrived is still completed and recorded later.
void ControlPeer::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_frames.clear();
    m_tables.clear();
    m_chunks.clear();
    m_trailers.clear();
    m_junk = 0;
}

std::vector<ControlPeer::Frame> ControlPeer::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

std::vector<ControlPeer::FileTable> ControlPeer::Tables() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tables;
}

std::vector<ControlPeer::Chunk> ControlPeer::Chunks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks;
}

std::vector<Mac> ControlPeer::Trailers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trailers;
}

size_t ControlPeer::JunkCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_junk;
}

// Counts the frames since the last ClearReceived, not since this call, so it returns at once when
// enough are there. False means that the time ran out.
bool ControlPeer::WaitFrames(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_frames.size() >= count; });
}

bool ControlPeer::WaitReceived(size_t bytes, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= bytes; });
}

// The raw bytes are published before they are parsed, so a thread woken in WaitReceived may not
// find the matching frame in Frames() yet.
void ControlPeer::OnData(const uint8_t *data, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.insert(m_received.end(), data, data + size);
        m_changed.notify_all();
    }
    m_pending.insert(m_pending.end(), data, data + size);
    Consume();
}

void ControlPeer::Consume()
{
    // Each round takes one element or one junk byte; a return leaves an incomplete element for the
    // next OnData. The stream is checked again every round because a reply may have taken time, as
    // a split one does.
    while (!m_pending.empty() && m_server.StreamOpen()) {
        const uint8_t *p = m_pending.data();
        const size_t have = m_pending.size();
        size_t used = 0;
        if (p[0] == kFrameStart) {
            if (have < 3)
                return;
            // This mark sits where a control frame has its code, so 0x55 cannot serve as a control
            // code.
            if (p[1] == kDownloadMark) {
                if (have < 5)
                    return;
                const uint32_t length = BigEndian(p + 3, 2);
                // The length covers the two count bytes and 24 per entry: two entries give 50, and
                // the whole frame takes 58 bytes.
                if (p[2] == kKindTable && length >= 2 && (length - 2) % kEntrySize == 0) {
                    if (have < length + 8)
                        return;
                    FileTable table;
                    table.count = static_cast<uint16_t>(BigEndian(p + 7, 2));
                    for (size_t at = 10; at + kEntrySize <= length + 8; at += kEntrySize) {
                        FileEntry entry;
                        size_t nameLength = 0;
                        // A name that fills all 16 bytes has no terminating zero.
                        while (nameLength < 16 && p[at + nameLength] != 0)
                            ++nameLength;
                        entry.name.assign(reinterpret_cast<const char *>(p + at), nameLength);
                        entry.size = LittleEndian32(p + at + 16);
                        entry.start = LittleEndian32(p + at + 20);
                        table.entries.push_back(entry);
                    }
                    used = length + 8;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_tables.push_back(table);
                    m_changed.notify_all();
                } else if (p[2] == kKindChunk && length >= 3) {
                    // The length is three more than the payload: 515 for 512 bytes, 526 bytes in
                    // all.
                    if (have < length + 11)
                        return;
                    Chunk chunk;
                    chunk.file = p[7];
                    chunk.offset = BigEndian(p + 10, 4);
                    chunk.bytes.assign(p + 14, p + 14 + (length - 3));
                    used = length + 11;
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_chunks.push_back(chunk);
                    m_changed.notify_all();
                }
                // Still zero for an unknown kind or an unfit length; the start byte then counts as
                // junk and the search resumes at the next byte.
                if (used != 0) {
                    m_pending.erase(m_pending.begin(), m_pending.begin() + used);
                    Acknowledge();
                    continue;
                }
            } else {
                const size_t total = p[2] + 5u;
                if (have < total)
                    return;
                Frame frame;
                frame.code = p[1];
                frame.data.assign(p + 3, p + 3 + p[2]);
                // A mismatch is only noted; the frame is recorded and answered all the same.
                frame.xorOk = Xor(p, total - 2) == p[total - 2];
                // p points into m_pending, so what is needed must be copied before this erase.
                m_pending.erase(m_pending.begin(), m_pending.begin() + total);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_frames.push_back(frame);
                    m_changed.notify_all();
                }
                Answer(frame);
                continue;
            }
        } else if (p[0] == kTrailerStart) {
            if (have < 2)
                return;
            if (p[1] == 0x02) {
                if (have < kTrailerSize)
                    return;
                Mac mac;
                for (size_t i = 0; i < mac.size(); ++i)
                    mac[i] = p[3 + i];
                m_pending.erase(m_pending.begin(), m_pending.begin() + kTrailerSize);
                std::lock_guard<std::mutex> lock(m_mutex);
                m_trailers.push_back(mac);
                m_changed.notify_all();
                continue;
            }
        }
        // Not the start of anything this device reads: skip one byte.
        m_pending.erase(m_pending.begin());
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_junk;
    }
}

// Values are copied under the lock, while building, pausing and sending follow after it, so a
// split answer does not hold up the other threads.
void ControlPeer::Answer(const Frame &frame)
{
    AnswerForm form;
    Bytes data;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        form = m_answerForm;
        switch (frame.code) {
        case kGetIoStat:
            data = {m_io[0], m_io[1]};
            break;
        case kGetAdc:
            // High byte first: the initial values 258 and 772 go out as 01 02 03 04.
            data = {static_cast<uint8_t>(m_adc[0] >> 8), static_cast<uint8_t>(m_adc[0]),
                    static_cast<uint8_t>(m_adc[1] >> 8), static_cast<uint8_t>(m_adc[1])};
            break;
        case kSetIoDir:
        case kSetIoLevel:
            data = frame.data;
            break;
        case kReset:
            break;
        default:
            return; // not a command of this device
        }
    }
    Bytes answer;
    switch (form) {
    case AnswerForm::Silent:
        return;
    case AnswerForm::Correct:
    case AnswerForm::Split:
        answer = BuildFrame(frame.code, data);
        break;
    case AnswerForm::WrongXor:
        answer = BuildFrame(frame.code, data);
        // The XOR byte is second from the end, and a non-zero mask is certain to change it.
        answer[answer.size() - 2] ^= 0x5A;
        break;
    case AnswerForm::JunkBefore:
        // The first false head, AA 7F 01 33, would need the XOR E7 but is followed by AA. The
        // second has the right code, yet the good frame's 0xAA lands in its length position and
        // claims 170 data bytes.
        answer = {0x00, 0x55, kFrameStart, 0x7F, 0x01, 0x33, kFrameStart, frame.code};
        {
            Bytes good = BuildFrame(frame.code, data);
            answer.insert(answer.end(), good.begin(), good.end());
        }
        break;
    case AnswerForm::ShortData:
        // An answer without data, as for the reset, has nothing to drop and goes out correct.
        if (!data.empty())
            data.pop_back();
        answer = BuildFrame(frame.code, data);
        break;
    case AnswerForm::PastEnd:
        answer = BuildFrame(frame.code, data);
        // The XOR still belongs to the old length, so it no longer matches either.
        answer[2] = static_cast<uint8_t>(answer[2] + 4);
        break;
    }
    if (form == AnswerForm::Split) {
        const size_t half = answer.size() / 2;
        Send(Bytes(answer.begin(), answer.begin() + half));
        std::this_thread::sleep_for(kSplitPause);
        Send(Bytes(answer.begin() + half, answer.end()));
        return;
    }
    Send(answer);
}

void ControlPeer::Acknowledge()
{
    AckForm form;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        form = m_ackForm;
        // With a limit of 2, the counts 0 and 1 are acknowledged and 2 is not. A negative limit
        // turns the check off.
        if (m_ackLimit >= 0 && m_acks >= m_ackLimit)
            form = AckForm::Silent;
        ++m_acks;
    }
    if (form == AckForm::Ack)
        Send({0x6B});
    else if (form == AckForm::WrongByte)
        Send({0x6E});
}

void ControlPeer::Send(const Bytes &bytes)
{
    m_server.Send(bytes.data(), bytes.size());
}

} // namespace sim
