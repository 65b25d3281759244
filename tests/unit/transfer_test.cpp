// CKRTransfer against plain sockets on the loopback of the test's own network namespace.
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "transport/Transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time cannot disturb a measured span. The cast
// cuts fractions: 199.9 ms counts as 199.
long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Broadcasts must stay inside the test's private namespace, where lo is the only interface.
bool OnlyLoopback()
{
    // The array ends with an entry whose index is 0. A null result means the list could not be
    // read; the answer is then false and the broadcast cases are skipped.
    struct if_nameindex *names = if_nameindex();
    bool only = names != nullptr;
    for (struct if_nameindex *p = names; p != nullptr && p->if_index != 0; ++p) {
        only = only && std::strcmp(p->if_name, "lo") == 0;
    }
    if (names != nullptr) {
        // The list and its names are allocated by if_nameindex and have to go back through this
        // call.
        if_freenameindex(names);
    }
    return only;
}

// The ip must be a full dotted quad, since inet_pton takes no short forms; the "127.1" case is
// given to the transfer, not to this helper. htons puts the port in network order: 8800 is 0x2260
// and is stored as the bytes 22 60.
sockaddr_in Address(const char *ip, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

// Asks the kernel, which is the one way to learn the port after a bind to port 0.
uint16_t BoundPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// True means that a read, accept or write will not block, not that data is there: poll also counts
// a hang-up or an error. A timeout (0) and a failed poll (-1) both give false.
bool WaitFd(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// The other end of a UDP exchange: a plain socket bound to address:port.
struct UdpPeer {
    int fd;
    // Port 0 lets the kernel pick a free port, which Port() then reports. A failed bind is
    // recorded with EXPECT because gtest's fatal assertions return from the function and cannot be
    // used in a constructor.
    explicit UdpPeer(const char *ip, uint16_t port = 0) : fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const sockaddr_in sa = Address(ip, port);
        EXPECT_EQ(0, bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa))) << ip;
    }
    ~UdpPeer() { close(fd); }
    uint16_t Port() const { return BoundPort(fd); }
    // Empty data sends a real datagram of length zero, which the drain test relies on. A failed
    // ASSERT here leaves this helper but not the calling test.
    void SendTo(const std::string &data, const char *ip, uint32_t port) const
    {
        const sockaddr_in sa = Address(ip, static_cast<uint16_t>(port));
        ASSERT_EQ(static_cast<ssize_t>(data.size()),
                  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr *>(&sa),
                         sizeof(sa)));
    }
    // A timeout returns false and leaves data as it was. An empty datagram returns true with data
    // empty, so the caller can tell it from silence.
    bool Receive(std::string &data, int timeoutMs) const
    {
        if (!WaitFd(fd, POLLIN, timeoutMs)) {
            return false;
        }
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        data.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        return n >= 0;
    }
};

