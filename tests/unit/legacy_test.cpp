// The legacy item protocol against hand-written bytes: search answers of both forms, the pass
// rule of the answer parser with its device groups, the write packet and its size limit, the
// key hooks, the command items, the control frames and the download frames; and random or
// truncated datagrams in every state.
#include "catalog/KnownDevices.h"
#include "devices/legacy/LegacyControl.h"
#include "devices/legacy/LegacyPackets.h"
#include "devices/legacy/ProtocolOld.h"
#include "protocol/AddressText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace krlegacy;

namespace
{

using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Builds one item as it goes over the wire: 0xA1, the tag, the data length, the data and 0xFF. The
// length has one byte, so data of more than 255 bytes would wrap it; the tests stay below that.
Bytes Item(uint8_t tag, Bytes data)
{
    Bytes item;
    item.reserve(data.size() + 4);
    item.push_back(0xA1);
    item.push_back(tag);
    item.push_back(static_cast<uint8_t>(data.size()));
    for (uint8_t b : data)
        item.push_back(b);
    item.push_back(0xFF);
    return item;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const char *text)
{
    return Bytes(text, text + std::strlen(text));
}

Pairs PairsOf(const DeviceRecord &r)
{
    Pairs out;
    for (size_t i = 0; i < r.keys.size(); ++i)
        out.emplace_back(r.keys[i], r.values[i]);
    return out;
}

// typeBefore is the type the record holds before the answer comes in. It decides the device group,
// and so the meaning of the tags, until a TYPE item replaces it.
Pairs Parse(const Bytes &answer, uint8_t typeBefore = 0)
{
    DeviceRecord r;
    r.typeCode = typeBefore;
    ParseConfigItems(answer.data(), static_cast<int>(answer.size()), r);
    return PairsOf(r);
}

// The protocol with its records and state open to the test.
class Legacy : public CKRProtocolOld
{
  public:
    DeviceRecord &Current() { return m_current; }
    DeviceRecord &Staged() { return m_staged; }
    void SetState(uint32_t state) { m_state = state; }
    size_t ResultCount() const { return m_searchResults.size(); }
    // Stands in for a finished read: the pairs land in m_current, where TranslateValue and
    // SetModifyConfig look up the enable byte. The clear lets one object serve several cases.
    void Read(const Pairs &pairs)
    {
        m_current.ClearPairs();
        for (const auto &kv : pairs)
            m_current.Append(kv.first, kv.second);
    }
    int Receive(const Bytes &d, const char *sender)
    {
        return OnReceive(d.data(), static_cast<int>(d.size()), sender);
    }
};

// Form A in 25 bytes. The MAC follows the four header bytes, and byte 10 holds 0xA1 where form B
// has 0. The word is stored high byte first: 0x12, 0x34 is read as 0x1234.
Bytes SearchAnswer25A()
{
    Bytes a(25, 0);
    a[1] = 0x02, a[3] = 0x02;
    const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x00, 0x0A, 0xFF};
    std::memcpy(&a[4], mac, 6);
    a[10] = 0xA1;
    a[14] = 5;    // type
    a[15] = 9;    // byte 3
    a[16] = 7;    // version
    a[21] = 0x12; // word
    a[22] = 0x34;
    return a;
}

// Form B in 28 bytes. Type, byte 3 and version lie two bytes further on than in form A, the word
// three. Version 120 is past 99, so the hundreds have to carry into the first figure: V2.20.
Bytes SearchAnswer28B()
{
    Bytes a(28, 0);
    a[1] = 0x02, a[3] = 0x02;
    const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x00, 0x0B, 0x01};
    std::memcpy(&a[4], mac, 6);
    a[10] = 0x00;
    a[16] = 48;  // type
    a[17] = 2;   // byte 3
    a[18] = 120; // version
    a[24] = 0x00;
    a[25] = 0x0A;
    return a;
}

} // namespace

// ---- Search answers and the process-wide maps.

TEST(LegacySearch, BothAnswerFormsGiveTheirFieldsAndFeedTheMaps)
{
    struct Case {
        const char *name;
        Bytes answer;
        const char *mac, *version;
        uint8_t type, subCode;
        uint32_t extraValue;
    } cases[] = {
        {"form A", SearchAnswer25A(), "02:4B:52:00:0A:FF", "V1.07", 5,  9, 0x1234},
        {"form B", SearchAnswer28B(), "02:4B:52:00:0B:01", "V2.20", 48, 2, 10    },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r;
        ASSERT_TRUE(
            ParseSearchAnswer(c.answer.data(), static_cast<int>(c.answer.size()), "127.0.0.7", r));
        EXPECT_EQ(r.ip, "127.0.0.7");
        EXPECT_EQ(r.mac, c.mac);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.typeCode, c.type);
        EXPECT_EQ(r.typeCodeCopy, c.type);
        EXPECT_EQ(r.subCode, c.subCode);
        EXPECT_EQ(r.extraValue, c.extraValue);
    }

    Legacy p;
    ASSERT_EQ(p.Receive(SearchAnswer25A(), "127.0.0.21"), 1);
    // The maps belong to the process and outlive p, so what one test enters is still there for the
    // next.
    EXPECT_EQ(g_VersionByMac.Get("02:4B:52:00:0A:FF"), "V1.07");
    EXPECT_EQ(g_MacByAddress.Get("127.0.0.21"), "02:4B:52:00:0A:FF");
    // A later answer from the same MAC overwrites its version.
    Bytes newer = SearchAnswer25A();
    newer[16] = 12;
    ASSERT_EQ(p.Receive(newer, "127.0.0.21"), 1);
    EXPECT_EQ(g_VersionByMac.Get("02:4B:52:00:0A:FF"), "V1.12");
    // The maps hold one entry for the device, the results two: a repeated answer is not merged.
    EXPECT_EQ(p.ResultCount(), 2u);
}

