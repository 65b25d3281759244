// The field-table engine: every field type read and written in both byte orders, the staged
// write, and fields that reach the end of the block buffer.
#include "catalog/DevTypeTable.h"
#include "devices/can/CanTimerCodec.h"
#include "protocol/AddressText.h"
#include "protocol/ProtocolBase.h"
#include "protocol/engine/AnalyseData.h"
#include "protocol/multiport/Packets.h"

#include <gtest/gtest.h>

#include <clocale>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// These two name the host argument of Read and Write below: false picks ParseBlock and
// EncodeValue, true picks ParseBlockHostOrder and EncodeValueHostOrder.
constexpr bool kNet = false;
constexpr bool kHost = true;

// The defaults describe a field at the very start of block 0 with no bit number, so a case states
// only what it tests. Row(FT_U16, 2) is two bytes at offset 0, and Row(FT_BIT, 1, 0, 3) is bit 3
// of byte 0.
FieldDescriptor Row(uint8_t type, uint32_t length = 0, uint16_t offset = 0, int8_t bit = -1,
                    const char *key = "K", uint8_t block = 0)
{
    FieldDescriptor row;
    row.key = key;
    row.block = block;
    row.offset = offset;
    row.length = length;
    row.bit = bit;
    row.type = type;
    return row;
}

