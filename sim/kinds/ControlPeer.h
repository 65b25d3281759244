// A legacy device's TCP command side: it answers the checksummed control frames
// (0xAA, code, L, data, XOR, 0x0D) and takes the file download (file table and 512-byte
// chunks, each acknowledged with a segment ending in 0x6B). Knobs make it answer with a wrong
// XOR byte, put unrelated bytes before a frame, send frames that are too short or whose length
// runs past what is sent, split an answer, stay silent, or withhold acknowledgements. It
// records everything it receives. One connection is served at a time; a new one replaces the
// old.
#pragma once

#include "sim/core/PeerServer.h"
#include "sim/core/Wire.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim
{

class ControlPeer
{
  public:
    // How a control frame is answered.
    enum class AnswerForm {
        Correct,    // a frame with the same code, the command's data and a correct XOR
        WrongXor,   // the same frame with a wrong XOR byte
        JunkBefore, // unrelated bytes (among them a frame head of another code), then Correct
        ShortData,  // one data byte fewer than the command's answer carries (correct XOR)
        PastEnd,    // the length byte claims four bytes more than follow
        Split,      // the correct frame in two segments, 100 ms apart
        Silent,     // no answer
    };
    // How the file table and the chunks are acknowledged.
    enum class AckForm {
        Ack,       // one byte 0x6B
        WrongByte, // one byte 0x6E
        Silent,    // nothing
    };

    struct Frame {
        uint8_t code = 0;
        Bytes data;
        bool xorOk = false;
    };
    struct FileEntry {
        std::string name;
        uint32_t size = 0;
        uint32_t start = 0;
    };
    struct FileTable {
        uint16_t count = 0;
        std::vector<FileEntry> entries;
    };
    struct Chunk {
        uint8_t file = 0;
        uint32_t offset = 0;
        Bytes bytes;
    };

    ControlPeer();
    ~ControlPeer();
    ControlPeer(const ControlPeer &) = delete;
    ControlPeer &operator=(const ControlPeer &) = delete;

    // Listens on ip:port (port 0: any free port, see Port()). False when that fails.
    bool Start(const std::string &ip, uint16_t port);
    void Stop();
    uint16_t Port() const { return m_server.Port(); }

    void SetAnswerForm(AnswerForm form);
    void SetAckForm(AckForm form);
    // Acknowledges only the first count download frames, then stays silent (-1: all).
    void SetAckLimit(int count);
    // The values a "GETADC" and a "GETIOSTAT" answer carry.
    void SetAdc(uint16_t first, uint16_t second);
    void SetIoState(uint8_t first, uint8_t second);

    // Every byte received, over all connections, in order.
    Bytes Received() const;
    void ClearReceived();
    std::vector<Frame> Frames() const;
    std::vector<FileTable> Tables() const;
    std::vector<Chunk> Chunks() const;
    // MACs of the trailers (0xA1 0x02 0x00 MAC 0xFF) that followed frames.
    std::vector<Mac> Trailers() const;
    // Bytes that were neither a frame, a download frame nor a trailer.
    size_t JunkCount() const;
    int ConnectionCount() const { return m_server.ConnectionCount(); }
    bool HasConnection() const { return m_server.HasConnection(); }

    // Bounded waits for what the library sends.
    bool WaitFrames(size_t count, int timeoutMs) const;
    bool WaitReceived(size_t bytes, int timeoutMs) const;
    bool WaitDisconnected(int timeoutMs) const { return m_server.WaitDisconnected(timeoutMs); }

  private:
    void OnData(const uint8_t *data, size_t size);
    // Takes every complete element off the front of m_pending.
    void Consume();
    void Answer(const Frame &frame);
    void Acknowledge();
    void Send(const Bytes &bytes);

    Bytes m_pending; // device thread only: bytes of the open connection not yet taken

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    AnswerForm m_answerForm = AnswerForm::Correct;
    AckForm m_ackForm = AckForm::Ack;
    int m_ackLimit = -1;
    int m_acks = 0;
    uint16_t m_adc[2] = {258, 772};
    uint8_t m_io[2] = {1, 0};
    Bytes m_received;
    std::vector<Frame> m_frames;
    std::vector<FileTable> m_tables;
    std::vector<Chunk> m_chunks;
    std::vector<Mac> m_trailers;
    size_t m_junk = 0;

    TcpPeerServer m_server; // last: stopped before the rest goes
};

} // namespace sim
