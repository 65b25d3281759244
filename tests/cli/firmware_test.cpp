// krconfig firmware against the krsim executable: the image the simulated device assembled is
// the file sent (its SHA-256 as krsim prints it, against sha256sum's), each fault of the device
// ends the run the way it must, images that cannot be sent stop the run before anything is
// sent, and an apply plan updates its devices one after another, skipping the one already on
// the version expected.

#include "support/CliProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using namespace clitest;
using Env = std::vector<std::pair<std::string, std::string>>;

// One device per case, each on its own address; the CAN gateway (type 21) takes the length
// form, the serial server (type 48) the frame form.
const char kFleet[] = R"({"devices": [
  {"kind": "multiport", "type": 21, "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01",
   "version": "V1.05", "update": {"versionAfter": "V1.07"}},
  {"kind": "multiport", "type": 48, "ip": "127.0.0.3", "mac": "02:4B:52:00:00:02",
   "version": "V1.05", "update": {"versionAfter": "V1.06"}},
  {"kind": "multiport", "type": 21, "ip": "127.0.0.4", "mac": "02:4B:52:00:00:03",
   "version": "V1.05", "update": {"resendFrame": 3}},
  {"kind": "multiport", "type": 21, "ip": "127.0.0.5", "mac": "02:4B:52:00:00:04",
   "version": "V1.05", "update": {"refuseFrame": 5}},
  {"kind": "multiport", "type": 48, "ip": "127.0.0.6", "mac": "02:4B:52:00:00:05",
   "version": "V1.05", "update": {"silentFrame": 2}},
  {"kind": "multiport", "type": 21, "ip": "127.0.0.7", "mac": "02:4B:52:00:00:06",
   "version": "V1.05", "update": {"ready": false}},
  {"kind": "multiport", "type": 48, "ip": "127.0.0.8", "mac": "02:4B:52:00:00:07",
   "version": "V1.05", "update": {"resendFrame": 2}},
  {"kind": "multiport", "type": 48, "ip": "127.0.0.9", "mac": "02:4B:52:00:00:08",
   "version": "V1.05", "update": {"back": false}}]})";

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// sha256sum's digest of the file: a reading of the image of its own.
std::string Sha256Of(const std::string &path)
{
    const RunResult r = RunProgram({"/usr/bin/sha256sum", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

class Firmware : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output(); }

    RunResult Cli(std::vector<std::string> args, int timeoutMs = 60000)
    {
        return RunProgram(Krconfig(std::move(args)), kEnv, timeoutMs);
    }
    // The line krsim prints for an image the device completed; empty when none came.
    std::string Assembled(const std::string &mac, int timeoutMs = 3000)
    {
        return sim.WaitFor({"update " + mac + " bytes "}, timeoutMs) ? sim.Line() : std::string();
    }

    TempFile fleet{kFleet};
    Krsim sim{fleet.Path(), {"--quiet"}};
};

// ---------------------------------------------------------------------------------------------
// Clean updates and the faults a device can show.

struct UpdateCase {
    const char *name;
    const char *mac;
    size_t imageBytes;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> err; // parts of stderr
    const char *out;              // part of stdout
    bool whole;                   // the device assembled the whole image
    double maxSeconds;            // the run ends within this bound
};

void PrintTo(const UpdateCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirmwareUpdate : public Firmware, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(FirmwareUpdate, EndsAsTheDeviceAnswers)
{
    const UpdateCase &c = GetParam();
    TempFile image(RandomBytes(c.imageBytes, 7));
    std::vector<std::string> args = {"firmware", c.mac, image.Path(), "--yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto start = Clock::now();
    const RunResult r = Cli(args);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string &part : c.err)
        EXPECT_NE(r.err.find(part), std::string::npos) << part << " not in: " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_LT(seconds, c.maxSeconds);
    const std::string line = Assembled(c.mac, c.whole ? 3000 : 300);
    if (c.whole)
        EXPECT_EQ(line, "update " + std::string(c.mac) + " bytes " + std::to_string(c.imageBytes) +
                            " sha256 " + Sha256Of(image.Path()));
    else
        EXPECT_EQ(line, "");
}

// clang-format off
const UpdateCase kUpdateCases[] = {
    {"CleanLengthForm", "02:4B:52:00:00:01", 200 * 1024, {}, 0,
     {"found by a search", "sent 50% (101/201 frames)", "sent 100% (201/201 frames)"},
     "updated 02:4B:52:00:00:01 (127.0.0.2): V1.05 -> V1.07", true, 20},
    // The frame form carries no length: the end frame's size cuts the last frame's padding.
    {"CleanFrameFormOddSize", "02:4B:52:00:00:02", 5000, {}, 0, {"sent 100% (6/6 frames)"},
     "V1.05 -> V1.06 (5000 bytes, 5 frames and the end frame", true, 20},
    {"ResendHonoured", "02:4B:52:00:00:03", 10 * 1024, {}, 0,
     {"the device asks for frame 3 again"}, "1 frame sent again", true, 20},
    // The frame form has no resend request: the frame goes again after its silence.
    {"ResendInTheFrameFormAfterSilence", "02:4B:52:00:00:07", 4 * 1024, {}, 0, {},
     "1 frame sent again", true, 20},
    {"Refusal", "02:4B:52:00:00:04", 10 * 1024, {}, 1,
     {"frame 5 of 10 (offset 4096): the device refused it"}, "length form", false, 20},
    {"Silence", "02:4B:52:00:00:05", 10 * 1024, {}, 1,
     {"frame 2 of 10 (offset 1024): no acknowledgement (sent 2 times)"}, "frame form", false,
     25},
    {"NeverReady", "02:4B:52:00:00:06", 10 * 1024, {"--ready-wait", "2"}, 1,
     {"did not report ready within 2 s"}, "", false, 6},
    // The image is whole, but the device does not answer the search afterwards.
    {"NeverBack", "02:4B:52:00:00:08", 2048, {"--return-wait", "2"}, 1,
     {"did not answer the search within 2 s after the update"}, "frame form", true, 8},
    // --form overrides the type's form: the serial server takes the length form as well.
    {"FormGiven", "02:4B:52:00:00:02", 3000, {"--form", "length"}, 0, {}, "length form", true,
     20},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cli, FirmwareUpdate, ::testing::ValuesIn(kUpdateCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Two devices of one type on different firmware, one after the other, each with its own
// version after and the whole image; the JSON events tell the same.
TEST_F(Firmware, TwoDevicesOneAfterTheOther)
{
    TempFile image(RandomBytes(3 * 1024 + 17, 11));
    const RunResult first = Cli({"--json", "firmware", "127.0.0.2", image.Path(), "--yes"});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find(R"("event":"plan")"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(R"("percent":100)"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find(R"("before":"V1.05","after":"V1.07")"), std::string::npos)
        << first.out;
    const RunResult second = Cli({"firmware", "02:4B:52:00:00:03", image.Path(), "--yes"});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_NE(second.out.find("V1.05 -> V1.05"), std::string::npos) << second.out;
    const std::string sha = Sha256Of(image.Path());
    EXPECT_EQ(Assembled("02:4B:52:00:00:01"), "update 02:4B:52:00:00:01 bytes 3089 sha256 " + sha);
    EXPECT_EQ(Assembled("02:4B:52:00:00:03"), "update 02:4B:52:00:00:03 bytes 3089 sha256 " + sha);
}

// On a terminal the progress is a bar redrawn in place, not a line per tenth.
TEST_F(Firmware, ProgressBarOnATerminal)
{
    TempFile image(RandomBytes(40 * 1024, 13));
    const RunResult r =
        RunOnTerminal(Krconfig({"firmware", "127.0.0.3", image.Path(), "--yes"}), kEnv);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("\r\033[K[##############################] 100% (41/41 frames)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("sent 10%"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("V1.05 -> V1.06"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Nothing is sent for an image that cannot be sent, or when the operator does not confirm.

TEST_F(Firmware, ImagesThatCannotBeSentStopTheRunFirst)
{
    TempFile empty("");
    TempFile huge("");
    // A sparse file one byte larger than the frame addresses reach.
    ASSERT_EQ(truncate(huge.Path().c_str(), 0x100000000LL), 0);
    const struct {
        std::string path;
        const char *err;
    } cases[] = {
        {"/tmp",                      "is not a regular file"    },
        {"/nonexistent/firmware.bin", "No such file or directory"},
        {empty.Path(),                "is empty"                 },
        {huge.Path(),                 "the frame addresses reach"},
    };
    for (const auto &c : cases) {
        const RunResult r = Cli({"firmware", "02:4B:52:00:00:01", c.path, "--yes"});
        EXPECT_EQ(r.status, 2) << c.path << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("found by a search"), std::string::npos) << r.err;
    }
    TempFile image(RandomBytes(2048, 3));
    const RunResult wrongForm =
        Cli({"firmware", "02:4B:52:00:00:01", image.Path(), "--form", "long", "--yes"});
    EXPECT_EQ(wrongForm.status, 2) << wrongForm.err;

    // Not confirmed (no answer on stdin): the device is found, but no update begins.
    const RunResult unconfirmed = Cli({"firmware", "02:4B:52:00:00:01", image.Path()});
    EXPECT_EQ(unconfirmed.status, 1) << unconfirmed.err;
    EXPECT_NE(unconfirmed.err.find("Update the firmware of 02:4B:52:00:00:01 (127.0.0.2)? [y/N]"),
              std::string::npos)
        << unconfirmed.err;
    EXPECT_NE(unconfirmed.err.find("not confirmed, nothing sent"), std::string::npos)
        << unconfirmed.err;
    // A device named with the wrong type is not updated either.
    const RunResult wrongType =
        Cli({"firmware", "02:4B:52:00:00:01", image.Path(), "--type", "48", "--yes"});
    EXPECT_EQ(wrongType.status, 1) << wrongType.err;
    EXPECT_NE(wrongType.err.find("answers as type 21, not 48"), std::string::npos) << wrongType.err;
    EXPECT_EQ(Assembled("02:4B:52:00:00:01", 300), "");
}

// ---------------------------------------------------------------------------------------------
// A plan over three devices: two on older firmware are updated one after the other, the one on
// the version expected is skipped.

TEST(FirmwarePlan, UpdatesEachDeviceAndSkipsTheOneOnTheVersion)
{
    TempFile fleet(R"({"devices": [
      {"kind": "multiport", "type": 48, "ip": "127.0.0.2", "mac": "02:4B:52:00:00:01",
       "version": "V1.03", "update": {"versionAfter": "V1.07"}},
      {"kind": "multiport", "type": 48, "ip": "127.0.0.3", "mac": "02:4B:52:00:00:02",
       "version": "V1.05", "update": {"versionAfter": "V1.07"}},
      {"kind": "multiport", "type": 48, "ip": "127.0.0.4", "mac": "02:4B:52:00:00:03",
       "version": "V1.07", "update": {"versionAfter": "V1.07"}}]})");
    Krsim sim(fleet.Path(), {"--quiet"});
    ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
    TempFile image(RandomBytes(20 * 1024, 5));
    const std::string name = image.Path().substr(image.Path().rfind('/') + 1);
    // The image is named relative to the plan; the second device is named by its address and
    // type, which the check does not search for whole.
    const std::string firmware = R"("firmware": {"image": ")" + name + R"(", "version": "V1.07"})";
    TempFile plan(R"({"targets": [{"target": "02:4B:52:00:00:01", )" + firmware +
                  R"(}, {"target": "127.0.0.3", "type": 48, )" + firmware +
                  R"(}, {"target": "02:4B:52:00:00:03", )" + firmware + "}]}");
    const RunResult r = RunProgram(Krconfig({"apply", plan.Path()}), kEnv, 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("V1.03 -> V1.07"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("V1.05 -> V1.07"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("skipped (V1.07)  already runs V1.07"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 done, 0 refused, 0 failed, 0 skipped"), std::string::npos) << r.out;
    const std::string sha = Sha256Of(image.Path());
    ASSERT_TRUE(sim.WaitFor({"update 02:4B:52:00:00:01 bytes 20480 sha256 " + sha}, 3000))
        << sim.Output();
    ASSERT_TRUE(sim.WaitFor({"update 02:4B:52:00:00:02 bytes 20480 sha256 " + sha}, 3000))
        << sim.Output();
    EXPECT_FALSE(sim.WaitFor({"update 02:4B:52:00:00:03"}, 300)) << sim.Output();

    // An image the plan names that cannot be sent stops the plan before anything is sent.
    TempFile bad(R"({"targets": [{"target": "02:4B:52:00:00:01",
                                   "firmware": {"image": "/nonexistent.bin"}}]})");
    const RunResult refused = RunProgram(Krconfig({"apply", bad.Path()}), kEnv, 30000);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("at /targets/0/firmware/image"), std::string::npos) << refused.err;
}

} // namespace