// The terminator is not copied: Text("abc") gives three bytes. A field longer than the text finds
// its NUL in the zero-filled block of Read, and a case that needs an explicit NUL adds it with
// Concat.
Bytes Text(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

// The first argument is taken by value and extended, so a constant such as range can serve as a
// prefix in several cases without being changed.
Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Eight IPv6 groups as 16 big-endian bytes.
Bytes Groups(std::initializer_list<unsigned> groups)
{
    Bytes out;
    for (unsigned g : groups) {
        out.push_back(static_cast<uint8_t>(g >> 8));
        // The cast keeps the low byte only, so 0x0DB8 becomes 0D from the shifted value above and
        // B8 here.
        out.push_back(static_cast<uint8_t>(g));
    }
    return out;
}

// 0xEE is the filler for bytes a write must leave alone. It differs from the zero that
// Blocks::Write clears the block with, so a stray zeroing shows up in the comparison.
Bytes Ee(size_t n)
{
    return Bytes(n, 0xEE);
}

const char *Order(bool host)
{
    return host ? "host order" : "network order";
}

// One protocol's block storage and an engine: the CAN tables' one, which has every shared type
// and the timer list.
class Blocks
{
  public:
    // The member is public and not const because a test replaces it with a plain CAnalyseData to
    // see what happens without the timer codec.
    CAnalyseData engine = can::TableEngine();
    BlockBuffers buffers;

    uint8_t *Block(uint8_t id)
    {
        // A block is allocated on first use, and the trailing () zero-fills it. The buffers keep
        // ownership, so the returned pointer is good only while this object lives and the slot is
        // not reset.
        if (!buffers[id])
            buffers[id].reset(new uint8_t[KR_BLOCK_SIZE]());
        return buffers[id].get();
    }

    // Parses a block that holds `at` at the field's offset; the field's value, or "<none>"
    // when the row produced no key.
    std::string Read(const FieldDescriptor &field, const Bytes &at, bool host,
                     uint32_t encoding = 0, DeviceRecord record = {})
    {
        // Each read starts from its own zeroed block, not from what Write left behind. Bytes
        // beyond those given therefore read as 0, and anything past the end of the block is
        // dropped by the loop condition.
        Bytes block(KR_BLOCK_SIZE, 0);
        for (size_t i = 0; i < at.size() && field.offset + i < block.size(); ++i)
            block[field.offset + i] = at[i];
        // The record comes in by value, possibly with keys already in it, because a timer list
        // looks up its count there. Comparing sizes before and after tells a row that gave no key
        // from one that gave an empty value.
        const size_t before = record.keys.size();
        const FieldTable table{field};
        if (host)
            engine.ParseBlockHostOrder(field.block, block.data(), KR_BLOCK_SIZE, buffers, table,
                                       record, encoding);
        else
            engine.ParseBlock(field.block, block.data(), KR_BLOCK_SIZE, buffers, table, record,
                              encoding);
        if (record.keys.size() == before)
            return "<none>";
        // The table has a single row, so the key just added must be the field's own. The value is
        // taken from the back because earlier keys may stand before it.
        EXPECT_EQ(record.keys.back(), field.key);
        return record.values.back();
    }

    // Encodes text over `initial` placed at the field's offset; the first n bytes from there.
    Bytes Write(const FieldDescriptor &field, const Bytes &initial, const char *text, bool host,
                size_t n, uint32_t encoding = 0)
    {
        // The whole block is cleared first, so repeated writes through one object do not influence
        // each other. It also means that a byte outside the field, such as a list's count byte, is
        // 0 unless the encoder sets it.
        uint8_t *block = Block(field.block);
        std::memset(block, 0, KR_BLOCK_SIZE);
        // This copy has no bounds check: the offset plus the size of initial must stay within
        // KR_BLOCK_SIZE. The same holds for the offset plus n in the return statement.
        std::copy(initial.begin(), initial.end(), block + field.offset);
        if (host)
            engine.EncodeValueHostOrder(field, text, buffers, encoding);
        else
            engine.EncodeValue(field, text, buffers, encoding);
        // n may exceed the field's length. The write tests use that to look at the neighbouring
        // bytes as well as the field itself.
        return Bytes(block + field.offset, block + field.offset + n);
    }
};

// ---- reading

struct ReadCase {
    const char *what;
    FieldDescriptor field;
    // These bytes are placed from the field's offset on. They may be fewer than the field's
    // length, the rest being 0, or more, to show that the field ignores what follows it.
    Bytes bytes;
    bool host;
    const char *expected;
};

// Two of the cases by their numbers: 0xF7 has every bit but bit 3, so that bit reads 0. The
// host-order bytes 40 9C form 0x9C40, which is 40000, and without the top bit 40000 - 32768 = 7232
// remains.
TEST(FieldRead, EveryTypeInBothByteOrders)
{
    // Both halves are the same address, which reads back as one address and not as a range.
    const Bytes range10 = {192, 168, 1, 10, 192, 168, 1, 10};
    const Bytes range = {10, 0, 0, 1, 10, 0, 0, 9};
    // A type 11 field carries its tag in its last byte, index 23 for a length of 24. The tag 0xF0
    // selects the address form and 0xF1 the text form, so the two buffers differ in how their
    // first bytes are read.
    Bytes tagged(24, 0);
    std::memcpy(tagged.data(), range10.data(), 8);
    tagged[23] = 0xF0;
    Bytes taggedText(24, 0);
    std::memcpy(taggedText.data(), "gw.example", 10);
    taggedText[23] = 0xF1;
    // Only byte 0 changes; the tag stays 0xF0. A zero first byte alone makes the address form read
    // as "invalid", although the rest of the address is still there.
    Bytes taggedInvalid = tagged;
    taggedInvalid[0] = 0;

    // clang-format off
    const ReadCase cases[] = {
        {"bit set", Row(FT_BIT, 1, 0, 3), {0x08}, kNet, "1"},
        {"bit clear among set bits", Row(FT_BIT, 1, 0, 3), {0xF7}, kNet, "0"},
        {"text up to its NUL", Row(FT_STRING, 16), Text("abc"), kNet, "abc"},
        {"text without NUL stops at the length", Row(FT_STRING, 4), Text("abcdef"), kNet, "abcd"},
        {"u8", Row(FT_U8, 1), {200}, kNet, "200"},
        {"u16 big-endian", Row(FT_U16, 2), {0x01, 0x02}, kNet, "258"},
        {"u16 little-endian", Row(FT_U16, 2), {0x01, 0x02}, kHost, "513"},
        {"u32 big-endian printed signed", Row(FT_U32, 4), {0xFF, 0xFF, 0xFF, 0xFE}, kNet, "-2"},
        {"u32 little-endian", Row(FT_U32, 4), {0x00, 0x00, 0x01, 0x00}, kHost, "65536"},
        {"u32 big-endian", Row(FT_U32, 4), {0x00, 0x01, 0x00, 0x00}, kNet, "65536"},
        {"address", Row(FT_IPV4, 4), {192, 168, 1, 10}, kNet, "192.168.1.10"},
        {"MAC", Row(FT_MAC, 6), {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, kNet, "00:1A:2B:3C:4D:5E"},
        {"range with equal halves", Row(FT_IPRANGE, 8), range10, kNet, "192.168.1.10"},
        {"range", Row(FT_IPRANGE, 8), range, kHost, "10.0.0.1-10.0.0.9"},
        {"range with byte 0 zero",
         Row(FT_IPRANGE, 8), {0, 168, 1, 10, 0, 168, 1, 10}, kNet, "invalid"},
        {"type 9 with byte 4 zero",
         Row(FT_IPRANGE_EXT, 9), {10, 0, 0, 1, 0, 9, 9, 9}, kNet, "10.0.0.1"},
        {"type 9 range", Row(FT_IPRANGE_EXT, 9), range, kNet, "10.0.0.1-10.0.0.9"},
        {"type 9 disabled", Row(FT_IPRANGE_EXT, 9), {0, 0, 0, 1, 10, 0, 0, 9}, kNet, "invalid"},
        {"type 9 with byte 8 set reads text",
         Row(FT_IPRANGE_EXT, 16), Text("abcdefghij"), kNet, "abcdefghij"},
        {"type 10 host name", Row(FT_HOST_OR_IP, 40), Text("abc.com"), kNet, "abc.com"},
        {"type 10 range", Row(FT_HOST_OR_IP, 40), range, kHost, "10.0.0.1-10.0.0.9"},
        {"type 11 address tagged 0xF0",
         Row(FT_HOST_OR_IP_TAGGED, 24), tagged, kNet, "192.168.1.10"},
        {"type 11 disabled", Row(FT_HOST_OR_IP_TAGGED, 24), taggedInvalid, kNet, "invalid"},
        {"type 11 text tagged 0xF1", Row(FT_HOST_OR_IP_TAGGED, 24), taggedText, kNet, "gw.example"},
        // Bytes past a short field's length read as 0, whatever follows it in the block.
        {"type 9 shorter than byte 4",
         Row(FT_IPRANGE_EXT, 4), {1, 2, 3, 4, 9, 9, 9, 9, 9}, kNet, "1.2.3.4"},
        {"type 10 shorter than byte 8",
         Row(FT_HOST_OR_IP, 6), {1, 2, 3, 4, 5, 6, 7, 8, 9}, kNet, "1.2.3.4-5.6.0.0"},
        {"type 11 shorter than its range",
         Row(FT_HOST_OR_IP_TAGGED, 6), {10, 0, 0, 1, 0, 0xF0, 7, 7}, kNet, "10.0.0.1-0.240.0.0"},
        {"fixed text of its whole length",
         Row(FT_FIXED_TEXT, 6), Text("123456789"), kNet, "123456"},
        {"fixed text ended by a NUL",
         Row(FT_FIXED_TEXT, 6), Concat(Text("12"), {0, '4'}), kNet, "12"},
        {"signed byte", Row(FT_S8, 1), {0xFF}, kNet, "-1"},
        {"u15 drops the top bit", Row(FT_U15, 2), {0xFF, 0xFF}, kNet, "32767"},
        {"u15 little-endian", Row(FT_U15, 2), {0x40, 0x9C}, kHost, "7232"},
        {"hex16 network: no leading zeros", Row(FT_HEX16, 2), {0x00, 0xAB}, kNet, "AB"},
        {"hex16 host: four digits", Row(FT_HEX16, 2), {0xAB, 0x00}, kHost, "00AB"},
        {"IPv6 loopback", Row(FT_IPV6, 16), Groups({0, 0, 0, 0, 0, 0, 0, 1}), kNet, "::1"},
        {"IPv6 all zero", Row(FT_IPV6, 16), Groups({0, 0, 0, 0, 0, 0, 0, 0}), kHost, "::"},
        {"IPv6 documentation prefix",
         Row(FT_IPV6, 16), Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1}), kNet, "2001:DB8::1"},
        {"IPv6 two equal runs",
         Row(FT_IPV6, 16), Groups({1, 0, 0, 2, 0, 3, 0, 0}), kNet, "1:0:0:2:0:3::"},
        {"IPv6 the longer run wins",
         Row(FT_IPV6, 16), Groups({1, 0, 0, 0, 2, 0, 0, 3}), kNet, "1::2:0:0:3"},
        {"IPv6 a single zero stays",
         Row(FT_IPV6, 16), Groups({1, 0, 2, 3, 4, 5, 6, 7}), kNet, "1:0:2:3:4:5:6:7"},
        {"IPv6 link-local",
         Row(FT_IPV6, 16), Groups({0xFE80, 0, 0, 0, 0, 0, 0, 1}), kNet, "FE80::1"},
        {"skip yields no key", Row(FT_SKIP, 4), {1, 2, 3, 4}, kNet, "<none>"},
        {"type above 17 yields no key", Row(18, 4), {1, 2, 3, 4}, kNet, "<none>"},
        {"host order has no type 17", Row(FT_CAN_TIMER_LIST, 62), {}, kHost, "<none>"},
    };
    // clang-format on
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + Order(c.host));
        // A new object for each case keeps the block buffers of one case from reaching the next.
        Blocks blocks;
        EXPECT_EQ(blocks.Read(c.field, c.bytes, c.host), c.expected);
    }
}

