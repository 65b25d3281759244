// The call frame of the exports: the addressing-method check before anything is sent, the
// version conversions, the lock serialising callers, null and over-long arguments, and the
// cJSON API offered through the library's handle.
#include "krconfig.h"
#include "platform/peer/DynamicLibrary.h"
#include "platform/peer/PeerSocket.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The device-type table of these tests: 48 addressed by MAC, 50 by IP. Written before the
// library's first lookup (the table is read once per process; each test is its own process).
class FrameTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // One file per process: the cases run as parallel processes in one directory.
        rig::UseTypeTable({
            {48, 0},
            {50, 1}
        });
    }
    static void TearDownTestSuite() { rig::RemoveTypeTable(); }
};

// Receives every datagram the library sends to the configuration port, broadcast or unicast.
struct Sniffer {
    platform::UdpPeer broadcast, unicast;
    Sniffer()
    {
        EXPECT_TRUE(broadcast.Bind("255.255.255.255", 8801));
        EXPECT_TRUE(unicast.Bind("127.0.0.9", 8801));
    }
    bool Heard(int ms)
    {
        return !broadcast.Receive(nullptr, ms).empty() || !unicast.Receive(nullptr, 0).empty();
    }
};

} // namespace

TEST_F(FrameTest, WrongAddressingMethodReturns101AndSendsNothing)
{
    Sniffer sniffer;
    struct Case {
        const char *what;
        int (*call)();
    };
    const Case cases[] = {
        {"by IP, type addressed by MAC",                  [] { return KR_GetDevInfoUDPbyIP("127.0.0.9", 48); } },
        {"by IP, type without entry",                     [] { return KR_GetDevInfoUDPbyIP("127.0.0.9", 200); }},
        {"by MAC, type addressed by IP",
         [] { return KR_GetDevInfoUDPbyMAC("00:11:22:33:44:55", 50); }                                         },
        {"by MAC, legacy code of a type addressed by IP",
         [] { return KR_GetDevInfoUDPbyMAC("00:11:22:33:44:55", 248); }                                        },
        {"modify by IP, type addressed by MAC",
         [] { return KR_ModifyDevUDPbyIP("127.0.0.9", "", 48); }                                               },
        {"modify by MAC, type addressed by IP",
         [] { return KR_ModifyDevUDPbyMAC("00:11:22:33:44:55", "", 50); }                                      },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto start = Clock::now();
        EXPECT_EQ(c.call(), KR_WRONG_METHOD);
        EXPECT_LT(MsSince(start), 100);
        EXPECT_FALSE(sniffer.Heard(150));
    }
}

TEST_F(FrameTest, VersionKeysAlwaysAnswer)
{
    char value[KR_VALUE_SIZE];
    std::strcpy(value, "junk");
    EXPECT_EQ(KR_GetDevConfigUDP("VERSION", value), KR_OK);
    EXPECT_STREQ(value, "V1.00");
    EXPECT_EQ(KR_GetDevConfigUDP("SOFT_VER", value), KR_OK);
    EXPECT_STREQ(value, "V1.000");
    EXPECT_EQ(KR_GetDevConfigUDP("version", value), KR_FAILED);
    EXPECT_EQ(KR_GetDevConfigUDP("NAME", value), KR_FAILED);
}

TEST_F(FrameTest, SearchResultsAreFixed)
{
    EXPECT_EQ(KR_SearchAll(), 0);
    EXPECT_EQ(KR_Search("127.0.0.9"), KR_OK);
}

