// The Wi-Fi serial family's wire forms and key groups: the value forms written into a section
// image, answers whose record count passes the section, and which keys each model registers
// in which group.
#include "devices/wifi/WifiPackets.h"
#include "devices/wifi/WifiSerial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using wifi::Section;

struct PatchCase {
    Section section;
    int record;
    const char *key;
    const char *value;
    size_t offset; // in the image
    Bytes bytes;
};

// The write forms at their bytes: numbers wrap to their width, a short IPv4 text fills with
// zeros, a text is cut with its NUL inside its room and never in the middle of a character.
TEST(WifiSections, StagedValuesAtTheirBytes)
{
    const size_t port2 = 12 + 287, eth1 = 12 + 68;
    const PatchCase cases[] = {
        {Section::Port,     0, "C1_BAUD",        "115200",     12 + 269,   {0x00, 0x01, 0xC2, 0x00}    },
        {Section::Port,     0, "C1_PARITY",      "-1",         12 + 273,   {0xFF}                      },
        {Section::Port,     1, "C2_PORT",        "70000",      port2 + 39, {0x11, 0x70}                },
        {Section::Port,     1, "C2_SERVER_ADDR", "10.1",       port2 + 35, {10, 1, 0, 0}               },
        {Section::Ethernet, 1, "ETH1_IP_ADDR",   "",           eth1 + 48,  {0, 0, 0, 0}                },
        {Section::Wifi,
         0,                    "AP_ENCRYPT",
         "WPA2-PSK-CCMP-LONG",                                 114,
         {'W', 'P', 'A', '2', '-', 'P', 'S', 'K', '-', 'C', 'C', 'M', 'P', '-', 'L', 0}                },
        {Section::Wifi,     0, "WIFI_MODE",      "AP",         42,         {'A', 'P', 0, 0, 0, 0, 0, 0}},
        {Section::Dhcp,     0, "DHCP_EXPIRE",    "4294967295", 84,         {0xFF, 0xFF, 0xFF, 0xFF}    },
    };
    for (const PatchCase &c : cases) {
        std::vector<uint8_t> image = wifi::EmptyImage();
        // Old text longer than the new one: the rest of the room is cleared.
        std::fill(image.begin() + 42, image.begin() + 50, uint8_t('x'));
        ASSERT_TRUE(wifi::PatchField(c.section, c.record, c.key, c.value, image.data())) << c.key;
        EXPECT_EQ(Bytes(image.begin() + c.offset, image.begin() + c.offset + c.bytes.size()),
                  c.bytes)
            << c.key;
    }
    std::vector<uint8_t> image = wifi::EmptyImage();
    EXPECT_FALSE(wifi::PatchField(Section::Port, 0, "C2_BAUD", "1", image.data()));
    EXPECT_FALSE(wifi::PatchField(Section::Wifi, 0, "SSID", "1", image.data()));
    EXPECT_EQ(image, wifi::EmptyImage());
}

// An answer's record count beyond the section: only whole records inside the 16384 bytes are
// taken (57 ports, 240 interfaces), whatever the datagram's length; a longer datagram is cut.
TEST(WifiSections, RecordCountsAreBoundedByTheSection)
{
    for (const auto &c : {std::make_pair(Section::Port, size_t(57)),
                          std::make_pair(Section::Ethernet, size_t(240))}) {
        const wifi::SectionInfo &info = wifi::Info(c.first);
        Bytes answer(wifi::kSectionSize + 100, 0x11);
        answer[2] = info.answer;
        answer[11] = 255;
        ASSERT_TRUE(wifi::IsAnswer(c.first, answer.data(), answer.size()));
        std::vector<uint8_t> image = wifi::EmptyImage();
        wifi::TakeAnswer(c.first, answer.data(), answer.size(), image.data());
        EXPECT_EQ(image[2], info.write);
        const size_t end = 12 + c.second * info.recordSize;
        EXPECT_EQ(image[end - 1], 0x11);
        EXPECT_EQ(image[end], 0x00) << "bytes after the last whole record stay zero";
        DeviceRecord read;
        wifi::AppendSectionPairs(c.first, image.data(), read);
        EXPECT_EQ(read.keys.size(), c.second * info.rowCount);
    }
    // A three-byte answer: a section without records, everything else zero.
    const uint8_t tiny[] = {0x00, 0xEC, 5};
    std::vector<uint8_t> image = wifi::EmptyImage();
    wifi::TakeAnswer(Section::Port, tiny, sizeof tiny, image.data());
    DeviceRecord read;
    wifi::AppendSectionPairs(Section::Port, image.data(), read);
    EXPECT_TRUE(read.keys.empty());
}

struct GroupCase {
    const char *key;
    uint32_t on164, on161, on162;
};

// Each model's key groups: the Wi-Fi key names, the ports it lists, the group of each section.
TEST(WifiSections, KeyGroupsOfEachModel)
{
    const CKRProtocolWifiSerial models[] = {
        CKRProtocolWifiSerial{kRow164},
        CKRProtocolWifiSerial{kRow161},
        CKRProtocolWifiSerial{kRow162},
    };
    const size_t counts[] = {29 + 4 * 77, 26 + 77, 26 + 2 * 77};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(models[i].GetKeyGroups().size(), counts[i]);
    const GroupCase cases[] = {
        {"MAC",                       8, 8, 8},
        {"WIFI_MODE",                 6, 6, 6},
        {"AP_SSID",                   6, 9, 9},
        {"SSID",                      9, 6, 6},
        {"ETH0_MARK",                 4, 4, 4},
        {"ETH1_DNS_SERVER_ADDR1",     5, 5, 5},
        {"DHCP_EXPIRE",               7, 7, 7},
        {"C1_MODBUS_SLAVER_4_MAX_ID", 0, 0, 0},
        {"C2_BAUD",                   1, 9, 1},
        {"C3_BAUD",                   2, 9, 9},
        {"C4_DEST_PORT_16",           3, 9, 9},
        {"c1_baud",                   9, 9, 9},
    };
    for (const GroupCase &c : cases) {
        EXPECT_EQ(models[0].GroupOf(c.key), c.on164) << c.key;
        EXPECT_EQ(models[1].GroupOf(c.key), c.on161) << c.key;
        EXPECT_EQ(models[2].GroupOf(c.key), c.on162) << c.key;
    }
}

} // namespace
