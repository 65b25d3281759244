// Replies of a device in firmware update, through the update exchange's pure reply functions:
// the input is one datagram that reached the update socket, from the device's address or from
// another one, read by the ready wait or by the acknowledgement wait of either frame form.
//
// Input: byte 0 chooses the step (bits 0..1: 0 and 3 the ready wait, 1 a frame of the first
// form, 2 a frame of the second form; bit 2: the datagram comes from another address); the
// rest is the datagram (at most the socket's reply capacity).
#include "update/UdpUpdate.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int length = static_cast<int>(std::min<size_t>(size - 1, kUpdateReplyCapacity));
    const bool fromRemote = (data[0] & 4) == 0;
    UpdateReply reply;
    if (!ParseUpdateReply(data + 1, length, fromRemote, reply))
        return 0;
    switch (data[0] & 3) {
    case 1:
        UpdateReplyOutcome(reply, false);
        break;
    case 2:
        UpdateReplyOutcome(reply, true);
        break;
    default:
        IsReadyReply(reply);
        break;
    }
    return 0;
}