// A TCP listener on 127.0.0.1 and the connection it accepts.
struct TcpPeer {
    int listener;
    // -1 stands for no connection. CloseConnection puts it back, so the destructor does not close
    // the same descriptor twice.
    int conn = -1;
    // The kernel completes connections into the accept queue by itself, and backlog limits how
    // many wait there; the connect timeout test passes 0 to fill that queue with one connection.
    explicit TcpPeer(int backlog = 4) : listener(socket(AF_INET, SOCK_STREAM, 0))
    {
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const sockaddr_in sa = Address("127.0.0.1", 0);
        EXPECT_EQ(0, bind(listener, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)));
        EXPECT_EQ(0, listen(listener, backlog));
    }
    ~TcpPeer()
    {
        if (conn >= 0) {
            close(conn);
        }
        close(listener);
    }
    uint16_t Port() const { return BoundPort(listener); }
    // Overwrites conn, so an earlier connection has to be closed first, as the rounds of
    // NoEventAfterClose do.
    bool Accept(int timeoutMs = 2000)
    {
        if (!WaitFd(listener, POLLIN, timeoutMs)) {
            return false;
        }
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    void Send(const std::string &data) const
    {
        ASSERT_EQ(static_cast<ssize_t>(data.size()), send(conn, data.data(), data.size(), 0));
    }
    void CloseConnection(bool reset)
    {
        if (reset) {
            // Lingering switched on with a time of zero makes close send a reset and drop unsent
            // data, where a plain close ends the stream in order.
            const linger l{1, 0};
            setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        close(conn);
        conn = -1;
    }
};

// The predicate is tested before the deadline, so it runs at least once even with a timeout of 0.
// Expecting false from this function costs the full timeout, which is how a test shows that
// something does not happen.
template <typename Pred> bool WaitUntil(Pred pred, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What the message sink was handed, collected on the notification thread.
struct Posted {
    void *window;
    uint32_t message;
    std::string data;
    // The length as the sink was given it, kept beside the copied data so that the chunk limits
    // can be checked.
    intptr_t count;
    // Whether the byte just past the counted data was zero; the count leaves that byte out.
    bool terminated;
};

// Guards g_posted, which the notification thread fills while the test thread waits on g_postedCv.
std::mutex g_postedLock;
std::condition_variable g_postedCv;
std::vector<Posted> g_posted;
// The window of a transfer that has been closed, or null while there is none. It is atomic because
// the test sets it while the sink may be running.
std::atomic<void *> g_forbiddenWindow{nullptr};
std::atomic<int> g_forbiddenCalls{0};

// wParam carries a pointer to the data and lParam its length. The sink owns that buffer and has to
// release it with FreeMessageData.
void CollectingSink(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    char *copy = reinterpret_cast<char *>(wParam);
    if (window == g_forbiddenWindow.load()) {
        ++g_forbiddenCalls;
    }
    // The text is copied and the terminator checked here, before the buffer is freed below.
    Posted p{window, message, std::string(copy, static_cast<size_t>(lParam)), lParam,
             copy[lParam] == '\0'};
    platform::FreeMessageData(copy);
    std::lock_guard<std::mutex> guard(g_postedLock);
    g_posted.push_back(p);
    g_postedCv.notify_all();
}

// The caller must hold g_postedLock. Taking it here would deadlock, since the wait predicate
// already runs with this non-recursive mutex held.
size_t PostedBytes()
{
    size_t total = 0;
    for (const Posted &p : g_posted) {
        total += p.data.size();
    }
    return total;
}

class TransferTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The list is global and would otherwise carry the chunks of an earlier test into this
        // one's byte counts.
        std::lock_guard<std::mutex> guard(g_postedLock);
        g_posted.clear();
    }
    // The sink is global too. A sink left behind would spoil the NoSink case, which needs a
    // transfer with a window but no sink. The test body's transfers are already destroyed when
    // this runs.
    void TearDown() override { platform::SetMessageSink(nullptr); }

    // A UDP transfer bound to 127.0.0.1 (towards port 9, never answered); port: its own port.
    static void OpenLocalUdp(CKRTransfer &t, uint32_t &port)
    {
        // Has to come before Open, which binds the socket. The asserts below leave this helper
        // alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        t.SetLocalAddress("127.0.0.1");
        ASSERT_EQ(1, t.Open(KR_MODE_UDP, "127.0.0.1", 9));
        std::string local;
        ASSERT_TRUE(t.GetBoundEndpoint(local, port));
    }

    // A TCP transfer connected to the peer, whose side of the connection is accepted.
    static void Connect(CKRTransfer &t, TcpPeer &peer)
    {
        // Open can finish before Accept is called because the kernel completes the handshake for a
        // listening socket. That is why both calls can run on one thread in this order.
        ASSERT_EQ(1, t.Open(KR_MODE_TCP, "127.0.0.1", peer.Port()));
        ASSERT_TRUE(peer.Accept());
    }
};

// ---------------------------------------------------------------------------------------------
// UDP

struct SendCase {
    const char *name;
    const char *remote;   // what the transfer is opened with
    const char *listenOn; // where the datagram must arrive
    // The case sends a broadcast and is skipped unless lo is the sole interface.
    bool broadcast;
};

// gtest finds this overload by the argument's type and shows the case name in its output instead
// of the raw bytes of the struct.
void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.name;
}

class UdpSendTest : public TransferTest, public ::testing::WithParamInterface<SendCase>
{
};

