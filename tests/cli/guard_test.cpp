// What an operator can get wrong, and hostile files, against krsim: each case says what the
// command answers and what reached the device (nothing, or exactly the values meant). Commands
// that read files run under memory and CPU limits set for their process (ulimit), so that a
// parse that recurses, grows without bound or takes quadratic time fails the case by its signal.

#include "support/CliProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace clitest;
using Json = nlohmann::json;

// Two serial servers of one type (unit, spare) and the ZigBee gateway.
const char kFleet[] = R"({"devices": [
  {"kind": "multiport", "type": 48, "name": "unit", "password": "Pw-Unit-1",
   "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01", "version": 5},
  {"kind": "multiport", "type": 48, "name": "spare", "password": "Pw-Spare-2",
   "ip": "127.0.0.3", "mac": "02:4B:52:00:00:02", "version": 3},
  {"kind": "zigbee", "type": 51, "name": "radio", "password": "Pw-Radio-3",
   "ip": "127.0.0.4", "mac": "02:4B:52:00:00:03", "version": 1,
   "fields": [{"block": 2, "offset": 0, "encode": "u8", "value": 3},
              {"block": 2, "offset": 10, "encode": "u32", "value": 115200}],
   "options": {"module": {"PANID": 4660, "LOCAL_ADDR": 1, "DST_ADDR": 0, "CHANNEL": 11,
                          "POWER_LEVEL": 3}}}]})";

const char kUnit[] = "02:4B:52:00:00:01";

// The limits a command that reads a hostile file runs under: 512 MB of data and 20 s of CPU, far
// above what a linear parse of these files needs. The sanitizer builds map their shadow memory
// as data: there only the CPU is limited.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const char kLimits[] = "ulimit -t 20";
const char kSearchLimits[] = "true";
#else
const char kLimits[] = "ulimit -d 524288 && ulimit -t 20";
const char kSearchLimits[] = "ulimit -d 204800";
#endif

std::string Backup(const std::string &values)
{
    return R"({"format": "krconfig-backup", "formatVersion": 1, "time": "2026-12-24T10:00:00Z",
      "device": {"type": 48, "mac": "02:4B:52:00:00:01", "ip": "127.0.0.2", "version": "V1.05"},
      "values": )" +
           values + "}";
}

std::string ManyKeys(const char *head, const char *tail)
{
    std::string text = head;
    for (int i = 0; i < 200000; ++i)
        text += (i ? ",\"K" : "\"K") + std::to_string(i) + "\": \"v\"";
    return text + tail;
}

struct GuardCase {
    const char *name;
    std::vector<std::string> args; // "{FILE}" stands for the case's file
    std::string file;              // its text
    int status;
    std::string err = {};                          // part of stderr
    std::string out = {};                          // part of stdout
    std::vector<std::string> actions = {};         // what the unit did
    std::map<std::string, std::string> after = {}; // values the unit holds afterwards
    bool bounded = false;                          // run under the memory and CPU limits
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

class Guard : public ::testing::TestWithParam<GuardCase>
{
  protected:
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output(); }

    std::vector<std::pair<std::string, std::string>> Env() const
    {
        auto env = kEnv;
        env.emplace_back("KRCONFIG_PASSWORD", "Pw-Unit-1");
        return env;
    }

    TempFile fleet{kFleet};
    Krsim sim{fleet.Path()};
};

TEST_P(Guard, SaysWhatTheDeviceTook)
{
    const GuardCase &c = GetParam();
    TempFile file{c.file};
    std::vector<std::string> args = {kKrconfig};
    for (const std::string &a : c.args)
        args.push_back(a == "{FILE}" ? file.Path() : a);
    if (c.bounded)
        args.insert(args.begin(),
                    {"/bin/sh", "-c", std::string(kLimits) + " && exec \"$0\" \"$@\""});
    const RunResult r = RunProgram(args, Env());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw ESC on the terminal";

    // A read of the spare after the command: whatever the unit received is logged before it.
    const RunResult settle =
        RunProgram(Krconfig({"read", "02:4B:52:00:00:02", "--type", "48"}), kEnv);
    ASSERT_EQ(settle.status, 0) << settle.err;
    ASSERT_TRUE(sim.WaitFor({"spare", "block read"}, 5000));
    EXPECT_EQ(ActionsOn(sim.Output(), "unit"), c.actions) << sim.Output();
    if (!c.after.empty()) {
        const RunResult read =
            RunProgram(Krconfig({"--json", "read", kUnit, "--type", "48"}), kEnv);
        ASSERT_EQ(read.status, 0) << read.err;
        const Json values = Json::parse(read.out)["values"];
        for (const auto &[key, value] : c.after)
            EXPECT_EQ(values.value(key, std::string("(missing)")), value) << key;
    }
    std::ifstream kept(file.Path());
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), c.file) << "the file was changed";
}

const std::vector<std::string> kWrite = {"write block 0", "restart"};

