// The small platform services: code pages by the caller's locale, the executable's path and
// the environment, the millisecond clock.
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct CodePageCase {
    const char *name;
    std::vector<const char *> locales; // the first one the system has is used
    const char *codeset;               // what that locale must report
    std::string utf8In, hostOut;       // Utf8ToHost
    std::string hostIn, utf8Out;       // HostToUtf8
};

void PrintTo(const CodePageCase &c, std::ostream *os)
{
    *os << c.name;
}

class CodePageTest : public ::testing::TestWithParam<CodePageCase>
{
  protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(CodePageTest, ConvertsByTheLocalesCodeset)
{
    const CodePageCase &c = GetParam();
    bool found = false;
    for (const char *locale : c.locales) {
        if (std::setlocale(LC_ALL, locale) != nullptr &&
            std::string(nl_langinfo(CODESET)) == c.codeset) {
            found = true;
            break;
        }
    }
    if (!found) {
        GTEST_SKIP() << "no " << c.codeset << " locale on this system";
    }
    EXPECT_EQ(c.hostOut, platform::Utf8ToHost(c.utf8In));
    EXPECT_EQ(c.utf8Out, platform::HostToUtf8(c.hostIn));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CodePageTest,
    ::testing::Values(
        // Identity, invalid bytes included.
        CodePageCase{
            "Utf8",
            {"C.UTF-8", "C.utf8", "en_US.UTF-8"},
            "UTF-8",
            "a\xC3\xA9\xE2\x82\xAC\xFF",
            "a\xC3\xA9\xE2\x82\xAC\xFF",
            "x\xFFy",
            "x\xFFy"
},
        // The plain "C" locale is ASCII: everything else is dropped.
        CodePageCase{"Ascii", {"C"}, "ANSI_X3.4-1968", "a\xC3\xA9-b", "a-b", "a\xE9z", "az"},
        // The euro sign has no Latin-1 form; a sequence cut at the end is dropped too.
        CodePageCase{"Latin1",
                     {"en_US.ISO-8859-1", "de_DE.ISO-8859-1", "en_US.iso88591", "de_DE", "en_US"},
                     "ISO-8859-1",
                     "\xC3\xA9\xE2\x82\xAC"
                     "x\xC3",
                     "\xE9x",
                     "caf\xE9",
                     "caf\xC3\xA9"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ModulePathTest, NamesThisExecutable)
{
    const std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path.front());
    EXPECT_NE(std::string::npos, path.find("unit_platform_test"));
}

TEST(ModulePathTest, GetEnvTellsUnsetFromEmpty)
{
    std::string value = "untouched";
    ::unsetenv("KR_PLATFORM_TEST_VAR");
    EXPECT_FALSE(platform::GetEnv("KR_PLATFORM_TEST_VAR", value));
    EXPECT_EQ("untouched", value);
    ::setenv("KR_PLATFORM_TEST_VAR", "", 1);
    EXPECT_TRUE(platform::GetEnv("KR_PLATFORM_TEST_VAR", value));
    EXPECT_EQ("", value);
    EXPECT_FALSE(platform::GetEnv(nullptr, value));
}

TEST(ClockTest, SleepAdvancesTheTickByMilliseconds)
{
    const uint32_t start = platform::TickMs();
    platform::SleepMs(50);
    const uint32_t spent = platform::TickMs() - start;
    EXPECT_GE(spent, 50u);
    EXPECT_LT(spent, 1000u);
}

} // namespace
