// The answer intake of the indexed-block serial servers, with answers made by hand: which
// buffer a (block, index) answer lands in and which answers are not taken, answers shorter
// than their table, the text-encoding mark of block 0 and the ports of type 46.
#include "devices/indexed/IndexedModels.h"
#include "devices/indexed/IndexedServers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const char kMacA[] = "02:4B:52:00:00:01";
const uint8_t kMacABytes[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
const char kMacB[] = "02:4B:52:00:00:02";
const uint8_t kMacBBytes[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x02};
const char kSender[] = "127.0.0.2";

// The device of a type as the registry builds it, from its model row.
std::unique_ptr<CKRProtocolIndexedServer> Make(int type)
{
    const model::ModelRow *rows[] = {&kRow41, &kRow42, &kRow43, &kRow44, &kRow45, &kRow46};
    const model::ModelRow *row = &kRow43;
    for (const model::ModelRow *r : rows) {
        if (r->code == type)
            row = r;
    }
    return std::unique_ptr<CKRProtocolIndexedServer>(
        static_cast<CKRProtocolIndexedServer *>(CreateIndexedProtocol(*row)));
}

// Puts the protocol in its reading state for the MAC without sending anything: the requests
// go to a serial line that cannot be opened, then the network is chosen again.
void StartRead(CKRProtocolBase &p, const char *mac)
{
    p.SetCommunicateType(1, "");
    p.SetAddressing(1, kSender, 0);
    p.SetTargetMAC(mac);
    p.ReadConfig();
    p.SetCommunicateType(0, "");
}

// An answer: header, MAC, four bytes not examined, block, index, then the block's bytes.
Bytes Answer(const uint8_t *mac, uint8_t block, uint8_t index, const Bytes &bytes = Bytes(400, 0))
{
    Bytes a = {0x00, 0x02, 0x00, 0x02};
    a.insert(a.end(), mac, mac + 6);
    a.insert(a.end(), {0xA1, 0x14, 0x00, 0x02, block, index});
    a.insert(a.end(), bytes.begin(), bytes.end());
    return a;
}

int Offer(CKRProtocolBase &p, const Bytes &datagram)
{
    return p.OnReceive(datagram.data(), static_cast<int>(datagram.size()), kSender);
}

std::string Value(CKRProtocolBase &p, const char *key)
{
    std::string out;
    return p.GetRawConfig(key, out) ? out : "<none>";
}

// ---- Storage ids

struct StorageCase {
    int type;
    uint8_t block, index;
    int storage; // -1: not taken
};

const StorageCase kStorage[] = {
    {43, 0, 0,  0 },
    {43, 1, 0,  1 },
    {43, 2, 3,  5 },
    {43, 3, 0,  6 },
    {43, 3, 3,  9 },
    {42, 3, 1,  5 }, // network settings of port 2
    {41, 3, 0,  3 },
    {46, 3, 3,  9 },
    {46, 4, 0,  10},
    {46, 4, 1,  11},
    {45, 3, 1,  5 },
    {44, 2, 0,  2 },
    {44, 3, 0,  3 },
    // Pairs the block list does not ask for would land in another block's buffer.
    {43, 2, 4,  -1}, // would be the network block of port 1
    {41, 2, 1,  -1},
    {43, 0, 1,  -1}, // would be block 1
    {43, 4, 0,  -1}, // no CAN blocks
    {44, 3, 40, -1}, // storage id 43: beyond the 32 buffers
    {46, 3, 29, -1}, // storage id 35
    {43, 7, 0,  -1},
};

class StorageIds : public ::testing::TestWithParam<StorageCase>
{
};

TEST_P(StorageIds, AnswerLandsInItsBufferOrIsNotTaken)
{
    const StorageCase &c = GetParam();
    auto p = Make(c.type);
    StartRead(*p, kMacA);
    Bytes bytes(400, 0);
    bytes[399] = 0x5A; // the last byte of the block
    const int taken = Offer(*p, Answer(kMacABytes, c.block, c.index, bytes));
    EXPECT_EQ(taken, c.storage >= 0 ? 1 : 0);
    EXPECT_EQ(p->GetBlocksReceived(), c.storage >= 0 ? 1 : 0);
    for (uint32_t id = 0; id < KR_BLOCK_COUNT; ++id) {
        const bool filled = p->GetBlockBuffers()[id] != nullptr;
        EXPECT_EQ(filled, int(id) == c.storage) << "buffer " << id;
        if (filled) {
            EXPECT_EQ(p->GetBlockBuffers()[id][399], 0x5A);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, StorageIds, ::testing::ValuesIn(kStorage));

// ---- Answers that are not taken, and short ones

TEST(IndexedAnswers, OnlyTheTargetsAnswersDuringARead)
{
    auto made = Make(43);
    CKRProtocolIndexedServer &p = *made;
    p.SetTargetMAC(kMacA);
    EXPECT_EQ(Offer(p, Answer(kMacABytes, 0, 0)), 0) << "no read yet";
    StartRead(p, kMacA);
    EXPECT_EQ(Offer(p, Answer(kMacBBytes, 0, 0)), 0) << "another MAC";
    Bytes noIndex = Answer(kMacABytes, 1, 0);
    noIndex.resize(15);
    EXPECT_EQ(Offer(p, noIndex), 0) << "no index byte";
    EXPECT_EQ(p.GetBlocksReceived(), 0);
    EXPECT_TRUE(p.GetCurrent().keys.empty());
}

TEST(IndexedAnswers, ShortAnswerReadsTheMissingFieldsAsZeroOrEmpty)
{
    auto made = Make(43);
    CKRProtocolIndexedServer &p = *made;
    StartRead(p, kMacA);
    // Block 1 up to the first byte of the mask; network block of port 1 with nothing at all.
    Bytes block1 = {0x01, 10, 1, 2, 3, 255};
    ASSERT_EQ(Offer(p, Answer(kMacABytes, 1, 0, block1)), 1);
    ASSERT_EQ(Offer(p, Answer(kMacABytes, 3, 0, {})), 1);
    EXPECT_EQ(Value(p, "IP_MODE"), "1");
    EXPECT_EQ(Value(p, "IP"), "10.1.2.3");
    EXPECT_EQ(Value(p, "MASK"), "255.0.0.0");
    EXPECT_EQ(Value(p, "MAC"), "00:00:00:00:00:00");
    EXPECT_EQ(Value(p, "IPF4"), "invalid");
    EXPECT_EQ(Value(p, "C1_PORT"), "0");
    EXPECT_EQ(Value(p, "C1_CLI_IP4"), "");
}

// ---- The text-encoding mark

Bytes Block0(const char *mark, size_t markLength, const char *name)
{
    Bytes b(400, 0);
    std::memcpy(b.data(), mark, markLength);
    std::memcpy(b.data() + 16, name, std::strlen(name));
    return b;
}

TEST(IndexedEncoding, TheMarkOfBlock0ChoosesTheEncoding)
{
    struct Case {
        const char *mark;
        size_t length;
        uint32_t encoding;
    } cases[] = {
        {"UTF-8",            5,  1},
        {"utf-8",            5,  0},
        {"UTF-8 ",           6,  0},
        {"UTF-8UTF-8UTF-8U", 16, 0}, // no terminator within the 16 bytes
        {"",                 0,  0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mark);
        auto made = Make(43);
        CKRProtocolIndexedServer &p = *made;
        StartRead(p, kMacA);
        ASSERT_EQ(Offer(p, Answer(kMacABytes, 0, 0, Block0(c.mark, c.length, "n"))), 1);
        EXPECT_EQ(p.GetTextEncoding(), c.encoding);
    }
    // A first answer that ends inside the mark.
    auto made = Make(43);
    CKRProtocolIndexedServer &p = *made;
    StartRead(p, kMacA);
    ASSERT_EQ(Offer(p, Answer(kMacABytes, 0, 0, Bytes{'U', 'T', 'F'})), 1);
    EXPECT_EQ(p.GetTextEncoding(), 0u);
}

// A read whose first answer is not block 0 keeps the encoding of that device, not the one of
// the device read before.
TEST(IndexedEncoding, ReadWithoutBlock0FirstKeepsTheDevicesOwnEncoding)
{
    auto made = Make(43);
    CKRProtocolIndexedServer &p = *made;
    StartRead(p, kMacA);
    ASSERT_EQ(Offer(p, Answer(kMacABytes, 0, 0, Block0("UTF-8", 5, "a"))), 1);
    StartRead(p, kMacB);
    ASSERT_EQ(Offer(p, Answer(kMacBBytes, 0, 0, Block0("ANSI", 4, "b"))), 1);
    EXPECT_EQ(p.GetTextEncoding(), 0u);

    StartRead(p, kMacA);
    ASSERT_EQ(Offer(p, Answer(kMacABytes, 3, 0)), 1);
    EXPECT_EQ(p.GetTextEncoding(), 1u) << "device A named UTF-8";
    StartRead(p, kMacB);
    ASSERT_EQ(Offer(p, Answer(kMacBBytes, 2, 0)), 1);
    EXPECT_EQ(p.GetTextEncoding(), 0u) << "device B did not";

    // A device never seen: the host's code page.
    auto madeFresh = Make(43);
    CKRProtocolIndexedServer &fresh = *madeFresh;
    StartRead(fresh, kMacA);
    ASSERT_EQ(Offer(fresh, Answer(kMacABytes, 1, 0)), 1);
    EXPECT_EQ(fresh.GetTextEncoding(), 0u);
}

// ---- Type 46

TEST(IndexedCan, ConfigPortTurnsToTheCanPortAfterTheAnswersBeforeTheCanBlocks)
{
    auto made = Make(46);
    auto &p = static_cast<CKRProtocolIndexedCanServer &>(*made);
    EXPECT_EQ(p.GetCanPort(), 8802u);
    StartRead(p, kMacA);
    const uint8_t pairs[][2] = {
        {0, 0},
        {1, 0},
        {2, 0},
        {2, 1},
        {2, 2},
        {2, 3},
        {3, 0},
        {3, 1},
        {3, 2},
        {3, 3}
    };
    for (const auto &pair : pairs) {
        EXPECT_EQ(p.GetConfigPort(), 8801);
        ASSERT_EQ(Offer(p, Answer(kMacABytes, pair[0], pair[1])), 1);
    }
    EXPECT_EQ(p.GetConfigPort(), 8802);
    // A new read starts on the config port again.
    StartRead(p, kMacA);
    EXPECT_EQ(p.GetConfigPort(), 8801);
}

} // namespace