// ---- writing

struct WriteCase {
    const char *what;
    FieldDescriptor field;
    // This is what the field and its surroundings hold before the write. Left empty it means
    // zeros, so cases about bytes that must survive fill it with 0xEE or other non-zero values.
    Bytes initial;
    const char *text;
    bool host;
    Bytes expected; // the field's bytes (and any bytes after it that must stay)
};

// A letter digit makes a number hexadecimal: "1A" and "0x1A" both store 26. "0x10" has no such
// letter, is read as decimal and stops at the x, storing 0. Values too large lose their high bits:
// 300 is 0x12C, so a u8 stores 0x2C.
TEST(FieldWrite, EveryTypeInBothByteOrders)
{
    // It is longer than the fields it is used with, so bytes after the field still hold 0xEE and
    // an overrun by the encoder is seen.
    const Bytes ones(32, 0xEE);
    const Bytes range10to5 = {10, 1, 1, 1, 10, 1, 1, 5};
    const Bytes eightGroups = Groups({1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes range = {10, 0, 0, 1, 10, 0, 0, 9};
    // A 16-byte text field takes 15 characters and a NUL. Of the 20 letters given, A to O are
    // stored, the resize supplies the terminator, and P to T are lost.
    Bytes twentyCut = Text("ABCDEFGHIJKLMNO");
    twentyCut.resize(16, 0);
    twentyCut.push_back(0xEE); // the byte after the field is untouched
    // For a host name the bytes between the text and the tag are expected to be zero, although the
    // field held 0xEE before the write.
    Bytes hostName(24, 0);
    std::memcpy(hostName.data(), "gw.example", 10);
    hostName[23] = 0xF1;
    // An address writes both halves and clears byte 8. Bytes 9 to 22 keep their old 0xEE, unlike
    // with a host name, and byte 23 gets the tag. The resize fills in those untouched bytes.
    Bytes taggedAddress = {192, 168, 1, 10, 192, 168, 1, 10, 0};
    taggedAddress.resize(24, 0xEE);
    taggedAddress[23] = 0xF0;

    // clang-format off
    const WriteCase cases[] = {
        {"bit 1 sets only its bit", Row(FT_BIT, 1, 0, 3), {0x41}, "1", kNet, {0x49}},
        {"bit 2 clears the bit", Row(FT_BIT, 1, 0, 3), {0xFF}, "2", kNet, {0xF7}},
        {"bit 0 clears the bit", Row(FT_BIT, 1, 0, 3), {0xFF}, "0", kHost, {0xF7}},
        {"20 characters in a 16-byte text",
         Row(FT_STRING, 16), ones, "ABCDEFGHIJKLMNOPQRST", kNet, twentyCut},
        {"text zeroes the whole field",
         Row(FT_STRING, 6), Text("abcdef"), "xy", kNet, {'x', 'y', 0, 0, 0, 0}},
        {"u8 keeps the low 8 bits", Row(FT_U8, 1), {}, "300", kNet, {0x2C}},
        {"u16 1A is hexadecimal", Row(FT_U16, 2), {}, "1A", kNet, {0x00, 0x1A}},
        {"u16 26 is decimal", Row(FT_U16, 2), {}, "26", kNet, {0x00, 0x1A}},
        {"u16 0x1A is hexadecimal", Row(FT_U16, 2), {}, "0x1A", kNet, {0x00, 0x1A}},
        {"u16 0x10 is decimal and stops at the x",
         Row(FT_U16, 2), {0xEE, 0xEE}, "0x10", kNet, {0x00, 0x00}},
        {"u16 little-endian", Row(FT_U16, 2), {}, "26", kHost, {0x1A, 0x00}},
        {"u16 keeps the low 16 bits", Row(FT_U16, 2), {}, "65537", kNet, {0x00, 0x01}},
        {"u32 negative big-endian", Row(FT_U32, 4), {}, "-2", kNet, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"u32 little-endian", Row(FT_U32, 4), {}, "65536", kHost, {0x00, 0x00, 0x01, 0x00}},
        {"address", Row(FT_IPV4, 4), {}, "10.1.2.3", kNet, {10, 1, 2, 3}},
        {"address that does not convert",
         Row(FT_IPV4, 4), {}, "not.an.ip", kHost, {255, 255, 255, 255}},
        {"MAC",
         Row(FT_MAC, 6), {}, "00:1A:2b:3C:4D:5E", kNet, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {"MAC with missing groups",
         Row(FT_MAC, 6), ones, "12:34", kNet, {0x12, 0x34, 0, 0, 0, 0, 0xEE}},
        {"range: a single address fills both halves",
         Row(FT_IPRANGE, 8), {}, "192.168.1.10", kNet, {192, 168, 1, 10, 192, 168, 1, 10}},
        {"range: invalid clears byte 0 only",
         Row(FT_IPRANGE, 8), ones, "invalid", kNet, Concat({0}, Ee(8))},
        {"range: empty text clears byte 0 only",
         Row(FT_IPRANGE, 8), ones, "", kHost, Concat({0}, Ee(7))},
        {"range: two addresses",
         Row(FT_IPRANGE, 8), {}, "10.0.0.1-10.0.0.9", kNet, {10, 0, 0, 1, 10, 0, 0, 9}},
        {"range: comma separator",
         Row(FT_IPRANGE, 8), {}, "10.0.0.1,10.0.0.9", kNet, {10, 0, 0, 1, 10, 0, 0, 9}},
        {"type 9: invalid clears byte 0 only",
         Row(FT_IPRANGE_EXT, 9), ones, "invalid", kNet, Concat({0}, Ee(9))},
        {"type 9: address",
         Row(FT_IPRANGE_EXT, 9), ones, "10.0.0.1", kNet, {10, 0, 0, 1, 10, 0, 0, 1, 0, 0xEE}},
        {"type 9: range",
         Row(FT_IPRANGE_EXT, 9), ones, "10.0.0.1-10.0.0.9", kHost, Concat(range, {0, 0xEE})},
        {"type 9 of length 8 keeps the next field's byte",
         Row(FT_IPRANGE_EXT, 8), ones, "10.0.0.1", kNet, {10, 0, 0, 1, 10, 0, 0, 1, 0xEE}},
        {"type 10: host name as text",
         Row(FT_HOST_OR_IP, 9), ones, "abc.com", kNet, Concat(Text("abc.com"), {0, 0, 0xEE})},
        {"type 10: address clears byte 4",
         Row(FT_HOST_OR_IP, 9), ones, "10.1.1.1", kNet, Concat({10, 1, 1, 1, 0}, Ee(5))},
        {"type 10: range clears byte 8",
         Row(FT_HOST_OR_IP, 9), ones, "10.1.1.1-10.1.1.5", kNet, Concat(range10to5, {0, 0xEE})},
        {"type 11: host name tagged 0xF1",
         Row(FT_HOST_OR_IP_TAGGED, 24), Bytes(24, 0xEE), "gw.example", kNet, hostName},
        {"type 11: address tagged 0xF0",
         Row(FT_HOST_OR_IP_TAGGED, 24), Bytes(24, 0xEE), "192.168.1.10", kHost, taggedAddress},
        {"fixed text: 12 in six bytes",
         Row(FT_FIXED_TEXT, 6), ones, "12", kNet, {'1', '2', '0', '0', '0', '0', 0xEE}},
        {"fixed text: cut to the length",
         Row(FT_FIXED_TEXT, 6), ones, "12345678", kNet, {'1', '2', '3', '4', '5', '6', 0xEE}},
        {"signed byte", Row(FT_S8, 1), {}, "-1", kNet, {0xFF}},
        {"u15 keeps the top bit", Row(FT_U15, 2), {}, "40000", kNet, {0x9C, 0x40}},
        {"u15 little-endian", Row(FT_U15, 2), {}, "40000", kHost, {0x40, 0x9C}},
        {"hex16 big-endian", Row(FT_HEX16, 2), {}, "AB", kNet, {0x00, 0xAB}},
        {"hex16 little-endian", Row(FT_HEX16, 2), {}, "00AB", kHost, {0xAB, 0x00}},
        {"IPv6 ::1",
         Row(FT_IPV6, 16), Bytes(16, 0xEE), "::1", kNet, Groups({0, 0, 0, 0, 0, 0, 0, 1})},
        {"IPv6 fe80::1",
         Row(FT_IPV6, 16), {}, "fe80::1", kNet, Groups({0xFE80, 0, 0, 0, 0, 0, 0, 1})},
        {"IPv6 2001:DB8::1",
         Row(FT_IPV6, 16), {}, "2001:DB8::1", kHost, Groups({0x2001, 0x0DB8, 0, 0, 0, 0, 0, 1})},
        {"IPv6 trailing ::",
         Row(FT_IPV6, 16), {}, "1:0:0:2:0:3::", kNet, Groups({1, 0, 0, 2, 0, 3, 0, 0})},
        {"IPv6 nine groups store eight",
         Row(FT_IPV6, 16), Ee(18), "1:2:3:4:5:6:7:8:9", kNet, Concat(eightGroups, Ee(2))},
        {"IPv6 :: with too many groups",
         Row(FT_IPV6, 16), Ee(18), "1:2:3:4::5:6:7:8:9", kNet, Concat(eightGroups, Ee(2))},
        {"skip writes nothing", Row(FT_SKIP, 4), {1, 2, 3, 4}, "99", kNet, {1, 2, 3, 4}},
        {"type above 17 writes nothing", Row(18, 4), {1, 2, 3, 4}, "99", kNet, {1, 2, 3, 4}},
    };
    // clang-format on
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + Order(c.host));
        Blocks blocks;
        // The length of expected decides how much is compared. A case that adds one byte after the
        // field therefore also checks the first byte of its neighbour.
        EXPECT_EQ(blocks.Write(c.field, c.initial, c.text, c.host, c.expected.size()), c.expected);
    }
}

// A written value reads back as the same text (or its canonical form).
TEST(FieldWrite, ReadsBackWhatWasWritten)
{
    // There is no byte order in this struct because each row runs in both. expected differs from
    // text where the reader has one fixed form, such as upper-case IPv6 digits, or where the field
    // is too short for the text.
    struct Case {
        FieldDescriptor field;
        const char *text;
        const char *expected;
    };
    // clang-format off
    const Case cases[] = {
        {Row(FT_HOST_OR_IP, 40), "abc.com", "abc.com"},
        {Row(FT_HOST_OR_IP, 40), "10.1.1.1", "10.1.1.1"},
        {Row(FT_HOST_OR_IP, 40), "10.1.1.1-10.1.1.5", "10.1.1.1-10.1.1.5"},
        {Row(FT_IPRANGE_EXT, 9), "10.1.1.1-10.1.1.5", "10.1.1.1-10.1.1.5"},
        {Row(FT_HOST_OR_IP_TAGGED, 24), "gw.example", "gw.example"},
        {Row(FT_HOST_OR_IP_TAGGED, 24), "10.1.1.1", "10.1.1.1"},
        {Row(FT_HOST_OR_IP_TAGGED, 24), "10.1.1.1-10.1.1.5", "10.1.1.1-10.1.1.5"},
        // A text of the longest length keeps its terminator in front of the tag byte.
        {Row(FT_HOST_OR_IP_TAGGED, 8), "abcdefgh", "abcdef"},
        {Row(FT_IPRANGE, 8), "192.168.1.10", "192.168.1.10"},
        {Row(FT_U16, 2), "65535", "65535"},
        {Row(FT_U32, 4), "-123456", "-123456"},
        {Row(FT_IPV6, 16), "fe80::1", "FE80::1"},
        {Row(FT_IPV6, 16), "::", "::"},
        {Row(FT_STRING, 16), "plain text", "plain text"},
    };
    // clang-format on
    for (bool host : {kNet, kHost}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text) + ", type " + std::to_string(c.field.type) + ", " +
                         Order(host));
            Blocks blocks;
            // Exactly the field's bytes are carried over to Read, which puts them in a fresh
            // block. For type 11 with length 8, "abcdefgh" is stored as six letters in bytes 0 to
            // 5, a NUL in byte 6 and the tag in byte 7, hence "abcdef".
            const Bytes bytes = blocks.Write(c.field, {}, c.text, host, c.field.length);
            EXPECT_EQ(blocks.Read(c.field, bytes, host), c.expected);
        }
    }
}

