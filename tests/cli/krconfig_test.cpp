// The command-line host as a user runs it: the krconfig executable against the krsim
// executable, inside the test's private network namespace.

#include "platform/peer/PeerSocket.h"
#include "sim/kinds/ControlPeer.h"
#include "support/CliProcess.h"

#include "krconfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// What a host is told of a value longer than the library's value buffer holds.
const std::string kLongerThanTheLibraryTakesText =
    "longer than " + std::to_string(KR_VALUE_SIZE - 1);
// Points into the string defined just above, which therefore has to stay first: objects of one
// file are initialised in the order of their definitions. BadInputCase keeps only the bare
// pointer, so the text needs storage that lives as long as the cases do.
const char *const kLongerThanTheLibraryTakes = kLongerThanTheLibraryTakesText.c_str();

using namespace clitest;
using Json = nlohmann::json;

// One command line that must be refused. The name becomes the end of the test's name through the
// lambda at the instantiation, so googletest wants it unique and made of letters, digits and
// underscores only. The same holds for the other case types below.
struct BadInputCase {
    const char *name;
    std::vector<std::string> args;
    const char *message; // part of what stderr says
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. Without it a failing case would be shown as a dump of the struct's bytes instead
// of its name.
void PrintTo(const BadInputCase &c, std::ostream *os)
{
    *os << c.name;
}

// Starts no simulator, unlike the DemoFleet fixtures: the refusal has to come from the command
// line alone, with no device there to answer.
class BadInput : public ::testing::TestWithParam<BadInputCase>
{
};

// Bad input is refused with exit status 2 and a message, and nothing reaches the network.
TEST_P(BadInput, IsRejectedBeforeAnythingIsSent)
{
    const BadInputCase &c = GetParam();
    // Has to exist before the command starts, because Heard() is asked only after the run has
    // ended: a packet sent before the listener was there would go unnoticed and the last check
    // would prove nothing.
    Listener listener;
    // The environment given here must hold no KRCONFIG_PASSWORD. The set command takes its
    // password from that variable too, as DemoFleetSet shows, so SetWithoutPassword would no
    // longer be a case of a missing password.
    const RunResult r = RunProgram(Krconfig(c.args), kEnv);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    // The complaint belongs on stderr alone, so a script that reads stdout gets nothing it could
    // take for a result.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listener.Heard(), "");
}

// Used by PasswordTwice. The file really exists, so the refusal there can come only from the two
// options excluding each other and not from an unreadable path, which is what PasswordFileMissing
// covers.
const std::string kPasswordFile = kSrcDir + "/tests/cli/krconfig_test.cpp"; // any readable file

// Several cases sit right at a limit. Address part 256 and type 256 are one above the largest
// byte, and SetValueTooLong gives KR_VALUE_SIZE characters where the message allows KR_VALUE_SIZE
// - 1. When a limit moves, its case has to move with it, or it no longer tests the edge.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadInput,
    ::testing::Values(
        BadInputCase{
            "ShortMac", {"read", "00:4B:52:00:01", "--type", "48"},
             "malformed MAC"
},
        BadInputCase{"MacWithBadDigit", {"read", "00:4B:52:00:01:0G", "-t", "48"}, "malformed MAC"},
        BadInputCase{"MixedSeparators", {"read", "00:4B-52:00:01:02", "-t", "48"}, "malformed MAC"},
        BadInputCase{"AddressPartTooLarge", {"read", "127.0.0.256", "-t", "48"}, "malformed IPv4"},
        BadInputCase{"AddressThreeParts", {"get", "127.0.2", "-t", "48", "NAME"}, "malformed IPv4"},
        BadInputCase{"TypeTooLarge", {"read", "127.0.0.2", "--type", "256"}, "0 to 255"},
        BadInputCase{"TypeNegative", {"read", "127.0.0.2", "--type=-1"}, "0 to 255"},
        BadInputCase{"TypeNotANumber", {"read", "127.0.0.2", "--type", "48x"}, "0 to 255"},
        BadInputCase{"UnknownOption", {"read", "127.0.0.2", "-t", "48", "--colour"}, "--colour"},
        BadInputCase{"UnknownSubcommand", {"list"}, "unknown subcommand 'list'"},
        BadInputCase{"NoSubcommand", {}, "subcommand"},
        BadInputCase{"ByMacWithoutMac",
                     {"read", "127.0.0.2", "-t", "48", "--by", "mac"},
                     "needs the device's MAC"},
        BadInputCase{"ByIpWithoutAddress",
                     {"read", "02:4B:52:00:00:01", "-t", "48", "--by", "ip"},
                     "needs the device's address"},
        BadInputCase{"ByUnknownWay", {"read", "127.0.0.2", "-t", "48", "--by", "name"}, "--by"},
        BadInputCase{
            "SetWithoutPassword", {"set", "127.0.0.2", "-t", "48", "NAME=x"}, "missing password"},
        BadInputCase{"SetPairWithoutEquals",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME"},
                     "'NAME' is not KEY=VALUE"},
        BadInputCase{
            "SetPairWithoutKey", {"set", "127.0.0.2", "-t", "48", "-p", "pw", "=x"}, "no key"},
        BadInputCase{"SetKeyTwice",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME=a", "NAME=b"},
                     "more than once"},
        BadInputCase{
            "SetValueTooLong",
            {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME=" + std::string(KR_VALUE_SIZE, 'v')},
            kLongerThanTheLibraryTakes},
        BadInputCase{"SetNoPairs", {"set", "127.0.0.2", "-t", "48", "-p", "pw"}, "KEY=VALUE"},
        BadInputCase{
            "PasswordFileMissing",
            {"set", "127.0.0.2", "-t", "48", "--password-file", "/nonexistent/pw", "NAME=x"},
            "/nonexistent/pw"},
        BadInputCase{"PasswordTwice",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "--password-file", kPasswordFile,
                      "NAME=x"},
                     "excludes"},
        BadInputCase{"SearchBadAddress", {"search", "--ip", "localhost"}, "malformed IPv4"},
        BadInputCase{"SearchWaitTooLong", {"search", "--wait", "3600000"}, "--wait"},
        BadInputCase{"CardBadAddress", {"--card", "10.0.0", "search"}, "--card"},
        BadInputCase{"IniMissing",
                     {"--ini", "/nonexistent/config.ini", "search"},
                     "/nonexistent/config.ini"},
        BadInputCase{
            "CmdTcpWithoutPort", {"cmd", "127.0.0.2", "-t", "1", "--tcp", "GETADC"}, "--port"},
        BadInputCase{"CmdWithoutCommand", {"cmd", "127.0.0.2", "-t", "1"}, "COMMAND"},
        BadInputCase{"AtWithoutPassword",
                     {"at", "127.0.0.2", "-t", "48", "get", "NAME"},
                     "missing password"},
        BadInputCase{"AtTargetIsMac",
                     {"at", "02:4B:52:00:00:01", "-t", "48", "-p", "pw", "reset"},
                     "malformed IPv4"},
        BadInputCase{"AtPortOutOfRange",
                     {"at", "127.0.0.2", "-t", "48", "-p", "pw", "--port", "70000", "reset"},
                     "--port"},
        BadInputCase{"AtSetPairWithoutEquals",
                     {"at", "127.0.0.2", "-t", "48", "-p", "pw", "set", "C1_BAUD"},
                     "'C1_BAUD' is not KEY=VALUE"},
        BadInputCase{"AtWithoutAction", {"at", "127.0.0.2", "-t", "48", "-p", "pw"}, "subcommand"}),
    [](const ::testing::TestParamInfo<BadInputCase> &p) { return p.param.name; });