TEST_P(UdpSendTest, DatagramReachesTheListener)
{
    const SendCase c = GetParam();
    if (c.broadcast && !OnlyLoopback()) {
        GTEST_SKIP() << "broadcasts only inside the test's private network namespace";
    }
    UdpPeer listener(c.listenOn, 8800);
    CKRTransfer t;
    ASSERT_EQ(1, t.Open(KR_MODE_UDP, c.remote, 8800));
    ASSERT_EQ(5, t.Send("hello", 5));
    std::string got;
    ASSERT_TRUE(listener.Receive(got, 2000));
    EXPECT_EQ("hello", got);
}

INSTANTIATE_TEST_SUITE_P(Remotes, UdpSendTest,
                         ::testing::Values(SendCase{"Empty", "", "255.255.255.255", true},
                                           SendCase{"Null", nullptr, "255.255.255.255", true},
                                           SendCase{"Dotted", "127.0.0.1", "127.0.0.1", false},
                                           SendCase{"ShortForm", "127.1", "127.0.0.1", false}),
                         [](const auto &p) { return std::string(p.param.name); });

// Addresses are numbers: a name is never looked up (a lookup could block the configuration
// lock for seconds), so even one that would resolve is refused.
TEST_F(TransferTest, UdpSendToAHostNameFailsWithoutALookup)
{
    // Sits where "localhost" would lead, so a lookup that did take place would show up as a
    // received datagram.
    UdpPeer listener("127.0.0.1", 8800);
    for (const char *name : {"localhost", "no-such-host.invalid"}) {
        SCOPED_TRACE(name);
        CKRTransfer t;
        // Open accepts the name; the refusal comes from Send.
        ASSERT_EQ(1, t.Open(KR_MODE_UDP, name, 8800));
        EXPECT_EQ(-1, t.Send("x", 1));
    }
    std::string got;
    EXPECT_FALSE(listener.Receive(got, 200));
}

TEST_F(TransferTest, SendWithoutSocketFails)
{
    CKRTransfer t;
    EXPECT_EQ(-1, t.Send("x", 1));
    EXPECT_FALSE(t.HasSocket());
}

TEST_F(TransferTest, ReceiveWithZeroTimeoutChecksOnce)
{
    CKRTransfer t;
    uint32_t port = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLocalUdp(t, port));

    char buffer[64];
    // 16 bytes hold the longest dotted quad, 15 characters, and its NUL.
    char sender[16] = "unchanged";
    int32_t length = sizeof buffer;
    EXPECT_EQ(0, t.Receive(buffer, length, sender, 0));
    // The length is both input and output: room on entry, result on return. It is therefore set
    // anew before the next call.
    EXPECT_EQ(0, length);

    UdpPeer peer("127.0.0.1");
    peer.SendTo("first", "127.0.0.1", port);
    peer.SendTo("second", "127.0.0.1", port);
    ASSERT_TRUE(t.WaitReadable(2000));
    length = sizeof buffer;
    // Two datagrams are waiting, yet 5 bytes come back and not 11: one call yields one datagram.
    ASSERT_EQ(5, t.Receive(buffer, length, sender, 0));
    EXPECT_EQ(5, length);
    EXPECT_EQ("first", std::string(buffer, 5));
    EXPECT_STREQ("127.0.0.1", sender);
}

TEST_F(TransferTest, OversizedDatagramFailsAndIsLost)
{
    CKRTransfer t;
    uint32_t port = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLocalUdp(t, port));
    UdpPeer peer("127.0.0.1");
    peer.SendTo(std::string(100, 'x'), "127.0.0.1", port);
    peer.SendTo("next", "127.0.0.1", port);
    ASSERT_TRUE(t.WaitReadable(2000));

    char buffer[64];
    // The limit is this value, not the 64 bytes of the array. The 100-byte datagram exceeds it,
    // and both the result and the length become -1.
    int32_t length = 10;
    EXPECT_EQ(-1, t.Receive(buffer, length, nullptr, 0));
    EXPECT_EQ(-1, length);
    length = sizeof buffer;
    // Getting "next" here shows that the 90 bytes that did not fit were discarded and not handed
    // out as a further read.
    ASSERT_EQ(4, t.Receive(buffer, length, nullptr, 1000));
    EXPECT_EQ("next", std::string(buffer, 4));
}

