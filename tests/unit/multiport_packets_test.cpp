// The packets of the multi-port protocol as the engine builds them: block read requests, the
// write layouts with the block length of every type and firmware version, the restart and the
// restore-defaults commands in the forms the device-type table selects. And the order of the
// protocol list that every flow walks.
#include "catalog/DevTypeTable.h"
#include "manager/ProtocolMgr.h"
#include "protocol/ProtocolBase.h"
#include "protocol/engine/AnalyseData.h"
#include "protocol/multiport/Packets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A block buffer whose byte i is i * 7 + 1 (mod 256), so that a wrong start or length shows.
std::vector<uint8_t> PatternBlock()
{
    std::vector<uint8_t> block(KR_BLOCK_SIZE);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    return block;
}

uint16_t Word(const KRPacket &p, size_t at)
{
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}

} // namespace

TEST(MultiPortPackets, ReadRequests)
{
    const uint8_t ids[] = {0, 2, 3, 4, 5};
    const KRPacketList all = multiport::BuildReadRequests(5, -1, ids);
    ASSERT_EQ(all.size(), 5u);
    for (size_t i = 0; i < all.size(); ++i) {
        const KRPacket expected = {0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0xA1, 0x14, 0, 2, ids[i], 0, 0xFF};
        EXPECT_EQ(all[i], expected);
    }
    const KRPacketList one = multiport::BuildReadRequests(5, 0, ids);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][14], 0);

    // Repeated ids count their repetitions in byte 15.
    const uint8_t repeated[] = {0, 2, 2, 2, 3, 3};
    const KRPacketList indexed = multiport::BuildIndexedReadRequests(6, -1, repeated);
    ASSERT_EQ(indexed.size(), 6u);
    const uint8_t repeats[] = {0, 0, 1, 2, 0, 1};
    for (size_t i = 0; i < indexed.size(); ++i) {
        ASSERT_EQ(indexed[i].size(), 18u);
        EXPECT_EQ(indexed[i][14], repeated[i]);
        EXPECT_EQ(indexed[i][15], repeats[i]);
        EXPECT_EQ(indexed[i][16], 0x00);
        EXPECT_EQ(indexed[i][17], 0xFF);
    }
    // A block count past the 32 ids takes the 32.
    const uint8_t many[KR_BLOCK_COUNT] = {};
    EXPECT_EQ(multiport::BuildReadRequests(200, -1, many).size(), KR_BLOCK_COUNT);
}

// The common layout: A1 FE, 01 03 or the block length, block id, 00, the block, 00 FF.
TEST(MultiPortPackets, CommonLayoutBlockLengths)
{
    struct Case {
        uint8_t type;
        const char *version;
        uint8_t block;
        uint32_t length;
        bool lengthInHead;
    } cases[] = {
        {48,  "",      0, 256,  false},
        {48,  "V9.99", 3, 256,  false},
        {50,  "V1.02", 0, 133,  true },
        {50,  "V1.03", 0, 184,  true },
        {50,  "V1.01", 2, 617,  true },
        {50,  "V1.02", 2, 625,  true },
        {58,  "V1.01", 0, 133,  true },
        {58,  "V1.01", 2, 767,  true },
        {58,  "V1.05", 2, 626,  true },
        {59,  "V1.00", 3, 617,  true },
        {60,  "V2.00", 0, 133,  true },
        {60,  "V2.00", 2, 767,  true },
        {128, "V1.00", 0, 460,  false},
        {128, "V1.05", 0, 541,  false},
        {128, "V1.10", 0, 4508, false},
        {133, "",      0, 154,  false},
        {136, "",      0, 1082, false},
        {144, "V1.09", 0, 300,  false},
        {150, "V1.10", 0, 2284, false},
        {149, "V2.00", 0, 184,  false},
        {160, "V1.10", 1, 1172, false},
        {230, "",      0, 572,  true },
        {234, "",      0, 624,  true },
        {236, "",      0, 261,  false},
        {240, "V1.00", 0, 367,  false},
        {240, "V1.07", 0, 423,  false},
        {240, "V1.08", 0, 425,  false},
        {240, "V2.03", 0, 1049, false},
        {240, "V2.11", 0, 1103, false},
        {240, "V2.12", 0, 1156, false},
        {240, "V2.13", 0, 1103, false},
        {240, "V3.00", 0, 1102, false},
        {240, "V3.01", 0, 1156, false},
    };
    const std::vector<uint8_t> block = PatternBlock();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.version + " block " +
                     std::to_string(c.block));
        const KRPacket p = multiport::BuildWritePacket(c.type, c.version, c.block, block.data());
        ASSERT_EQ(p.size(), c.length + 18);
        EXPECT_EQ(p[10], 0xA1);
        EXPECT_EQ(p[11], 0xFE);
        EXPECT_EQ(Word(p, 12), c.lengthInHead ? c.length : 0x0103u);
        EXPECT_EQ(p[14], c.block);
        EXPECT_EQ(p[15], 0x00);
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + c.length, p.begin() + 16));
        EXPECT_EQ(p[16 + c.length], 0x00);
        EXPECT_EQ(p[17 + c.length], 0xFF);
    }
}

