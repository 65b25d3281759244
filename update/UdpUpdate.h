// Firmware update over UDP: the update-mode command, the numbered firmware frames in their two
// forms and the device's acknowledgements, all on one UDP transfer (the update socket). The
// host drives the sequence; each operation here is one step of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/Transfer.h"

// The guard bytes that follow the MAC address in the update-mode command; the devices enter
// update mode only when they see them. The same bytes are given in the public header's
// description of KR_SendUpdateCmdCanGwNew.
constexpr uint8_t kUpdateGuard[6] = {0xAA, 0x55, 0xA5, 0x5A, 0xC3, 0x3C};

constexpr uint8_t kUpdateTag = 0x55;         // first byte of every frame and reply
constexpr size_t kUpdateDataSize = 1024;     // data bytes carried by one frame
constexpr size_t kUpdateCommandSize = 12;    // MAC and guard
constexpr size_t kUpdateFrameSize = 1030;    // first form: tag, kind, address, data
constexpr size_t kUpdateFrameNewSize = 1032; // second form: tag, kind, length, address, data
constexpr uint32_t kUpdateReplyCapacity = 1000;
constexpr uint16_t kUpdateDirectPort = 8801; // the update-mode command port of its own socket

// Frame kinds and reply kinds.
enum : uint8_t {
    KR_UPDATE_FRAME_DATA = 1,
    KR_UPDATE_FRAME_LAST = 2, // address 0xFFFFFFFF
    KR_UPDATE_REPLY_ACCEPTED = 1,
    KR_UPDATE_REPLY_RESEND = 2,
    KR_UPDATE_REPLY_REFUSED = 3,
};

// A datagram on the update socket as the exchange reads it: at least six bytes (tag, kind, a
// big-endian value), from the device (the sender is the remote address) and with the tag.
struct UpdateReply {
    bool fromDevice = false;
    uint8_t kind = 0;
    uint32_t value = 0;
};
// False when the datagram is too short to hold a reply value (then it is no reply at all).
bool ParseUpdateReply(const uint8_t *data, int length, bool fromRemote, UpdateReply &out);
// What a reply ends an awaited frame with: 1 accepted, 2 refused, 3 resend (newForm only; the
// value to report is one less), 0 nothing yet (keep waiting).
int UpdateReplyOutcome(const UpdateReply &reply, bool newForm);
// A ready answer: from the device, accepted, and the low byte of its value 0.
bool IsReadyReply(const UpdateReply &reply);

// Frame builders; false when length is above kUpdateDataSize or data is missing.
void BuildUpdateCommand(const uint8_t mac[6], uint8_t out[kUpdateCommandSize]);
bool BuildUpdateFrame(uint32_t address, const uint8_t *data, uint32_t length,
                      uint8_t out[kUpdateFrameSize]);
bool BuildUpdateFrameNew(uint32_t address, const uint8_t *data, uint32_t length,
                         uint8_t out[kUpdateFrameNewSize]);

class CKRUdpUpdate
{
  public:
    explicit CKRUdpUpdate(CKRTransfer &socket) : m_socket(socket) {}

    // Opens the update socket towards ip:port, bound to local port port. Always 1.
    int Init(const char *ip, uint32_t port);
    // Sends the update-mode command: through a socket of its own to ip:8801 when port is
    // 8801, otherwise through the update socket to its remote address. 1 sent, 0 not.
    int SendUpdateCommand(const uint8_t *mac, const char *ip, int32_t port);
    // Waits up to 1 s for the device's ready reply. 1 ready, 0 not.
    int IsReady();
    // Sends one frame and waits for its acknowledgement: 1 accepted, 2 refused (the update
    // socket is closed), 3 resend requested (second form only), 0 not sent or no acceptance.
    int SendFrame(uint32_t address, const uint8_t *data, uint32_t length, uint32_t *replyValue);
    int SendFrameNew(uint32_t address, const uint8_t *data, uint32_t length, uint32_t *replyValue);
    // Closes the update socket. Always 1.
    int Close();

  private:
    // One datagram of at least a reply's length within waitMs, read by ParseUpdateReply (the
    // remote address counts as the device).
    bool ReceiveReply(UpdateReply &reply, uint32_t waitMs);
    int AwaitReply(bool newForm, uint32_t *replyValue);
    // Sends a frame when it was built, then waits for its acknowledgement.
    int SendBuilt(bool built, const uint8_t *frame, uint32_t size, bool newForm,
                  uint32_t *replyValue);

    CKRTransfer &m_socket;
};
