// The Win32 platform pieces that the host programs do not reach on their own: the code-page
// conversions (ANSI code page 1252 of the test prefix), the tick and the sleep, the module path
// and the environment. Prints "N passed, N failed".
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

int g_passed = 0, g_failed = 0;

void Check(const char *what, bool ok)
{
    ++(ok ? g_passed : g_failed);
    if (!ok)
        std::printf("FAILED: %s\n", what);
}

struct CodePageCase {
    const char *name;
    std::string utf8;
    std::string host; // in code page 1252
};

// Characters the code page has go both ways; one it lacks is dropped, as is a byte that is no
// UTF-8.
const CodePageCase kCodePages[] = {
    {"ASCII",                 "NAME-7",                            "NAME-7"               },
    {"Latin letters",         "K\xC3\xBChlraum \xC3\xA9t\xC3\xA9", "K\xFChlraum \xE9t\xE9"},
    {"euro sign",             "5 \xE2\x82\xAC",                    "5 \x80"               },
    {"character not in 1252",
     "a\xE4\xB8\xAD"
     "b",                                                          "ab"                   },
    {"invalid UTF-8 byte",
     "a\xFF"
     "b",                                                          "ab"                   },
    {"empty",                 "",                                  ""                     },
};

} // namespace

int main()
{
    if (GetACP() == 1252) {
        for (const auto &c : kCodePages) {
            Check(c.name, platform::Utf8ToHost(c.utf8) == c.host);
        }
        // Every byte of 1252 that names a character comes back unchanged.
        Check("1252 round trip", platform::Utf8ToHost(platform::HostToUtf8(
                                     "\xC4\xD6\xDC\xDF\x80")) == "\xC4\xD6\xDC\xDF\x80");
    } else {
        std::printf("ANSI code page %u, not 1252: code-page cases not run\n", GetACP());
        Check("the prefix's ANSI code page is 1252", false);
    }

    const uint32_t before = platform::TickMs();
    platform::SleepMs(50);
    const uint32_t slept = platform::TickMs() - before;
    // The tick advances across the sleep by about its length: one tick of the system's
    // granularity (up to 16 ms) may be missing; a loaded machine may add any amount.
    Check("sleep and tick", slept >= 34 && slept < 10000);

    const std::string exe = platform::ExecutablePath();
    Check("executable path",
          exe.size() > 18 && exe.compare(exe.size() - 18, 18, "\\platform_test.exe") == 0);

    std::string value;
    SetEnvironmentVariableA("KR_PLATFORM_TEST", "x=1");
    SetEnvironmentVariableA("KR_PLATFORM_EMPTY", "");
    Check("environment", platform::GetEnv("KR_PLATFORM_TEST", value) && value == "x=1");
    Check("empty variable", platform::GetEnv("KR_PLATFORM_EMPTY", value) && value.empty());
    Check("missing variable", !platform::GetEnv("KR_PLATFORM_MISSING", value));

    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed != 0;
}