TEST_F(TransferTest, ReceiveReturnsOnArrivalOrAfterTheTimeout)
{
    CKRTransfer t;
    uint32_t port = 0;
    ASSERT_NO_FATAL_FAILURE(OpenLocalUdp(t, port));
    char buffer[64];
    int32_t length = sizeof buffer;

    auto start = Clock::now();
    EXPECT_EQ(0, t.Receive(buffer, length, nullptr, 200));
    // The lower bound is 5 ms under the timeout, to allow for rounding; the upper one is wide so
    // that a busy machine does not fail the test.
    EXPECT_GE(MsSince(start), 195);
    EXPECT_LT(MsSince(start), 1500);

    UdpPeer peer("127.0.0.1");
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.SendTo("late", "127.0.0.1", port);
    });
    start = Clock::now();
    length = sizeof buffer;
    const int n = t.Receive(buffer, length, nullptr, 5000);
    const long spent = MsSince(start);
    // Joined before the ASSERT below, because leaving the test with a joinable thread would end
    // the whole program.
    late.join();
    ASSERT_EQ(4, n);
    EXPECT_EQ("late", std::string(buffer, 4));
    // Well under the 5000 ms timeout, so the call must have returned because of the datagram sent
    // after 100 ms.
    EXPECT_LT(spent, 3000);
}

// Drain leaves nothing of what was queued and takes nothing that arrives after it, on the
// plain socket and through the receive queue alike.
TEST_F(TransferTest, DrainDiscardsWhatIsQueuedAndNothingAfter)
{
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "receive queue" : "plain socket");
        CKRTransfer t;
        uint32_t port = 0;
        ASSERT_NO_FATAL_FAILURE(OpenLocalUdp(t, port));
        if (queued)
            t.SetReceiveQueue(1024 * 1024);
        UdpPeer peer("127.0.0.1");
        // The empty datagram has length zero, which could be taken for an empty queue, and the
        // 3000-byte one is larger than the buffer used below. Drain has to get past both.
        for (const std::string &d : std::vector<std::string>{"a", "", std::string(3000, 'c')}) {
            peer.SendTo(d, "127.0.0.1", port);
        }
        // Loopback datagrams are in place when the send returns; the queue takes them off the
        // socket itself, so only the plain socket can be asked.
        if (!queued) {
            ASSERT_TRUE(t.WaitReadable(2000));
        }
        t.Drain(0);
        char buffer[64];
        int32_t length = sizeof buffer;
        // Nothing may be left of the three datagrams; the "next" sent afterwards must still
        // arrive.
        EXPECT_EQ(0, t.Receive(buffer, length, nullptr, 0));

        peer.SendTo("next", "127.0.0.1", port);
        length = sizeof buffer;
        ASSERT_EQ(4, t.Receive(buffer, length, nullptr, 2000));
        EXPECT_EQ("next", std::string(buffer, 4));
    }
}

