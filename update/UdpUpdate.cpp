/*
 * Builds the update command and the fixed-size firmware frames, sends them over a transfer held by
 * reference, and sorts the answers into small result codes. A frame goes from its builder through
 * SendBuilt to AwaitReply, which reads datagrams with ReceiveReply and lets UpdateReplyOutcome
 * judge them. The class keeps no record of progress, so the caller picks each address and acts on
 * the code it gets back. The transfer has to be open, which Init does, before frames are sent or
 * replies awaited; building and parsing need no socket.
 */
#include "update/UdpUpdate.h"

#include <cstring>

#include "platform/Clock.h"

namespace
{

const uint32_t kLastFrameAddress = 0xFFFFFFFFu;
const uint32_t kReplyWaitMs = 1000;
const uint32_t kReadyWaitMs = 1000;
const uint32_t kRoundPauseMs = 200;
const int kReplyRounds = 5;
// A reply is looked at up to its value: tag, kind, four value bytes.
const int32_t kReplyMinimum = 6;

void PutBigEndian32(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t *in)
{
    // Each byte is widened before the shift, because a plain uint8_t would become a signed int and
    // 0x80 << 24 does not fit there.
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) |
           uint32_t(in[3]);
}

bool CheckData(const uint8_t *data, uint32_t length)
{
    // A null pointer is accepted with length 0, which gives a frame without data.
    return length <= kUpdateDataSize && (data != nullptr || length == 0);
}

uint8_t FrameKind(uint32_t address)
{
    return address == kLastFrameAddress ? KR_UPDATE_FRAME_LAST : KR_UPDATE_FRAME_DATA;
}

// What both frame forms share: the frame zeroed, tag and kind, the address in the four bytes
// before the data, the data at dataOffset.
bool FillFrame(uint32_t address, const uint8_t *data, uint32_t length, uint8_t *out, size_t size,
               size_t dataOffset)
{
    if (!CheckData(data, length))
        return false;
    // Zeroing the whole frame gives short data a zero tail; the frame is sent at full size
    // whatever the length.
    std::memset(out, 0, size);
    out[0] = kUpdateTag;
    out[1] = FrameKind(address);
    // With dataOffset 6 the address fills bytes 2 to 5; with 8 it fills bytes 4 to 7 and leaves 2
    // and 3 for the length field.
    PutBigEndian32(out + dataOffset - 4, address);
    if (length)
        std::memcpy(out + dataOffset, data, length);
    return true;
}

} // namespace

bool ParseUpdateReply(const uint8_t *data, int length, bool fromRemote, UpdateReply &out)
{
    // A datagram too short to hold a reply value is no reply at all.
    if (data == nullptr || length < kReplyMinimum)
        return false;
    // A datagram from elsewhere or with another tag still parses; it is only marked, and
    // UpdateReplyOutcome then yields 0 for it.
    out.fromDevice = fromRemote && data[0] == kUpdateTag;
    out.kind = data[1];
    out.value = GetBigEndian32(data + 2);
    return true;
}

int UpdateReplyOutcome(const UpdateReply &reply, bool newForm)
{
    if (!reply.fromDevice)
        return 0;
    if (reply.kind == KR_UPDATE_REPLY_ACCEPTED)
        return 1;
    if (reply.kind == KR_UPDATE_REPLY_REFUSED)
        return 2;
    if (newForm && reply.kind == KR_UPDATE_REPLY_RESEND)
        return 3;
    return 0;
}

bool IsReadyReply(const UpdateReply &reply)
{
    return reply.fromDevice && reply.kind == KR_UPDATE_REPLY_ACCEPTED && (reply.value & 0xFF) == 0;
}

void BuildUpdateCommand(const uint8_t mac[6], uint8_t out[kUpdateCommandSize])
{
    std::memcpy(out, mac, 6);
    std::memcpy(out + 6, kUpdateGuard, sizeof kUpdateGuard);
}

bool BuildUpdateFrame(uint32_t address, const uint8_t *data, uint32_t length,
                      uint8_t out[kUpdateFrameSize])
{
    return FillFrame(address, data, length, out, kUpdateFrameSize, 6);
}

