// The JSON-configured devices (types 97, 98, 99) through the exports, against simulated devices:
// the keys a read gives and their order, when a read completes, the write packets (members per
// object, section values alone, whole section blocks, only the changed ones), values that must
// survive a read and an unchanged write, answers the library must not take, and staged text
// that must not break the document it goes into.
#include "support/FleetRig.h"
#include "support/FlowRig.h"
#include "support/ForgerRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using rig::KV;
using rig::Listing;

const char kPassword[] = "pw";

// Device n of a fleet: 127.0.0.(n + 2), MAC 02:4B:52:00:00:(n + 1).
std::string MacOf(size_t n)
{
    return rig::MacText(rig::MacOf(static_cast<uint8_t>(n + 1)));
}

json Device(size_t n, int type, json options = json::object())
{
    return {
        {"kind",     "json"                            },
        {"type",     type                              },
        {"name",     "json-" + std::to_string(n)       },
        {"password", kPassword                         },
        {"ip",       "127.0.0." + std::to_string(n + 2)},
        {"mac",      MacOf(n)                          },
        {"options",  options                           }
    };
}

class Json : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        rig::UseTypeTable({
            {97, 0},
            {98, 0},
            {99, 0}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
    void TearDown() override { sim.Stop(); }

    void Start(const std::vector<json> &devices)
    {
        const std::string fleet = json{
            {"devices", devices}
        }.dump();
        rig::StartFleet(sim, fleet.c_str());
    }

    sim::Simulator sim;
};

int Write(size_t device, int type, const KV &staged)
{
    KR_ResetModifyConfigUDP();
    for (const auto &kv : staged)
        KR_SetModifyConfigUDP(kv.first.c_str(), kv.second.c_str());
    return KR_ModifyDevUDPbyMAC(MacOf(device).c_str(), kPassword, static_cast<uint8_t>(type));
}

// The JSON text of a write packet of types 97 and 98 (bytes 14 up to the 00 FF).
std::string PacketText(const sim::Exchange &e)
{
    const sim::Bytes &r = e.request;
    return r.size() >= 16 ? std::string(r.begin() + 14, r.end() - 2) : std::string();
}

// The text of a written block of type 99, up to its first NUL.
std::string BlockText(const sim::Exchange &e)
{
    const sim::Bytes &r = e.request;
    if (r.size() < 16)
        return std::string();
    const char *text = reinterpret_cast<const char *>(r.data() + 15);
    return std::string(text, strnlen(text, r.size() - 16));
}

std::vector<std::string> Whats(const std::vector<sim::Exchange> &exchanges)
{
    std::vector<std::string> out;
    for (const auto &e : exchanges)
        out.push_back(e.what);
    return out;
}

} // namespace

// ---- Types 97 and 98: reading

// Members in document order, "IO_FUNC_S" also as "IOSTASETTOE" just before it; a number reads
// as the empty text; each of the five answers repeats the pair of "IO_FUNC_S", and the first
// value of every other key is the one kept.
TEST_F(Json, Dev97MembersInDocumentOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 97, {{"document", R"({"NAME":"d","IO_FUNC_S":"3","ZONE":"b","N":5})"}}
          )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), KR_OK);
    const KV listing = Listing();
    ASSERT_GE(listing.size(), 5u);
    const KV head(listing.begin(), listing.begin() + 5);
    EXPECT_EQ(
        head,
        (KV{
            {"NAME",        "d"},
            {"IOSTASETTOE", "3"},
            {"IO_FUNC_S",   "3"},
            {"ZONE",        "b"},
            {"N",           "" }
    }));
    for (size_t i = 5; i < listing.size(); ++i)
        EXPECT_EQ(listing[i], (std::pair<std::string, std::string>("IOSTASETTOE", "3")));
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "json read").size(), 5u);
}

// Only an answer holding "IO_FUNC_S" completes a read; the other members alone do not.
TEST_F(Json, Dev97ReadWithoutIoFunctionNeverCompletes)
{
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 97, {{"document", R"({"NAME":"d"})"}}
          )
    }));
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), 0);
}