TEST(LegacySearch, AnswersOfTheWrongLengthOrHeaderAreIgnored)
{
    // Each case breaks one thing: a header byte, then 26 bytes where form A has 25, then 27 where
    // form B has 28.
    Bytes wrongHeader = SearchAnswer25A();
    wrongHeader[3] = 0x03;
    Bytes longer = SearchAnswer25A();
    longer.push_back(0);
    Bytes shorter = SearchAnswer28B();
    shorter.pop_back();
    const Bytes cases[] = {wrongHeader, longer, shorter};
    Legacy p;
    for (const Bytes &c : cases) {
        DeviceRecord r;
        EXPECT_FALSE(ParseSearchAnswer(c.data(), static_cast<int>(c.size()), "x", r));
        EXPECT_EQ(p.Receive(c, "127.0.0.22"), 0);
    }
    EXPECT_EQ(p.ResultCount(), 0u);
    EXPECT_FALSE(g_MacByAddress.Contains("127.0.0.22"));
}

TEST(LegacySearch, FormBInTwentyFiveBytesReadsNothingPastItsEnd)
{
    // Form B puts the word at 24..25: in 25 bytes only its high byte arrived.
    Bytes a = SearchAnswer28B();
    // Keeps bytes 0 to 24. The length is now that of form A, so length alone cannot tell the forms
    // apart; type 48 from byte 16 shows that it was read as form B.
    a.resize(25);
    a[24] = 0x07;
    DeviceRecord r;
    ASSERT_TRUE(ParseSearchAnswer(a.data(), 25, "h", r));
    // The missing low byte counts as 0: 0x07 in the high byte gives 0x0700.
    EXPECT_EQ(r.extraValue, 0x0700u);
    EXPECT_EQ(r.typeCode, 48);
}

TEST(LegacySearch, VersionText)
{
    // The number is split by hundreds: 120 is 1 + 1 and 20, 255 is 1 + 2 and 55. The last part has
    // two digits, so 5 gives V1.05.
    const std::pair<uint8_t, const char *> cases[] = {
        {0,   "V1.00"},
        {5,   "V1.05"},
        {99,  "V1.99"},
        {120, "V2.20"},
        {255, "V3.55"}
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatVersion(c.first), c.second);
}

// ---- The configuration answer.

TEST(LegacyParse, SerialAnswerInTableOrderGivesEveryValueForm)
{
    // clang-format off
    const Bytes answer = Cat({
        Item(1, {1}),                                     // TYPE
        Item(9, {0x0F, 0xA1}),                            // C1_PORT
        Item(2, Cat({Text("gate"), {0, 'x', 'y'}})),      // NAME, cut at the zero
        Item(5, {192, 168, 1, 20}),                       // IP
        Item(4, {0x02, 0x4B, 0x52, 0xAB, 0xCD, 0xEF}),    // MAC
        Item(29, {0x01, 0x02, 0x03, 0x04}),               // C1_DEVADC
        Item(22, {1, 0}),                                 // C1_DEVIO
        Item(34, {0x1F, 0x90}),                           // WEB_PORT
        Item(12, {3}),                                    // COM1_ENABLEST
        Item(15, {7}),                                    // C1_BAUD
        Item(57, {8, 8, 4, 4}),                           // DNS
    });
    // clang-format on
    const Pairs expected = {
        {"TYPE",          "1"                },
        {"C1_PORT",       "4001"             },
        {"NAME",          "gate"             },
        {"IP",            "192.168.1.20"     },
        {"MAC",           "02:4B:52:AB:CD:EF"},
        {"C1_DEVADC",     "258,772"          },
        {"C1_DEVIO",      "1,0"              },
        {"WEB_PORT",      "8080"             },
        {"COM1_ENABLEST", "3"                },
        {"C1_BAUD",       "7"                },
        {"DNS",           "8.8.4.4"          },
    };
    // The port bytes 0F A1 are 4001. The four ADC bytes are two words, 0x0102 and 0x0304, hence
    // 258,772, while C1_DEVIO gives its two bytes one by one. TYPE stands first and selects the
    // serial group for what follows.
    DeviceRecord r;
    ParseConfigItems(answer.data(), static_cast<int>(answer.size()), r);
    EXPECT_EQ(PairsOf(r), expected);
    EXPECT_EQ(r.typeCode, 1);
    EXPECT_EQ(r.typeCodeCopy, 1);
    EXPECT_EQ(r.mac, "02:4B:52:AB:CD:EF");
}