bool BuildUpdateFrameNew(uint32_t address, const uint8_t *data, uint32_t length,
                         uint8_t out[kUpdateFrameNewSize])
{
    if (!FillFrame(address, data, length, out, kUpdateFrameNewSize, 8))
        return false;
    uint32_t field = length + 4; // the address counts with the data
    // Low byte first, unlike the address: 256 data bytes give 260 (0x0104), stored as 0x04, 0x01.
    out[2] = static_cast<uint8_t>(field);
    out[3] = static_cast<uint8_t>(field >> 8);
    return true;
}

int CKRUdpUpdate::Init(const char *ip, uint32_t port)
{
    if (port > kHighestPort)
        return 0; // no such port: refused rather than cut to 16 bits
    m_socket.OpenBound(KR_MODE_UDP, ip ? ip : "", port, port);
    return 1;
}

int CKRUdpUpdate::SendUpdateCommand(const uint8_t *mac, const char *ip, int32_t port)
{
    if (!mac)
        return 0;
    uint8_t command[kUpdateCommandSize];
    BuildUpdateCommand(mac, command);
    int sent;
    if (port == kUpdateDirectPort) {
        CKRTransfer direct;
        if (!direct.Open(KR_MODE_UDP, ip ? ip : "", kUpdateDirectPort))
            return 0;
        sent = direct.Send(command, sizeof command);
        direct.Close();
    } else {
        sent = m_socket.Send(command, sizeof command);
    }
    return sent > 0 ? 1 : 0;
}

bool CKRUdpUpdate::ReceiveReply(UpdateReply &reply, uint32_t waitMs)
{
    uint8_t data[kUpdateReplyCapacity];
    // Receive takes the capacity here and replaces it with the number of bytes read.
    int32_t length = kUpdateReplyCapacity;
    char sender[64] = "";
    if (m_socket.Receive(data, length, sender, waitMs) <= 0)
        return false;
    return ParseUpdateReply(data, length, m_socket.GetRemoteAddress() == sender, reply);
}

int CKRUdpUpdate::IsReady()
{
    UpdateReply reply;
    return ReceiveReply(reply, kReadyWaitMs) && IsReadyReply(reply) ? 1 : 0;
}

int CKRUdpUpdate::AwaitReply(bool newForm, uint32_t *replyValue)
{
    // Silence costs about 5 x (1000 + 200) ms = 6 s in all. A datagram that settles nothing also
    // uses up a round.
    for (int round = 0; round < kReplyRounds; ++round) {
        UpdateReply reply;
        if (ReceiveReply(reply, kReplyWaitMs)) {
            // Stored before the reply is judged, so the caller also sees the value of a refusal.
            if (replyValue)
                *replyValue = reply.value;
            switch (UpdateReplyOutcome(reply, newForm)) {
            case 1:
                return 1;
            case 2:
                m_socket.Close();
                return 2;
            case 3:
                // A resend reply with value 8 is reported as 7.
                if (replyValue)
                    *replyValue = reply.value - 1;
                return 3;
            default:
                break;
            }
        }
        platform::SleepMs(kRoundPauseMs);
    }
    return 0;
}

int CKRUdpUpdate::SendBuilt(bool built, const uint8_t *frame, uint32_t size, bool newForm,
                            uint32_t *replyValue)
{
    // A failed build leaves the frame buffer unset, so this test must come before Send.
    if (!built || m_socket.Send(frame, size) <= 0)
        return 0;
    return AwaitReply(newForm, replyValue);
}

int CKRUdpUpdate::SendFrame(uint32_t address, const uint8_t *data, uint32_t length,
                            uint32_t *replyValue)
{
    uint8_t frame[kUpdateFrameSize];
    const bool built = BuildUpdateFrame(address, data, length, frame);
    return SendBuilt(built, frame, sizeof frame, false, replyValue);
}

int CKRUdpUpdate::SendFrameNew(uint32_t address, const uint8_t *data, uint32_t length,
                               uint32_t *replyValue)
{
    uint8_t frame[kUpdateFrameNewSize];
    const bool built = BuildUpdateFrameNew(address, data, length, frame);
    return SendBuilt(built, frame, sizeof frame, true, replyValue);
}

int CKRUdpUpdate::Close()
{
    m_socket.Close();
    return 1;
}
