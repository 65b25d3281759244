// The commands for people who configure many devices, against the krsim executable: a device's
// type found by a search, backup and restore, apply, the search's marks and --watch, and the
// progress shown on a terminal only.

#include "support/CliProcess.h"

#include "krconfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace clitest;
using Json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

// A unit and its replacement of one type, a serial server of another type, a legacy device
// addressed by IP, one more serial server. Each password is a text found nowhere else.
const char kFleet[] = R"({"devices": [
  {"kind": "multiport", "type": 48, "name": "unit", "password": "Pw-Unit-1",
   "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01", "version": 5},
  {"kind": "multiport", "type": 48, "name": "spare", "password": "Pw-Spare-2",
   "ip": "127.0.0.3", "mac": "02:4B:52:00:00:02", "version": 5},
  {"kind": "multiport", "type": 50, "name": "gate", "password": "Pw-Gate-3",
   "ip": "127.0.0.4", "mac": "02:4B:52:00:00:03", "version": 3},
  {"kind": "legacy", "type": 5, "name": "boiler", "password": "Boil-4",
   "ip": "127.0.0.5", "mac": "02:4B:52:00:00:04", "version": 5},
  {"kind": "multiport", "type": 48, "name": "press", "password": "Pw-Press-5",
   "ip": "127.0.0.6", "mac": "02:4B:52:00:00:05", "version": 5}]})";

const char kUnit[] = "02:4B:52:00:00:01";
const char kSpare[] = "02:4B:52:00:00:02";
const char kGate[] = "02:4B:52:00:00:03";
const char kPress[] = "02:4B:52:00:00:05";
const std::vector<std::string> kPasswords = {"Pw-Unit-1", "Pw-Spare-2", "Pw-Gate-3", "Boil-4",
                                             "Pw-Press-5"};

// The writes a device received, as krsim names them ("write block 2", "legacy write tags 2"),
// in order.
std::vector<std::string> WritesTo(const std::string &simOutput, const std::string &device)
{
    std::vector<std::string> writes;
    std::istringstream lines(simOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" " + device + " ") == std::string::npos)
            continue;
        const auto at = line.find("write ");
        if (at == std::string::npos)
            continue;
        const auto end = line.find(" (", at);
        const auto start = line.rfind("  ", at);
        writes.push_back(line.substr(start + 2, end - start - 2));
    }
    return writes;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectNoPassword(const std::string &text)
{
    for (const std::string &pw : kPasswords)
        EXPECT_EQ(text.find(pw), std::string::npos) << pw << " shown in: " << text;
}

class Fleet : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output(); }

    RunResult Cli(std::vector<std::string> args, Env env = {})
    {
        env.insert(env.begin(), kEnv.begin(), kEnv.end());
        return RunProgram(Krconfig(std::move(args)), env);
    }
    // Every key and value of a device, secrets in clear, its type found by the search.
    Json Values(const std::string &target)
    {
        const RunResult r = Cli({"--json", "--show-secrets", "read", target});
        EXPECT_EQ(r.status, 0) << r.err;
        const Json j = Json::parse(r.out, nullptr, false);
        return j.is_object() ? j.value("values", Json::object()) : Json::object();
    }
    // A backup of the unit in a file of the test.
    Json Backup(const std::string &path)
    {
        const RunResult r = Cli({"backup", kUnit, "-o", path, "--force"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return Json::parse(ReadFile(path), nullptr, false);
    }
    // Everything krsim printed so far: a read of the device asked for comes after what the
    // commands before it sent.
    std::string SimOutput(const std::string &settle)
    {
        Values(settle);
        sim.WaitFor({"block read"}, 2000);
        while (sim.WaitFor({"block read"}, 100))
            ;
        return sim.Output();
    }

    TempFile fleet{kFleet};
    Krsim sim{fleet.Path()};
    TempFile scratch{""};
};

// ---------------------------------------------------------------------------------------------
// A device named without --type.

struct FindCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *err; // part of stderr
    int type;        // of the device in the JSON output, or -1
    bool searchSent;
};

void PrintTo(const FindCase &c, std::ostream *os)
{
    *os << c.name;
}

