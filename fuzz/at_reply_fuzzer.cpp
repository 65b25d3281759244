// Replies of an AT-command device, through the dialogue's pure text functions: the answer to a
// parameter read (a plain key and a port byte key, whose value is turned from hexadecimal into
// decimal) or write, and the checks of the texts that go into a command.
//
// Input: byte 0 chooses the step (bits 0..1: 0 a read answer of "NAME", 1 a read answer of
// "C1_D1", 2 a write answer, 3 the rest taken as a key and a value to check and convert); the
// rest is the reply (at most the dialogue's reply capacity, as one read takes).
#include "at/AtText.h"
#include "at/ProtocolTCP.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // One read of the dialogue takes at most kReplyCapacity bytes and terminates them.
    const size_t length = std::min<size_t>(size - 1, CKRProtocolTCP::kReplyCapacity);
    std::unique_ptr<char[]> reply(new char[length + 1]);
    std::memcpy(reply.get(), data + 1, length);
    reply[length] = '\0';
    // The value buffer a reader is promised: room for a whole reply and its terminator.
    std::unique_ptr<char[]> value(new char[CKRProtocolTCP::kReplyCapacity + 1]());
    switch (data[0] & 3) {
    case 0:
        atdialogue::ParseReply(reply.get(), value.get());
        break;
    case 1:
        if (atdialogue::ParseReply(reply.get(), value.get()) == 1 &&
            std::strcmp(value.get(), "invalid") != 0)
            atdialogue::PortByteToDecimal(value.get());
        break;
    case 2:
        atdialogue::ParseReply(reply.get(), nullptr);
        break;
    case 3: {
        atdialogue::IsParameterName(reply.get());
        atdialogue::IsCommandText(reply.get());
        // The caller's buffer of a port-byte write holds at least 5 bytes: exactly that.
        char port[5] = {};
        std::memcpy(port, reply.get(), std::min<size_t>(length, 4));
        atdialogue::PortByteToHex(port);
        break;
    }
    }
    return 0;
}