TEST(LegacyParse, ItemsOutOfTableOrderTakeOnePassEach)
{
    // Reverse table order with TYPE last: every pass takes one item.
    const Bytes answer =
        Cat({Item(32, {4}), Item(15, {3}), Item(9, {0x00, 0x50}), Item(8, {2}), Item(1, {1})});
    const Pairs expected = {
        {"VERSION", "4" },
        {"C1_BAUD", "3" },
        {"C1_PORT", "80"},
        {"C1_OP",   "2" },
        {"TYPE",    "1" }
    };
    // TYPE arrives last, so the items before it can only be read by the type passed in here.
    EXPECT_EQ(Parse(answer, 1), expected);
}

TEST(LegacyParse, TheDeviceGroupDecidesWhatATagMeans)
{
    struct Case {
        const char *name;
        uint8_t type;
        Bytes item;
        Pairs expected;
    } cases[] = {
        {"CAN tag 15",        17, Item(15, {0x00, 0x03, 0xD0, 0x90}), {{"CANBAUD1", "250000"}} },
        {"serial tag 15",     1,  Item(15, {7}),                      {{"C1_BAUD", "7"}}       },
        {"CAN 32-bit max",
         18,                      Item(12, {0xFF, 0xFF, 0xFF, 0xFF}),
         {{"CANSTDFTIDAREA", "4294967295"}}                                                    },
        {"CAN tag 32, n = 2", 19, Item(32, {0x0F, 0xA2}),             {{"CANDESPORT2", "4002"}}},
        {"CAN tag 32, n = 1", 19, Item(32, {6}),                      {{"VERSION", "6"}}       },
        {"Q3R tag 34",        7,  Item(34, {1}),                      {{"Q3RIO", "1"}}         },
        {"Q3R tag 30",        9,  Item(30, {0x01, 0x00}),             {{"PACKETINT", "256"}}   },
        {"other tag 30",      33, Item(30, {1}),                      {{"C1_TCP_CLS", "1"}}    },
        {"CAN has no PPPoE",  17, Item(48, {1}),                      {}                       },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.item, c.type), c.expected);
    }
    // TYPE at the start decides the group for the rest of the answer.
    EXPECT_EQ(Parse(Cat({
                        Item(1, {17}
                         ), Item(15, {0, 0, 0x01, 0xF4}
                         )
    }),
                    1),
              (Pairs{{"TYPE", "17"}, {"CANBAUD1", "500"}}));
}

TEST(LegacyParse, UnknownTagsAreSkippedAndNothingIsReadPastTheEnd)
{
    const Bytes withUnknown = Cat({Item(1, {1}), Item(99, {1, 2, 3}), Item(8, {4})});
    EXPECT_EQ(Parse(withUnknown), (Pairs{
                                      {"TYPE",  "1"},
                                      {"C1_OP", "4"}
    }));

    // The last item claims 9 data bytes of which 2 arrived: it is not used.
    Bytes cut = Cat({
        Item(1, {1}
         ), Bytes{0xA1, 5, 9, 10, 0}
    });
    EXPECT_EQ(Parse(cut), (Pairs{
                              {"TYPE", "1"}
    }));

    // Data shorter than the value's width reads zeros, not the next item.
    EXPECT_EQ(Parse(Cat({
                  Item(5, {10}
                   ), Item(8, {1 }
                   )
    })),
              (Pairs{{"IP", "10.0.0.0"}, {"C1_OP", "1"}}));

    // Text values keep at most 49 characters.
    const Bytes longName = Item(2, Bytes(80, 'n'));
    EXPECT_EQ(Parse(longName), (Pairs{
                                   {"NAME", std::string(49, 'n')}
    }));
}

TEST(LegacyParse, ConfigAnswersCountOnlyInTheReadStateFromTheReadAddress)
{
    const Bytes answer = Cat({Item(1, {1}), Item(8, {2})});
    Legacy p;
    p.SetAddressing(1, "127.0.0.30", 0);
    ASSERT_EQ(p.ReadConfig(), 1); // to a loopback address nobody serves
    EXPECT_EQ(p.GetState(), 1u);

    EXPECT_EQ(p.Receive(answer, "127.0.0.31"), 0); // another device
    Bytes badFirst = answer;
    badFirst[0] = 0xA2;
    EXPECT_EQ(p.Receive(badFirst, "127.0.0.30"), 0);
    Bytes badEnd = answer;
    badEnd[4] = 0x00; // the first item's terminator
    EXPECT_EQ(p.Receive(badEnd, "127.0.0.30"), 0);
    EXPECT_EQ(p.IsReadComplete(), 0);

    ASSERT_EQ(p.Receive(answer, "127.0.0.30"), 1);
    EXPECT_EQ(p.IsReadComplete(), 1);
    EXPECT_EQ(p.Current().ip, "127.0.0.30");
    // A second answer appends its keys again.
    ASSERT_EQ(p.Receive(answer, "127.0.0.30"), 1);
    EXPECT_EQ(p.Current().keys.size(), 4u);

    p.SetState(2);
    EXPECT_EQ(p.Receive(answer, "127.0.0.30"), 0);
}

