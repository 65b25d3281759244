// Replies of a device in firmware update: the input is one datagram sent to the update socket
// from the device's address (or from another one), taken by the ready wait or by the
// acknowledgement wait of either frame form. An acceptance from the device follows it, so that
// a datagram that decides nothing costs one pause of the acknowledgement wait, not five.
//
// Input: byte 0 chooses the step (bits 0..1: 0 and 3 the ready wait, 1 a frame of the first
// form, 2 a frame of the second form; bit 2: the datagram comes from another address); the
// rest is the datagram.
#include "FuzzRig.h"

#include "update/UdpUpdate.h"

#include <cstdint>
#include <vector>

namespace
{

// The device and a stranger: their own addresses of the loopback network.
constexpr const char *kDeviceAddress = "127.0.0.3";
constexpr const char *kStrangerAddress = "127.0.0.4";

struct Rig {
    Rig() : update(socket)
    {
        device.Bind(kDeviceAddress, 0);
        stranger.Bind(kStrangerAddress, 0);
        port = krfuzz::FreeUdpPort();
    }
    CKRTransfer socket;
    CKRUdpUpdate update;
    platform::UdpPeer device;
    platform::UdpPeer stranger;
    uint16_t port = 0;
};

// Reads whatever is still queued on the update socket.
void Flush(CKRTransfer &socket)
{
    uint8_t scratch[kUpdateReplyCapacity];
    for (;;) {
        int32_t length = sizeof scratch;
        if (socket.Receive(scratch, length, nullptr, 0) <= 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = new Rig();
    if (size < 1 || rig->port == 0)
        return 0;
    // A refusal closed the socket: open it again as the host would.
    if (!rig->socket.HasSocket())
        rig->update.Init(kDeviceAddress, rig->port);
    Flush(rig->socket);

    const platform::PeerAddress to{krfuzz::kDeviceIp, rig->port};
    platform::UdpPeer &from = (data[0] & 4) != 0 ? rig->stranger : rig->device;
    from.SendTo(data + 1, size - 1, to);
    const uint8_t accepted[6] = {kUpdateTag, KR_UPDATE_REPLY_ACCEPTED, 0, 0, 0, 0};
    rig->device.SendTo(accepted, sizeof accepted, to);

    const uint8_t frame[16] = {1, 2, 3, 4};
    uint32_t replyValue = 0;
    switch (data[0] & 3) {
    case 1:
        rig->update.SendFrame(0x1000, frame, sizeof frame, &replyValue);
        break;
    case 2:
        rig->update.SendFrameNew(0xFFFFFFFFu, frame, sizeof frame, &replyValue);
        break;
    default:
        rig->update.IsReady();
        break;
    }
    return 0;
}