// Type 98 hands nested values out as compact JSON text, whatever white space the device used.
TEST_F(Json, Dev98NestedValuesAsCompactJson)
{
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 98,
               {{"document", "{\"NAME\":\"d\",\"W_SYS\": { \"x\" : [1, 2.5, {\"y\":true}] },"
                             "\"L\":[],\"IO_FUNC_S\":\"1\",\"N\":7}"}}
                )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 98), KR_OK);
    EXPECT_EQ(rig::Value("W_SYS"), R"({"x":[1,2.5,{"y":true}]})");
    EXPECT_EQ(rig::Value("L"), "[]");
    EXPECT_EQ(rig::Value("N"), "");
}

// ---- Types 97 and 98: writing

// 25 staged keys go out as three objects of 10, 10 and 5 members in staging order
// ("IOSTASETTOE" as the member "IO_FUNC_S"), then the restart command at least 120 ms later.
TEST_F(Json, Dev97WritesObjectsOfTenMembersThenRestarts)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 97)}));
    KV staged;
    for (int i = 1; i <= 25; ++i)
        staged.emplace_back(i == 12 ? "IOSTASETTOE" : "K" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(Write(0, 97, staged), KR_OK);

    const auto writes = rig::ExchangesOf(sim, 0, "json write");
    ASSERT_EQ(writes.size(), 3u) << ::testing::PrintToString(Whats(sim.Exchanges(0)));
    std::vector<std::pair<std::string, ordered>> members;
    std::vector<size_t> counts;
    for (const auto &w : writes) {
        const ordered object = ordered::parse(PacketText(w));
        counts.push_back(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace_back(it.key(), it.value());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{10, 10, 5}));
    ASSERT_EQ(members.size(), 25u);
    for (size_t i = 0; i < staged.size(); ++i) {
        const std::string name = staged[i].first == "IOSTASETTOE" ? "IO_FUNC_S" : staged[i].first;
        EXPECT_EQ(members[i].first, name);
        EXPECT_EQ(members[i].second, ordered(staged[i].second));
    }
    const auto restarts = rig::ExchangesOf(sim, 0, "restart");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_GE(restarts[0].ms - writes.back().ms, 110u);
}

// Type 98: a section key goes alone in its own packet as the raw JSON value, between the
// objects of the other pairs; the device then holds it as a nested value.
TEST_F(Json, Dev98SectionKeysSentAlone)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 98)}));
    ASSERT_EQ(Write(0, 98,
                    {
                        {"A",     "1"         },
                        {"W_SYS", R"({"x":2})"},
                        {"B",     "3"         }
    }),
              KR_OK);
    std::vector<std::string> texts;
    for (const auto &w : rig::ExchangesOf(sim, 0, "json write"))
        texts.push_back(PacketText(w));
    EXPECT_EQ(texts,
              (std::vector<std::string>{R"({"A":"1"})", R"({"W_SYS":{"x":2}})", R"({"B":"3"})"}));
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "restart").size(), 1u);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 98), KR_OK);
    EXPECT_EQ(rig::Value("W_SYS"), R"({"x":2})");
}

// Every key written back as it was read changes nothing on the device: members read as the
// empty text (numbers, booleans, null) are not sent, nested values go back as JSON.
TEST_F(Json, UnchangedWriteKeepsEveryValue)
{
    const char *document =
        R"({"NAME":"d","PASS":"pw","N":5,"ON":true,"NET":{"dhcp":true},"W_WIFI":{"ch":[1,6]},"IO_FUNC_S":"2"})";
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 98, {{"document", document}}
          )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 98), KR_OK);
    KV staged = Listing();
    ASSERT_EQ(Write(0, 98, staged), KR_OK);
    ordered sent = ordered::object();
    for (const auto &w : rig::ExchangesOf(sim, 0, "json write")) {
        const ordered object = ordered::parse(PacketText(w));
        for (auto it = object.begin(); it != object.end(); ++it)
            sent[it.key()] = it.value();
    }
    EXPECT_FALSE(sent.contains("N"));
    EXPECT_FALSE(sent.contains("ON"));
    EXPECT_EQ(sent["NET"], ordered::parse(R"({"dhcp":true})"));
    EXPECT_EQ(sent["W_WIFI"], ordered::parse(R"({"ch":[1,6]})"));
    EXPECT_EQ(sent["NAME"], "d");
}