// ---- text encodings

TEST(TextEncoding, OtherEncodingsMakeTextFieldsInvisible)
{
    Blocks blocks;
    const FieldDescriptor field = Row(FT_STRING, 8);
    // The last argument is the text encoding: 0 is the host code page and 1 is UTF-8. With 2 the
    // row gives no key at all, not an empty value.
    EXPECT_EQ(blocks.Read(field, Text("abc"), kNet, 2), "<none>");
    // The write is dropped as well. The three bytes still spell the initial "abc", so a text that
    // was hidden from the reader is not overwritten.
    EXPECT_EQ(blocks.Write(field, Text("abc"), "xyz", kNet, 3, 2), Text("abc"));
    // Only type 1 is affected: a host name of type 10 is still text.
    EXPECT_EQ(blocks.Read(Row(FT_HOST_OR_IP, 40), Text("abc.com"), kNet, 2), "abc.com");
}

TEST(TextEncoding, Utf8PassesThroughTheCodePageLayer)
{
    Blocks blocks;
    const FieldDescriptor field = Row(FT_STRING, 16);
    // ASCII characters have the same bytes in UTF-8 and in an ASCII-based code page, so the
    // conversion on the way in and the one on the way out must both leave the text unchanged.
    const Bytes bytes = blocks.Write(field, {}, "device-01", kNet, 16, 1);
    EXPECT_EQ(blocks.Read(field, bytes, kNet, 1), "device-01");
}