class FleetFind : public Fleet, public ::testing::WithParamInterface<FindCase>
{
};

// Without --type the search finds the type (and the address of a MAC) and says so; --type wins
// (a short search still tells the library the device's firmware, silently); a device nobody
// answers for fails the run.
TEST_P(FleetFind, FindsTheTypeBySearch)
{
    const FindCase &c = GetParam();
    const RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.type >= 0) {
        const Json j = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        EXPECT_EQ(j["device"]["type"], c.type) << r.out;
        EXPECT_NE(j["device"]["ip"], "") << r.out;
        EXPECT_NE(j["device"]["mac"], "") << r.out;
    }
    // What krsim heard is printed as it came: by the time the run has ended, a little later.
    EXPECT_EQ(sim.WaitFor({"  search ("}, c.searchSent ? 2000 : 300), c.searchSent) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FleetFind,
    ::testing::Values(
        FindCase{
            "Mac",
            {"--json", "read", "02-4b-52-00-00-01"},
            0,
            "found by a search: 02:4B:52:00:00:01 (127.0.0.2), type 48",
            48,
            true
},
        FindCase{"Address",
                 {"--json", "get", "127.0.0.5", "NAME"},
                 0,
                 "found by a search: 02:4B:52:00:00:04 (127.0.0.5), type 5",
                 5,
                 true},
        FindCase{"TypeGiven", {"read", "127.0.0.5", "--type", "5"}, 0, "", -1, true},
        FindCase{"NobodyAnswers",
                 {"read", "02:4B:52:00:00:77"},
                 1,
                 "no device answered the search for 02:4B:52:00:00:77",
                 -1,
                 true}),
    [](const ::testing::TestParamInfo<FindCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// Backup and restore.

// A backup of one unit restored onto its replacement gives the replacement the same keys and
// values, except its own MAC, address and password, and the replacement receives exactly the
// blocks that changing those values on the unit wrote.
TEST_F(Fleet, BackupThenRestoreOntoTheReplacement)
{
    const RunResult set = Cli(
        {
            "set", kUnit, "NAME=north-7", "C1_BAUD=9600", "C3_PORT=5000"
    },
        {{"KRCONFIG_PASSWORD", "Pw-Unit-1"}});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    const std::vector<std::string> unitWrites = WritesTo(SimOutput(kUnit), "unit");
    ASSERT_FALSE(unitWrites.empty());

    const Json backup = Backup(scratch.Path());
    ASSERT_TRUE(backup.is_object()) << ReadFile(scratch.Path());
    EXPECT_EQ(backup["device"]["type"], 48);
    EXPECT_EQ(backup["device"]["mac"], kUnit);
    EXPECT_EQ(backup["device"]["version"], "V1.05");
    EXPECT_EQ(backup["time"].get<std::string>().back(), 'Z');
    EXPECT_EQ(backup["values"]["NAME"], "north-7");
    EXPECT_FALSE(backup["values"].contains("PASS"));
    EXPECT_EQ(backup["leftOut"], Json::array({"PASS"}));
    ExpectNoPassword(ReadFile(scratch.Path()));

    const Json unit = Values(kUnit);
    const Json before = Values(kSpare);
    const RunResult r = Cli(
        {
            "restore", kSpare, scratch.Path(), "--yes"
    },
        {{"KRCONFIG_PASSWORD", "Pw-Spare-2"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("left out"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": 1 ok"), std::string::npos) << r.out;
    ExpectNoPassword(r.out + r.err);

    const Json after = Values(kSpare);
    ASSERT_EQ(after.size(), unit.size());
    for (const auto &[key, value] : unit.items()) {
        ASSERT_TRUE(after.contains(key)) << key;
        const bool own = key == "MAC" || key == "IP" || key == "PASS";
        EXPECT_EQ(after[key], own ? before[key] : value) << key;
    }
    EXPECT_EQ(WritesTo(SimOutput(kSpare), "spare"), unitWrites);
}

// The restore shows old and new values and asks first: unanswered, it writes nothing. The
// address is among the changes only with --with-address.
TEST_F(Fleet, RestoreAsksBeforeWriting)
{
    Backup(scratch.Path());
    for (bool withAddress : {false, true}) {
        std::vector<std::string> args = {"restore", kSpare, scratch.Path()};
        if (withAddress)
            args.push_back("--with-address");
        const RunResult r = Cli(args, {
                                          {"KRCONFIG_PASSWORD", "Pw-Spare-2"}
        });
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("[y/N]"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not confirmed, nothing written"), std::string::npos) << r.err;
        EXPECT_EQ(RowCells(r.out, "NAME"), (std::vector<std::string>{"spare", "unit"})) << r.out;
        EXPECT_EQ(RowCells(r.out, "IP"), withAddress
                                             ? (std::vector<std::string>{"127.0.0.3", "127.0.0.2"})
                                             : std::vector<std::string>{})
            << r.out;
        EXPECT_EQ(r.out.find("--with-address writes it") != std::string::npos, !withAddress)
            << r.out;
    }
    EXPECT_EQ(WritesTo(SimOutput(kSpare), "spare"), std::vector<std::string>{});
}

struct RefusalCase {
    const char *name;
    const char *target;
    const char *device; // its name in krsim's output
    const char *password;
    // Changes to the backup file before the restore: key -> value (empty: removed).
    std::map<std::string, std::string> edits;
    std::vector<std::string> messages; // parts of stderr
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class FleetRestoreRefusal : public Fleet, public ::testing::WithParamInterface<RefusalCase>
{
};

// A backup of another type or key set is refused with the differences listed; --force writes
// the keys both have.
TEST_P(FleetRestoreRefusal, RefusesUnlessForced)
{
    const RefusalCase &c = GetParam();
    Json backup = Backup(scratch.Path());
    for (const auto &[key, value] : c.edits) {
        if (value.empty())
            backup["values"].erase(key);
        else
            backup["values"][key] = value;
    }
    TempFile edited(backup.dump(2));
    const Env env = {
        {"KRCONFIG_PASSWORD", c.password}
    };

    const RunResult refused = Cli({"restore", c.target, edited.Path(), "--yes"}, env);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    for (const std::string &m : c.messages)
        EXPECT_NE(refused.err.find(m), std::string::npos) << m << " not in: " << refused.err;
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
    EXPECT_EQ(WritesTo(SimOutput(c.target), c.device), std::vector<std::string>{});

    const RunResult forced = Cli({"restore", c.target, edited.Path(), "--yes", "--force"}, env);
    EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
    EXPECT_EQ(Values(c.target).value("NAME", ""), "unit");
    EXPECT_NE(WritesTo(SimOutput(c.target), c.device), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FleetRestoreRefusal,
    ::testing::Values(
        RefusalCase{
            "OtherType",
            kGate,
            "gate",
            "Pw-Gate-3",
            {},
            {"type 48 (serial server) in the backup, 50 (serial server) on the device",
              "only on the device: "}
},
        RefusalCase{
            "OtherKeySet",
            kSpare,
            "spare",
            "Pw-Spare-2",
            {{"C1_BAUD", ""}, {"C9_MODE", "1"}},
            {"the key sets differ", "only in the backup: C9_MODE", "only on the device: C1_BAUD"}}),
    [](const ::testing::TestParamInfo<RefusalCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// apply.

struct ApplyCase {
    const char *name;
    bool keepGoing;
    bool json;
    std::vector<std::string> statuses; // of the five targets, in order
};

void PrintTo(const ApplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class FleetApply : public Fleet, public ::testing::WithParamInterface<ApplyCase>
{
};

// A plan over the five devices, the third with a wrong password: device by device, with a
// summary; exit status 1; after the failure nothing more is written unless --keep-going.
TEST_P(FleetApply, WritesDeviceByDevice)
{
    const ApplyCase &c = GetParam();
    TempFile boilerPassword("Boil-4\n");
    const std::string plan = R"({"targets": [
      {"target": "02:4B:52:00:00:01", "values": {"NAME": "a-1", "C1_BAUD": 9600},
       "password": {"env": "PW_UNIT"}},
      {"target": "02:4B:52:00:00:02", "type": 48, "values": {"NAME": "a-2"},
       "password": {"env": "PW_SPARE"}},
      {"target": "02:4B:52:00:00:03", "values": {"NAME": "a-3"}, "password": {"env": "PW_GATE"}},
      {"target": "127.0.0.5", "values": {"NAME": "a-4"},
       "password": {"file": ")" +
                             boilerPassword.Path() + R"("}},
      {"target": "02:4B:52:00:00:05", "values": {"NAME": "a-5"}, "password": {"env": "PW_PRESS"}}
    ]})";
    TempFile planFile(plan);
    std::vector<std::string> args = {"apply", planFile.Path()};
    if (c.keepGoing)
        args.push_back("--keep-going");
    if (c.json)
        args.insert(args.begin(), "--json");
    const RunResult r = Cli(args, {
                                      {"PW_UNIT",  "Pw-Unit-1" },
                                      {"PW_SPARE", "Pw-Spare-2"},
                                      {"PW_GATE",  "Wr0ng-Gate"},
                                      {"PW_PRESS", "Pw-Press-5"}
    });
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ExpectNoPassword(r.out + r.err + plan);
    EXPECT_EQ((r.out + r.err).find("Wr0ng-Gate"), std::string::npos);

    const std::vector<std::string> names = {"unit", "spare", "gate", "boiler", "press"};
    std::map<std::string, int> counts;
    for (const std::string &s : c.statuses)
        ++counts[s];
    if (c.json) {
        const Json j = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        ASSERT_EQ(j["devices"].size(), 5u) << r.out;
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(j["devices"][i]["status"], c.statuses[i]) << names[i];
            if (c.statuses[i] == "refused") {
                EXPECT_EQ(j["devices"][i]["result"]["name"], "password mismatch");
            } else if (c.statuses[i] == "done") {
                EXPECT_EQ(j["devices"][i]["result"]["name"], "ok");
            }
        }
        for (const char *s : {"done", "refused", "failed", "skipped"})
            EXPECT_EQ(j["summary"][s], counts[s]) << s;
    } else {
        EXPECT_EQ(r.out.rfind("TARGET ", 0), 0u) << r.out;
        const std::string summary = std::to_string(counts["done"]) + " done, " +
                                    std::to_string(counts["refused"]) + " refused, 0 failed, " +
                                    std::to_string(counts["skipped"]) + " skipped";
        EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("102 password mismatch"), std::string::npos) << r.out;
    }
    const std::string simOutput = SimOutput(kUnit);
    for (size_t i = 0; i < 5; ++i) {
        const bool written = c.statuses[i] == "done";
        EXPECT_EQ(WritesTo(simOutput, names[i]).empty(), !written) << names[i] << "\n" << simOutput;
    }
    EXPECT_EQ(Values(kUnit).value("C1_BAUD", ""), "9600");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FleetApply,
    ::testing::Values(
        ApplyCase{
            "StopsAfterTheFailure", false, true, {"done", "done", "refused", "skipped", "skipped"}
},
        ApplyCase{"KeepGoing", true, false, {"done", "done", "refused", "done", "done"}}),
    [](const ::testing::TestParamInfo<ApplyCase> &p) { return p.param.name; });

// A plan naming a key one of its devices lacks is bad input: the place is named and nothing is
// written to any device.
TEST_F(Fleet, ApplyRefusesAKeyTheDeviceLacks)
{
    TempFile plan(R"({"password": {"env": "PW"}, "targets": [
      {"target": "02:4B:52:00:00:01", "values": {"NAME": "x"}},
      {"target": "02:4B:52:00:00:02", "values": {"NO_SUCH": "1"}}]})");
    const RunResult r = Cli(
        {
            "apply", plan.Path()
    },
        {{"PW", "Pw-Unit-1"}});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(plan.Path() + ": at /targets/1/values/NO_SUCH: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    const std::string simOutput = SimOutput(kUnit);
    EXPECT_EQ(WritesTo(simOutput, "unit"), std::vector<std::string>{});
    EXPECT_EQ(WritesTo(simOutput, "spare"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Backup and plan files that are bad input: refused with the file, the place and the problem,
// exit status 2, nothing sent.

struct BadFileCase {
    const char *name;
    const char *command; // restore or apply
    std::string text;
    std::vector<std::string> messages; // parts of stderr after "FILE: "
    bool noPassword = false;           // no KRCONFIG_PASSWORD in the environment
};

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadFile : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P(BadFile, IsRefusedBeforeAnythingIsSent)
{
    const BadFileCase &c = GetParam();
    TempFile file(c.text);
    Listener listener;
    std::vector<std::string> args = {c.command};
    if (std::string(c.command) == "restore")
        args.push_back(kSpare);
    args.push_back(file.Path());
    Env env(kEnv.begin(), kEnv.end());
    env.emplace_back("KRCONFIG_PASSWORD", c.noPassword ? "" : "Pw-Spare-2");
    const RunResult r = RunProgram(Krconfig(args), env);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(file.Path() + ": "), std::string::npos) << r.err;
    for (const std::string &m : c.messages)
        EXPECT_NE(r.err.find(m), std::string::npos) << m << " not in: " << r.err;
    EXPECT_EQ(r.err.find("Plan-Secret-9"), std::string::npos) << r.err;
    EXPECT_EQ(listener.Heard(), "");
}

const std::string kLong(KR_VALUE_SIZE, 'v');
const std::string kBackupHead = R"({"kind": "krconfig backup", "format": 1,
  "device": {"type": 48, "mac": "02:4B:52:00:00:01"}, )";

INSTANTIATE_TEST_SUITE_P(
    Cli, BadFile,
    ::testing::Values(
        BadFileCase{
            "RestoreNotJson",
            "restore",
            "{\"kind\": \"krconfig backup\",\n  \"format\": 1,,\n}",
            {"line 2, column 15: not valid JSON"}
},
        BadFileCase{"RestoreNotABackup",
                    "restore",
                    R"({"kind": "notes", "format": 1})",
                    {"at /format: not a backup"}},
        BadFileCase{"RestoreValuesNotAnObject",
                    "restore",
                    kBackupHead + R"("values": ["NAME"]})",
                    {"at /values: must be an object"}},
        BadFileCase{"RestoreTypeOutOfRange",
                    "restore",
                    R"({"kind": "krconfig backup", "format": 1, "device": {"type": 300},
                        "values": {}})",
                    {"at /device/type: a type code is 0 to 255"}},
        BadFileCase{"RestoreValueTooLong",
                    "restore",
                    kBackupHead + R"("values": {"NAME": ")" + kLong + "\"}}",
                    {"at /values/NAME: ", "at most " + std::to_string(KR_VALUE_SIZE - 1)}},
        BadFileCase{"RestoreSecretInBackup",
                    "restore",
                    kBackupHead + R"("values": {"PASS": "Plan-Secret-9"}})",
                    {"at /values/PASS: a backup holds no secret"}},
        BadFileCase{"ApplyNotJson", "apply", "[{", {"line 1, column 3: not valid JSON"}},
        BadFileCase{"ApplyNoTargets",
                    "apply",
                    R"({"password": {"env": "PW"}})",
                    {"\"targets\" is missing"}},
        BadFileCase{"ApplyEmpty", "apply", R"({"targets": []})", {"names no target"}},
        BadFileCase{"ApplyTargetNotAnObject",
                    "apply",
                    R"(["02:4B:52:00:00:01"])",
                    {"at /0: a target is an object"}},
        BadFileCase{"ApplyUnknownMember",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "valeus": {"NAME": "x"}}])",
                    {"at /0/valeus: unknown member"}},
        BadFileCase{"ApplyBadMac",
                    "apply",
                    R"([{"target": "02:4B:52:00:01", "values": {"NAME": "x"}}])",
                    {"at /0/target: ", "malformed MAC"}},
        BadFileCase{"ApplyNamedTwice",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "values": {"NAME": "x"}},
                        {"target": "02-4b-52-00-00-01", "values": {"NAME": "y"}}])",
                    {"at /1/target: ", "named twice"}},
        BadFileCase{"ApplyPasswordInPlan",
                    "apply",
                    R"({"targets": [{"target": "02:4B:52:00:00:01", "values": {"NAME": "x"},
                        "password": "Plan-Secret-9"}]})",
                    {"at /targets/0/password: a plan holds no password"}},
        BadFileCase{"ApplySecretValue",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "values": {"PASS": "Plan-Secret-9"}}])",
                    {"at /0/values/PASS: a plan holds no secret"}},
        BadFileCase{"ApplyValueNotText",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "values": {"NAME": [1]}}])",
                    {"at /0/values/NAME: ", "must be a text or a whole number"}},
        BadFileCase{"ApplyValueTooLong",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "values": {"NAME": ")" + kLong + "\"}}]",
                    {"at /0/values/NAME: ", "at most " + std::to_string(KR_VALUE_SIZE - 1)}},
        BadFileCase{"ApplyPasswordVariableUnset",
                    "apply",
                    R"({"password": {"env": "KR_TEST_NOT_SET"},
                        "targets": [{"target": "02:4B:52:00:00:01", "values": {"NAME": "x"}}]})",
                    {"at /password/env: the variable KR_TEST_NOT_SET is not set"}},
        BadFileCase{"ApplyNoPasswordSource",
                    "apply",
                    R"([{"target": "02:4B:52:00:00:01", "values": {"NAME": "x"}}])",
                    {"at /0: no password source"},
                    true}),
    [](const ::testing::TestParamInfo<BadFileCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// The search's marks and --watch.

std::string Fleet1(const char *ip, const char *mac)
{
    return std::string(R"({"devices": [{"kind": "multiport", "type": 48, "name": "n", )") +
           R"("password": "p", "ip": ")" + ip + R"(", "mac": ")" + mac + R"(", "version": 5}]})";
}

// Two simulators, each with a device at 127.0.0.2 (two MACs answering with one address), the
// second also with one at 127.0.0.3.
class ClashFleet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(first.WaitFor({"ready"}, 10000)) << first.Output();
        ASSERT_TRUE(second.WaitFor({"ready"}, 10000)) << second.Output();
    }

    TempFile firstFleet{Fleet1("127.0.0.2", kUnit)};
    TempFile secondFleet{R"({"devices": [
      {"kind": "multiport", "type": 48, "name": "m", "password": "p", "ip": "127.0.0.2",
       "mac": "02:4B:52:00:00:02", "version": 5},
      {"kind": "multiport", "type": 48, "name": "o", "password": "p", "ip": "127.0.0.3",
       "mac": "02:4B:52:00:00:03", "version": 5}]})"};
    Krsim first{firstFleet.Path()};
    Krsim second{secondFleet.Path()};
};