// Staged text that a JSON string cannot hold as it is (control characters, quotes, bytes that
// are not UTF-8) is escaped: the device takes the packet, and reads the value back as sent, the
// stray byte as the character of its value.
TEST_F(Json, Dev97StagedTextIsEscaped)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 97)}));
    const std::string name = "a\x01\tb\"c\\\xFF\xC3";
    ASSERT_EQ(Write(0, 97,
                    {
                        {"NAME", name}
    }),
              KR_OK);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "rejected").size(), 0u);
    ASSERT_EQ(rig::ExchangesOf(sim, 0, "json write").size(), 1u);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), KR_OK);
    EXPECT_EQ(rig::Value("NAME"), "a\x01\tb\"c\\\xC3\xBF\xC3\x83");
}

// A section value of type 98 that is not JSON would make a packet the device cannot read:
// the write fails before anything is sent.
TEST_F(Json, Dev98SectionValueThatIsNotJsonIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 98)}));
    EXPECT_EQ(Write(0, 98,
                    {
                        {"A",      "1"      },
                        {"W_USER", "{broken"}
    }),
              0);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "json write").size(), 0u);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "restart").size(), 0u);
}

// ---- Types 97 and 98: answers that are not taken

struct BadAnswer {
    const char *name;
    std::string text;
};

void PrintTo(const BadAnswer &c, std::ostream *os)
{
    *os << c.name;
}

class JsonBadAnswer : public Json, public ::testing::WithParamInterface<BadAnswer>
{
};

// None of these answers is consumed: the read fails as for a device that does not answer.
TEST_P(JsonBadAnswer, ReadFails)
{
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 97, {{"answer_text", GetParam().text}}
          )
    }));
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), 0);
    EXPECT_EQ(rig::Value("IOSTASETTOE"), "<none>");
}

std::string Nested(int depth)
{
    return std::string(depth, '[') + R"({"IO_FUNC_S":"1"})" + std::string(depth, ']');
}

std::string DeepObject(int depth)
{
    std::string text = R"({"IO_FUNC_S":"1","x":)";
    for (int i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1" + std::string(depth + 1, '}');
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonBadAnswer,
    ::testing::Values(BadAnswer{"unparsable", "IO_FUNC_S=1"},
                      BadAnswer{"truncated", R"({"IO_FUNC_S":"1","NAME":"d)"},
                      BadAnswer{"not_an_object", R"([{"IO_FUNC_S":"1"}])"},
                      BadAnswer{"text_after_the_object", R"({"IO_FUNC_S":"1"}{"X":"2"})"},
                      BadAnswer{"nested_too_deep", Nested(40)},
                      BadAnswer{"object_nested_too_deep", DeepObject(1000)},
                      BadAnswer{"larger_than_the_receive_buffer",
                                R"({"IO_FUNC_S":"1","X":")" + std::string(6000, 'x') + "\"}"}),
    [](const ::testing::TestParamInfo<BadAnswer> &p) { return p.param.name; });

// An answer naming another device is not the target's; one with the all-zero MAC is only from
// the device's own address, once a search has made it known.
TEST_F(Json, AnswerMacOfAnotherDeviceIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 97), Device(1, 97)}));
    sim::Faults other;
    other.answerMac = rig::MacOf(0x77);
    sim.SetFaults(0, other);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), 0);
    sim::Faults zero;
    zero.answerMac = sim::Mac{};
    sim.SetFaults(1, zero);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 97), 0);
    sim.SetFaults(1, sim::Faults());
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(2, 3000).size(), 2u);
    sim.SetFaults(1, zero);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 97), KR_OK);
    EXPECT_EQ(rig::Value("NAME"), "json-1");
}