TEST(TextEncoding, Utf8TextIsConvertedToTheHostCodePage)
{
    // setlocale acts on the whole process. Setting it here makes the results below independent of
    // the environment and of any locale chosen earlier.
    std::setlocale(LC_ALL, "C"); // the host code page is then plain ASCII
    Blocks blocks;
    const FieldDescriptor field = Row(FT_STRING, 16);
    // C3 A9 is the two-byte UTF-8 form of one accented letter, which has no place in ASCII.
    const Bytes utf8 = Text("caf\xC3\xA9");
    EXPECT_EQ(blocks.Read(field, utf8, kNet, 0), "caf\xC3\xA9"); // host code page: as stored
    EXPECT_EQ(blocks.Read(field, utf8, kNet, 1), "caf");         // UTF-8: what ASCII can hold
    // The byte E9 is not valid in this locale, so conversion keeps what comes before it: the field
    // holds "caf" and a zero.
    EXPECT_EQ(blocks.Write(field, {}, "caf\xE9", kNet, 4, 1), (Bytes{'c', 'a', 'f', 0}));
}

// ---- the CAN timed-transmission list

// One entry of the written form: 2 hex digits, 4 hex digits, 26 characters.
std::string TimerChunk(const char *number, const char *value, const char *text)
{
    // The number is made a std::string first, since adding two char pointers would not compile.
    // The resize brings the chunk to 2 + 4 + 26 = 32 characters, padding a short text with
    // underscores and cutting a longer one.
    std::string chunk = std::string(number) + value + text;
    chunk.resize(32, '_');
    return chunk;
}

TEST(TimerList, ReadTakesTheCountOfTheSameChannel)
{
    // A stored entry takes 31 bytes, so 992 bytes are room for 32 of them. The digit in the key
    // matters: it selects which channel's count key is looked up.
    const FieldDescriptor field = Row(FT_CAN_TIMER_LIST, 992, 119, -1, "CAN2_TIMER_TX");
    // Two stored entries of 31 bytes. In each, byte 0 is the entry's index from 0, byte 1 its
    // number, bytes 2 and 3 its value with the high byte first, bytes 4 to 29 the text, and byte
    // 30 stays 0.
    Bytes entries(62, 0);
    entries[1] = 7;
    entries[2] = 0x12;
    entries[3] = 0xAB;
    std::memcpy(&entries[4], "first", 5);
    // The second entry starts here. Its number 12 is printed in decimal as "12", and bytes 33 and
    // 34 give the value "0005". The first entry's 0x12AB prints as "12ab" in lower case.
    entries[31] = 1;
    entries[32] = 12;
    entries[34] = 0x05;
    std::memcpy(&entries[35], "second", 6);

    struct Case {
        const char *what;
        // These keys are in the record before the list is parsed, as if read from the block
        // earlier. The first case holds counts for two channels, and only the 2 of CAN2 may be
        // used, not the 5 of CAN1.
        std::vector<std::pair<std::string, std::string>> read;
        FieldDescriptor field;
        // The text begins with a two-digit count of the entries that follow. Without a usable
        // count it is just "00". A count of 40 for a 31-byte field is cut to 1, because only one
        // entry fits.
        const char *expected;
    };
    // clang-format off
    const Case cases[] = {
        {"two entries", {{"CAN1_TIMER_TX_COUNT", "5"}, {"CAN2_TIMER_TX_COUNT", "2"}},
         field, "02" "07" "12ab" "first" "12" "0005" "second"},
        {"no count read yet", {}, field, "00"},
        {"a key without a channel digit", {{"CAN2_TIMER_TX_COUNT", "2"}},
         Row(FT_CAN_TIMER_LIST, 992, 119, -1, "CAN_TIMER_TX"), "00"},
        {"count above what the field holds", {{"CAN2_TIMER_TX_COUNT", "40"}},
         Row(FT_CAN_TIMER_LIST, 31, 119, -1, "CAN2_TIMER_TX"), "01" "07" "12ab" "first"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRecord record;
        for (const auto &kv : c.read)
            record.Append(kv.first, kv.second);
        Blocks blocks;
        // Read takes its own copy of the record, and the list is the last value in it, after the
        // counts appended above.
        EXPECT_EQ(blocks.Read(c.field, entries, kNet, 0, record), c.expected);
    }
}

// The shared engine knows no family type: a timer-list row reads nothing and writes nothing.
TEST(TimerList, OnlyAnEngineWithTheCanCodecHandlesTheList)
{
    const FieldDescriptor field = Row(FT_CAN_TIMER_LIST, 992, 119, -1, "CAN1_TIMER_TX");
    EXPECT_EQ(CAnalyseData().CodecOf(FT_CAN_TIMER_LIST), nullptr);
    // The pointers are compared, so the table engine must hand out the one shared codec object,
    // not a copy of it.
    EXPECT_EQ(can::TableEngine().CodecOf(FT_CAN_TIMER_LIST), &can::TimerListCodec());
    Blocks blocks;
    blocks.engine = CAnalyseData();
    DeviceRecord record;
    // A valid count is supplied so that the missing key can only come from the missing codec, not
    // from an empty list.
    record.Append("CAN1_TIMER_TX_COUNT", "1");
    EXPECT_EQ(blocks.Read(field, Bytes(31, 'x'), kNet, 0, record), "<none>");
    // The text is well formed for one entry. With the codec it would change the bytes, so finding
    // all 31 still at 0xEE shows that the row was passed over.
    const std::string text = "01" + TimerChunk("01", "0002", "abc");
    EXPECT_EQ(blocks.Write(field, Bytes(31, 0xEE), text.c_str(), kNet, 31), Bytes(31, 0xEE));
    EXPECT_EQ(blocks.Block(0)[119 - 69], 0);
}

TEST(TimerList, WriteFillsEntriesAndTheCountByte)
{
    // The text is the count, two full chunks of 32 characters and four characters that are too few
    // for another chunk. The second text has exactly 26 letters, the longest an entry can hold.
    const std::string text = "02" + TimerChunk("1A", "BEEF", "hello") +
                             TimerChunk("02", "0001", "abcdefghijklmnopqrstuvwxyz") + "tail";
    for (bool host : {kNet, kHost}) {
        SCOPED_TRACE(Order(host));
        Blocks blocks;
        const FieldDescriptor field = Row(FT_CAN_TIMER_LIST, 992, 119, -1, "CAN1_TIMER_TX");
        // 93 bytes are three entries of 31. The third stretch is included to show that nothing is
        // written after the second entry.
        const Bytes bytes = blocks.Write(field, Bytes(93, 0xEE), text.c_str(), host, 93);
        // Index 0, then the number 1A, then BEEF with the high byte first. The expected entry is
        // the same in both byte orders; only the count byte differs between them.
        Bytes first = {0, 0x1A, 0xBE, 0xEF};
        // "hello" and 21 underscores make the 26 text bytes. The padding of the chunk is stored as
        // it is, not turned into zeros, and one zero byte closes the entry.
        const std::string firstText = "hello" + std::string(21, '_');
        first.insert(first.end(), firstText.begin(), firstText.end());
        first.push_back(0);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 31), first);
        Bytes second = {1, 0x02, 0x00, 0x01};
        const std::string secondText = "abcdefghijklmnopqrstuvwxyz";
        second.insert(second.end(), secondText.begin(), secondText.end());
        second.push_back(0);
        EXPECT_EQ(Bytes(bytes.begin() + 31, bytes.begin() + 62), second);
        // The short tail makes no third entry.
        EXPECT_EQ(Bytes(bytes.begin() + 62, bytes.end()), Bytes(31, 0xEE));
        // The count sits 69 bytes before the list, in network order only.
        EXPECT_EQ(blocks.Block(0)[119 - 69], host ? 0 : 2);
    }
}