// Layout B: A1 14 00 06, block id, the block, 00. Layout C: A1 14 00 01, the block id named by
// the port groups, the block, 00.
TEST(MultiPortPackets, LayoutsBAndC)
{
    const std::vector<uint8_t> block = PatternBlock();
    struct CaseB {
        uint8_t type;
        uint32_t length;
    } casesB[] = {
        {37, 683 },
        {38, 683 },
        {39, 683 },
        {47, 683 },
        {99, 1440},
    };
    for (const CaseB &c : casesB) {
        SCOPED_TRACE(c.type);
        const KRPacket p = multiport::BuildWritePacket(c.type, "V1.00", 2, block.data());
        ASSERT_EQ(p.size(), c.length + 16);
        EXPECT_EQ(Word(p, 10), 0xA114);
        EXPECT_EQ(Word(p, 12), 0x0006);
        EXPECT_EQ(p[14], 2);
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + c.length, p.begin() + 15));
        EXPECT_EQ(p.back(), 0x00);
    }

    struct CaseC {
        uint8_t type;
        uint8_t block;
        uint8_t byte14, byte15;
        uint32_t length;
    } casesC[] = {
        {41, 0,  0, 0, 400},
        {41, 1,  1, 0, 400},
        {41, 2,  2, 0, 400},
        {41, 3,  3, 0, 400},
        {41, 4,  4, 0, 400},
        {41, 5,  4, 1, 400},
        {44, 3,  3, 0, 408},
        {45, 3,  2, 1, 408},
        {45, 4,  3, 0, 408},
        {42, 6,  4, 0, 400},
        {43, 5,  2, 3, 400},
        {43, 6,  3, 0, 400},
        {46, 9,  3, 3, 400},
        {46, 10, 4, 0, 400},
        {43, 13, 4, 3, 400},
    };
    for (const CaseC &c : casesC) {
        SCOPED_TRACE(std::to_string(c.type) + " block " + std::to_string(c.block));
        const KRPacket p = multiport::BuildWritePacket(c.type, "", c.block, block.data());
        ASSERT_EQ(p.size(), c.length + 17);
        EXPECT_EQ(Word(p, 10), 0xA114);
        EXPECT_EQ(Word(p, 12), 0x0001);
        EXPECT_EQ(p[14], c.byte14);
        EXPECT_EQ(p[15], c.byte15);
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + c.length, p.begin() + 16));
        EXPECT_EQ(p.back(), 0x00);
    }
}