// A JSON answer of a forger: the device's header, the MAC given, a document of its own.
rig::Forger::Answers ForgedJson(const sim::Mac &mac)
{
    return [mac](const rig::Forger::Bytes &r) {
        // Only the block read requests (00 02 00 02, MAC, A1 14 00 02).
        if (r.size() < 17 || r[0] != 0 || r[1] != 2 || r[10] != 0xA1 || r[13] != 2)
            return std::vector<rig::Forger::Bytes>{};
        rig::Forger::Bytes a = {0x00, 0x02, 0x00, 0x02};
        a.insert(a.end(), mac.begin(), mac.end());
        a.insert(a.end(), {0xA1, 0x14, 0x00, 0x02});
        const std::string text = R"({"NAME":"forged","PASS":"forged","IO_FUNC_S":"9","EXTRA":"1"})";
        a.insert(a.end(), text.begin(), text.end());
        a.insert(a.end(), {0x00, 0xFF});
        return std::vector<rig::Forger::Bytes>{a};
    };
}

// A forger on another address answers every block request before the device, naming the device
// or no device: the read holds the device's own members, each key once, and the password the
// write is checked against is the device's.
TEST_F(Json, ForgedAnswersFromAnotherAddressAreNotTheDevices)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 97)}));
    KR_SearchAll();
    ASSERT_EQ(rig::ListDevices(1, 3000).size(), 1u);
    sim::Faults late;
    late.answerDelayMs = 30;
    sim.SetFaults(0, late);
    for (const sim::Mac &mac : {sim::Mac{}, rig::MacOf(1)}) {
        SCOPED_TRACE(rig::MacText(mac));
        rig::Forger forger("127.0.0.9", 8801, ForgedJson(mac));
        ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), KR_OK);
        EXPECT_GT(forger.Answered(), 0u);
        EXPECT_EQ(rig::Value("NAME"), "json-0");
        EXPECT_EQ(rig::Value("EXTRA"), "<none>");
        std::map<std::string, int> seen;
        for (const auto &kv : Listing())
            EXPECT_EQ(++seen[kv.first], 1) << kv.first << " listed again";
        EXPECT_EQ(Write(0, 97,
                        {
                            {"NAME", "json-0"}
        }),
                  KR_OK);
    }
}

// A read that completed leaves no completion behind: the read of a device that does not answer
// fails, whichever type it is.
TEST_F(Json, CompletionOfAnEarlierReadDoesNotCompleteTheNext)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 97), Device(1, 98)}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), KR_OK);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(5).c_str(), 99), 0);
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 98), KR_OK);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(5).c_str(), 98), 0);
    EXPECT_EQ(rig::Value("NAME"), "<none>");
}

// ---- Type 99

// The section documents flattened: member names and array positions joined with "_", numbers
// in a text that reads back to the same number, booleans as 1 and 0, no key for null, the
// channel list as one more key.
TEST_F(Json, Dev99Flattening)
{
    json sections = {
        {"W_SYS",  R"({"big":1234567,"ratio":0.1,"neg":-2.5e-7,"on":true,"off":false,"none":null})"},
        {"W_WIFI", R"({"wifi":[{"sta":{"x":"abc","chl":[1,6]}}]})"                                 },
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 99, {{"sections", sections}}
          )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 99), KR_OK);
    const KV expected = {
        {"big",                "1234567" },
        {"ratio",              "0.1"     },
        {"neg",                "-2.5e-07"},
        {"on",                 "1"       },
        {"off",                "0"       },
        {"none",               "<none>"  },
        {"wifi_0_sta_x",       "abc"     },
        {"wifi_0_sta_chl_0",   "1"       },
        {"wifi_0_sta_chl_1",   "6"       },
        {"wifi_0_sta_ch_list", "1,6"     },
        {"NAME",               "json-0"  },
        {"C1_BAUD",            "115200"  },
    };
    for (const auto &kv : expected)
        EXPECT_EQ(rig::Value(kv.first.c_str()), kv.second) << kv.first;
    EXPECT_EQ(rig::Value("W_WIFI"), R"({"wifi":[{"sta":{"x":"abc","chl":[1,6]}}]})");
}

