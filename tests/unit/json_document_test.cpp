// The JSON handling of the JSON-configured devices: the bounds of parsing, text made valid for
// a JSON string, number texts both ways, flattening of a section document and writing a value
// back into it; and the answer intake of type 97 across answers that differ.
#include "devices/json/JsonDevices.h"
#include "devices/json/JsonDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using jsondoc::JsonLeafInfo;

struct ParseCase {
    std::string text;
    bool parses;
};

TEST(JsonDocument, ParseBounds)
{
    const std::string deep =
        std::string(jsondoc::kMaxDepth + 1, '[') + std::string(jsondoc::kMaxDepth + 1, ']');
    const std::string deepest =
        std::string(jsondoc::kMaxDepth, '[') + std::string(jsondoc::kMaxDepth, ']');
    const ParseCase cases[] = {
        {R"({"a":"b"})", true},
        {" {\"a\":1}\r\n ", true},
        {deepest, true},
        {deep, false},
        // Brackets inside strings are not nesting.
        {"[\"" + std::string(100, '[') + "\\\"[\"]", true},
        {R"({"a":)", false},
        {R"({"a":1} x)", false},
        {"", false},
        {std::string("{\"a\":1}\0garbage", 15), true},
        {"\"" + std::string(jsondoc::kMaxTextLength, 'x') + "\"", false},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(jsondoc::Parse(c.text) != nullptr, c.parses) << c.text.substr(0, 80);
    EXPECT_EQ(jsondoc::ParseObject("[1]", 3), nullptr);
    EXPECT_NE(jsondoc::ParseObject("{}", 2), nullptr);
}

TEST(JsonDocument, ValidUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain",             "plain"                           },
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"               }, // stays
        {"\xE2\x82\xAC",      "\xE2\x82\xAC"                    },
        {"\xF0\x9F\x98\x80",  "\xF0\x9F\x98\x80"                },
        {"a\xFF"
         "b",        "a\xC3\xBF"
         "b"                              },
        {"\xC3",              "\xC3\x83"                        }, // cut sequence
        {"\xC0\xAF",          "\xC3\x80\xC2\xAF"                }, // overlong
        {"\xED\xA0\x80",      "\xC3\xAD\xC2\xA0\xC2\x80"        }, // surrogate
        {"\xF4\x90\x80\x80",  "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"}, // past U+10FFFF
        {"\x01\x7F",          "\x01\x7F"                        },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(jsondoc::ValidUtf8(c.first), c.second);
        EXPECT_TRUE(jsondoc::IsValidUtf8(jsondoc::ValidUtf8(c.first)));
    }
    // Whatever the text, the printed member parses again to the same valid text.
    jsondoc::Tree object(cJSON_CreateObject());
    jsondoc::AddMember(object.get(), "k\xFF\"", jsondoc::MakeString("\x01\n\"\\\xFE"));
    const std::string printed = jsondoc::Compact(object.get());
    jsondoc::Tree again = jsondoc::Parse(printed);
    ASSERT_NE(again, nullptr) << printed;
    EXPECT_STREQ(again->child->string, "k\xC3\xBF\"");
    EXPECT_STREQ(again->child->valuestring, "\x01\n\"\\\xC3\xBE");
}