// Each of the two devices answering with one address is marked with the other's MAC, in the
// JSON form and the table, and stderr names the address; a device named by that address alone
// is refused.
TEST_F(ClashFleet, SearchMarksTheAddressClash)
{
    const RunResult json = RunProgram(Krconfig({"--json", "search", "--wait", "500"}), kEnv);
    ASSERT_EQ(json.status, 0) << json.err;
    const Json found = Json::parse(json.out);
    std::map<std::string, Json> byMac;
    for (const Json &f : found)
        byMac[f["mac"]] = f;
    ASSERT_EQ(byMac.size(), 3u) << json.out;
    EXPECT_EQ(byMac[kUnit]["clashesWith"], Json::array({kSpare}));
    EXPECT_EQ(byMac[kSpare]["clashesWith"], Json::array({kUnit}));
    EXPECT_EQ(byMac[kGate]["clashesWith"], Json::array());
    EXPECT_NE(json.err.find("address clash: 2 devices answer with 127.0.0.2"), std::string::npos)
        << json.err;

    const RunResult table = RunProgram(Krconfig({"search", "--wait", "500"}), kEnv);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find(std::string("address clash with ") + kSpare), std::string::npos)
        << table.out;

    const RunResult read = RunProgram(Krconfig({"read", "127.0.0.2"}), kEnv);
    EXPECT_EQ(read.status, 1) << read.out << read.err;
    EXPECT_NE(read.err.find("2 devices answer at 127.0.0.2"), std::string::npos) << read.err;
}

