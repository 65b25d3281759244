// The ZigBee module's commands: which datagrams count as the read answer and as the
// acknowledgement of a write, and the read answer's values.
#include "devices/zigbee/ZigbeePackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Builds a zero-filled read answer with the tag in bytes 0 to 3. The values set after it differ
// from one another, so a key read from the wrong offset shows up in the decoded list.
Bytes Answer()
{
    Bytes a(zigbee::kReadAnswerSize, 0);
    a[0] = 0xAB, a[1] = 0xBC, a[2] = 0xCD, a[3] = 0xD1;
    a[37] = 20;
    // Two-byte values have the high byte first: 0x12, 0x34 is 0x1234, which the first test expects
    // as PANID "4660".
    a[38] = 0x12, a[39] = 0x34;
    a[40] = 0xFF, a[41] = 0xFE;
    a[50] = 0x00, a[51] = 0x07;
    a[61] = 255;
    return a;
}

TEST(ZigbeeModule, ReadAnswerOnlyAtItsSizeAndTag)
{
    Bytes a = Answer();
    EXPECT_TRUE(zigbee::IsReadAnswer(a.data(), a.size()));
    EXPECT_FALSE(zigbee::IsReadAnswer(a.data(), a.size() - 1));
    // Grown as a copy, because the original is decoded further down.
    Bytes longer = a;
    longer.push_back(0);
    EXPECT_FALSE(zigbee::IsReadAnswer(longer.data(), longer.size()));
    Bytes other = a;
    // 0xD6 is the fourth byte of an acknowledgement, so the right size alone must not pass for a
    // read answer.
    other[3] = 0xD6;
    EXPECT_FALSE(zigbee::IsReadAnswer(other.data(), other.size()));

    DeviceRecord keys;
    zigbee::AppendModuleKeys(a.data(), keys);
    EXPECT_EQ(keys.keys, (std::vector<std::string>{"PANID", "DST_ADDR", "LOCAL_ADDR", "CHANNEL",
                                                   "POWER_LEVEL"}));
    EXPECT_EQ(keys.values, (std::vector<std::string>{"4660", "7", "65534", "20", "255"}));
}

TEST(ZigbeeModule, AcknowledgementOfThisWrite)
{
    const Bytes answer = Answer();
    DeviceRecord staged;
    staged.Append("PANID", "65536"); // 16 bits of it
    staged.Append("POWER_LEVEL", "258");
    staged.Append("NAME", "ignored");
    const Bytes write = zigbee::BuildWriteCommand(answer.data(), staged);
    // Fatal on a mismatch, since the checks below index up to byte 71.
    ASSERT_EQ(write.size(), zigbee::kWriteSize);
    // 65536 is 0x10000, whose low 16 bits are zero.
    EXPECT_EQ(write[40], 0x00);
    EXPECT_EQ(write[41], 0x00);
    // 258 is 0x102, and a single byte keeps 0x02.
    EXPECT_EQ(write[63], 0x02);
    EXPECT_EQ(write[71], 0xAA);

    struct Case {
        Bytes datagram;
        zigbee::AckResult result;
    };
    // Seven bytes with the 0xD6 tag make an acknowledgement. It is accepted only if bytes 4 and 5
    // repeat the local address 0xFFFE from the answer and byte 6 is zero.
    const Case cases[] = {
        {{0xAB, 0xBC, 0xCD, 0xD6, 0xFF, 0xFE, 0x00},       zigbee::AckResult::Accepted},
        {{0xAB, 0xBC, 0xCD, 0xD6, 0xFF, 0xFE, 0x01},       zigbee::AckResult::Refused },
        {{0xAB, 0xBC, 0xCD, 0xD6, 0xFF, 0xFF, 0x00},       zigbee::AckResult::Refused },
        {{0xAB, 0xBC, 0xCD, 0xD6, 0xFF, 0xFE, 0x00, 0x00}, zigbee::AckResult::NotAck  },
        {{0xAB, 0xBC, 0xCD, 0xD1, 0xFF, 0xFE, 0x00},       zigbee::AckResult::NotAck  },
        {{},                                               zigbee::AckResult::NotAck  },
    };
    for (const Case &c : cases)
        EXPECT_EQ(zigbee::ReadAck(c.datagram.data(), c.datagram.size(), write), c.result)
            << c.datagram.size();
}

} // namespace