TEST(LegacyParse, ABroadcastReadTakesTheAnswerOfTheTargetMacOnly)
{
    // The last MAC byte is also the value of C1_OP, so the pairs show which answer got in.
    const auto answerOf = [](uint8_t last) {
        return Cat({Item(1, {2}), Item(4, {0x02, 0x4B, 0x52, 0, 0, last}), Item(8, {last})});
    };
    Legacy p;
    // An empty address means a broadcast read. Any device may answer then, so the sender cannot be
    // the test and the MAC item has to match the target.
    p.SetAddressing(1, "", 0);
    p.SetTargetMAC("02:4B:52:00:00:22");
    // Set by hand, so that the test puts no broadcast on the network.
    p.SetState(1);
    EXPECT_EQ(p.Receive(answerOf(0x21), "127.0.0.33"), 0);
    EXPECT_EQ(p.Receive(Cat({Item(1, {2}), Item(8, {1})}), "127.0.0.34"), 0); // no MAC item
    ASSERT_EQ(p.Receive(answerOf(0x22), "127.0.0.35"), 1);
    EXPECT_EQ(PairsOf(p.Current()),
              (Pairs{
                  {"TYPE",  "2"                },
                  {"MAC",   "02:4B:52:00:00:22"},
                  {"C1_OP", "34"               }
    }));
    EXPECT_EQ(p.Current().ip, "127.0.0.35");
}

// ---- The write packet.