INSTANTIATE_TEST_SUITE_P(
    Cli, Guard,
    ::testing::Values(
        // Values the device would not store as given: refused before anything is sent.
        GuardCase{
            "BadAddress",
            {"set", kUnit, "--type", "48", "IP=999.1.1.1"},
            "",
            2,
            "IP=999.1.1.1: 113"
},
        GuardCase{"PortOutOfRange",
                  {"set", kUnit, "--type", "48", "C1_PORT=70000"},
                  "",
                  2,
                  "C1_PORT=70000: 112"},
        GuardCase{"DataBitsOutOfRange",
                  {"set", kUnit, "--type", "48", "NAME=ok", "C1_DATAB=9999999999"},
                  "",
                  2,
                  "C1_DATAB=9999999999: 112"},
        GuardCase{"BaudNotANumber",
                  {"set", kUnit, "--type", "48", "C1_BAUD=abc"},
                  "",
                  2,
                  "C1_BAUD=abc: 111"},
        GuardCase{"ControlCharacter",
                  {"set", kUnit, "--type", "48", "NAME=a\tb"},
                  "",
                  2,
                  "NAME=a\\x09b: 116"},
        // The device's own type.
        GuardCase{"SetOtherType",
                  {"set", kUnit, "--type", "50", "NAME=x"},
                  "",
                  2,
                  "reports type 48 (serial server), not type 50"},
        GuardCase{"ReadOtherType",
                  {"read", kUnit, "--type", "50"},
                  "",
                  2,
                  "reports type 48 (serial server), not type 50"},
        // Nothing to write, nothing written; what is written reads back.
        GuardCase{"SameValue",
                  {"set", kUnit, "--type", "48", "NAME=unit"},
                  "",
                  0,
                  "",
                  "nothing to write"},
        GuardCase{"NewValue",
                  {"set", kUnit, "--type", "48", "NAME=unit", "C1_BAUD=9600"},
                  "",
                  0,
                  "",
                  ": 1 ok",
                  {"write block 2", "restart"},
                  {{"NAME", "unit"}, {"C1_BAUD", "9600"}}},
        // Address clashes before they happen.
        GuardCase{"AddressOfAnother",
                  {"set", kUnit, "--type", "48", "IP=127.0.0.3"},
                  "",
                  2,
                  "the address of 02:4B:52:00:00:02"},
        GuardCase{"AddressOfAnotherForced",
                  {"set", kUnit, "--type", "48", "IP=127.0.0.3", "--force"},
                  "",
                  0,
                  "",
                  ": 1 ok",
                  kWrite,
                  {{"IP", "127.0.0.3"}}},
        GuardCase{"PlanAddressOfAnother",
                  {"apply", "{FILE}"},
                  R"([{"target": "02:4B:52:00:00:01", "type": 48, "values": {"IP": "127.0.0.3"}}])",
                  2,
                  "at /0/values/IP: 127.0.0.3 is the address of 02:4B:52:00:00:02"},
        // Restoring the defaults asks first.
        GuardCase{"DefaultsUnconfirmed",
                  {"cmd", kUnit, "RESETDEVDEFAULT"},
                  "",
                  1,
                  "not confirmed, nothing sent"},
        GuardCase{"DefaultsConfirmed",
                  {"cmd", kUnit, "RESETDEVDEFAULT", "--yes"},
                  "",
                  0,
                  "",
                  "1 ok",
                  {"defaults"}},
        // One backup format: the page's and the command line's first one restore alike.
        GuardCase{
            "PageBackup",
            {"restore", kUnit, "{FILE}", "--yes", "--force"},
            Backup(R"({"NAME": "from-page", "C1_BAUD": "19200", "MAC": "02:4B:52:00:00:09",
                             "IP": "127.0.0.9"})"),
            0,
            "",
            "kept the MAC",
            {"write block 0", "write block 2", "restart"},
            {{"NAME", "from-page"}, {"C1_BAUD", "19200"}, {"MAC", kUnit}, {"IP", "127.0.0.2"}}},
        GuardCase{"FirstCliBackup",
                  {"restore", kUnit, "{FILE}", "--yes", "--force"},
                  R"({"kind": "krconfig backup", "format": 1, "device": {"type": 48},
                      "values": {"NAME": "from-cli"}, "leftOut": ["PASS"]})",
                  0,
                  "",
                  ": 1 ok",
                  kWrite,
                  {{"NAME", "from-cli"}}},
        // Hostile files: refused with the place, within bounded memory and time.
        GuardCase{"NestedDeep",
                  {"restore", kUnit, "{FILE}", "--yes"},
                  std::string(100000, '[') + std::string(100000, ']'),
                  2,
                  "nested deeper than 64 levels",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"ManyKeysBackup",
                  {"restore", kUnit, "{FILE}", "--yes"},
                  Backup(ManyKeys("{", "}")),
                  1,
                  "only in the backup: K0, K1",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"ManyKeysPlan",
                  {"apply", "{FILE}"},
                  ManyKeys(R"([{"target": "02:4B:52:00:00:01", "type": 48, "values": {)", "}}]"),
                  2,
                  "has no key K0",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"ZeroBackup",
                  {"restore", kUnit, "/dev/zero", "--yes"},
                  "",
                  2,
                  "/dev/zero: not a regular file",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"ZeroPasswordFile",
                  {"set", kUnit, "--type", "48", "--password-file", "/dev/zero", "NAME=x"},
                  "",
                  2,
                  "/dev/zero: not a regular file",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"ZeroTable",
                  {"--ini", "/dev/zero", "read", kUnit},
                  "",
                  2,
                  "/dev/zero: not a regular file",
                  "",
                  {},
                  {},
                  true},
        GuardCase{"GarbageTable",
                  {"--ini", "{FILE}", "read", kUnit},
                  "no table here\n",
                  2,
                  "is not a device-type table"},
        GuardCase{"BinaryTable",
                  {"--ini", "{FILE}", "read", kUnit},
                  std::string("[DEVTYPE]\nCount=1\n\0\x7f\x01", 21),
                  2,
                  "is not a device-type table"},
        GuardCase{
            "DirectoryTable", {"--ini", "/tmp", "read", kUnit}, "", 2, "/tmp: not a regular file"},
        GuardCase{"EscapeInKey",
                  {"restore", kUnit, "{FILE}", "--yes"},
                  Backup(R"({"NA\u001bME": "x"})"),
                  2,
                  "a control character in the key \"NA\\x1BME\""},
        GuardCase{"NulInValue",
                  {"restore", kUnit, "{FILE}", "--yes", "--force"},
                  Backup(R"({"NAME": "a\u0000b"})"),
                  2,
                  "a NUL in the value of NAME at character 2"},
        // Exact input.
        GuardCase{"ShortMac", {"set", "02:4B:52:00:00:0", "NAME=x"}, "", 2, "malformed MAC"},
        GuardCase{"ForeignCard",
                  {"--card", "10.9.9.9", "search"},
                  "",
                  2,
                  "--card 10.9.9.9: not an address of this machine"},
        GuardCase{"Version", {"--version"}, "", 0, "", "krconfig 0.1.0 (library 0.1.0)"},
        GuardCase{"BackupOntoAFile",
                  {"backup", kUnit, "-o", "{FILE}"},
                  "keep me",
                  2,
                  "is there already (--force replaces it)"},
        GuardCase{"JsonFailure",
                  {"--json", "read", "02:4B:52:00:00:77", "--type", "48"},
                  "",
                  1,
                  "did not answer",
                  "\"ok\": false"},
        // The read of the gateway says first what it costs.
        GuardCase{"GatewayRead",
                  {"read", "02:4B:52:00:00:03", "--type", "51"},
                  "",
                  0,
                  "restarts it twice and takes about 11 s"}),
    [](const ::testing::TestParamInfo<GuardCase> &p) { return p.param.name; });

} // namespace