TEST(JsonDocument, NumberTextsBothWays)
{
    const std::pair<double, const char *> printed[] = {
        {1234567,          "1234567"            },
        {0,                "0"                  },
        {-0.0,             "0"                  },
        {-42,              "-42"                },
        {0.1,              "0.1"                },
        {2.5e-7,           "2.5e-07"            },
        {1e20,             "1e+20"              },
        {9007199254740992, "9007199254740992"   },
        {1.0 / 3,          "0.33333333333333331"},
    };
    for (const auto &c : printed) {
        EXPECT_EQ(jsondoc::NumberText(c.first), c.second);
        double back = 0;
        ASSERT_TRUE(jsondoc::ReadNumber(c.second, back));
        EXPECT_EQ(back, c.first) << c.second;
    }
    const std::pair<const char *, bool> numbers[] = {
        {"1.23457e+06", true },
        {" 12 ",        true },
        {"-3.5",        true },
        {"",            false},
        {"12abc",       false},
        {"inf",         false},
        {"nan",         false},
        {"0x10",        false},
        {"1e999",       false},
    };
    for (const auto &c : numbers) {
        double v = 0;
        EXPECT_EQ(jsondoc::ReadNumber(c.first, v), c.second) << c.first;
    }
    double v = 0;
    ASSERT_TRUE(jsondoc::ReadNumber("1.23457e+06", v));
    EXPECT_EQ(v, 1234570);

    const std::pair<const char *, int> flags[] = {
        {"1",     1 },
        {"0",     0 },
        {"7",     1 },
        {"true",  1 },
        {"false", 0 },
        {"yes",   -1},
        {"",      -1},
    };
    for (const auto &c : flags) {
        bool b = false;
        const bool ok = jsondoc::ReadBool(c.first, b);
        EXPECT_EQ(ok ? (b ? 1 : 0) : -1, c.second) << c.first;
    }

    const std::pair<const char *, std::vector<int>> lists[] = {
        {"1,6,11", {1, 6, 11}},
        {"",       {}        },
        {" 3 , 4", {3, 4}    },
        {"1,,6",   {1}       }, // an empty item ends the list
    };
    for (const auto &c : lists) {
        std::vector<int> out;
        ASSERT_TRUE(jsondoc::ReadIntList(c.first, out)) << c.first;
        EXPECT_EQ(out, c.second) << c.first;
    }
    std::vector<int> out;
    EXPECT_FALSE(jsondoc::ReadIntList("1,x", out));
}

TEST(JsonDocument, FlattenAndReplace)
{
    jsondoc::Tree doc =
        jsondoc::Parse(R"({"wifi":[{"sta":{"x":"abc","chl":[1,6]}}],"n":2.5,"b":false,"z":null,
                          "":"unnamed"})");
    ASSERT_NE(doc, nullptr);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<JsonLeafInfo> leaves;
    // The key is copied into pairs before the leaf is moved away; the other order would compare
    // moved-from keys.
    jsondoc::Flatten(doc.get(), [&](JsonLeafInfo &&leaf, std::string &&value) {
        pairs.emplace_back(leaf.key, value);
        leaves.push_back(std::move(leaf));
    });
    // Keys join the names and array positions on the way down with underscores. The null gives no
    // pair, so z is absent, and false is written as 0.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"wifi_0_sta_x",     "abc"    },
                         {"wifi_0_sta_chl_0", "1"      },
                         {"wifi_0_sta_chl_1", "6"      },
                         {"n",                "2.5"    },
                         {"b",                "0"      },
                         {"",                 "unnamed"},
    }));
    ASSERT_EQ(leaves.size(), 6u);
    EXPECT_EQ(leaves[0].name, "x");
    EXPECT_EQ(leaves[0].kind, jsondoc::kString);
    EXPECT_EQ(leaves[2].inArray, 1u);
    EXPECT_EQ(leaves[2].index, 1u);
    EXPECT_EQ(leaves[2].name, "");
    EXPECT_EQ(leaves[3].kind, jsondoc::kNumber);
    EXPECT_EQ(leaves[4].kind, jsondoc::kBoolean);

    // ReplaceLeaf gets the leaf alone, yet doc shows the change: leaves refer into the tree they
    // came from, so doc has to live as long as they are used. Replacing one leaf keeps the others
    // usable.
    EXPECT_TRUE(jsondoc::ReplaceLeaf(leaves[2], "11"));
    EXPECT_TRUE(jsondoc::ReplaceLeaf(leaves[0], "q\xFF"));
    EXPECT_TRUE(jsondoc::ReplaceLeaf(leaves[4], "1"));
    EXPECT_FALSE(jsondoc::ReplaceLeaf(leaves[3], "two"));
    // Each new value keeps the kind of its leaf: 11 is printed as a number, 1 as true. The refused
    // text left 2.5 in place.
    EXPECT_EQ(jsondoc::Compact(doc.get()),
              "{\"wifi\":[{\"sta\":{\"x\":\"q\xC3\xBF\",\"chl\":[1,11]}}],\"n\":2.5,\"b\":true,"
              "\"z\":null,\"\":\"unnamed\"}");
}