TEST(LegacyWrite, ItemsPaddingAndTrailer)
{
    // The trailer names the target: A1 02 00, the six MAC bytes and FF. Its third byte is 0, not a
    // length as in an item.
    const Bytes trailer = {0xA1, 0x02, 0x00, 0x02, 0x4B, 0x52, 0x00, 0x00, 0x05, 0xFF};
    // clang-format off
    struct Case {
        const char *name;
        uint8_t type;
        // Staged values are text and are fitted to the item. NAME and PASS fill ten bytes: ABC
        // gets seven zeros, 300 letters are cut. 258 in a one-byte item keeps its low byte, 2. An
        // unreadable address becomes 255.255.255.255. WEB_PORT has no item for type 7 and is
        // dropped without stopping Q3RCTRLIO.
        Pairs staged;
        Bytes items;
        // The limit lies between 15 and 16 bytes of items: three items of five bytes are padded, 6
        // + 5 + 5 bytes are not.
        bool padded; // 15 bytes 0xFF between the items and the trailer
    } cases[] = {
        // name                type staged                                            items                                                  padded
        {"name",                     1, {{"NAME", "ABC"}},                                Item(2, {'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0}),           true},
        {"serial baud",              1, {{"C1_BAUD", "7"}},                               Item(15, {7}),                                           true},
        {"CAN baud",                17, {{"CANBAUD1", "250000"}},                         Item(15, {0x00, 0x03, 0xD0, 0x90}),                      true},
        {"CAN 32-bit max",          18, {{"CANEXTFTID", "4294967295"}},                   Item(13, {0xFF, 0xFF, 0xFF, 0xFF}),                      true},
        {"port and address",         1, {{"C1_PORT", "4001"}, {"IP", "10.1.2.3"}},        Cat({Item(9, {0x0F, 0xA1}), Item(5, {10, 1, 2, 3})}),    true},
        {"fifteen bytes",            1, {{"C1_OP", "1"}, {"C1_BAUD", "2"}, {"C1_STOPB", "0"}}, Cat({Item(8, {1}), Item(15, {2}), Item(17, {0})}), true},
        {"sixteen bytes",            1, {{"C1_PORT", "1"}, {"C1_OP", "1"}, {"TYPE", "1"}}, Cat({Item(9, {0, 1}), Item(8, {1}), Item(1, {1})}),   false},
        {"bad address",              1, {{"GATEWAY", "ten"}},                             Item(7, {255, 255, 255, 255}),                           true},
        {"adc and io",               2, {{"C1_DEVADC", "258,772"}, {"C1_DEVIO", "1,0"}},  Cat({Item(29, {1, 2, 3, 4}), Item(22, {1, 0})}),        true},
        {"Q3R control",              7, {{"Q3RCTRLIO", "3"}, {"WEB_PORT", "80"}},         Item(35, {3}),                                           true},
        {"long password cut",        1, {{"PASS", std::string(300, 'p')}},                Item(3, Bytes(10, 'p')),                                 true},
        {"low bits",                 1, {{"C1_OP", "258"}},                               Item(8, {2}),                                            true},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord staged;
        for (const auto &kv : c.staged)
            staged.Append(kv.first, kv.second);
        Bytes packet;
        ASSERT_EQ(BuildWritePacket(staged, c.type, "02:4B:52:00:00:05", packet), WriteBuild::Built);
        EXPECT_EQ(packet, Cat({c.items, c.padded ? Bytes(15, 0xFF) : Bytes(), trailer}));
    }
}

TEST(LegacyWrite, NothingKnownAndTheSizeLimit)
{
    Bytes packet;
    DeviceRecord readOnly;
    // MAC can be read but not written, and the other keys belong to other device groups. With no
    // item left, the result says so instead of giving a bare trailer.
    readOnly.Append("MAC", "02:00:00:00:00:01");
    readOnly.Append("Q3RCTRLIO", "1"); // type 1 has no such item
    readOnly.Append("CANBAUD1", "1");
    EXPECT_EQ(BuildWritePacket(readOnly, 1, "", packet), WriteBuild::NothingKnown);

    // 6 * 36 + 2 * 14 + 6 bytes of items and the trailer: exactly 260 bytes.
    DeviceRecord full;
    // The same key six times is a way to reach the size: Append does not merge, and each pair
    // makes an item of 32 data bytes plus 4.
    for (int i = 0; i < 6; ++i)
        full.Append("PPPOEUSERNAME", "u");
    full.Append("NAME", "n");
    full.Append("PASS", "p");
    full.Append("C1_PORT", "1");
    ASSERT_EQ(BuildWritePacket(full, 1, "", packet), WriteBuild::Built);
    // 216 + 28 + 6 is 250, and the trailer adds 10. The items are well over 15 bytes, so there is
    // no padding. The TYPE item below would make it 265.
    EXPECT_EQ(packet.size(), 260u);
    full.Append("TYPE", "1");
    EXPECT_EQ(BuildWritePacket(full, 1, "", packet), WriteBuild::TooLong);
    // packet still held the 260 bytes of the call before, so this shows that a failed build
    // empties it and a caller cannot send old or half-built data.
    EXPECT_TRUE(packet.empty());
}

TEST(LegacyWrite, WriteConfigRefusesWhatCannotGo)
{
    Legacy p;
    p.SetAddressing(0, "127.0.0.40", 0);
    p.SetModifyConfig("NAME", "x");
    EXPECT_EQ(p.WriteConfig(1, "", 0), 0); // method 0
    p.SetAddressing(1, "127.0.0.40", 0);
    p.ResetModifyConfig();
    EXPECT_EQ(p.WriteConfig(1, "", 0), 0); // nothing staged
    // The state is 2 although neither call succeeded, so configuration answers are no longer taken
    // from here on.
    EXPECT_EQ(p.GetState(), 2u);
    p.SetModifyConfig("NO_SUCH_KEY", "1");
    EXPECT_EQ(p.WriteConfig(1, "", 0), 0);
    p.SetModifyConfig("NAME", "x");
    EXPECT_EQ(p.WriteConfig(1, "", 0), 1);
}

// ---- Key hooks.

TEST(LegacyHooks, HiddenEnableByteAndTranslatedValues)
{
    Legacy p;
    EXPECT_EQ(p.IsHiddenKey("COM1_ENABLEST"), 1);
    EXPECT_EQ(p.IsHiddenKey("C1_D1"), 0);

    struct Case {
        // Bit 0 of the enable byte belongs to C1_D1, bit 1 to C1_D2. With the value 2, C1_D1 is
        // off and shows invalid while C1_D2 keeps its stored value. Without the byte nothing is
        // known to be off, so the stored value stands. IP_MODE is shown inverted.
        const char *enable; // read value of COM1_ENABLEST, null: not read
        const char *key, *stored;
        int result;
        const char *out;
    } cases[] = {
        {"2",     "C1_D1",   "5", 1, "invalid"},
        {"3",     "C1_D1",   "5", 0, ""       },
        {"1",     "C1_D2",   "6", 1, "invalid"},
        {"2",     "C1_D2",   "6", 0, ""       },
        {nullptr, "C1_D1",   "5", 0, ""       },
        {"0",     "IP_MODE", "0", 1, "1"      },
        {"0",     "IP_MODE", "1", 1, "0"      },
        {"0",     "C1_BAUD", "7", 0, ""       },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " enable " + (c.enable ? c.enable : "none"));
        Pairs read = {
            {c.key, c.stored}
        };
        if (c.enable)
            read.emplace_back("COM1_ENABLEST", c.enable);
        p.Read(read);
        std::string out;
        EXPECT_EQ(p.TranslateValue(c.key, c.stored, out), c.result);
        EXPECT_EQ(out, c.out);
    }
    // Through GetConfig: the enable byte stays hidden, the destination shows "invalid".
    p.Read({
        {"COM1_ENABLEST", "2"},
        {"C1_D1",         "5"}
    });
    std::string key, value;
    // COM1_ENABLEST comes first in the record, yet the first call already gives C1_D1: hidden keys
    // are passed over, not handed out empty.
    ASSERT_EQ(p.GetConfig(key, value), 1);
    EXPECT_EQ(key, "C1_D1");
    EXPECT_EQ(value, "invalid");
}

TEST(LegacyHooks, StagingDestinationsAndTheInvertedIpMode)
{
    struct Case {
        const char *name;
        const char *enable; // null: not read
        Pairs staged;       // in order
        Pairs expected;
    } cases[] = {
        {"clear bit 0",         "3",     {{"C1_D1", "invalid"}},                       {{"COM1_ENABLEST", "2"}}                },
        {"set bit 0",           "2",     {{"C1_D1", "5"}},                             {{"COM1_ENABLEST", "3"}, {"C1_D1", "5"}}},
        {"both bits",           "3",     {{"C1_D1", "invalid"}, {"C1_D2", "invalid"}}, {{"COM1_ENABLEST", "0"}}                },
        {"no enable byte read", nullptr, {{"C1_D1", "5"}, {"C1_D2", "invalid"}},       {}                                      },
        {"ip mode",             "0",     {{"IP_MODE", "1"}},                           {{"IP_MODE", "0"}}                      },
        {"ip mode text",        "0",     {{"IP_MODE", "abc"}},                         {{"IP_MODE", "1"}}                      },
        {"plain key",           "0",     {{"NAME", "x"}},                              {{"NAME", "x"}}                         },
        {"ip mode twice",       "0",     {{"IP_MODE", "1"}, {"IP_MODE", "0"}},         {{"IP_MODE", "1"}}                      },
        {"set, then invalid",
         "2",                            {{"C1_D1", "5"}, {"C1_D1", "invalid"}},
         {{"COM1_ENABLEST", "2"}}                                                                                              },
        {"invalid, then set",
         "3",                            {{"C1_D2", "invalid"}, {"C1_D2", "6"}},
         {{"COM1_ENABLEST", "3"}, {"C1_D2", "6"}}                                                                              },
        {"set twice",
         "0",                            {{"C1_D1", "5"}, {"C1_D1", "7"}},
         {{"COM1_ENABLEST", "1"}, {"C1_D1", "7"}}                                                                              },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Legacy p;
        if (c.enable)
            p.Read({
                {"COM1_ENABLEST", c.enable}
            });
        for (const auto &kv : c.staged)
            EXPECT_EQ(p.SetModifyConfig(kv.first.c_str(), kv.second.c_str()), 1);
        EXPECT_EQ(PairsOf(p.GetStaged()), c.expected);
    }

    // The staged IP mode goes out as the device's inverted byte.
    Legacy p;
    p.SetModifyConfig("IP_MODE", "1");
    Bytes packet;
    ASSERT_EQ(BuildWritePacket(p.GetStaged(), 1, "", packet), WriteBuild::Built);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), Item(19, {0}));
}

