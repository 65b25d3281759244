// Replies of an AT-command device: a loopback TCP peer answers each command the dialogue sends
// with the input, and the dialogue reads it as the answer to a parameter read (a plain key and a
// port byte key, whose value is turned from hexadecimal into decimal), to a parameter write,
// or to a login step.
//
// Input: byte 0 chooses the step (bits 0..1: 0 read "NAME", 1 read "C1_D1", 2 write "C1_D2",
// 3 the login probe's OK/ERROR wait); the rest is the reply.
#include "FuzzRig.h"

#include "at/ProtocolTCP.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// The value buffer a reader is promised: room for a whole reply and its terminator.
constexpr size_t kValueRoom = CKRProtocolTCP::kReplyCapacity + 1;
// The login probe's wait in the fuzz target: long enough for a loopback answer.
constexpr int kProbeWaitMs = 20;

struct Rig {
    krfuzz::ReplyPeer peer;
    CKRProtocolTCP at;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = new Rig();
    // An empty reply is no reply: the dialogue would wait out its whole answer window.
    if (size < 2)
        return 0;
    rig->peer.SetReply(data + 1, size - 1);
    CKRTransfer &connection = rig->at.Connection();
    if (!connection.IsConnected() &&
        connection.Open(KR_MODE_TCP, krfuzz::kDeviceIp, rig->peer.Port()) == 0)
        return 0;

    std::unique_ptr<char[]> value(new char[kValueRoom]());
    switch (data[0] & 3) {
    case 0:
        rig->at.GetConfigTcp("NAME", value.get());
        break;
    case 1:
        rig->at.GetConfigTcp("C1_D1", value.get());
        break;
    case 2: {
        // The caller's buffer holds at least 5 bytes: exactly that, with a decimal byte value.
        std::unique_ptr<char[]> port(new char[5]());
        std::memcpy(port.get(), "200", 4);
        rig->at.ModifyConfigTcp("C1_D2", port.get());
        break;
    }
    case 3:
        if (rig->at.SendAtCommand("AT\r\n") > 0)
            connection.WaitOkOrError(kProbeWaitMs);
        break;
    }
    return 0;
}
