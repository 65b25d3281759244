// The raw TCP client through the public header: connect, send, and the peer's data reaching the
// host's message sink in zero-terminated chunks, each released by the host.
#include "krconfig.h"
#include "platform/peer/PeerSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// What the host's window received.
struct Inbox {
    // Guards every field below: Sink writes them under this lock and the tests read them under it.
    std::mutex lock;
    std::condition_variable arrived;
    // The chunks joined in the order they arrived; where one ended and the next began is kept only
    // in counts.
    std::string data;
    std::vector<uintptr_t> counts;
    void *window = nullptr;
    uint32_t message = 0;
    // Starts true, and a single chunk without its closing zero makes it false for good, so one
    // check at the end covers every chunk.
    bool terminated = true;
};

// Global because the sink is a plain function with no context argument of its own. Nothing clears
// it between tests, so the exact comparisons below count on each test running in its own process.
Inbox g_inbox;

// The library passes the address of the chunk in wParam and its length in lParam. The bytes are
// copied into the inbox and the terminator is looked at before KR_FreeMessageData, because the
// chunk must not be read after that call.
void KR_CALL Sink(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const char *copy = reinterpret_cast<const char *>(wParam);
    std::lock_guard<std::mutex> guard(g_inbox.lock);
    g_inbox.window = window;
    g_inbox.message = message;
    g_inbox.data.append(copy, static_cast<size_t>(lParam));
    g_inbox.counts.push_back(static_cast<uintptr_t>(lParam));
    // The zero stands one byte behind the counted data: a chunk with lParam 5 has its text at 0 to
    // 4 and the zero at 5.
    g_inbox.terminated = g_inbox.terminated && copy[lParam] == '\0';
    KR_FreeMessageData(reinterpret_cast<void *>(wParam));
    g_inbox.arrived.notify_all();
}

// Waits until the inbox holds n bytes in total, not n new ones, so a test that waits repeatedly
// passes the running sum. The condition is tested before sleeping, so data that is already there
// returns at once; false means the time ran out.
bool WaitForBytes(size_t n, int ms)
{
    std::unique_lock<std::mutex> guard(g_inbox.lock);
    return g_inbox.arrived.wait_for(guard, std::chrono::milliseconds(ms),
                                    [&] { return g_inbox.data.size() >= n; });
}

class TcpClient : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, which is then read back for the connects.
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0));
        m_port = m_listener.Local().port;
    }
    void TearDown() override
    {
        // Runs also after a failed ASSERT. The connection is ended before the sink it reports to
        // is taken away.
        KR_TCPExit();
        KR_SetMessageSink(nullptr);
    }
    platform::TcpListener m_listener;
    uint16_t m_port = 0;
};

} // namespace

TEST_F(TcpClient, PeerDataReachesTheSinkInChunks)
{
    ASSERT_EQ(KR_SetMessageSink(Sink), KR_OK);
    ASSERT_EQ(KR_TCPConnect("127.0.0.1", m_port), KR_OK);
    platform::TcpStream peer = m_listener.Accept(2000);
    ASSERT_TRUE(peer.IsOpen());
    int handle = 0;
    // The window is just an address to recognise in the sink; nothing reads what it points to. The
    // library is given a pointer to this variable, not the window itself.
    void *window = &handle;
    ASSERT_EQ(KR_TCPSetRecHWnd(&window, 1234), KR_OK);
    window = nullptr; // read once: a later change of the caller's variable does not count

    std::string sent;
    // The letters repeat every 26 bytes while a full chunk of 1023 bytes leaves a remainder of 9,
    // so full chunks delivered in the wrong order would break the sequence.
    for (int i = 0; i < 3000; ++i)
        sent.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(peer.Send(sent));
    ASSERT_TRUE(WaitForBytes(sent.size(), 3000));

    std::lock_guard<std::mutex> guard(g_inbox.lock);
    EXPECT_EQ(g_inbox.data, sent);
    // 3000 bytes at no more than 1023 each need at least three chunks; TCP may split them further,
    // so there is no upper limit on the count.
    EXPECT_GE(g_inbox.counts.size(), 3u);
    for (uintptr_t n : g_inbox.counts) {
        EXPECT_GE(n, 1u);
        EXPECT_LE(n, 1023u);
    }
    EXPECT_TRUE(g_inbox.terminated);
    EXPECT_EQ(g_inbox.window, &handle);
    EXPECT_EQ(g_inbox.message, 1234u);
}