TEST(LegacyHooks, TypesAndMethods)
{
    Legacy p;
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 18, 19, 33})
        EXPECT_EQ(p.IsMyType(code), 1) << code;
    for (int code : {0, 10, 16, 20, 32, 48, 255})
        EXPECT_EQ(p.IsMyType(code), 0) << code;
    EXPECT_EQ(p.SupportsMethod(2), 1);
    EXPECT_EQ(p.IsLegacy(), 1);
}

// ---- Commands.

TEST(LegacyCommands, UdpCommandItems)
{
    const Bytes pad(15, 0xFF);
    struct Case {
        const char *command;
        int type;
        // RESETDEV reads its parameter as a decimal number and stops at the first other character:
        // 02:4B gives 2, AB:00 gives 0. RESETDEVDEFAULT reads it as a MAC instead and sends all
        // six bytes.
        const char *parameter;
        // Empty means that there is nothing to send, because of the command, its spelling in small
        // letters or the type: RESETDEVQ3R goes to type 7 but not to type 5.
        Bytes expected;
    } cases[] = {
        {"RESETDEV",        1, "0",                 Cat({Item(0x1B, {0}), pad})},
        {"RESETDEV",        1, "02:4B:52:00:00:01", Cat({Item(0x1B, {2}), pad})},
        {"RESETDEV",        1, "AB:00:00:00:00:00", Cat({Item(0x1B, {0}), pad})},
        {"RESETDEVDEFAULT", 5, "02:4B:52:0A:0B:0C",
         Cat({Item(0x25, {0x02, 0x4B, 0x52, 0x0A, 0x0B, 0x0C}), pad})          },
        {"Q3RCTRLIO",       2, "3",                 Cat({Item(0x23, {3}), pad})},
        {"RESETDEVQ3R",     7, "1",                 Cat({Item(0x25, {1}), pad})},
        {"RESETDEVQ3R",     5, "1",                 {}                         },
        {"GETADC",          1, "",                  {}                         },
        {"resetdev",        1, "0",                 {}                         },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " type " + std::to_string(c.type));
        EXPECT_EQ(BuildCommandItems(c.command, c.type, c.parameter), c.expected);
    }
    // With the trailer: the 30-byte reset.
    Bytes reset = BuildCommandItems("RESETDEV", 1, "0");
    AppendMacTrailer(reset, "02:4B:52:00:00:09");
    EXPECT_EQ(reset.size(), 30u);
    EXPECT_EQ(Bytes(reset.end() - 10, reset.end()),
              (Bytes{0xA1, 0x02, 0x00, 0x02, 0x4B, 0x52, 0x00, 0x00, 0x09, 0xFF}));
}