#include "sim/core/Wire.h"

#include <future>
#include <iostream>
#include <thread>

namespace
{

// 4000 search answers, each from another forged MAC at one address: the listing (one entry per
// MAC, the clash summarised per address) stays within 200 MB of data for the whole run.
TEST(GuardSearch, ForgedAnswersFromOneAddressStayBounded)
{
    std::future<clitest::RunResult> search = std::async(std::launch::async, [] {
        return clitest::RunProgram({"/bin/sh", "-c",
                                    std::string(kSearchLimits) + " && exec \"$0\" \"$@\"",
                                    clitest::kKrconfig, "--json", "search", "--wait", "2000"},
                                   clitest::kEnv);
    });
    // The search's broadcast says when the host listens for the answers.
    platform::UdpPeer broadcast;
    ASSERT_TRUE(broadcast.Bind("255.255.255.255", 8800)) << broadcast.Error();
    platform::PeerAddress host;
    ASSERT_FALSE(broadcast.Receive(&host, 10000).empty()) << "no search came";
    platform::UdpPeer forger;
    ASSERT_TRUE(forger.Bind("127.0.0.50", 8800)) << forger.Error();
    constexpr uint32_t kAnswers = 4000;
    for (uint32_t n = 0; n < kAnswers; ++n) {
        sim::SearchAnswer a;
        a.mac = {0x06, 0x66, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        a.type = 48;
        a.version = 5;
        ASSERT_TRUE(forger.SendTo(sim::BuildSearchAnswer(a), host));
        // In bursts the host's socket holds: loopback drops what overflows it.
        if (n % 100 == 99)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const clitest::RunResult r = search.get();
    EXPECT_EQ(r.status, 0) << r.err;
    const Json listed = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(listed.is_array()) << r.out.substr(0, 2000) << r.err;
    ASSERT_GT(listed.size(), kAnswers / 4) << "most answers arrive";
    for (const Json &d : listed) {
        EXPECT_EQ(d["clashCount"], listed.size() - 1);
        EXPECT_LE(d["clashesWith"].size(), 4u);
    }
    std::cout << listed.size() << " of " << kAnswers << " answers listed\n";
}

} // namespace