// A station without a channel list still gets the channel-list key, empty.
TEST_F(Json, Dev99ChannelListKeyWithoutChannels)
{
    json sections = {
        {"W_WIFI", R"({"wifi":[{"sta":{"x":"abc"}}]})"}
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 99, {{"sections", sections}}
          )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("wifi_0_sta_ch_list"), "");
}

// A section block that is not a JSON document gives no keys of its own; its raw text still
// reads, and the other sections are flattened as usual.
TEST_F(Json, Dev99SectionThatIsNotJson)
{
    json texts = {
        {"W_SYS", R"({"tz":8,)"},
        {"W_USER", std::string(40, '[') + "1" + std::string(40, ']')}
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 99, {{"section_texts", texts}}
          )
    }));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("W_SYS"), R"({"tz":8,)");
    EXPECT_EQ(rig::Value("tz"), "<none>");
    EXPECT_EQ(rig::Value("timeout"), "<none>");
    EXPECT_EQ(rig::Value("wifi_0_sta_ssid"), "plant");
}

struct SectionWrite {
    const char *name;
    KV staged;
    std::vector<std::string> written; // the exchanges of the device's writes, in order
    // Sections expected in the written blocks (compact text).
    std::vector<std::pair<uint8_t, std::string>> blocks;
};

void PrintTo(const SectionWrite &c, std::ostream *os)
{
    *os << c.name;
}

class JsonSectionWrite : public Json, public ::testing::WithParamInterface<SectionWrite>
{
};

const char kWifi[] = R"({"wifi":[{"sta":{"x":"abc","chl":[1,6]}}],"mode":1})";
const char kSys[] = R"({"big":1234567,"on":true,"name":"sys"})";
const char kUser[] = R"({"name":"usr","level":1})";

// Only the sections a staged key changed are written, each as its whole 1440-byte block with
// the document's compact text, after the binary blocks before them; then the restart.
TEST_P(JsonSectionWrite, WritesTheChangedSections)
{
    const SectionWrite &c = GetParam();
    json sections = {
        {"W_SYS",  kSys },
        {"W_USER", kUser},
        {"W_WIFI", kWifi}
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 99, {{"sections", sections}}
          )
    }));
    sim.ClearExchanges();
    ASSERT_EQ(Write(0, 99, c.staged), KR_OK);
    std::vector<std::string> written;
    for (const auto &e : sim.Exchanges(0))
        if (e.what.compare(0, 5, "write") == 0 || e.what.compare(0, 8, "rejected") == 0 ||
            e.what == "restart")
            written.push_back(e.what);
    EXPECT_EQ(written, c.written);
    for (const auto &b : c.blocks) {
        bool found = false;
        for (const auto &e : rig::ExchangesOf(sim, 0, "write block " + std::to_string(b.first))) {
            found = true;
            EXPECT_EQ(e.request.size(), 1456u);
            EXPECT_EQ(ordered::parse(BlockText(e)), ordered::parse(b.second)) << BlockText(e);
        }
        EXPECT_TRUE(found) << "block " << int(b.first);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonSectionWrite,
    ::testing::Values(
        SectionWrite{
            "number_as_read_keeps_its_value",
            {{"big", "1234567"}},
            {"write block 3 (1440 bytes)", "restart"},
            {{3, R"({"big":1234567,"on":true,"name":"sys"})"}}
},
        SectionWrite{"number_in_six_digits",
                     {{"big", "1.23457e+06"}},
                     {"write block 3 (1440 bytes)", "restart"},
                     {{3, R"({"big":1234570,"on":true,"name":"sys"})"}}},
        SectionWrite{"boolean",
                     {{"on", "0"}},
                     {"write block 3 (1440 bytes)", "restart"},
                     {{3, R"({"big":1234567,"on":false,"name":"sys"})"}}},
        SectionWrite{"channel_list",
                     {{"wifi_0_sta_ch_list", "1,6,11"}},
                     {"write block 5 (1440 bytes)", "restart"},
                     {{5, R"({"wifi":[{"sta":{"x":"abc","chl":[1,6,11]}}],"mode":1})"}}},
        SectionWrite{"empty_channel_list",
                     {{"wifi_0_sta_ch_list", ""}},
                     {"write block 5 (1440 bytes)", "restart"},
                     {{5, R"({"wifi":[{"sta":{"x":"abc","chl":[]}}],"mode":1})"}}},
        SectionWrite{"binary_field_and_two_sections",
                     {{"wifi_0_sta_x", "q\x01\xFF"}, {"NAME", "renamed"}, {"level", "2"}},
                     {"write block 0 (1440 bytes)", "write block 4 (1440 bytes)",
                      "write block 5 (1440 bytes)", "restart"},
                     {{4, R"({"name":"usr","level":2})"},
                      {5, "{\"wifi\":[{\"sta\":{\"x\":\"q\\u0001\xC3\xBF\",\"chl\":[1,6]}}],"
                          "\"mode\":1}"}}},
        // "name" is in two sections: the key reads as the first, and a write of it changes
        // that one only.
        SectionWrite{"key_in_two_sections",
                     {{"name", "sys2"}},
                     {"write block 3 (1440 bytes)", "restart"},
                     {{3, R"({"big":1234567,"on":true,"name":"sys2"})"}}},
        // Text a number or a boolean cannot take changes nothing.
        SectionWrite{"not_a_number", {{"big", "12abc"}, {"on", "yes"}}, {}, {}}),
    [](const ::testing::TestParamInfo<SectionWrite> &p) { return p.param.name; });