// A tree built deeper than the parser takes (the host's own nesting) is neither flattened nor
// copied past the bound.
TEST(JsonDocument, BuiltTreesStopAtTheBound)
{
    jsondoc::Tree root(cJSON_CreateArray());
    cJSON *node = root.get();
    for (int i = 0; i < 10 * jsondoc::kMaxDepth; ++i) {
        cJSON *child = cJSON_CreateArray();
        cJSON_AddItemToArray(node, child);
        node = child;
    }
    // The only leaf lies at the very bottom, so a count of 0 shows that the walk stopped before
    // it.
    cJSON_AddItemToArray(node, cJSON_CreateNumber(1));
    size_t leaves = 0;
    jsondoc::Flatten(root.get(), [&](JsonLeafInfo &&, std::string &&) { ++leaves; });
    EXPECT_EQ(leaves, 0u);
    EXPECT_EQ(jsondoc::SafeCopy(root.get()), nullptr);
}

// ---- Type 97 answer intake

struct Peek97 : CKRProtocolJsonMembers {
    static DeviceRecord &Current(CKRProtocolJsonMembers &p) { return p.*(&Peek97::m_current); }
};

// Frames the text: 14 bytes before it, with the MAC at 4 to 9, and two after it, which makes 16
// bytes for an empty text. mac must point at six bytes.
std::vector<uint8_t> Answer(const uint8_t *mac, const std::string &text)
{
    std::vector<uint8_t> d = {0x00, 0x02, 0x00, 0x02};
    d.insert(d.end(), mac, mac + 6);
    d.insert(d.end(), {0xA1, 0x14, 0x00, 0x02});
    d.insert(d.end(), text.begin(), text.end());
    d.insert(d.end(), {0x00, 0xFF});
    return d;
}

// The pairing rule across answers that differ: every key, "IOSTASETTOE" included, is listed
// once with its first value; an answer of 16 bytes holds no text.
TEST(JsonDevice97, AnswersThatDiffer)
{
    CKRProtocolJsonMembers p(kRow97);
    const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x01};
    p.SetTargetMAC("02:4B:52:00:00:01");
    const auto first = Answer(mac, R"({"NAME":"d","IO_FUNC_S":"3"})");
    const auto second = Answer(mac, R"({"NAME":"e","IO_FUNC_S":"4","X":"x"})");
    EXPECT_EQ(p.IsReadComplete(), 0);
    ASSERT_EQ(p.OnReceive(first.data(), static_cast<int>(first.size()), ""), 1);
    EXPECT_EQ(p.IsReadComplete(), 1);
    ASSERT_EQ(p.OnReceive(second.data(), static_cast<int>(second.size()), ""), 1);
    const DeviceRecord &r = Peek97::Current(p);
    EXPECT_EQ(r.keys, (std::vector<std::string>{"NAME", "IOSTASETTOE", "IO_FUNC_S", "X"}));
    EXPECT_EQ(r.values, (std::vector<std::string>{"d", "3", "3", "x"}));
    const auto empty = Answer(mac, "");
    EXPECT_EQ(p.OnReceive(empty.data(), static_cast<int>(empty.size()), ""), 0);
    p.ResetReadProgress();
    EXPECT_EQ(p.IsReadComplete(), 0);
}

} // namespace