// The restart command by field 9 and the restore-defaults command by field 4 of the type's
// entry; a type without an entry takes the first forms.
TEST(MultiPortPackets, CommandsByDeviceTypeTable)
{
    const std::string path = "multiport-packets-" + std::to_string(getpid()) + ".ini";
    std::ofstream(path) << "[DEVTYPE]\nCount=2\n0=a|50|0|0|2|0|0|0|0|1\n1=b|48|0|0|0|0|0|0|0|0\n";
    g_DevTypeTable.LoadFrom(path);
    std::remove(path.c_str());

    const KRPacket restartA = {0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0xA1, 0x14, 0, 2, 0x81, 0, 0xFF};
    const KRPacket restartB = {0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0xA1, 0x14, 0, 3, 0, 0};
    EXPECT_EQ(multiport::BuildResetPacket(48), restartA);
    EXPECT_EQ(multiport::BuildResetPacket(77), restartA); // no entry
    EXPECT_EQ(multiport::BuildResetPacket(50), restartB);

    const std::string mac = "02:4B:52:0A:BC:FF";
    const KRPacket newer = {0,    2,    0,    2,    0x02, 0x4B, 0x52, 0x0A,
                            0xBC, 0xFF, 0xA1, 0x14, 0,    4,    0,    0xFF};
    KRPacket older = {0xA1, 0x25, 0x06, 0x02, 0x4B, 0x52, 0x0A, 0xBC, 0xFF};
    older.insert(older.end(), 16, 0xFF);
    EXPECT_EQ(multiport::BuildDefaultsPacket(50, mac), newer);
    EXPECT_EQ(multiport::BuildDefaultsPacket(48, mac), older);
    EXPECT_EQ(multiport::BuildDefaultsPacket(77, mac), older);
    // A MAC text with missing or overlong groups: missing groups are 0, a group keeps its low
    // byte; the packet keeps its length.
    const KRPacket odd = multiport::BuildDefaultsPacket(50, "1:2233:" + std::string(300, 'F'));
    ASSERT_EQ(odd.size(), 16u);
    EXPECT_EQ(odd[4], 0x01);
    EXPECT_EQ(odd[5], 0x33);
    EXPECT_EQ(odd[6], 0xFF);
    EXPECT_EQ(odd[7], 0x00);
}

// The protocols of the list in the order of the registration table: every class that has
// joined sits after the classes of lower positions.
TEST(ProtocolList, RegistrationOrder)
{
    // position | a type code the class accepts
    const struct {
        int position;
        uint8_t type;
    } positions[] = {
        {1,  1  },
        {2,  48 },
        {3,  50 },
        {4,  64 },
        {5,  65 },
        {6,  56 },
        {7,  32 },
        {8,  34 },
        {9,  49 },
        {10, 40 },
        {11, 21 },
        {12, 20 },
        {13, 23 },
        {14, 22 },
        {15, 128},
        {16, 144},
        {17, 36 },
        {18, 58 },
        {19, 236},
        {20, 160},
        {21, 240},
        {22, 35 },
        {23, 152},
        {24, 151},
        {25, 150},
        {26, 149},
        {27, 37 },
        {28, 38 },
        {29, 59 },
        {30, 230},
        {31, 43 },
        {32, 42 },
        {33, 41 },
        {34, 133},
        {35, 39 },
        {36, 164},
        {37, 161},
        {38, 162},
        {39, 234},
        {40, 44 },
        {41, 45 },
        {42, 46 },
        {43, 47 },
        {44, 51 },
        {45, 136},
        {46, 60 },
        {47, 97 },
        {48, 98 },
        {49, 99 },
    };
    CKRProtocolMgr mgr;
    mgr.RegisterProtocols();
    ASSERT_GE(mgr.ProtocolCount(), 2u);
    ASSERT_LE(mgr.ProtocolCount(), 49u);
    int last = -1;
    size_t joined = 0;
    for (const auto &p : positions) {
        const int index = mgr.FindProtocolIndex(p.type);
        if (index < 0)
            continue;
        ++joined;
        EXPECT_GT(index, last) << "position " << p.position;
        last = index;
    }
    EXPECT_EQ(joined, mgr.ProtocolCount());
    // Position 1 takes every legacy code.
    for (uint8_t legacy : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 18, 19, 33})
        EXPECT_EQ(mgr.FindProtocolIndex(legacy), 0) << int(legacy);
    EXPECT_EQ(mgr.FindProtocolIndex(77), -1);
}