TEST(TimerList, WriteStoresNoMoreEntriesThanFit)
{
    std::string text = "03";
    for (int i = 0; i < 3; ++i)
        text += TimerChunk("01", "0002", "x");
    Blocks blocks;
    // A length of 62 holds two entries while the text brings three. The third would land in the
    // bytes from 62 on, which belong to whatever field follows.
    const FieldDescriptor field = Row(FT_CAN_TIMER_LIST, 62, 200, -1, "CAN1_TIMER_TX");
    const Bytes bytes = blocks.Write(field, Bytes(93, 0xEE), text.c_str(), kNet, 93);
    // Byte 31 is the index of the second entry, so this shows that the list was filled up to its
    // limit and not rejected as a whole.
    EXPECT_EQ(bytes[31], 1);
    EXPECT_EQ(Bytes(bytes.begin() + 62, bytes.end()), Bytes(31, 0xEE));
    // The count stored is that of the entries that fit, not the one given.
    EXPECT_EQ(blocks.Block(0)[200 - 69], 2);
}

// ---- whole blocks

TEST(ParseBlock, StoresTheBlockAndWalksTheTableInOrder)
{
    // The numbers given to AddField are block, offset, length and bit. Parsing block 1 must pass
    // over the row of block 0, the skip row and the unknown type 18, and must report "B" twice
    // because the table lists it twice.
    FieldTable table;
    CAnalyseData::AddField(table, "B", 1, 1, 1, -1, FT_U8);
    CAnalyseData::AddField(table, "OTHER", 0, 0, 1, -1, FT_U8);
    CAnalyseData::AddField(table, "GAP", 1, 0, 4, -1, FT_SKIP);
    // The port number 2 is put into the key pattern, which gives "C2_A".
    CAnalyseData::AddPortField(table, 2, "C%d_A", 1, 0, 1, -1, FT_U8);
    CAnalyseData::AddField(table, "LATE", 1, 4000, 2, -1, FT_U16);
    CAnalyseData::AddField(table, "B", 1, 2, 1, -1, FT_U8);
    CAnalyseData::AddField(table, "UNKNOWN", 1, 0, 1, -1, 18);

    Bytes block = {5, 6, 7};
    DeviceRecord record;
    BlockBuffers buffers;
    const CAnalyseData engine;
    // Only three bytes arrive, but the rows are read from the full zero-filled buffer. That is why
    // "LATE" at offset 4000 gives "0" and is not left out.
    EXPECT_EQ(engine.ParseBlock(1, block.data(), 3, buffers, table, record, 0), 1);
    EXPECT_EQ(record.keys, (std::vector<std::string>{"B", "C2_A", "LATE", "B"}));
    EXPECT_EQ(record.values, (std::vector<std::string>{"6", "5", "0", "7"}));
    ASSERT_TRUE(buffers[1]);
    EXPECT_FALSE(buffers[0]);
    // With two rows of the same key the lookup returns the first, at offset 1 and not 2. Parsing
    // does not work this way: it visits both rows.
    EXPECT_EQ(CAnalyseData::LookupField(table, "B")->offset, 1);
    EXPECT_EQ(CAnalyseData::LookupField(table, "b"), nullptr);

    // A second arrival reuses the buffer, zero-filled behind the new bytes.
    uint8_t *stored = buffers[1].get();
    // This block is 100 bytes longer than the buffer, so the copy has to stop at KR_BLOCK_SIZE.
    Bytes full(KR_BLOCK_SIZE + 100, 0xAA);
    engine.ParseBlock(1, full.data(), static_cast<uint32_t>(full.size()), buffers, table, record,
                      0);
    // The address is unchanged, so the buffer is filled again in place. Code that keeps a pointer
    // to it sees the new contents.
    EXPECT_EQ(buffers[1].get(), stored);
    EXPECT_EQ(stored[KR_BLOCK_SIZE - 1], 0xAA);
    // One byte arrives after a full block of 0xAA. Byte 1 and the last byte must both be 0, or
    // fields past the short block would show values from the earlier arrival.
    engine.ParseBlock(1, block.data(), 1, buffers, table, record, 0);
    EXPECT_EQ(stored[0], 5);
    EXPECT_EQ(stored[1], 0);
    EXPECT_EQ(stored[KR_BLOCK_SIZE - 1], 0);
}

TEST(ParseBlock, BlockIdBeyondTheBuffersIsIgnored)
{
    FieldTable table;
    CAnalyseData::AddField(table, "X", 40, 0, 1, -1, FT_U8);
    Bytes block = {1};
    DeviceRecord record;
    BlockBuffers buffers;
    const CAnalyseData engine;
    // The return value is 1 here too, as for a block that was stored, so it does not tell a caller
    // whether the block was kept.
    EXPECT_EQ(engine.ParseBlock(40, block.data(), 1, buffers, table, record, 0), 1);
    EXPECT_TRUE(record.keys.empty());
    // There is no buffer to inspect after this write. The test is that the call returns without
    // touching storage outside the array.
    FieldDescriptor row = table[0];
    engine.EncodeValue(row, "1", buffers, 0);
}