// A changed section that no longer fits its block is not cut into a document the device could
// not read: nothing is written.
TEST_F(Json, Dev99SectionTooLongForItsBlock)
{
    ASSERT_NO_FATAL_FAILURE(Start({Device(0, 99)}));
    sim.ClearExchanges();
    EXPECT_EQ(Write(0, 99,
                    {
                        {"NAME", "renamed"},
                        {"wifi_0_sta_ssid", std::string(1500, 's')}
    }),
              0);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "write").size(), 0u);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "restart").size(), 0u);
}

// Two devices one after the other with the same staging: the second gets its own sections,
// never the first one's (a section the second device's documents do not change is not written).
TEST_F(Json, Dev99TwoDevicesOneAfterTheOther)
{
    json first = {
        {"W_USER", R"({"timeout":300,"who":"first"})"}
    };
    json second = {
        {"W_USER", R"({"who":"second"})"}
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 99, {{"sections", first} }
          ), Device(1, 99, {{"sections", second}}
          )
    }));
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP("timeout", "5");
    KR_SetModifyConfigUDP("NAME", "same-name");
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(MacOf(0).c_str(), kPassword, 99), KR_OK);
    ASSERT_EQ(KR_ModifyDevUDPbyMAC(MacOf(1).c_str(), kPassword, 99), KR_OK);
    EXPECT_EQ(rig::ExchangesOf(sim, 0, "write block 4").size(), 1u);
    EXPECT_EQ(Whats(rig::ExchangesOf(sim, 1, "write")),
              (std::vector<std::string>{"write block 0 (1440 bytes)"}));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("who"), "second");
    EXPECT_EQ(rig::Value("NAME"), "same-name");
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("timeout"), "5");
    EXPECT_EQ(rig::Value("who"), "first");
}

// ---- Values longer than the host's value buffer