TEST_F(TcpClient, SendConnectAgainAndExit)
{
    ASSERT_EQ(KR_TCPConnect("127.0.0.1", m_port), KR_OK);
    platform::TcpStream peer = m_listener.Accept(2000);
    ASSERT_TRUE(peer.IsOpen());

    // The zero in the middle and the 0xFF show that the length argument decides what is sent: a
    // string length would stop after 5 of the 7 bytes.
    const unsigned char hello[] = {'h', 'e', 'l', 'l', 'o', 0, 0xFF};
    EXPECT_EQ(KR_TCPSend(hello, sizeof hello), static_cast<int>(sizeof hello));
    unsigned char got[16] = {};
    EXPECT_EQ(peer.Receive(got, sizeof got, 2000), static_cast<int>(sizeof hello));
    EXPECT_EQ(std::memcmp(got, hello, sizeof hello), 0);

    // While connected, a connect to anywhere keeps the connection.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KR_TCPConnect("127.0.0.77", 9), KR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // Arriving at the first peer proves that the connect above left the old connection in use.
    EXPECT_EQ(KR_TCPSend(hello, 2), 2);
    EXPECT_EQ(peer.Receive(got, sizeof got, 2000), 2);

    EXPECT_EQ(KR_TCPExit(), 0);
    EXPECT_EQ(peer.Receive(got, sizeof got, 2000), 0); // the library closed its end
    EXPECT_EQ(KR_TCPSend(hello, 2), -1);
}

TEST_F(TcpClient, DataThatArrivedBeforeTheSinkIsDeliveredWhenItIsSet)
{
    ASSERT_EQ(KR_TCPConnect("127.0.0.1", m_port), KR_OK);
    platform::TcpStream peer = m_listener.Accept(2000);
    ASSERT_TRUE(peer.IsOpen());
    int handle = 0;
    void *window = &handle;
    ASSERT_EQ(KR_TCPSetRecHWnd(&window, 7), KR_OK);
    ASSERT_TRUE(peer.Send(std::string("early")));
    // Gives the library time to receive the bytes, since there is no event to wait for when
    // nothing should be delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> guard(g_inbox.lock);
        EXPECT_TRUE(g_inbox.data.empty()); // nobody to hand it to: it waits
    }
    // Installing the sink hands over what waits, without more data arriving.
    ASSERT_EQ(KR_SetMessageSink(Sink), KR_OK);
    ASSERT_TRUE(WaitForBytes(5, 3000));
    ASSERT_TRUE(peer.Send(std::string("late")));
    // 5 bytes of "early" and 4 of "late" make 9; the wait further down adds 5 for "again" and asks
    // for 14.
    ASSERT_TRUE(WaitForBytes(9, 3000));
    {
        std::lock_guard<std::mutex> guard(g_inbox.lock);
        EXPECT_EQ(g_inbox.data, "earlylate");
    }

    // The same when the window comes last.
    ASSERT_EQ(KR_TCPSetRecHWnd(nullptr, 7), KR_OK);
    // With the sink set but no window, the data has to be held back just as it was without a sink.
    ASSERT_TRUE(peer.Send(std::string("again")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(KR_TCPSetRecHWnd(&window, 7), KR_OK);
    ASSERT_TRUE(WaitForBytes(14, 3000));
    std::lock_guard<std::mutex> guard(g_inbox.lock);
    EXPECT_EQ(g_inbox.data, "earlylateagain");
}

TEST(TcpClientConnect, NobodyListeningFails)
{
    platform::TcpListener probe;
    ASSERT_TRUE(probe.Listen("127.0.0.1", 0));
    const uint16_t port = probe.Local().port;
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener now.
    probe.Close();
    EXPECT_EQ(KR_TCPConnect("127.0.0.1", port), KR_FAILED);
    EXPECT_EQ(KR_TCPSend(reinterpret_cast<const unsigned char *>("x"), 1), -1);
}

// A port that does not exist is refused, never cut to 16 bits onto one that does; a connect
// without a usable address fails at once instead of waiting out the connect time.
TEST(TcpClientConnect, PortsAndAddressesOutsideTheirRangeAreRefused)
{
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    const uint32_t port = listener.Local().port;
    const std::string tooLong(300, 'a');
    const struct Case {
        const char *name;
        const char *ip;
        uint32_t port;
    } cases[] = {
        {"port + 65536",  "127.0.0.1",     port + 65536},
        {"port 70000",    "127.0.0.1",     70000       },
        {"null address",  nullptr,         port        },
        {"empty address", "",              port        },
        {"overlong name", tooLong.c_str(), port        },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(KR_TCPConnect(c.ip, c.port), KR_FAILED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(listener.Accept(0).IsOpen());
    }
    EXPECT_EQ(KR_InitSendUDP("127.0.0.1", 70000), KR_FAILED);
    EXPECT_EQ(KR_InitSendUDP("127.0.0.1", 65536 + 9000), KR_FAILED);
}