TEST(LegacyCommands, ControlFramesAndTheAnswerSearch)
{
    const uint8_t three = 3;
    // The byte before 0x0D is the XOR of everything ahead of it: AA ^ 02 ^ 01 ^ 03 is AA again,
    // because 2, 1 and 3 cancel out.
    EXPECT_EQ(ControlFrame(2, &three, 1), (Bytes{0xAA, 0x02, 0x01, 0x03, 0xAA, 0x0D}));
    EXPECT_EQ(ControlFrame(4, nullptr, 0), (Bytes{0xAA, 0x04, 0x00, 0xAA ^ 0x04, 0x0D}));

    // Nine bytes: AA, 05, length 4, four data bytes, the XOR at 7 and 0D. The temporary vector
    // lives until the call has returned.
    const Bytes adc = ControlFrame(5, Bytes{1, 2, 3, 4}.data(), 4);
    Bytes wrongXor = adc;
    wrongXor[7] ^= 1;
    Bytes pastEnd = adc;
    // A length of 8 would need 13 bytes where 9 are present, so the XOR position lies outside the
    // data received.
    pastEnd[2] = 8;
    const Bytes cut(adc.begin(), adc.end() - 1);
    struct Case {
        const char *name;
        Bytes received;
        uint8_t code;
        // The place of the data, three bytes after the frame's start, or -1. The six junk bytes
        // end in AA 05, which looks like the wanted start; its length would be the AA that
        // follows, far past the end, so the search goes on to the real frame at 6 and gives 9. A
        // frame with a wrong XOR is passed over too: 9 + 3 is 12.
        int offset;
    } cases[] = {
        {"frame alone",             adc,                                              5, 3 },
        {"junk before",             Cat({{0x00, 0xAA, 0x07, 0x55, 0xAA, 0x05}, adc}), 5, 9 },
        {"wrong XOR",               wrongXor,                                         5, -1},
        {"wrong XOR, then good",    Cat({wrongXor, adc}),                             5, 12},
        {"length past the end",     pastEnd,                                          5, -1},
        {"other code",              adc,                                              1, -1},
        {"cut before the end byte", cut,                                              5, -1},
        {"nothing",                 {},                                               5, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t length = 0xEE;
        EXPECT_EQ(FindControlFrame(c.received.data(), c.received.size(), c.code, length), c.offset);
        if (c.offset >= 0) {
            EXPECT_EQ(length, 4);
        }
    }
}

TEST(LegacyCommands, AnswerTexts)
{
    const ControlCommand *adc = FindControlCommand("GETADC");
    const ControlCommand *io = FindControlCommand("GETIOSTAT");
    const ControlCommand *dir = FindControlCommand("SETIODIR");
    ASSERT_TRUE(adc && io && dir);
    EXPECT_EQ(FindControlCommand("ERASE"), nullptr);
    // One byte more than GETADC needs; the 9 must not show up in its text.
    const uint8_t data[5] = {1, 2, 3, 4, 9};
    const uint8_t high[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::string text;
    EXPECT_TRUE(ControlAnswerText(*adc, data, 5, text));
    EXPECT_EQ(text, "258,772");
    EXPECT_TRUE(ControlAnswerText(*adc, high, 4, text));
    EXPECT_EQ(text, "65535,65535");
    EXPECT_TRUE(ControlAnswerText(*io, data, 2, text));
    EXPECT_EQ(text, "1,2");
    // Too few bytes give no text: GETADC needs 4, GETIOSTAT 2. SETIODIR gives none even with 4.
    EXPECT_FALSE(ControlAnswerText(*adc, data, 3, text));
    EXPECT_FALSE(ControlAnswerText(*io, data, 1, text));
    EXPECT_FALSE(ControlAnswerText(*dir, data, 4, text));
}

TEST(LegacyCommands, FileTableChunksAndStartAddresses)
{
    // A table without files still has its 10 bytes. The 2 at byte 4 counts what follows byte 7:
    // the number of files at 8 and the FF at 9.
    EXPECT_EQ(FileTable({}), (Bytes{0xAA, 0x55, 0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0xFF}));

    std::vector<DownloadFile> files(2);
    files[0].name = "a-name-longer-than-fifteen.bin";
    files[0].size = 700;
    files[1].name = "b.bin";
    files[1].size = 100;
    // 700 is rounded up to 1024, or 0x400, so the second file starts at 0x20400. This has to run
    // before FileTable, which writes the starts out.
    ASSERT_TRUE(AssignStarts(files));
    EXPECT_EQ(files[0].start, 0x20000u);
    EXPECT_EQ(files[1].start, 0x20400u);
    const Bytes table = FileTable(files);
    // 10 bytes and two entries of 24: 16 for the name, 4 for the size, 4 for the start. The
    // counted part is 2 + 48, the 50 at byte 4.
    ASSERT_EQ(table.size(), 58u);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 10),
              (Bytes{0xAA, 0x55, 0x10, 0x00, 50, 0x00, 0x00, 0x00, 0x02, 0xFF}));
    // The name keeps 15 characters, so a zero still ends its 16 bytes; this string is built up to
    // that zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&table[10])), "a-name-longer-t");
    // Low byte first: 700 is 0x2BC and gives BC 02 00 00, the start 0x20000 gives 00 00 02 00.
    EXPECT_EQ(Bytes(table.begin() + 26, table.begin() + 34),
              (Bytes{0xBC, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(Bytes(table.begin() + 50, table.begin() + 58),
              (Bytes{100, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00}));

    const uint8_t bytes[3] = {7, 8, 9};
    // Here 0x10203 goes out high byte first, as 01 02 03, unlike the numbers in the file table.
    // The data follows the 14 header bytes unchanged.
    EXPECT_EQ(FileChunk(1, 0x10203, bytes, 3),
              (Bytes{0xAA, 0x55, 0x20, 0x00, 0x06, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02,
                     0x03, 7, 8, 9}));

    // The rounded sizes must stay below 0x1C000.
    std::vector<DownloadFile> limit(2);
    // A multiple of 512, so it stays as it is. With 513 rounded to 1024 the sum is exactly 0x1C000
    // and is refused; with 512, which rounds to itself, it is 0x1BE00 and fits.
    limit[0].size = 0x1C000 - 1024;
    limit[1].size = 513; // rounds to 1024
    EXPECT_FALSE(AssignStarts(limit));
    limit[1].size = 512;
    EXPECT_TRUE(AssignStarts(limit));
}

TEST(LegacyCommands, ParameterTexts)
{
    // The leading number counts and the rest is ignored; no number gives 0. The last value does
    // not fit 32 signed bits, hence the 64-bit comparison.
    const std::pair<const char *, int64_t> numbers[] = {
        {"12abc",      12        },
        {"abc",        0         },
        {" -3",        -3        },
        {"+7",         7         },
        {"",           0         },
        {"4294967295", 4294967295}
    };
    for (const auto &n : numbers)
        EXPECT_EQ(TextNumber(n.first), n.second) << n.first;

    uint8_t mac[6];
    // zz is no hex and gives 0, without shifting the bytes after it. The 300 colons must not lead
    // to a write past the sixth byte.
    addrtext::ParseMac(("02:4b:52:zz:00:01" + std::string(300, ':')).c_str(), mac);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x02, 0x4B, 0x52, 0x00, 0x00, 0x01}));
    // mac still holds the address from above, so the zeros show that missing parts are written,
    // not left.
    addrtext::ParseMac("0A", mac);
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x0A, 0, 0, 0, 0, 0}));

    // A star parts the paths. The empty pieces between two stars and after the last one are
    // dropped.
    EXPECT_EQ(SplitPaths("C:\\fw\\a.bin**/tmp/b.bin*"),
              (std::vector<std::string>{"C:\\fw\\a.bin", "/tmp/b.bin"}));
    EXPECT_EQ(FileNameOf("C:\\fw\\a.bin"), "a.bin");
    EXPECT_EQ(FileNameOf("/tmp/b.bin"), "b.bin");
    EXPECT_EQ(FileNameOf("plain"), "plain");
}