// A peer that never stops sending cannot hold Drain, whether it streams as fast as it can or
// sends a line every few milliseconds (a drain that pauses and looks again would always find
// more): Drain takes what was there when it began and returns while the peer still sends. The
// writers give up after 10 s, which a drain that waits for a quiet stream would wait out.
TEST_F(TransferTest, DrainReturnsWhileThePeerKeepsSending)
{
    // The large chunk streams without pauses; the 16-byte one is sent with a 2 ms sleep after each
    // attempt, so the stream has short gaps.
    for (const size_t chunkSize : {size_t(64 * 1024), size_t(16)}) {
        SCOPED_TRACE(chunkSize);
        CKRTransfer t;
        TcpPeer peer;
        ASSERT_NO_FATAL_FAILURE(Connect(t, peer));
        std::atomic<bool> stop{false};
        std::atomic<bool> gaveUp{false};
        const int conn = peer.conn;
        auto writer = [&] {
            const std::string chunk(chunkSize, 'x');
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!stop) {
                if (Clock::now() > deadline) {
                    gaveUp = true;
                    return;
                }
                // MSG_DONTWAIT keeps a full send buffer from blocking the writer, which then waits
                // at most 50 ms before it looks at stop and the deadline again. MSG_NOSIGNAL turns
                // a broken connection into an error instead of a signal that would kill the
                // process.
                if (send(conn, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
                    WaitFd(conn, POLLOUT, 50);
                if (chunkSize < 1024)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        std::vector<std::thread> writers;
        for (int i = 0; i < 4; ++i)
            writers.emplace_back(writer);
        ASSERT_TRUE(t.WaitReadable(2000));
        t.Drain(0);
        // Read before stop is set. Had Drain waited for silence, it would have returned after the
        // writers' 10 s deadline, with gaveUp already true.
        const bool returnedWhileSending = !gaveUp;
        stop = true;
        for (std::thread &w : writers)
            w.join();
        EXPECT_TRUE(returnedWhileSending);
    }
}

TEST_F(TransferTest, UdpOpenReusesTheSocketUntilTheLocalAddressChanges)
{
    CKRTransfer t;
    std::string address;
    uint32_t port = 0;
    ASSERT_EQ(1, t.Open(KR_MODE_UDP, "127.0.0.2", 9000));
    ASSERT_TRUE(t.GetBoundEndpoint(address, port));
    // Without a local address the socket is bound to the wildcard address.
    EXPECT_EQ("0.0.0.0", address);
    const uint32_t first = port;

    ASSERT_EQ(1, t.Open(KR_MODE_UDP, "127.0.0.3", 9001));
    ASSERT_TRUE(t.GetBoundEndpoint(address, port));
    // The kernel chose the port at the first Open, so the same number after a second Open shows
    // that the socket was kept while the remote end changed.
    EXPECT_EQ(first, port);
    EXPECT_EQ("127.0.0.3", t.GetRemoteAddress());
    EXPECT_EQ(9001u, t.GetRemotePort());

    t.SetLocalAddress("127.0.0.1");
    // The new local address takes effect with this Open, although the remote end is the same as
    // before.
    ASSERT_EQ(1, t.Open(KR_MODE_UDP, "127.0.0.3", 9001));
    ASSERT_TRUE(t.GetBoundEndpoint(address, port));
    EXPECT_EQ("127.0.0.1", address);

    // A new socket after a rebind takes the given local port.
    t.SetLocalAddress("");
    // Setting the local address back to empty is what makes this call bind again; the endpoint
    // must then show 9002 and not a port picked by the kernel.
    ASSERT_EQ(1, t.OpenBound(KR_MODE_UDP, "127.0.0.3", 9002, 9002));
    ASSERT_TRUE(t.GetBoundEndpoint(address, port));
    EXPECT_EQ("0.0.0.0", address);
    EXPECT_EQ(9002u, port);
}

TEST_F(TransferTest, OverlongAddressesAreCut)
{
    const std::string longText(300, '1');
    CKRTransfer t;
    t.SetLocalAddress(longText.c_str());
    EXPECT_EQ(255u, t.GetLocalAddress().size());
    // The result is ignored because the text is no usable address. What counts is that 300
    // characters are stored as 255.
    t.Open(KR_MODE_UDP, longText.c_str(), 9);
    EXPECT_EQ(255u, t.GetRemoteAddress().size());
}

// ---------------------------------------------------------------------------------------------
// TCP

TEST_F(TransferTest, ConnectToAPeerThatNeverAnswersFailsAfterAboutThreeSeconds)
{
    // A listener whose accept queue is full drops further connection requests.
    TcpPeer peer(0);
    // With a backlog of 0 Linux still holds one finished connection. This one takes that place and
    // is not accepted, so the transfer's request gets neither an acceptance nor a refusal.
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in sa = Address("127.0.0.1", peer.Port());
    ASSERT_EQ(0, connect(filler, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)));

    CKRTransfer t;
    const auto start = Clock::now();
    EXPECT_EQ(0, t.Open(KR_MODE_TCP, "127.0.0.1", peer.Port()));
    const long spent = MsSince(start);
    close(filler);
    // The bounds enclose a connect timeout of about 3000 ms, with more room above than below for a
    // loaded machine.
    EXPECT_GE(spent, 2900);
    EXPECT_LT(spent, 6000);
    EXPECT_FALSE(t.IsConnected());
    EXPECT_FALSE(t.HasSocket());
}

TEST_F(TransferTest, OpenWhileConnectedKeepsTheConnection)
{
    TcpPeer peer;
    CKRTransfer t;
    ASSERT_NO_FATAL_FAILURE(Connect(t, peer));
    EXPECT_TRUE(t.IsConnected());

    const auto start = Clock::now();
    // The address differs from the connected peer's, so a result of 1 within 100 ms, followed by
    // "hello" reaching the first peer, shows that the arguments were set aside and the connection
    // kept.
    EXPECT_EQ(1, t.Open(KR_MODE_TCP, "127.0.0.9", 1));
    EXPECT_LT(MsSince(start), 100);
    EXPECT_EQ(5, t.Send("hello", 5));
    char buffer[16];
    ASSERT_TRUE(WaitFd(peer.conn, POLLIN, 2000));
    ASSERT_EQ(5, recv(peer.conn, buffer, sizeof buffer, 0));
    EXPECT_EQ("hello", std::string(buffer, 5));
}

TEST_F(TransferTest, ReceivedDataReachesTheSinkInZeroTerminatedChunks)
{
    // Delivery needs both a sink and a window, so both are in place before the peer sends.
    platform::SetMessageSink(CollectingSink);
    TcpPeer peer;
    CKRTransfer t;
    int window = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(t, peer));
    t.SetNotifyWindow(&window, 0x0401);

    std::string sent(3000, '\0');
    for (size_t i = 0; i < sent.size(); ++i) {
        // The repeating alphabet makes lost or reordered chunks visible when the joined text is
        // compared.
        sent[i] = static_cast<char>('A' + i % 26);
    }
    peer.Send(sent);
    {
        std::unique_lock<std::mutex> lock(g_postedLock);
        // wait_for releases the lock while it sleeps, so the sink can add chunks, and holds it
        // again when PostedBytes runs.
        ASSERT_TRUE(g_postedCv.wait_for(lock, std::chrono::seconds(5),
                                        [&] { return PostedBytes() >= sent.size(); }));
    }
    std::string joined;
    for (const Posted &p : g_posted) {
        EXPECT_EQ(&window, p.window);
        EXPECT_EQ(0x0401u, p.message);
        EXPECT_GE(p.count, 1);
        // With the terminating zero, a chunk fills at most 1024 bytes.
        EXPECT_LE(p.count, 1023);
        EXPECT_TRUE(p.terminated);
        joined += p.data;
    }
    // Two chunks carry at most 2 * 1023 = 2046 bytes, so 3000 bytes need at least three.
    EXPECT_GE(g_posted.size(), 3u);
    EXPECT_EQ(sent, joined);
}

struct CloseCase {
    const char *name;
    bool reset;        // the peer resets instead of closing
    size_t dataBefore; // bytes the peer sends right before closing
};

void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.name;
}