// The host is handed a value of more than KR_VALUE_SIZE - 1 bytes cut to that length; staged
// back as it was given, that cut copy is the value read, not a value to write: it is left out of
// the write (a cut JSON text would be a document the device could not read, a cut string a lost
// value). The sized getter hands the whole value. A section of type 99 fits its 1440-byte block,
// so it always reads whole.
TEST_F(Json, CutCopiesOfLongValuesAreNotWritten)
{
    std::string numbers;
    for (int i = 0; i < 420; ++i)
        numbers += (i ? "," : "") + std::to_string(1000 + i);
    const std::string big = "[" + numbers + "]";
    const std::string document = R"({"NAME":"d","PASS":"pw","IO_FUNC_S":"1","BIG":)" + big +
                                 R"(,"LONG":")" + std::string(2100, 'l') + R"("})";
    const std::string sys = R"({"host":")" + std::string(1400, 'h') + R"("})";
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 98, {{"document", document}        }
          ), Device(1, 99, {{"sections", {{"W_SYS", sys}}}}
          )
    }));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 98), KR_OK);
    // Nine pairs first: the pairs left out still count towards the ten of an object.
    KV staged;
    std::string first = "{";
    for (int i = 0; i < 9; ++i) {
        staged.emplace_back("K" + std::to_string(i), std::to_string(i));
        first += (i ? ",\"K" : "\"K") + std::to_string(i) + "\":\"" + std::to_string(i) + "\"";
    }
    first += "}";
    for (const char *key : {"BIG", "LONG"}) {
        const std::string value = rig::Value(key);
        ASSERT_EQ(value.size(), KR_VALUE_SIZE - 1u) << key;
        EXPECT_EQ(KR_CheckModifyConfigUDP(key, value.c_str()), KR_INVALID_VALUE) << key;
        staged.emplace_back(key, value);
    }
    std::vector<char> whole(4096);
    uint32_t needed = 0;
    ASSERT_EQ(KR_GetDevConfigSizedUDP("BIG", whole.data(), 4096, &needed), KR_OK);
    EXPECT_EQ(std::string(whole.data()), big);
    EXPECT_EQ(needed, big.size() + 1);
    staged.emplace_back("NAME", "renamed");
    ASSERT_EQ(Write(0, 98, staged), KR_OK);
    std::vector<std::string> texts;
    for (const auto &w : rig::ExchangesOf(sim, 0, "json write"))
        texts.push_back(PacketText(w));
    EXPECT_EQ(texts, (std::vector<std::string>{first, R"({"NAME":"renamed"})"}));

    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("W_SYS"), sys);
    EXPECT_EQ(KR_CheckModifyConfigUDP("W_SYS", sys.c_str()), KR_OK);
    sim.ClearExchanges();
    // A raw section text of the host's own must be a document: otherwise nothing is written.
    EXPECT_EQ(KR_CheckModifyConfigUDP("W_USER", "{broken"), KR_INVALID_VALUE);
    EXPECT_EQ(Write(1, 99,
                    {
                        {"W_USER", "{broken"},
                        {"NAME",   "again"  }
    }),
              0);
    EXPECT_EQ(rig::ExchangesOf(sim, 1, "write").size(), 0u);
}

// Restore defaults brings back the factory document (97) and the factory sections (99).
TEST_F(Json, RestoreDefaults)
{
    json sections = {
        {"W_WIFI", R"({"wifi":[{"sta":{"ssid":"changed"}}]})"}
    };
    ASSERT_NO_FATAL_FAILURE(Start({
        Device(0, 97), Device(1, 99, {{"sections", sections}}
            )
    }));
    ASSERT_EQ(Write(0, 97,
                    {
                        {"NAME", "renamed"}
    }),
              KR_OK);
    for (size_t n : {0u, 1u}) {
        char mac[KR_VALUE_SIZE] = {};
        std::snprintf(mac, sizeof mac, "%s", MacOf(n).c_str());
        const std::string ip = "127.0.0." + std::to_string(n + 2);
        ASSERT_EQ(KR_SendCmd(n == 0 ? 97 : 99, ip.c_str(), 8801, "RESETDEVDEFAULT", mac, 1), KR_OK);
    }
    ASSERT_TRUE(sim.WaitForExchanges(
        [](const sim::Exchange &e) { return e.what.find("defaults") != std::string::npos; }, 2,
        2000));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(0).c_str(), 97), KR_OK);
    EXPECT_EQ(rig::Value("NAME"), "json-0");
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(MacOf(1).c_str(), 99), KR_OK);
    EXPECT_EQ(rig::Value("wifi_0_sta_ssid"), "plant");
}