// The names are listed by hand, so a new subcommand is covered only once it is added here. Each
// one is asked for help without its usual arguments: "get --help" must end with status 0 although
// get otherwise needs a device and keys.
TEST(CliHelp, EverySubcommandHasItsHelp)
{
    for (const char *sub :
         {"search", "read", "get", "set", "cmd", "at", "cards", "backup", "restore", "apply"}) {
        const RunResult r = RunProgram(Krconfig({sub, "--help"}), kEnv);
        EXPECT_EQ(r.status, 0) << sub << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("krconfig ") + sub), std::string::npos)
            << sub << ": " << r.out;
    }
    // The top-level help is searched for --show-secrets because that option stands before the
    // subcommand, as SecretFleet::Cli passes it.
    const RunResult r = RunProgram(Krconfig({"--help"}), kEnv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--show-secrets"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Against the demo fleet served by the krsim executable.

const std::string kFleet = kSrcDir + "/fleets/demo.json";

// The devices of the demo fleet these tests address.
const char kLegacyIp[] = "127.0.0.2"; // type 5, by IP
// The addresses and passwords in this group repeat what fleets/demo.json says of the same devices.
// If only one side is changed, the writes below are answered with a password mismatch or reach no
// device.
const char kLegacyPassword[] = "stoker";
const char kServerMac[] = "02:4B:52:00:00:03"; // type 48, by MAC, at 127.0.0.4
const char kServerIp[] = "127.0.0.4";
const char kServerPassword[] = "belt-9";
const char kAtIp[] = "127.0.0.9"; // type 20, AT commands on TCP port 9100
const char kAtPassword[] = "hub-at";

// googletest builds the fixture anew for each test, so each one gets a krsim process of its own.
// That is why one test may rename a device and another still expect the name from the fleet file.
// The parameterised fixtures below derive from it and share Cli and Values.
class DemoFleet : public ::testing::Test
{
  protected:
    // A fatal failure in SetUp keeps the test body from running, so a simulator that did not come
    // up in time shows as one clear failure with its output, not as a row of unanswered commands.
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output(); }

    // krconfig with the demo's device-type table.
    RunResult Cli(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env = {})
    {
        // The common entries go in front and the test's own, such as KRCONFIG_PASSWORD, follow
        // them. A test therefore passes only what it adds.
        env.insert(env.begin(), kEnv.begin(), kEnv.end());
        return RunProgram(Krconfig(std::move(args)), env);
    }
    // The values of a device as `read --json` gives them.
    Json Values(const std::vector<std::string> &target)
    {
        std::vector<std::string> args = {"--json", "read"};
        args.insert(args.end(), target.begin(), target.end());
        const RunResult r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The third argument turns exceptions off: text that is no JSON gives a discarded value,
        // which is not an object, and the caller gets an empty object. A failed read thus ends in
        // failed comparisons, not in an exception, but a caller that compares two readings must
        // rule out the empty one first.
        const Json j = Json::parse(r.out, nullptr, false);
        return j.is_object() ? j.value("values", Json::object()) : Json::object();
    }

    Krsim sim{kFleet};
};