class PeerCloseTest : public TransferTest, public ::testing::WithParamInterface<CloseCase>
{
};

// A peer close clears the connected flag and closes the transfer, but only after the data
// sent before a graceful close has reached the sink.
TEST_P(PeerCloseTest, ClearsTheConnectedFlag)
{
    const CloseCase c = GetParam();
    platform::SetMessageSink(CollectingSink);
    TcpPeer peer;
    CKRTransfer t;
    int window = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(t, peer));
    t.SetNotifyWindow(&window, 1026);
    if (c.dataBefore > 0) {
        peer.Send(std::string(c.dataBefore, 'd'));
    }
    // The close follows the data at once. In a graceful close the end of the stream is queued
    // behind the 3000 bytes, so the transfer has to read them all before it acts on the close.
    peer.CloseConnection(c.reset);
    // The close is handled on the notification thread, so both states are polled rather than
    // checked once.
    ASSERT_TRUE(WaitUntil([&] { return !t.IsConnected() && !t.HasSocket(); }, 3000));
    // A reset may discard bytes on their way, so the count is checked for graceful closes alone.
    if (!c.reset) {
        std::lock_guard<std::mutex> guard(g_postedLock);
        EXPECT_EQ(c.dataBefore, PostedBytes());
    }
    EXPECT_EQ(-1, t.Send("x", 1));
}

INSTANTIATE_TEST_SUITE_P(Closes, PeerCloseTest,
                         ::testing::Values(CloseCase{"Graceful", false, 0},
                                           CloseCase{"GracefulAfterData", false, 3000},
                                           CloseCase{"Reset", true, 0}),
                         [](const auto &p) { return std::string(p.param.name); });