// A device whose address no network of the chosen card holds is marked; one on the card's
// network is not.
TEST(CliSearch, MarksAddressesOutsideTheCardsNetworks)
{
    if (!OnlyLoopback())
        GTEST_SKIP() << "adds an interface: runs only in a private network namespace";
    // A bridge without ports: its network is local, nothing leaves through it.
    const RunResult made = RunProgram({"/bin/sh", "-c",
                                       "ip link add krnet type bridge && ip link set krnet up && "
                                       "ip addr add 10.20.30.1/24 dev krnet"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    TempFile fleet(Fleet1("127.0.0.2", kUnit));
    Krsim sim(fleet.Path());
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    for (const auto &[card, outside] : std::vector<std::pair<std::string, bool>>{
             {"10.20.30.1", true },
             {"127.0.0.1",  false}
    }) {
        const RunResult r =
            RunProgram(Krconfig({"--card", card, "--json", "search", "--wait", "500"}), kEnv);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json found = Json::parse(r.out);
        ASSERT_EQ(found.size(), 1u) << card << ": " << r.out;
        EXPECT_EQ(found[0]["outsideLocalNetworks"], outside) << card;
    }
}

// --watch repeats the search: a device that starts answering is told as appeared, one that
// stops as gone; the run ends after its rounds.
TEST(CliSearch, WatchShowsDevicesAppearAndGo)
{
    TempFile firstFleet(Fleet1("127.0.0.2", kUnit));
    TempFile laterFleet(Fleet1("127.0.0.3", kSpare));
    Krsim first(firstFleet.Path());
    ASSERT_TRUE(first.WaitFor({"ready"}, 10000)) << first.Output();
    Env env(kEnv.begin(), kEnv.end());
    Process watch(Krconfig({"--json", "search", "--watch", "--every", "1", "--wait", "300",
                            "--rounds", "10"}),
                  env);

    // The rounds as they come, until one satisfies the check (each comes within a second).
    auto waitForRound = [&watch](const std::function<bool(const Json &)> &check) {
        for (int i = 0; i < 10 && watch.WaitFor({"\"round\""}, 3000);) {
            const Json round = Json::parse(watch.Line(), nullptr, false);
            ++i;
            if (round.is_object() && check(round))
                return true;
        }
        return false;
    };
    auto has = [](const Json &list, const char *mac) {
        for (const Json &d : list)
            if (d["mac"] == mac)
                return true;
        return false;
    };
    ASSERT_TRUE(waitForRound([&](const Json &r) {
        return r["round"] == 1 && has(r["appeared"], kUnit) && !has(r["devices"], kSpare);
    })) << watch.Output();
    {
        Krsim later(laterFleet.Path());
        ASSERT_TRUE(later.WaitFor({"ready"}, 10000)) << later.Output();
        EXPECT_TRUE(waitForRound([&](const Json &r) { return has(r["appeared"], kSpare); }))
            << watch.Output();
    }
    EXPECT_TRUE(waitForRound([&](const Json &r) {
        return has(r["gone"], kSpare) && has(r["devices"], kUnit) && !has(r["gone"], kUnit);
    })) << watch.Output();
}

// ---------------------------------------------------------------------------------------------
// Progress: on a terminal only, on stderr, never with --json.

struct ProgressCase {
    const char *name;
    std::vector<std::string> args;
    bool terminal;
    std::string progress; // part of stderr when progress is shown; empty: none is shown
};

void PrintTo(const ProgressCase &c, std::ostream *os)
{
    *os << c.name;
}

class FleetProgress : public Fleet, public ::testing::WithParamInterface<ProgressCase>
{
};

const char kEraseLine[] = "\r\033[K";

TEST_P(FleetProgress, ShowsOnlyOnATerminal)
{
    const ProgressCase &c = GetParam();
    TempFile plan(R"({"password": {"env": "PW"}, "targets": [
      {"target": "02:4B:52:00:00:01", "type": 48, "values": {"NAME": "p-1"}},
      {"target": "02:4B:52:00:00:05", "type": 48, "values": {"NAME": "p-5"}}]})");
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a == "PLAN" ? plan.Path() : a == "OUT" ? scratch.Path() : a);
    Env env(kEnv.begin(), kEnv.end());
    env.emplace_back("PW", "Pw-Unit-1");
    const RunResult r =
        c.terminal ? RunOnTerminal(Krconfig(args), env) : RunProgram(Krconfig(args), env);
    EXPECT_NE(r.status, -1) << r.out << r.err;
    EXPECT_EQ(r.out.find(kEraseLine), std::string::npos) << r.out;
    ExpectNoPassword(r.out + r.err);
    if (c.progress.empty()) {
        EXPECT_EQ(r.err.find(kEraseLine), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("[1/2]"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(kEraseLine), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.progress), std::string::npos) << r.err;
    }
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
        EXPECT_FALSE(Json::parse(r.out, nullptr, false).is_discarded()) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FleetProgress,
    ::testing::Values(
        ProgressCase{
            "ApplyOnATerminal", {"apply", "PLAN"},
             true, "[2/2] 02:4B:52:00:00:05"
},
        ProgressCase{"ApplyJsonOnATerminal", {"--json", "apply", "PLAN"}, true, ""},
        ProgressCase{"ApplyIntoAPipe", {"apply", "PLAN"}, false, ""},
        ProgressCase{"SearchOnATerminal", {"search", "--wait", "300"}, true, "searching"},
        ProgressCase{"SearchJsonOnATerminal", {"--json", "search", "--wait", "300"}, true, ""},
        ProgressCase{
            "BackupOnATerminal", {"backup", kPress, "-o", "OUT", "--force"}, true, "reading"},
        ProgressCase{"BackupJsonOnATerminal",
                     {"--json", "backup", kPress, "-o", "OUT", "--force"},
                     true,
                     ""}),
    [](const ::testing::TestParamInfo<ProgressCase> &p) { return p.param.name; });

} // namespace