// The search lists every device of the fleet with its address, MAC, type and family, in the
// JSON form and in the table.
TEST_F(DemoFleet, SearchListsEveryDevice)
{
    // What is expected comes from the fleet file itself, so a device added to demo.json is checked
    // here without a change to the test.
    std::ifstream in(kFleet);
    const Json fleet = Json::parse(in);
    const RunResult json = Cli({"search", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json found = Json::parse(json.out);
    ASSERT_TRUE(found.is_array());
    // The equal count and the lookup of each MAC below work together: the lookup finds devices
    // that are missing, the count finds entries too many, such as one device listed twice.
    ASSERT_EQ(found.size(), fleet["devices"].size()) << json.out;
    const RunResult table = Cli({"search", "--wait", "500"});
    ASSERT_EQ(table.status, 0) << table.err;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the whole text. The same idiom checks the heading of the read table below.
    EXPECT_EQ(table.out.rfind("IP ", 0), 0u) << table.out;
    for (const Json &device : fleet["devices"]) {
        const std::string mac = device["mac"];
        // The MACs are compared as text, so the search has to print them in the spelling of the
        // fleet file, with the same case and separators.
        auto it = std::find_if(found.begin(), found.end(),
                               [&](const Json &f) { return f["mac"] == mac; });
        ASSERT_NE(it, found.end()) << mac << " missing from " << json.out;
        EXPECT_EQ((*it)["ip"], device["ip"]);
        EXPECT_EQ((*it)["type"], device["type"]);
        // Only that the family is known is checked here, not what it is called; SearchOfOneAddress
        // pins the name for one device.
        EXPECT_NE((*it)["family"], "unknown") << mac;
        EXPECT_NE(table.out.find(mac), std::string::npos) << table.out;
    }
}

// A search of one address lists only that device.
TEST_F(DemoFleet, SearchOfOneAddress)
{
    // Here --json stands before the subcommand and in SearchListsEveryDevice after it: both places
    // have to be accepted.
    const RunResult r = Cli({"--json", "search", "--ip", kServerIp, "--wait", "500"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json found = Json::parse(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["mac"], kServerMac);
    EXPECT_EQ(found[0]["family"], "serial server");
}

// --card binds the library's sockets to the local address given: the search leaves from it.
TEST_F(DemoFleet, SearchFromTheChosenCard)
{
    const RunResult r = Cli({"--card", "127.0.0.50", "--json", "search", "--wait", "500"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Json::parse(r.out).empty()) << r.out;
    // The simulator's log is the proof of the sender's address, since the answers alone would look
    // the same from another card. The run has ended with devices found, so the line is looked for
    // without waiting.
    EXPECT_TRUE(sim.WaitFor({"search", "from 127.0.0.50:8800"}, 0)) << sim.Output();

    // Which cards exist depends on where the test runs, so only the shape of the answer is checked
    // here. CliCards checks the contents, with addresses it adds itself.
    const RunResult cards = Cli({"--json", "cards"});
    ASSERT_EQ(cards.status, 0) << cards.err;
    EXPECT_TRUE(Json::parse(cards.out).is_array()) << cards.out;
}

// A read prints the device's keys and values: as a table for a legacy device by IP, as JSON for
// a serial server by a MAC typed in lower case with dashes (normalised before it is sent).
TEST_F(DemoFleet, ReadAsTableAndAsJson)
{
    const RunResult table = Cli({"read", kLegacyIp, "--type", "5"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.rfind("KEY ", 0), 0u) << table.out;
    // The line break in front ties the match to the start of a row, so a key that merely ends in
    // NAME does not satisfy it.
    EXPECT_NE(table.out.find("\nNAME  "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("boiler-room"), std::string::npos) << table.out;

    // The MAC goes in as lower case with dashes and has to come back with colons and in upper
    // case. Dashes throughout are accepted; colons and dashes mixed are refused, as
    // MixedSeparators shows.
    const RunResult json = Cli({"--json", "read", "02-4b-52-00-00-03", "-t", "48"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["device"]["mac"], kServerMac);
    EXPECT_EQ(j["device"]["type"], 48);
    EXPECT_EQ(j["values"]["NAME"], "line-1");
    EXPECT_EQ(j["values"]["MAC"], kServerMac);
    // Values are strings in the JSON even where they are numbers to the device, whereas the type
    // in the device part is a real number. Comparing with 115200 without the quotes would fail.
    EXPECT_EQ(j["values"]["C1_BAUD"], "115200");
}

// `get` prints only the keys asked for; a key the device lacks fails the run.
TEST_F(DemoFleet, GetPrintsTheKeysAskedFor)
{
    const RunResult r = Cli({"--json", "get", kServerMac, "-t", "48", "NAME", "IP"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json values = Json::parse(r.out)["values"];
    // Compares the whole object, so a key that was not asked for fails the test as much as a wrong
    // value. The order of the keys plays no part in this comparison.
    EXPECT_EQ(values, Json({
                          {"NAME", "line-1" },
                          {"IP",   kServerIp}
    }));

    // Status 1 and not the 2 of BadInput: the command line is well formed, but the device has no
    // such key. One missing key fails the run although NAME, asked for along with it, exists.
    const RunResult missing = Cli({"get", kServerMac, "-t", "48", "NAME", "NO_SUCH_KEY"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("NO_SUCH_KEY"), std::string::npos) << missing.err;
}

enum class PasswordFrom { Option, File, Environment };

// The target is used twice, after set and then after read to check the result, so it may hold only
// options that both subcommands take. The password is kept apart because its source differs by
// case.
struct SetCase {
    const char *name;
    std::vector<std::string> target;
    PasswordFrom from;
    const char *password;
};

void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter to a fixture that already is a googletest Test.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class DemoFleetSet : public DemoFleet, public ::testing::WithParamInterface<SetCase>
{
};

// Two values written with the right password, from each source of the password and by each way
// of addressing: the run reports "1 ok" and a new read shows both values.
TEST_P(DemoFleetSet, WritesWithTheRightPassword)
{
    const SetCase &c = GetParam();
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.target.begin(), c.target.end());
    std::vector<std::pair<std::string, std::string>> env;
    // Written for each case, though only the File case uses it: it has to outlive the run below,
    // which a file made inside the switch would not. The newline at the end is part of the test,
    // since krconfig must not count it as a character of the password.
    TempFile file(std::string(c.password) + "\n");
    switch (c.from) {
    case PasswordFrom::Option:
        args.insert(args.end(), {"--password", c.password});
        break;
    case PasswordFrom::File:
        args.insert(args.end(), {"--password-file", file.Path()});
        break;
    case PasswordFrom::Environment:
        env.emplace_back("KRCONFIG_PASSWORD", c.password);
        break;
    }
    // The pairs follow the password options. Two values are written in one run, yet the run
    // reports a single result for the device.
    args.insert(args.end(), {"NAME=renamed", "C1_PORT=4321"});
    const RunResult r = Cli(args, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(": 1 ok"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.password), std::string::npos) << r.out;
    // A new krconfig process reads the device again, so these values come from the simulator and
    // not from anything the set run remembered.
    const Json values = Values(c.target);
    EXPECT_EQ(values.value("NAME", ""), "renamed");
    EXPECT_EQ(values.value("C1_PORT", ""), "4321");
}

// The type decides how a device may be addressed: type 5 by IP, type 48 by MAC. ServerByMacAndIp
// gives the address in addition to the MAC. The reverse pairings are refused with 101, which
// DemoFleetReadFailure checks.
INSTANTIATE_TEST_SUITE_P(
    Cli, DemoFleetSet,
    ::testing::Values(
        SetCase{
            "LegacyByIp", {kLegacyIp, "-t", "5"},
             PasswordFrom::Option, kLegacyPassword
},
        SetCase{"ServerByMac", {kServerMac, "-t", "48"}, PasswordFrom::Option, kServerPassword},
        SetCase{"ServerByMacAndIp",
                {kServerMac, "-t", "48", "--ip", kServerIp},
                PasswordFrom::Option,
                kServerPassword},
        SetCase{"PasswordFromFile", {kServerMac, "-t", "48"}, PasswordFrom::File, kServerPassword},
        SetCase{"PasswordFromEnvironment",
                {kLegacyIp, "-t", "5"},
                PasswordFrom::Environment,
                kLegacyPassword}),
    [](const ::testing::TestParamInfo<SetCase> &p) { return p.param.name; });

// What follows the target is kept as one list, so a case can choose both the password and the
// values that make the write fail.
struct RefusalCase {
    const char *name;
    std::vector<std::string> target;
    std::vector<std::string> rest; // password and values
    const char *message;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoFleetRefusal : public DemoFleet, public ::testing::WithParamInterface<RefusalCase>
{
};

// A refused write fails the run with the result by number and name, never shows the password it
// was given, and leaves the device as it was.
TEST_P(DemoFleetRefusal, LeavesTheDeviceAsItWas)
{
    const RefusalCase &c = GetParam();
    const Json before = Values(c.target);
    // Without this the test could pass for the wrong reason: Values returns an empty object when a
    // read fails, and two failed reads would compare as equal.
    ASSERT_FALSE(before.empty());
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.target.begin(), c.target.end());
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    const RunResult r = Cli(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("Wr0ng-pw"), std::string::npos) << r.out << r.err;
    // The log is asked as well as the values, because a write that stored the old values again
    // would leave the comparison below unchanged. The wait is 0: the command has ended, so a write
    // would have been made by now.
    EXPECT_FALSE(sim.WaitFor({"write"}, 0)) << sim.Output();
    EXPECT_EQ(Values(c.target), before);
}

// UnknownKey uses the right password and one good pair, NAME=x, beside the unknown key. The good
// pair must not be written either: a write is refused as a whole.
INSTANTIATE_TEST_SUITE_P(Cli, DemoFleetRefusal,
                         ::testing::Values(
                             RefusalCase{
                                 "WrongPasswordByMac",
                                 {kServerMac, "-t", "48"},
                                 {"-p", "Wr0ng-pw", "NAME=x", "C1_PORT=1"},
                                 "102 password mismatch"
},
                             RefusalCase{"WrongPasswordByIp",
                                         {kLegacyIp, "-t", "5"},
                                         {"-p", "Wr0ng-pw", "NAME=x"},
                                         "102 password mismatch"},
                             RefusalCase{"UnknownKey",
                                         {kServerMac, "-t", "48"},
                                         {"-p", kServerPassword, "NAME=x", "NO_SUCH=1"},
                                         "no key NO_SUCH"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &p) {
                             return p.param.name;
                         });

struct ReadFailureCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

void PrintTo(const ReadFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoFleetReadFailure : public DemoFleet, public ::testing::WithParamInterface<ReadFailureCase>
{
};

// A read that the library refuses or that nobody answers fails the run with the result code.
TEST_P(DemoFleetReadFailure, ReportsTheResult)
{
    // The fleet is running during these cases, so a failure comes from the way the device was
    // asked for and not from a simulator that is absent.
    const ReadFailureCase &c = GetParam();
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Without --json a failed read leaves stdout empty, not even a heading, so a partial table
    // cannot be taken for a result.
    EXPECT_EQ(r.out, "");
}

// No device answers to the first MAC, which ends as the general failure 0. In the second case the
// device exists at that address, so code 101 speaks of the way of addressing and not of a missing
// device.
INSTANTIATE_TEST_SUITE_P(
    Cli, DemoFleetReadFailure,
    ::testing::Values(
        ReadFailureCase{
            "NobodyHasTheMac", {"read", "02:4B:52:00:00:99", "-t", "48"},
             "0 failed"
},
        ReadFailureCase{
            "TypeAddressedByMac", {"read", kServerIp, "-t", "48"}, "101 wrong addressing method"},
        ReadFailureCase{"TypeAddressedByIp",
                        {"read", "02:4B:52:00:00:01", "-t", "5"},
                        "101 wrong addressing method"}),
    [](const ::testing::TestParamInfo<ReadFailureCase> &p) { return p.param.name; });

// The result text is looked for in both output streams, so a case need not say which one it
// expects. The device field is a name from the fleet, not an address, because krsim's log is
// searched for it.
struct CmdCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *result; // part of what the run prints
    const char *device; // the device that krsim reports restarted; null when refused
};

void PrintTo(const CmdCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoFleetCmd : public DemoFleet, public ::testing::WithParamInterface<CmdCase>
{
};

TEST_P(DemoFleetCmd, SendsTheCommand)
{
    const CmdCase &c = GetParam();
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.result), std::string::npos) << r.out << r.err;
    // The spaces around the name keep it from matching inside a longer device name. The wait
    // allows for a restart that krsim logs only after it has answered the command, when krconfig
    // may already have ended.
    if (c.device) {
        EXPECT_TRUE(sim.WaitFor({std::string(" ") + c.device + " ", "restart"}, 3000))
            << sim.Output();
    }
}

// RestartServer types the command in lower case and expects RESETDEV in the output, so krconfig
// has to turn commands into upper case. RestartLegacy sends the same command to a device addressed
// by IP.
INSTANTIATE_TEST_SUITE_P(
    Cli, DemoFleetCmd,
    ::testing::Values(
        CmdCase{
            "RestartServer",
            {"cmd", kServerMac, "-t", "48", "resetdev"},
            0,
            "RESETDEV 02:4B:52:00:00:03: 1 ok",
            "line-1"
},
        CmdCase{"RestartLegacy",
                {"cmd", kLegacyIp, "-t", "5", "RESETDEV"},
                0,
                "RESETDEV 127.0.0.2: 1 ok",
                "boiler-room"},
        CmdCase{
            "UnknownCommand", {"cmd", kServerMac, "-t", "48", "NOSUCH"}, 1, "0 failed", nullptr}),
    [](const ::testing::TestParamInfo<CmdCase> &p) { return p.param.name; });

// The AT-command dialogue with the fleet's TCP-configured device, on the default port.
TEST_F(DemoFleet, AtGetSetAndReset)
{
    // The start shared by the runs of this test; the action and its arguments are appended. Each
    // run is a process with a connection of its own, so what set writes must stay in the device
    // for the next get to see it.
    const std::vector<std::string> at = {"at", kAtIp, "-t", "20", "-p", kAtPassword};
    auto run = [&](std::vector<std::string> tail, bool json = false) {
        std::vector<std::string> args = at;
        if (json)
            args.insert(args.begin(), "--json");
        args.insert(args.end(), tail.begin(), tail.end());
        return Cli(args);
    };
    // C1_D2 reads as "invalid" before anything is set. This first step fixes the starting state,
    // so the 200 read later can only come from the write in between.
    RunResult r = run({"get", "NAME", "C1_D1", "C1_D2"}, true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Json::parse(r.out)["values"],
              Json({
                  {"NAME",  "can-at" },
                  {"C1_D1", "31"     },
                  {"C1_D2", "invalid"}
    }));

    r = run({"set", "NAME=pump-7", "C1_D2=200"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each key gets a result line of its own here, unlike the set subcommand, which reports one
    // result per device.
    EXPECT_NE(r.out.find("write C1_D2: 1 ok"), std::string::npos) << r.out;
    EXPECT_TRUE(sim.WaitFor({"can-at", "at command"}, 3000)) << sim.Output();

    r = run({"get", "NAME", "C1_D2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Keys are padded to the longest one asked for, plus two spaces. Next to C1_D2, with five
    // characters, NAME gets one space of padding and two of gap, three in all; when NAME is read
    // alone further down, only two follow it.
    EXPECT_NE(r.out.find("NAME   pump-7"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("C1_D2  200"), std::string::npos) << r.out;

    // Without --type the search finds it.
    r = Cli({"at", kAtIp, "-p", kAtPassword, "get", "NAME"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The notice about the search goes to stderr, so stdout holds the same table as with --type
    // and a script can go on reading it.
    EXPECT_NE(r.err.find("found by a search: 02:4B:52:00:00:08 (127.0.0.9), type 20"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("NAME  pump-7"), std::string::npos) << r.out;

    r = run({"reset"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The port was not given in any of these runs: 9100 in the message shows the default that was
    // used.
    EXPECT_NE(r.out.find("reset 127.0.0.9:9100: 1 ok"), std::string::npos) << r.out;
}

struct AtFailureCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

void PrintTo(const AtFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoFleetAtFailure : public DemoFleet, public ::testing::WithParamInterface<AtFailureCase>
{
};

// Checks the same things as the refusals of set: status 1, the result by number and name, and no
// trace of the wrong password in either stream.
TEST_P(DemoFleetAtFailure, ReportsTheResult)
{
    const AtFailureCase &c = GetParam();
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find("Wr0ng-pw"), std::string::npos);
}

// Each case takes a dialogue that works in AtGetSetAndReset and changes one thing: the password,
// the type, the port or the parameter. The code reported can therefore be put down to that one
// change.
INSTANTIATE_TEST_SUITE_P(
    Cli, DemoFleetAtFailure,
    ::testing::Values(
        AtFailureCase{
            "WrongPassword",
            {"at", kAtIp, "-t", "20", "-p", "Wr0ng-pw", "get", "NAME"},
            "102 password mismatch"
},
        AtFailureCase{"TypeNotConfiguredOverTcp",
                      {"at", kAtIp, "-t", "45", "-p", kAtPassword, "get", "NAME"},
                      "101 wrong addressing method"},
        AtFailureCase{"NothingListening",
                      {"at", kAtIp, "-t", "20", "-p", kAtPassword, "--port", "9999", "reset"},
                      "103 connection failed"},
        AtFailureCase{"UnknownParameter",
                      {"at", kAtIp, "-t", "20", "-p", kAtPassword, "get", "NO_SUCH"},
                      "read NO_SUCH: 106 invalid command"}),
    [](const ::testing::TestParamInfo<AtFailureCase> &p) { return p.param.name; });

// The configuration packets over a serial line: krsim serves one device on a pseudo-terminal,
// which krconfig opens with --serial.
TEST(CliSerial, SearchAndReadOverTheLine)
{
    // Holds a single device, since a serial line has only one at its end. The file has to stay
    // until the simulator has read it, which is why it is a variable and not a temporary.
    const TempFile fleet(R"({"devices": [{"kind": "multiport", "type": 48, "name": "on-line",
        "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01", "version": 5}]})");
    Krsim sim(fleet.Path(), {"--serial"});
    ASSERT_TRUE(sim.WaitFor({"ready", "serial "}, 10000)) << sim.Output();
    // Takes what follows the last space of the line, so krsim has to end that line with the path.
    // A line ending in "serial /dev/pts/3" gives "/dev/pts/3"; a word added after it would be
    // taken for the port.
    const std::string pty = sim.Line().substr(sim.Line().rfind(' ') + 1);

    RunResult r = RunProgram(Krconfig({"--serial", pty, "--json", "search"}), kEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json found = Json::parse(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0]["mac"], "02:4B:52:00:00:01");

    // A second process opens the line after the first has closed it, so krsim has to keep serving
    // the pseudo-terminal when a client goes away.
    r = RunProgram(Krconfig({"--serial", pty, "get", "02:4B:52:00:00:01", "-t", "48", "NAME"}),
                   kEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("NAME  on-line"), std::string::npos) << r.out;
    // The name alone could have come over the network as well. The log entry shows that the block
    // read arrived by the serial line.
    EXPECT_TRUE(sim.WaitFor({"on-line", "serial", "block read 0"}, 0)) << sim.Output();

    // The option is well formed and the failure comes only from opening the port, so the status is
    // 1 and not the 2 given for bad input.
    r = RunProgram(Krconfig({"--serial", "/nonexistent/tty", "search"}), kEnv);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open the serial port /nonexistent/tty"), std::string::npos)
        << r.err;
}

// A legacy command over TCP control frames: the text the device answers is printed.
TEST(CliCmd, PrintsTheAnswerOfATcpCommand)
{
    // Runs inside the test process instead of krsim, so the test can set the readings and look at
    // the frames that came in. It has to be listening before the command starts, on the port that
    // --port names.
    sim::ControlPeer device;
    ASSERT_TRUE(device.Start("127.0.0.2", 9300));
    // The four bytes differ: 258 is 0x0102 and 772 is 0x0304. Were the two bytes of a reading
    // swapped, 513 and 1027 would be printed, and were the readings exchanged, the order would
    // show it.
    device.SetAdc(258, 772);
    const RunResult r = RunProgram(
        Krconfig({"cmd", "127.0.0.2", "-t", "5", "--tcp", "--port", "9300", "GETADC"}), kEnv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "GETADC 127.0.0.2: 1 ok\n258,772\n");
    // Has to pass before the first frame is looked at: with no frame received, the index below
    // would reach past the end of the list.
    ASSERT_TRUE(device.WaitFrames(1, 3000));
    EXPECT_EQ(device.Frames()[0].code, 5);
}

// Text from a device is printed safely: control characters escaped in the table (they would
// act on the terminal), bytes that are not UTF-8 replaced in the JSON (which stays parseable).
TEST(CliOutput, DeviceTextIsPrintedSafely)
{
    // The field overwrites the device's name in block 0 with raw bytes: an escape character,
    // "[1m", the byte E9 and "z". E9 opens a three-byte UTF-8 character, but "z" cannot continue
    // one, so the text is not valid UTF-8.
    const TempFile fleet(R"({"devices": [{"kind": "multiport", "type": 48, "name": "odd",
        "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01", "fields": [{"block": 0, "offset": 0,
        "length": 16, "encode": "hex", "value": "1b5b316de97a"}]}]})");
    Krsim sim(fleet.Path());
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    const std::vector<std::string> get = {"get", "02:4B:52:00:00:01", "-t", "48", "NAME"};

    RunResult r = RunProgram(Krconfig(get), kEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    // The table shows the escape character as the four characters \x1B but passes E9 through as it
    // is. In the C++ literal the hex escape ends at "z" because that is no hex digit; a letter
    // from a to f there would become part of the escape.
    EXPECT_NE(r.out.find("NAME  \\x1B[1m\xE9z\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1B'), std::string::npos);

    std::vector<std::string> json = get;
    json.insert(json.begin(), "--json");
    r = RunProgram(Krconfig(json), kEnv);
    ASSERT_EQ(r.status, 0) << r.err;
    // JSON can carry the escape character in escaped form, so parsing gives it back unchanged. The
    // lone E9 cannot be carried and comes back as U+FFFD, which is the bytes EF BF BD in UTF-8.
    EXPECT_EQ(Json::parse(r.out)["values"]["NAME"], "\x1B[1m\xEF\xBF\xBDz");
}

// ---------------------------------------------------------------------------------------------
// Secrets: passwords and keys are masked in every listing unless --show-secrets is given.

const char kMask[] = "********";

// A device of each table that holds secrets, each secret a text found nowhere else.
const char kSecretFleet[] = R"({"devices": [
  {"kind": "legacy", "type": 5, "name": "old", "password": "Old-Pass-5", "ip": "127.0.0.2",
   "mac": "02:4B:52:00:00:01", "items": [{"tag": 54, "encode": "text", "value": "Old-Pppoe-5"}]},
  {"kind": "multiport", "type": 32, "name": "pppoe", "password": "Pass-32", "ip": "127.0.0.3",
   "mac": "02:4B:52:00:00:02", "fields": [
     {"block": 0, "offset": 176, "length": 32, "encode": "text", "value": "Pppoe-32"},
     {"block": 0, "offset": 240, "length": 16, "encode": "text", "value": "Ddns-32"}]},
  {"kind": "multiport", "type": 49, "name": "crypt", "password": "Pass-49", "ip": "127.0.0.4",
   "mac": "02:4B:52:00:00:03", "fields": [
     {"block": 0, "offset": 128, "length": 64, "encode": "text", "value": "Init-Key-49"}]},
  {"kind": "multiport", "type": 230, "name": "wifi", "password": "Pass-230", "ip": "127.0.0.5",
   "mac": "02:4B:52:00:00:04", "fields": [
     {"block": 0, "offset": 272, "length": 32, "encode": "text", "value": "Ap-230"},
     {"block": 0, "offset": 168, "length": 32, "encode": "text", "value": "Wifi-230"},
     {"block": 0, "offset": 340, "length": 1, "encode": "u8", "value": 1}]},
  {"kind": "at", "type": 20, "name": "at", "password": "At-Login", "ip": "127.0.0.6",
   "mac": "02:4B:52:00:00:05", "options": {"port": 9100,
     "parameters": {"NAME": "at", "WIFI_PWD": "At-Wifi-Pwd", "C1_BAUD": "9600"}}}]})";

// The counterpart of DemoFleet for a fleet written by the test itself. Its Cli takes the two
// output options as flags, so one argument list can be run in all four combinations.
class SecretFleet : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output(); }

    RunResult Cli(std::vector<std::string> args, bool json, bool showSecrets)
    {
        if (showSecrets)
            args.insert(args.begin(), "--show-secrets");
        if (json)
            args.insert(args.begin(), "--json");
        return RunProgram(Krconfig(std::move(args)), kEnv);
    }

    // Must be declared before the simulator: members are built in the order of their declaration,
    // and sim takes the path of this file. They are destroyed in reverse, so the file outlasts the
    // simulator.
    TempFile fleet{kSecretFleet};
    Krsim sim{fleet.Path()};
};

using Secrets = std::map<std::string, std::string>; // key -> value on the device

// The secrets have to be complete and exact. One left out fails the test because its masked value
// differs from the shown one, and a key listed here that is not masked fails the comparison with
// the mask.
struct SecretListingCase {
    const char *name;
    std::vector<std::string> args;
    Secrets secrets; // every secret key the listing holds
};

void PrintTo(const SecretListingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SecretListing : public SecretFleet, public ::testing::WithParamInterface<SecretListingCase>
{
};

// Without --show-secrets every secret shows as the mask, in the table and in the JSON, and its
// text appears nowhere; with it the values appear. Every other value, the keys and their order
// are the same either way.
TEST_P(SecretListing, MasksSecretsUnlessAsked)
{
    const SecretListingCase &c = GetParam();
    const RunResult maskedJson = Cli(c.args, true, false);
    const RunResult shownJson = Cli(c.args, true, true);
    ASSERT_EQ(maskedJson.status, 0) << maskedJson.err;
    ASSERT_EQ(shownJson.status, 0) << shownJson.err;
    using Ordered = nlohmann::ordered_json;
    // The ordered type keeps the keys as they were printed. Plain nlohmann::json sorts them, which
    // would hide a listing whose order changes with --show-secrets.
    const Ordered masked = Ordered::parse(maskedJson.out)["values"];
    const Ordered shown = Ordered::parse(shownJson.out)["values"];
    std::vector<std::string> maskedKeys, shownKeys;
    for (auto it = masked.begin(); it != masked.end(); ++it)
        maskedKeys.push_back(it.key());
    for (auto it = shown.begin(); it != shown.end(); ++it)
        shownKeys.push_back(it.key());
    // Fatal on purpose: the loop below indexes the constant masked object with keys taken from the
    // shown one, and nlohmann::json does not define what happens there when the key is absent.
    ASSERT_EQ(maskedKeys, shownKeys);
    for (const auto &[key, value] : c.secrets) {
        // The mask has the same eight characters for each secret, whether the value has six, such
        // as Ap-230, or eleven, such as Old-Pppoe-5, so its length tells nothing about the value.
        EXPECT_EQ(masked.value(key, ""), kMask) << key;
        EXPECT_EQ(shown.value(key, ""), value) << key;
    }
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (!c.secrets.count(it.key())) {
            EXPECT_EQ(masked[it.key()], it.value()) << it.key() << " holds no secret";
        }
    }

    const RunResult maskedTable = Cli(c.args, false, false);
    const RunResult shownTable = Cli(c.args, false, true);
    ASSERT_EQ(maskedTable.status, 0) << maskedTable.err;
    ASSERT_EQ(shownTable.status, 0) << shownTable.err;
    for (const auto &[key, value] : c.secrets) {
        // Compares the whole row, so a mask followed by anything else fails too.
        EXPECT_EQ(RowCells(maskedTable.out, key), std::vector<std::string>{kMask}) << key;
        EXPECT_EQ(RowCells(shownTable.out, key), std::vector<std::string>{value}) << key;
        for (const RunResult *r : {&maskedJson, &maskedTable})
            EXPECT_EQ((r->out + r->err).find(value), std::string::npos) << r->out << r->err;
    }
}

// The get cases ask for secrets by name, which must not unmask them. GetWifiServer also asks for
// C1_TCP_CONNECT_PASSWORD but does not list it as a secret, so it has to read the same both ways:
// the word PASSWORD in a key does not decide the masking.
INSTANTIATE_TEST_SUITE_P(
    Cli, SecretListing,
    ::testing::Values(
        SecretListingCase{
            "ReadLegacy",
            {"read", "127.0.0.2", "-t", "5"},
            {{"PASS", "Old-Pass-5"}, {"PPPOEPWD", "Old-Pppoe-5"}}
},
        SecretListingCase{"ReadPppoeServer",
                          {"read", "02:4B:52:00:00:02", "-t", "32"},
                          {{"PASS", "Pass-32"}, {"PPPOEPWD", "Pppoe-32"}, {"DDNSPWD", "Ddns-32"}}},
        SecretListingCase{"ReadServerWithInitKey",
                          {"read", "02:4B:52:00:00:03", "-t", "49"},
                          {{"PASS", "Pass-49"}, {"INITKEY", "Init-Key-49"}}},
        // C1_TCP_CONNECT_PASSWORD is a one-byte setting: it stays readable.
        SecretListingCase{
            "ReadWifiServer",
            {"read", "02:4B:52:00:00:04", "-t", "230"},
            {{"PASS", "Pass-230"}, {"AP_PASSWORD", "Ap-230"}, {"PASSWORD", "Wifi-230"}}},
        SecretListingCase{"GetLegacy",
                          {"get", "127.0.0.2", "-t", "5", "NAME", "PASS", "PPPOEPWD"},
                          {{"PASS", "Old-Pass-5"}, {"PPPOEPWD", "Old-Pppoe-5"}}},
        SecretListingCase{"GetWifiServer",
                          {"get", "02:4B:52:00:00:04", "-t", "230", "AP_PASSWORD",
                           "C1_TCP_CONNECT_PASSWORD", "PASS"},
                          {{"PASS", "Pass-230"}, {"AP_PASSWORD", "Ap-230"}}},
        SecretListingCase{
            "AtGet",
            {"at", "127.0.0.6", "-t", "20", "-p", "At-Login", "get", "NAME", "WIFI_PWD", "C1_BAUD"},
            {{"WIFI_PWD", "At-Wifi-Pwd"}}}),
    [](const ::testing::TestParamInfo<SecretListingCase> &p) { return p.param.name; });

// Both maps need the same keys: the test looks up the old value of each change with at(), which
// throws when it is missing. The password is the one valid before the write, even where the case
// changes PASS.
struct SecretSetCase {
    const char *name;
    std::vector<std::string> target;
    const char *password;
    Secrets changes; // secret key -> new value; NAME=renamed is written too
    Secrets old;     // secret key -> value before
    bool json;
    bool showSecrets;
};

void PrintTo(const SecretSetCase &c, std::ostream *os)
{
    *os << c.name;
}

class SecretSet : public SecretFleet, public ::testing::WithParamInterface<SecretSetCase>
{
};

// set's report of old and new values masks secrets like every listing (shows them with
// --show-secrets); the device gets the new values as given.
TEST_P(SecretSet, ReportsSecretsMasked)
{
    const SecretSetCase &c = GetParam();
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.target.begin(), c.target.end());
    args.insert(args.end(), {"-p", c.password, "NAME=renamed"});
    for (const auto &[key, value] : c.changes)
        args.push_back(key + "=" + value);
    const RunResult r = Cli(args, c.json, c.showSecrets);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Brings the JSON report and the table into one form, so the checks after it are written once
    // for both.
    std::map<std::string, std::pair<std::string, std::string>> reported; // key -> old, new
    if (c.json) {
        const Json j = Json::parse(r.out);
        // Result code 1 is the library's success, the same as "1 ok" in the table, while the
        // process itself ends with status 0.
        EXPECT_EQ(j["result"]["code"], 1) << r.out;
        for (const Json &change : j["changes"])
            reported[change["key"]] = {change["old"], change["new"]};
    } else {
        EXPECT_NE(r.out.find(": 1 ok"), std::string::npos) << r.out;
        for (const auto &[key, value] : c.changes) {
            const std::vector<std::string> cells = RowCells(r.out, key);
            ASSERT_EQ(cells.size(), 3u) << r.out; // old, new, read back
            reported[key] = {cells[0], cells[1]};
        }
        // The old name is left empty because only the new one is checked. A row that is too short
        // makes at() throw, which fails the test instead of reading past the end.
        reported["NAME"] = {"", RowCells(r.out, "NAME").at(1)};
    }
    EXPECT_EQ(reported["NAME"].second, "renamed") << r.out;
    for (const auto &[key, value] : c.changes) {
        const std::string oldValue = c.old.at(key);
        if (c.showSecrets) {
            EXPECT_EQ(reported[key], std::make_pair(oldValue, value)) << r.out;
            // With --show-secrets the values are meant to appear, so the searches below for leaked
            // text would fail and are skipped.
            continue;
        }
        // Both sides show the mask, so the report says that a secret was written without telling
        // whether it differs from the old one. The std::string is needed for make_pair to give a
        // pair of strings, not of pointers.
        EXPECT_EQ(reported[key], std::make_pair(std::string(kMask), std::string(kMask))) << r.out;
        EXPECT_EQ((r.out + r.err).find(oldValue), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find(value), std::string::npos) << r.out << r.err;
    }

    std::vector<std::string> read = {"read"};
    read.insert(read.end(), c.target.begin(), c.target.end());
    // Read with --show-secrets, since a masked value could not prove what was stored. Reading
    // takes no password, so this works unchanged after a case that has replaced PASS.
    const RunResult after = Cli(read, true, true);
    ASSERT_EQ(after.status, 0) << after.err;
    const Json values = Json::parse(after.out)["values"];
    for (const auto &[key, value] : c.changes)
        EXPECT_EQ(values.value(key, ""), value) << key;
}

// How the devices of kSecretFleet are addressed: the legacy one by IP, the others by MAC. As in
// SetCase, each list serves both the set and the read that follows it.
const std::vector<std::string> kOldDevice = {"127.0.0.2", "-t", "5"};
const std::vector<std::string> kPppoeDevice = {"02:4B:52:00:00:02", "-t", "32"};
const std::vector<std::string> kWifiDevice = {"02:4B:52:00:00:04", "-t", "230"};

// NewPasswordAsJson changes PASS and another secret in one run, so the old password has to be good
// for the whole write. The last two cases repeat a table and a JSON run with --show-secrets.
INSTANTIATE_TEST_SUITE_P(
    Cli, SecretSet,
    ::testing::Values(
        SecretSetCase{
            "NewPasswordAsTable",
            kOldDevice,
            "Old-Pass-5",
            {{"PASS", "New-Pass-5"}},
            {{"PASS", "Old-Pass-5"}},
            false,
            false
},
        SecretSetCase{"NewPasswordAsJson",
                      kOldDevice,
                      "Old-Pass-5",
                      {{"PASS", "New-Pass-5"}, {"PPPOEPWD", "New-Pppoe-5"}},
                      {{"PASS", "Old-Pass-5"}, {"PPPOEPWD", "Old-Pppoe-5"}},
                      true,
                      false},
        SecretSetCase{"OtherSecretsAsTable",
                      kPppoeDevice,
                      "Pass-32",
                      {{"PPPOEPWD", "New-Pppoe-32"}, {"DDNSPWD", "New-Ddns-32"}},
                      {{"PPPOEPWD", "Pppoe-32"}, {"DDNSPWD", "Ddns-32"}},
                      false,
                      false},
        SecretSetCase{"WifiSecretsAsJson",
                      kWifiDevice,
                      "Pass-230",
                      {{"AP_PASSWORD", "New-Ap-230"}, {"PASSWORD", "New-Wifi-230"}},
                      {{"AP_PASSWORD", "Ap-230"}, {"PASSWORD", "Wifi-230"}},
                      true,
                      false},
        SecretSetCase{"ShownWhenAskedAsTable",
                      kOldDevice,
                      "Old-Pass-5",
                      {{"PASS", "New-Pass-5"}},
                      {{"PASS", "Old-Pass-5"}},
                      false,
                      true},
        SecretSetCase{"ShownWhenAskedAsJson",
                      kWifiDevice,
                      "Pass-230",
                      {{"AP_PASSWORD", "New-Ap-230"}},
                      {{"AP_PASSWORD", "Ap-230"}},
                      true,
                      true}),
    [](const ::testing::TestParamInfo<SecretSetCase> &p) { return p.param.name; });

// The demo, run as a user runs it on what is built here, shows no password of its fleet (the
// device names contain some of them as parts, so whole words are compared).
TEST(CliDemo, ShowsNoPassword)
{
    std::ifstream in(kFleet);
    const Json fleet = Json::parse(in);
    const RunResult r = RunProgram(
        {"/bin/sh", kSrcDir + "/scripts/demo", "--no-build", "--build-dir", kBinDir}, kEnv, 120000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Makes the search below mean something: the demo has to list a PASS row, and show it masked.
    // A demo that printed no passwords because it read no device would fail here.
    EXPECT_EQ(RowCells(r.out, "PASS"), std::vector<std::string>{kMask}) << r.out;
    std::istringstream words(r.out + r.err);
    for (std::string word; words >> word;) {
        // Strips quotes and punctuation from both ends so that a quoted password still counts as a
        // whole word. From ("pump-7", the first character kept is at index 2 and the last at 7,
        // which leaves the six characters pump-7. A word of punctuation alone becomes empty.
        const auto begin = word.find_first_not_of("\"',:;()");
        const auto end = word.find_last_not_of("\"',:;()");
        word = begin == std::string::npos ? "" : word.substr(begin, end - begin + 1);
        // Expects each device of demo.json to have a password, and one that is not empty: an empty
        // one would equal the words that the trimming leaves empty.
        for (const Json &device : fleet["devices"])
            EXPECT_NE(word, device["password"].get<std::string>()) << r.out << r.err;
    }
}

// ---------------------------------------------------------------------------------------------
// `cards` with more local addresses than its list holds.

struct CardsCase {
    const char *name;
    // Counts up the last part of 127.0.1.x in the script below, so it cannot go past 255.
    int addresses; // on an interface of the test's namespace, besides the loopback ones
    int status;
    size_t listed;
};

void PrintTo(const CardsCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliCards : public ::testing::TestWithParam<CardsCase>
{
};

// Up to 64 addresses are listed with status 0; more fail the run with the result, after the
// first 64 were listed.
TEST_P(CliCards, ListsWhatFits)
{
    const CardsCase &c = GetParam();
    // Without a private namespace the script would add a bridge to the machine's real network.
    // krcards is not removed at the end, so each case needs a namespace of its own: in a shared
    // one the next case would no longer find loopback alone.
    if (!OnlyLoopback())
        GTEST_SKIP() << "adds an interface: runs only in a private network namespace";
    // A bridge without ports: the addresses are local, nothing leaves through it.
    const std::string setUp =
        "ip link add krcards type bridge || exit 1\n"
        "{ echo 1 >/proc/sys/net/ipv6/conf/krcards/disable_ipv6; } 2>/dev/null\n"
        "ip link set krcards up || exit 1\n"
        "i=1; while [ $i -le " +
        std::to_string(c.addresses) +
        " ]; do ip addr add 127.0.1.$i/32 dev krcards || exit 1; i=$((i + 1)); done\n";
    const RunResult made = RunProgram({"/bin/sh", "-c", setUp});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    const RunResult table = RunProgram(Krconfig({"cards"}), kEnv);
    EXPECT_EQ(table.status, c.status) << table.out << table.err;
    // One line for the heading and one for each address, so 64 listed addresses make 65 lines. The
    // count holds only if the address of the loopback interface is left out while 127.0.1.x on the
    // bridge is kept: the interface decides, not the range.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), static_cast<long>(c.listed) + 1)
        << table.out;
    EXPECT_NE(table.out.find("127.0.1.1 "), std::string::npos) << table.out;
    const RunResult json = RunProgram(Krconfig({"--json", "cards"}), kEnv);
    EXPECT_EQ(json.status, c.status) << json.err;
    EXPECT_EQ(Json::parse(json.out).size(), c.listed) << json.out;
    // The list goes to stdout even when it is cut short, and the JSON still parses; only stderr
    // and the status tell that addresses are missing.
    for (const RunResult *r : {&table, &json}) {
        if (c.status == 0) {
            EXPECT_EQ(r->err, "");
        } else {
            EXPECT_NE(r->err.find("109 list too small"), std::string::npos) << r->err;
        }
    }
}

// 64 and 65 are the two sides of the limit: both list 64 addresses, and only the second fails. If
// the size of the library's list changes, both cases have to follow.
INSTANTIATE_TEST_SUITE_P(Cli, CliCards,
                         ::testing::Values(CardsCase{"AFew", 3, 0, 3},
                                           CardsCase{"AsManyAsTheListHolds", 64, 0, 64},
                                           CardsCase{"OneMoreThanTheListHolds", 65, 1, 64}),
                         [](const ::testing::TestParamInfo<CardsCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// The Wi-Fi serial servers keep no password: set asks for none and writes them.

TEST(CliWifi, SetWritesWithoutAPassword)
{
    TempFile fleet(R"({"devices": [{"kind": "wifi", "type": 164, "mac": "02:4B:52:00:00:0A",
                                    "ip": "127.0.0.2", "options": {"ports": 1}}]})");
    Krsim sim{fleet.Path()};
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    // Names only the device-type table, so no password can reach krconfig from here, and the
    // command line below gives none either. The same set for a type 48 device is refused with
    // "missing password", as SetWithoutPassword shows.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"KRCONFIG_INI", kSrcDir + "/fleets/demo.ini"}
    };
    const RunResult set =
        RunProgram(Krconfig({"set", "02:4B:52:00:00:0A", "-t", "164", "C1_BAUD=19200"}), env);
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    const RunResult get =
        RunProgram(Krconfig({"get", "02:4B:52:00:00:0A", "-t", "164", "C1_BAUD"}), env);
    EXPECT_NE(get.out.find("19200"), std::string::npos) << get.out << get.err;
}

} // namespace