// Counts the readable events the notification thread reports.
class CountingTransfer : public CKRTransfer
{
  public:
    // Atomic because the notification thread counts while the test thread polls.
    std::atomic<int> readable{0};
    void OnSocketReceive(int error) override
    {
        ++readable;
        // The base handler still runs, so the transfer behaves as it would without the counter.
        CKRTransfer::OnSocketReceive(error);
    }
};

// Each of the two cases supplies one of the two things that delivery needs and leaves out the
// other.
struct UnreadCase {
    const char *name;
    bool window;
    bool sink;
};

void PrintTo(const UnreadCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreadDataTest : public TransferTest, public ::testing::WithParamInterface<UnreadCase>
{
};

// Without both a window and a sink the data stays queued, and its arrival is reported once.
TEST_P(UnreadDataTest, StaysQueuedAndIsReportedOncePerArrival)
{
    const UnreadCase c = GetParam();
    if (c.sink) {
        platform::SetMessageSink(CollectingSink);
    }
    TcpPeer peer;
    CountingTransfer t;
    int window = 0;
    ASSERT_NO_FATAL_FAILURE(Connect(t, peer));
    if (c.window) {
        t.SetNotifyWindow(&window, 1026);
    }
    peer.Send("abc");
    ASSERT_TRUE(WaitUntil([&] { return t.readable.load() == 1; }, 2000));
    // No second report may follow for the same unread bytes.
    EXPECT_FALSE(WaitUntil([&] { return t.readable.load() > 1; }, 200));
    // New bytes must raise a second report even though "abc" is still unread.
    peer.Send("def");
    ASSERT_TRUE(WaitUntil([&] { return t.readable.load() == 2; }, 2000));

    char buffer[16];
    int32_t length = sizeof buffer;
    // TCP keeps no message boundaries, so one call returns both sends as 6 bytes. The second
    // report has been seen by now, so "def" has arrived.
    ASSERT_EQ(6, t.Receive(buffer, length, nullptr, 1000));
    EXPECT_EQ("abcdef", std::string(buffer, 6));
    std::lock_guard<std::mutex> guard(g_postedLock);
    EXPECT_TRUE(g_posted.empty());
}

INSTANTIATE_TEST_SUITE_P(Receivers, UnreadDataTest,
                         ::testing::Values(UnreadCase{"NoWindow", false, true},
                                           UnreadCase{"NoSink", true, false}),
                         [](const auto &p) { return std::string(p.param.name); });

// A close on the caller's thread while data keeps arriving: no sink call for the transfer
// after Close has returned, and no access to a destroyed transfer.
TEST_F(TransferTest, NoEventAfterClose)
{
    platform::SetMessageSink(CollectingSink);
    TcpPeer peer(16);
    std::atomic<bool> stop{false};
    for (int round = 0; round < 20; ++round) {
        // Held by pointer so that the transfer can be destroyed at a chosen moment, while the peer
        // is still sending.
        auto t = std::make_unique<CKRTransfer>();
        int window = 0;
        ASSERT_NO_FATAL_FAILURE(Connect(*t, peer));
        t->SetNotifyWindow(&window, 1026);
        std::thread sender([&] {
            const std::string chunk(512, 's');
            while (!stop.load() && send(peer.conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
            }
        });
        // Waits until a chunk for this window has been posted, so that Close meets a transfer in
        // the middle of its traffic.
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard<std::mutex> guard(g_postedLock);
                return !g_posted.empty() && g_posted.back().window == &window;
            },
            2000));
        t->Close();
        // Set after Close has returned, since sink calls made while Close is still running are
        // allowed. Setting it earlier would count those too.
        g_forbiddenWindow = &window;
        t.reset();
        stop = true;
        // Wakes a sender that is blocked in send on a full buffer; the stop flag alone would not
        // reach it, and join would hang.
        shutdown(peer.conn, SHUT_RDWR);
        sender.join();
        // The descriptor is closed after the join because the sender uses it until then. It also
        // frees conn for the next round's Accept.
        peer.CloseConnection(true);
        stop = false;
        // The next round's window may lie at the same address, and its proper events would then be
        // counted as forbidden.
        g_forbiddenWindow = nullptr;
    }
    EXPECT_EQ(0, g_forbiddenCalls.load());
}

} // namespace