TEST_F(FrameTest, ConfigurationCallsAreSerialised)
{
    // A read by MAC of a type no device has waits its full window (about 0.7 s) holding the
    // lock; a search started meanwhile from another thread finishes only after it.
    std::atomic<long long> readEnd{0}, searchEnd{0};
    auto start = Clock::now();
    std::thread reader([&] {
        KR_GetDevInfoUDPbyMAC("00:11:22:33:44:55", 48);
        readEnd = MsSince(start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread searcher([&] {
        KR_SearchAll();
        searchEnd = MsSince(start);
    });
    reader.join();
    searcher.join();
    EXPECT_GE(readEnd.load(), 500);
    EXPECT_GE(searchEnd.load(), readEnd.load());
}

TEST_F(FrameTest, MethodCheckDoesNotWaitForTheLock)
{
    // While another thread holds the lock through a read's full window, a call with the wrong
    // addressing method answers 101 at once.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        KR_GetDevInfoUDPbyMAC("00:11:22:33:44:55", 48);
        reading = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = Clock::now();
    EXPECT_EQ(KR_GetDevInfoUDPbyIP("127.0.0.9", 48), KR_WRONG_METHOD);
    EXPECT_EQ(KR_ModifyDevUDPbyMAC("00:11:22:33:44:55", "", 50), KR_WRONG_METHOD);
    EXPECT_LT(MsSince(start), 100);
    EXPECT_TRUE(reading.load());
    reader.join();
}

TEST_F(FrameTest, LockIsReenteredByTheSameThread)
{
    // The by-MAC-and-IP write calls the by-MAC write under the lock it already holds.
    auto start = Clock::now();
    EXPECT_EQ(KR_ModifyDevUDPbyMACAndIP("00:11:22:33:44:55", "127.0.0.9", "pw", 48), KR_NOT_FOUND);
    EXPECT_LT(MsSince(start), 15000);
}

TEST_F(FrameTest, NullAndOverlongTextAreHarmless)
{
    std::string longText(300, 'A');
    char out[KR_VALUE_SIZE];
    EXPECT_EQ(KR_GetDevConfigUDP(nullptr, out), KR_FAILED);
    EXPECT_EQ(KR_SetModifyConfigUDP(nullptr, nullptr), KR_OK);
    EXPECT_EQ(KR_SetModifyConfigUDP(longText.c_str(), longText.c_str()), KR_OK);
    EXPECT_EQ(KR_ResetModifyConfigUDP(), KR_OK);
    EXPECT_EQ(KR_OneCard(nullptr), KR_OK);
    EXPECT_EQ(KR_GetCard(out), KR_OK);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KR_OneCard(longText.c_str()), KR_OK);
    EXPECT_EQ(KR_GetCard(out), KR_OK);
    EXPECT_EQ(std::strlen(out), 49u);
    EXPECT_EQ(KR_OneCard(""), KR_OK);
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC(longText.c_str(), 48), KR_FAILED);
    EXPECT_EQ(KR_GetDevInfoUDPbyIP(nullptr, 50), KR_FAILED);
    EXPECT_EQ(KR_Search(nullptr), KR_OK);
    KR_SetCommunicateType(0, nullptr);
    EXPECT_EQ(KR_TCPSetRecHWnd(nullptr, 0), KR_OK);
    EXPECT_EQ(KR_TCPExit(), 0);
    EXPECT_EQ(KR_TCPConnect(nullptr, 0), KR_FAILED);
}

TEST_F(FrameTest, CardListFitsTheCallersSlots)
{
    char slots[4][16];
    uint32_t count = 99;
    int r = KR_GetCardIP(&slots[0][0], 4, 16, &count);
    EXPECT_TRUE(r == KR_OK || r == KR_LIST_TOO_SMALL);
    EXPECT_LE(count, 4u);
    const uint32_t all = count;
    EXPECT_EQ(KR_GetCardIP(&slots[0][0], 0, 16, &count), all ? KR_LIST_TOO_SMALL : KR_OK);
    EXPECT_EQ(count, 0u);
}

TEST(Library, OffersTheJsonApiThroughItsHandle)
{
    platform::DynamicLibrary lib(std::string(KR_TEST_BIN_DIR) + "/libkrconfig.so");
    ASSERT_TRUE(lib.IsLoaded());
    using Parse = void *(*)(const char *);
    using Delete = void (*)(void *);
    auto parse = reinterpret_cast<Parse>(lib.Symbol("cJSON_Parse"));
    auto del = reinterpret_cast<Delete>(lib.Symbol("cJSON_Delete"));
    ASSERT_NE(parse, nullptr);
    ASSERT_NE(del, nullptr);
    void *doc = parse("{\"a\":1}");
    EXPECT_NE(doc, nullptr);
    del(doc);
    EXPECT_NE(lib.Symbol("KR_SearchAll"), nullptr);
    EXPECT_EQ(lib.Symbol("g_ConfigLock"), nullptr);
}

TEST(ResultNames, EveryCodeHasAName)
{
    for (int code : {0,   1,   2,   3,   100, 101, 102, 103, 104, 105, 106,
                     107, 108, 109, 110, 111, 112, 113, 114, 115, 116})
        EXPECT_STRNE(KR_ResultName(code), "unknown") << code;
    EXPECT_STREQ(KR_ResultName(102), "password mismatch");
    EXPECT_STREQ(KR_ResultName(42), "unknown");
}