namespace
{

// A device named with --type is still searched for, briefly: the library lays out the blocks
// of several families by the firmware the search reports, and a write of another firmware's
// length would be refused by the device while the command reported success.
TEST(FleetFirmware, ATypeGivenStillWritesTheBlockOfTheDevicesFirmware)
{
    Krsim sim(std::string(KR_TEST_SRC_DIR) + "/sim/examples/can.json");
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    TempFile ini("[DEVTYPE]\nCount=1\n0=CAN gateway|128|0|0|2|0|1|0|0|0\n");
    const Env env = {
        {"KRCONFIG_INI",      ini.Path()},
        {"KRCONFIG_PASSWORD", "can"     }
    };
    // The V1.10 gateway of the example fleet: its block 0 is written with 4508 bytes.
    const RunResult r =
        RunProgram(Krconfig({"set", "02:4B:52:00:0C:07", "--type", "128", "NAME=renamed"}), env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(sim.WaitFor({"can-128-timers", "write block 0 (4508 bytes)"}, 3000))
        << sim.Output();
}

} // namespace

namespace
{

// A value longer than its text field is refused before anything is written (the write would
// cut it); one that fits exactly is written.
TEST(FleetWidth, AValueLongerThanItsFieldIsRefusedUnwritten)
{
    Krsim sim(std::string(KR_TEST_SRC_DIR) + "/fleets/demo.json");
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    const Env env = {
        {"KRCONFIG_INI",      std::string(KR_TEST_SRC_DIR) + "/fleets/demo.ini"},
        {"KRCONFIG_PASSWORD", "belt-9"                                         }
    };
    // NAME of the four-port serial server: 16 bytes with its terminator.
    const RunResult tooLong = RunProgram(
        Krconfig({"set", "02:4B:52:00:00:03", "--type", "48", "NAME=" + std::string(16, 'n')}),
        env);
    EXPECT_EQ(tooLong.status, 2) << tooLong.out << tooLong.err;
    EXPECT_NE(tooLong.err.find("the value of NAME has 16 characters; the device's field holds 15"),
              std::string::npos)
        << tooLong.err;
    EXPECT_FALSE(sim.WaitFor({"line-1", "write"}, 500)) << sim.Output();
    const RunResult fits = RunProgram(
        Krconfig({"set", "02:4B:52:00:00:03", "--type", "48", "NAME=" + std::string(15, 'n')}),
        env);
    EXPECT_EQ(fits.status, 0) << fits.out << fits.err;
    EXPECT_TRUE(sim.WaitFor({"line-1", "write"}, 3000)) << sim.Output();
}

} // namespace
