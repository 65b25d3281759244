// Datagrams on the ZigBee gateway's module channel: the input is one datagram taken as the
// module's read answer or as the acknowledgement of a module write. A read answer gives the
// module keys, and a write command is built on it with those values staged again; an
// acknowledgement is judged against a write built on a known answer.
//
// Input: byte 0 chooses what the datagram is taken as (bit 0: 0 read answer, 1
// acknowledgement); the rest is the datagram.
#include "devices/zigbee/ZigbeePackets.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *datagram = data + 1;
    const size_t length = size - 1;
    if ((data[0] & 1) == 0) {
        if (!zigbee::IsReadAnswer(datagram, length))
            return 0;
        DeviceRecord keys;
        zigbee::AppendModuleKeys(datagram, keys);
        const std::vector<uint8_t> write = zigbee::BuildWriteCommand(datagram, keys);
        // The values read, written back, leave the parameter block as it was.
        if (write.size() != zigbee::kWriteSize ||
            std::memcmp(write.data() + zigbee::kWriteParamOffset,
                        datagram + zigbee::kParamBlockOffset, zigbee::kParamBlockSize) != 0)
            std::abort();
        zigbee::BuildCloseCommand(datagram);
        return 0;
    }
    std::vector<uint8_t> answer(zigbee::kReadAnswerSize, 0);
    const uint8_t head[] = {0xAB, 0xBC, 0xCD, 0xD1};
    std::memcpy(answer.data(), head, sizeof head);
    answer[40] = 0x01;
    answer[41] = 0x02;
    DeviceRecord staged;
    staged.Append("CHANNEL", "15");
    const std::vector<uint8_t> write = zigbee::BuildWriteCommand(answer.data(), staged);
    zigbee::ReadAck(datagram, length, write);
    return 0;
}