// ---- Bad input.

TEST(LegacyBadInput, RandomAndTruncatedDatagramsInEveryState)
{
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    // The MAC item matches the target set below, so the whole answer also meets the MAC rule of a
    // broadcast read. Type 17 makes tag 15 four bytes wide and tag 32 two, which puts cuts inside
    // values.
    const Bytes valid = Cat({Item(1, {17}), Item(15, {0, 0, 1, 0}), Item(2, Text("abc")),
                             Item(32, {1, 2}), Item(4, {1, 2, 3, 4, 5, 6})});
    for (const char *address : {"127.0.0.50", ""}) {
        Legacy p;
        p.SetAddressing(1, address, 0);
        p.SetTargetMAC("01:02:03:04:05:06");
        for (uint32_t state : {0u, 1u, 2u, 7u}) {
            SCOPED_TRACE(std::string("address '") + address + "' state " + std::to_string(state));
            p.SetState(state);
            int accepted = 0;
            for (size_t length = 0; length <= 600; ++length) {
                Bytes d(length);
                for (uint8_t &b : d)
                    b = static_cast<uint8_t>(random());
                if (length > 0 && length % 3 == 0)
                    d[0] = 0xA1; // often a configuration answer
                // Runs after the 0xA1 above and wins for multiples of 15. Length 25, the size of a
                // form A search answer, gets this header too.
                if (length >= 4 && length % 5 == 0)
                    d[0] = 0x00, d[1] = 0x02, d[2] = 0x00, d[3] = 0x02;
                // Each datagram sits alone on the heap: a read past it is caught.
                accepted += p.Receive(d, length % 2 ? "127.0.0.50" : "");
            }
            // Runs from nothing to the whole answer, so the end falls after a start byte, a tag
            // and a length as well as inside the data.
            for (size_t cut = 0; cut <= valid.size(); ++cut)
                accepted += p.Receive(Bytes(valid.begin(), valid.begin() + cut), "127.0.0.50");
            // From state 2 on, neither search nor configuration answers count. Below that, what
            // gets in depends on the random bytes, so the number is left unchecked.
            if (state >= 2) {
                EXPECT_EQ(accepted, 0);
            }
        }
    }
}
