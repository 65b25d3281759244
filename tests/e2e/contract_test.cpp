// The exports every host builds on beside the flows: the library's version in step with the
// build's project version and the shared library's name, the family names, and the value check
// on the device read last, for a device of every family of the demonstration fleet.
#include "support/FleetRig.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{

std::string ProjectVersion()
{
    std::ifstream in(std::string(KR_TEST_SRC_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    const std::string s = text.str();
    if (!std::regex_search(s, m,
                           std::regex(R"(project\(krconfig VERSION ([0-9]+\.[0-9]+\.[0-9]+))")))
        return "";
    return m[1];
}

TEST(LibraryVersion, IsTheProjectVersionAndTheSharedLibrarysName)
{
    char text[32] = {};
    ASSERT_EQ(KR_GetLibraryVersion(text, sizeof text), KR_OK);
    EXPECT_EQ(std::string(text), ProjectVersion());
    EXPECT_EQ(std::string(text), std::to_string(KR_VERSION_MAJOR) + "." +
                                     std::to_string(KR_VERSION_MINOR) + "." +
                                     std::to_string(KR_VERSION_PATCH));
    struct stat st;
    const std::string soname =
        std::string(KR_TEST_BIN_DIR) + "/libkrconfig.so." + std::to_string(KR_VERSION_MAJOR);
    EXPECT_EQ(stat(soname.c_str(), &st), 0) << soname;
    const std::string full = std::string(KR_TEST_BIN_DIR) + "/libkrconfig.so." + text;
    EXPECT_EQ(stat(full.c_str(), &st), 0) << full;

    char small[3] = {'#', '#', '#'};
    EXPECT_EQ(KR_GetLibraryVersion(small, 3), KR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(small), std::string(text).substr(0, 2));
    EXPECT_EQ(KR_GetLibraryVersion(nullptr, 8), KR_FAILED);
}

TEST(FamilyNames, ForCurrentAndOlderCodes)
{
    struct Case {
        int type;
        const char *family;
        int form; // the firmware frame form
    };
    for (const Case &c : {
             Case{5,   "legacy",                  KR_UPDATE_FORM_FRAME },
             Case{17,  "legacy CAN",              KR_UPDATE_FORM_FRAME },
             Case{48,  "serial server",           KR_UPDATE_FORM_FRAME },
             Case{46,  "serial server (indexed)", KR_UPDATE_FORM_FRAME },
             Case{70,  "serial server (indexed)", KR_UPDATE_FORM_FRAME },
             Case{35,  "I/O serial server",       KR_UPDATE_FORM_FRAME },
             Case{133, "one-block gateway",       KR_UPDATE_FORM_FRAME },
             Case{164, "Wi-Fi serial server",     KR_UPDATE_FORM_FRAME },
             Case{235, "Wi-Fi serial server",     KR_UPDATE_FORM_FRAME },
             Case{128, "CAN gateway",             KR_UPDATE_FORM_LENGTH},
             Case{129, "CAN gateway",             KR_UPDATE_FORM_LENGTH},
             Case{152, "CAN switch",              KR_UPDATE_FORM_FRAME },
             Case{149, "CAN router",              KR_UPDATE_FORM_FRAME },
             Case{250, "CAN Wi-Fi gateway",       KR_UPDATE_FORM_LENGTH},
             Case{51,  "ZigBee gateway",          KR_UPDATE_FORM_FRAME },
             Case{99,  "JSON device",             KR_UPDATE_FORM_FRAME },
             Case{248, "serial server",           KR_UPDATE_FORM_FRAME },
    }) {
        char name[64] = {};
        EXPECT_EQ(KR_GetTypeFamilyName(uint8_t(c.type), name, sizeof name), KR_OK) << c.type;
        EXPECT_EQ(std::string(name), c.family) << c.type;
        EXPECT_EQ(KR_GetTypeUpdateForm(uint8_t(c.type)), c.form) << c.type;
        // Of these, only the section-image Wi-Fi servers keep no password.
        EXPECT_EQ(KR_GetTypePasswordRule(uint8_t(c.type)),
                  c.type == 164 ? KR_PASSWORD_NONE : KR_PASSWORD_CHECKED)
            << c.type;
    }
    EXPECT_EQ(KR_GetTypeUpdateForm(200), 0);
    EXPECT_EQ(KR_GetTypePasswordRule(200), 0);
    char name[8] = "x";
    EXPECT_EQ(KR_GetTypeFamilyName(200, name, sizeof name), 0);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(KR_GetTypeFamilyName(48, name, sizeof name), KR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(name), "serial ");
}

// ---- The value check, a device of every family

struct CheckCase {
    const char *key;
    const char *value;
    int result;
};

struct FamilyCase {
    const char *name;
    int type;
    const char *mac;
    std::vector<CheckCase> cases;
};

void PrintTo(const FamilyCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const FamilyCase kFamilies[] = {
    {"Legacy", 5, "02:4B:52:00:00:01", {
        {"NAME",       "boiler",             KR_OK},
        {"NAME",       "boiler-room-2",      KR_TOO_LONG},
        {"C1_PORT",    "65535",              KR_OK},
        {"C1_PORT",    "65536",              KR_OUT_OF_RANGE},
        {"C1_PORT",    "80a",                KR_INVALID_NUMBER},
        {"IP",         "127.0.0.2",          KR_OK},
        {"IP",         "127.0.0",            KR_INVALID_ADDRESS},
        {"C1_D1",      "invalid",            KR_OK},
        {"MAC",        "02:4B:52:00:00:01",  KR_INVALID_VALUE}, // not written
    }},
    {"SerialServer", 48, "02:4B:52:00:00:03", {
        {"NAME",       "belt",               KR_OK},
        {"C1_BAUD",    "115200",             KR_OK},
        {"C1_BAUD",    "abc",                KR_INVALID_NUMBER},
        {"IP",         "999.1.1.1",          KR_INVALID_ADDRESS},
        {"C1_PORT",    "70000",              KR_OUT_OF_RANGE},
        {"C1_D1",      "invalid",            KR_OK},
        {"C1_D1",      "3",                  KR_OK},
    }},
    {"Can", 128, "02:4B:52:00:00:07", {
        {"CAN1_BAUD",  "250000",             KR_OK},
        {"CAN1_BAUD",  "2.5e5",              KR_INVALID_NUMBER},
        {"NAME",       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", KR_TOO_LONG},
    }},
    {"Indexed", 46, "02:4B:52:00:00:29", {
        {"C1_BAUD",    "9600",               KR_OK},
        {"C1_BAUD",    "4294967296",         KR_OUT_OF_RANGE},
        {"NAME",       "fifteen-chars-x",    KR_OK},
        {"NAME",       "sixteen-chars-xx",   KR_TOO_LONG},
        {"CAN1_WORK_PORT", "-1",             KR_OK},
    }},
    {"Wifi", 164, "02:4B:52:00:00:0A", {
        {"C1_BAUD",    "9600",               KR_OK},
        {"C1_PARITY",  "-1",                 KR_OK},
        {"C1_PARITY",  "200",                KR_OUT_OF_RANGE},
        {"CHANNEL",    "256",                KR_OUT_OF_RANGE},
        {"CHANNEL",    "six",                KR_INVALID_NUMBER},
        {"AP_SSID",    "sssssssssssssssssssssssssssssss", KR_OK},
        {"AP_SSID",    "ssssssssssssssssssssssssssssssss", KR_TOO_LONG},
        {"IP_ADDR_AP", "10.1.1",             KR_INVALID_ADDRESS},
    }},
    {"Json", 99, "02:4B:52:00:00:09", {
        {"W_SYS",      "{\"a\":1}",          KR_OK},
        {"W_SYS",      "{broken",            KR_INVALID_VALUE},
        {"NAME",       "cell",               KR_OK},
    }},
    {"Zigbee", 51, "02:4B:52:00:00:0C", {
        {"PANID",      "65535",              KR_OK},
        {"PANID",      "65536",              KR_OUT_OF_RANGE},
        {"PANID",      "0x1234",             KR_INVALID_NUMBER},
        {"CHANNEL",    "26",                 KR_OK},
        {"CHANNEL",    "256",                KR_OUT_OF_RANGE},
    }},
};
// clang-format on

class ValueCheck : public ::testing::TestWithParam<FamilyCase>
{
  protected:
    void TearDown() override { sim.Stop(); }
    sim::Simulator sim;
};

TEST_P(ValueCheck, ByTheFamilysOwnRules)
{
    const FamilyCase &f = GetParam();
    // Nothing read yet: no key is known.
    EXPECT_EQ(KR_CheckModifyConfigUDP("NAME", "x"), KR_UNKNOWN_KEY);
    std::ifstream in(std::string(KR_TEST_SRC_DIR) + "/fleets/demo.json");
    std::stringstream fleet;
    fleet << in.rdbuf();
    ASSERT_NO_FATAL_FAILURE(rig::StartFleet(sim, fleet.str().c_str()));
    ASSERT_EQ(KR_GetDevInfoUDPbyMAC(f.mac, uint8_t(f.type)), KR_OK);
    for (const CheckCase &c : f.cases) {
        EXPECT_NE(rig::Value(c.key), "<none>") << c.key << " is not in the read";
        EXPECT_EQ(KR_CheckModifyConfigUDP(c.key, c.value), c.result) << c.key << "=" << c.value;
    }
    EXPECT_EQ(KR_CheckModifyConfigUDP("NO_SUCH_KEY", "1"), KR_UNKNOWN_KEY);
}

INSTANTIATE_TEST_SUITE_P(Families, ValueCheck, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