// Every field stays inside the 5120-byte buffer, wherever the table puts it: the part past
// the end is neither read nor written.
TEST(BlockBoundary, FieldsPastTheEndAreClipped)
{
    // Bytes outside the buffer read as 0, and this decides the results. A u32 of -1 with two bytes
    // inside reads FF FF 00 00, which is -65536. A type 10 field with four bytes inside loses
    // bytes 4 and 8, so "abc." is taken for the address 97.98.99.46.
    struct Case {
        FieldDescriptor field;
        const char *text;
        const char *readBack; // what the clipped field reads after the write
    };
    const uint16_t end = KR_BLOCK_SIZE;
    // The list is placed 40 bytes before the end: 31 for the first entry and 9 for the second.
    // Those 9 are its index, its number, two value bytes and five characters of text, "def__".
    const std::string timer =
        "02" + TimerChunk("01", "0002", "abc") + TimerChunk("03", "0004", "def");
    // The second entry has only 9 of its 31 bytes inside the buffer.
    const std::string timerRead = "02"
                                  "01"
                                  "0002"
                                  "abc" +
                                  std::string(23, '_') +
                                  "03"
                                  "0004"
                                  "def__";
    // clang-format off
    const Case cases[] = {
        {Row(FT_STRING, 40, end - 5), "a long device name", "a lon"},
        {Row(FT_FIXED_TEXT, 40, end - 3), "12", "120"},
        {Row(FT_IPRANGE_EXT, 9, end - 6), "10.0.0.1-10.0.0.9", "10.0.0.1-10.0.0.0"},
        {Row(FT_HOST_OR_IP, 40, end - 4), "abc.example.com", "97.98.99.46"},
        {Row(FT_HOST_OR_IP_TAGGED, 24, end - 10), "abc.example.com", "abc.exampl"},
        {Row(FT_CAN_TIMER_LIST, 992, end - 40, -1, "CAN1_TIMER_TX"),
         timer.c_str(), timerRead.c_str()},
        {Row(FT_IPV6, 16, end - 4), "1:2:3:4:5:6:7:8", "1:2::"},
        {Row(FT_U32, 4, end - 2), "-1", "-65536"},
        {Row(FT_MAC, 6, end - 1), "AA:BB:CC:DD:EE:FF", "AA:00:00:00:00:00"},
        {Row(FT_IPRANGE, 8, end - 4), "10.0.0.1-10.0.0.9", "10.0.0.1-0.0.0.0"},
        {Row(FT_STRING, 40, end + 100), "beyond", ""},
        {Row(FT_U16, 2, 65535), "7", "0"},
    };
    // clang-format on
    const CAnalyseData engine = can::TableEngine();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + ", type " + std::to_string(c.field.type) +
                     " at offset " + std::to_string(c.field.offset));
        BlockBuffers buffers;
        // The block must exist before the write, because a value for a block without a buffer is
        // not encoded.
        buffers[0].reset(new uint8_t[KR_BLOCK_SIZE]());
        engine.EncodeValue(c.field, c.text, buffers, 0);
        // Parse the buffer as it was written (ParseBlock copies it into itself).
        Bytes stored(buffers[0].get(), buffers[0].get() + KR_BLOCK_SIZE);
        DeviceRecord record;
        // The count is added for all cases, though only the timer list needs it. The field under
        // test is therefore always the second value.
        record.Append("CAN1_TIMER_TX_COUNT", "2");
        engine.ParseBlock(0, stored.data(), KR_BLOCK_SIZE, buffers, FieldTable{c.field}, record, 0);
        // This stops the test before values[1] is used. It also requires that a field wholly
        // outside the buffer still gives a key, with an empty text or "0".
        ASSERT_EQ(record.values.size(), 2u);
        EXPECT_EQ(record.values[1], c.readBack);
        // The count of a list sits 69 bytes before it, inside the buffer.
        if (c.field.type == FT_CAN_TIMER_LIST) {
            // The count includes the second entry although only part of it is stored. The number
            // of entries follows the field's length of 992, not the space left in the buffer.
            EXPECT_EQ(stored[c.field.offset - 69], 2);
        }
    }
}

// ---- the value part of a write

// A pre-modify rule that notes every value offered and takes the one of "TAKEN".
struct RecordingRule {
    std::vector<std::string> seen;
    // The returned function holds a pointer to this object, so the object must outlive it.
    // Returning true means the rule has dealt with the value and the engine must not encode it.
    PreModifyRule Rule()
    {
        return [this](const std::string &key, const char *value) {
            seen.push_back(key + "=" + value);
            return key == "TAKEN";
        };
    }
};

class TempDevTypes
{
  public:
    // The text goes through a real file because the global table is loaded from a path. The
    // process id keeps parallel test processes apart, but two objects alive in one process would
    // share the same file.
    explicit TempDevTypes(const std::string &text)
    {
        path_ = (std::filesystem::temp_directory_path() /
                 ("krconfig-analyse-" + std::to_string(::getpid()) + ".ini"))
                    .string();
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before LoadFrom opens the file.
        std::ofstream(path_) << text;
        g_DevTypeTable.LoadFrom(path_);
    }
    // Only the file is removed. What was loaded into g_DevTypeTable stays there after this object
    // is gone.
    ~TempDevTypes() { std::remove(path_.c_str()); }

  private:
    std::string path_;
};

TEST(EncodeStaged, EncodesInStagingOrderAndMarksChangedBlocks)
{
    // Type 77 writes host order; type 78 has no entry and writes network order.
    TempDevTypes types("[DEVTYPE]\nCount=1\n0=T|77|0|0|0|0|0|0|0|1\n");
    FieldTable table;
    CAnalyseData::AddField(table, "PORT", 2, 0, 2, -1, FT_U16);
    CAnalyseData::AddField(table, "PORT", 0, 8, 2, -1, FT_U16); // shadowed: first row wins
    CAnalyseData::AddField(table, "NAME", 0, 0, 8, -1, FT_STRING);
    CAnalyseData::AddField(table, "TAKEN", 0, 10, 1, -1, FT_U8);
    // Block 5 gets no buffer below, which makes this a known key whose block was never read.
    CAnalyseData::AddField(table, "UNREAD", 5, 0, 1, -1, FT_U8);

    struct Case {
        uint8_t type;
        Bytes port;
    };
    for (const Case &c : {
             // "ABCD" is stored as the number 0xABCD: low byte first for type 77, high byte first
             // for type 78.
             Case{77, {0xCD, 0xAB}},
             Case{78, {0xAB, 0xCD}}
    }) {
        SCOPED_TRACE("device type " + std::to_string(c.type));
        BlockBuffers buffers;
        buffers[0].reset(new uint8_t[KR_BLOCK_SIZE]());
        buffers[2].reset(new uint8_t[KR_BLOCK_SIZE]());
        // A marker in the byte of "TAKEN". It would become 7 if the engine encoded the value in
        // spite of the rule.
        buffers[0][10] = 0x55;
        DeviceRecord staged;
        staged.Append("NOSUCHKEY", "1");
        staged.Append("UNREAD", "9");
        staged.Append("PORT", "ABCD");
        staged.Append("NAME", "first");
        staged.Append("TAKEN", "7");
        staged.Append("NAME", "second"); // staged twice by hand: the later one is encoded last

        RecordingRule listener;
        const CAnalyseData engine;
        const uint32_t changed =
            engine.EncodeStagedValues(c.type, staged, buffers, table, 0, listener.Rule());
        // Bit n stands for block n, so blocks 0 and 2 give 1 + 4 = 5. Block 5 adds no bit, because
        // its value could not be encoded.
        EXPECT_EQ(changed, (1u << 0) | (1u << 2));
        // The rule is asked in staging order, and once for each of the two "NAME" entries. It is
        // not asked about an unknown key or a key whose block has no buffer.
        EXPECT_EQ(listener.seen,
                  (std::vector<std::string>{"PORT=ABCD", "NAME=first", "TAKEN=7", "NAME=second"}));
        EXPECT_EQ(Bytes(buffers[2].get(), buffers[2].get() + 2), c.port);
        // Offset 8 is where the second "PORT" row points. It stays zero because a staged key is
        // written through the first matching row only.
        EXPECT_EQ(Bytes(buffers[0].get() + 8, buffers[0].get() + 10), (Bytes{0, 0}));
        EXPECT_STREQ(reinterpret_cast<const char *>(buffers[0].get()), "second");
        EXPECT_EQ(buffers[0][10], 0x55); // the rule took this value
        // Encoding must not create the missing block. A buffer made here would hold zeros in place
        // of the device's real values.
        EXPECT_FALSE(buffers[5]);
    }
}

TEST(EncodeStaged, NothingReadNothingChanged)
{
    FieldTable table;
    CAnalyseData::AddField(table, "NAME", 0, 0, 8, -1, FT_STRING);
    BlockBuffers buffers;
    DeviceRecord staged;
    staged.Append("NAME", "x");
    staged.Append("OTHER", "y");
    const CAnalyseData engine;
    // One key is known but its block was not read, the other is not in the table, so no bit is
    // set. The empty braces pass no rule, which is allowed.
    EXPECT_EQ(engine.EncodeStagedValues(48, staged, buffers, table, 0, {}), 0u);
}

} // namespace

namespace
{

// The write packets: one per changed block, in ascending block id, each carrying the whole
// stored block with the staged values in it.
TEST(BuildWritePackets, OnePacketPerChangedBlockInAscendingOrder)
{
    FieldTable table;
    CAnalyseData::AddField(table, "C1_BAUD", 2, 4, 4, -1, FT_U32);
    CAnalyseData::AddField(table, "NAME", 0, 0, 16, -1, FT_STRING);
    CAnalyseData::AddField(table, "IP", 0, 16, 4, -1, FT_IPV4);
    CAnalyseData::AddField(table, "C2_BAUD", 3, 4, 4, -1, FT_U32);
    BlockBuffers buffers;
    // Block 3 has a buffer but nothing staged for it, so it must not produce a packet.
    for (uint8_t id : {0, 2, 3})
        buffers[id].reset(new uint8_t[KR_BLOCK_SIZE]());
    buffers[0][100] = 0x5A; // a byte nobody staged goes back as it was read

    DeviceRecord staged;
    // The value for block 2 is staged before those for block 0. The packets must still come out as
    // 0, then 2.
    staged.Append("C1_BAUD", "9600");
    staged.Append("NOSUCHKEY", "1");
    staged.Append("NAME", "dev");
    staged.Append("IP", "10.0.0.7");
    const CAnalyseData engine;
    const KRPacketList packets =
        multiport::BuildWritePackets(engine, {}, 48, "V1.00", staged, buffers, table, 0, 0);
    ASSERT_EQ(packets.size(), 2u);
    // Device type 48 uses the common layout: block id at 14, the block from 16.
    EXPECT_EQ(packets[0][14], 0);
    EXPECT_EQ(packets[1][14], 2);
    // The marker at block offset 100 sits at packet offset 16 + 100 = 116, so the packet has to be
    // longer than that before it is read below.
    ASSERT_GT(packets[0].size(), 116u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&packets[0][16])), "dev");
    // Offset 16 in the block plus the 16 bytes in front of it gives 32.
    EXPECT_EQ(Bytes(packets[0].begin() + 32, packets[0].begin() + 36), (Bytes{10, 0, 0, 7}));
    EXPECT_EQ(packets[0][116], 0x5A);
    // 9600 is 0x2580, stored in four bytes with the high byte first. Block offset 4 becomes packet
    // offset 20.
    EXPECT_EQ(Bytes(packets[1].begin() + 20, packets[1].begin() + 24),
              (Bytes{0x00, 0x00, 0x25, 0x80}));

    // When none of the staged keys is in the table no block changes, and the result is an empty
    // list, not a packet with unchanged data.
    DeviceRecord unknown;
    unknown.Append("NOSUCHKEY", "1");
    EXPECT_TRUE(multiport::BuildWritePackets(engine, {}, 48, "V1.00", unknown, buffers, table, 0, 0)
                    .empty());
}

} // namespace

namespace
{

// The dotted-address conversion behind every address field.
TEST(Ipv4Text, DottedAddressConversion)
{
    struct Case {
        const char *text;
        bool ok;
        Bytes bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"10.1.2.3", true, {10, 1, 2, 3}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0x0A.1.2.3", true, {10, 1, 2, 3}},        // hexadecimal part
        {"012.1.1.1", true, {10, 1, 1, 1}},         // octal part
        {"10.1", true, {10, 0, 0, 1}},              // the last part fills the remaining bytes
        {"10.1.258", true, {10, 1, 1, 2}},
        {"167772161", true, {10, 0, 0, 1}},
        {"1.2.3.4 ", true, {1, 2, 3, 4}},           // trailing white space
        {"", false, {255, 255, 255, 255}},
        {" 1.2.3.4", false, {255, 255, 255, 255}},
        {"256.1.1.1", false, {255, 255, 255, 255}},
        {"1.2.3.4.5", false, {255, 255, 255, 255}},
        {"1..2.3", false, {255, 255, 255, 255}},
        {"1.2.3.", false, {255, 255, 255, 255}},
        {"08.1.1.1", false, {255, 255, 255, 255}},  // 8 is no octal digit
        {"4294967296", false, {255, 255, 255, 255}},
        {"abc.com", false, {255, 255, 255, 255}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The array is left unset on purpose of the check below: ParseIpv4 has to fill all four
        // bytes on failure as well. For a short form such as "10.1.258" the last part spreads over
        // two bytes, 258 = 1 * 256 + 2, giving 10.1.1.2.
        uint8_t out[4];
        EXPECT_EQ(addrtext::ParseIpv4(c.text, out), c.ok);
        EXPECT_EQ(Bytes(out, out + 4), c.bytes);
    }
}

} // namespace
