// Which local ports the library's sockets share, and the turn at the search port, on the
// loopback of the test's own network namespace.
#include "platform/EventSocket.h"
#include "platform/PortTurn.h"
#include "transport/Transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using platform::EventSocket;
using platform::PortTurn;

// Thousands of sockets bound to port 0 (the configuration sockets of a host that reads every
// type, and more) never get a port one of them already has: with port sharing the system may
// hand one out twice, and the answers for one socket would reach the other.
TEST(PortSharingTest, SocketsOnPortZeroNeverShareAPort)
{
    constexpr int kSockets = 3000;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < kSockets + 100) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, kSockets + 100);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<std::shared_ptr<EventSocket>> sockets;
    std::map<uint16_t, int> owners;
    for (int i = 0; i < kSockets; ++i) {
        int error = 0;
        auto s = EventSocket::Create(EventSocket::Type::Datagram, "127.0.0.1", 0, nullptr, &error);
        ASSERT_TRUE(s) << "socket " << i << ": error " << error;
        std::string address;
        uint16_t port = 0;
        ASSERT_TRUE(s->LocalEndpoint(address, port));
        const auto [it, fresh] = owners.emplace(port, i);
        EXPECT_TRUE(fresh) << "port " << port << " of socket " << i << " is socket " << it->second
                           << "'s";
        sockets.push_back(std::move(s));
    }
}

// A given port is still shared with sockets of the same user (a simulator beside the host),
// and a port another socket holds without sharing is reported as in use.
TEST(PortSharingTest, AGivenPortIsSharedOnlyWithSocketsThatShareIt)
{
    int error = 0;
    auto first = EventSocket::Create(EventSocket::Type::Datagram, nullptr, 28800, nullptr, &error);
    ASSERT_TRUE(first) << error;
    auto second = EventSocket::Create(EventSocket::Type::Datagram, nullptr, 28800, nullptr, &error);
    EXPECT_TRUE(second) << error;

    const int plain = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(plain, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(28801);
    ASSERT_EQ(bind(plain, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)), 0);
    auto refused =
        EventSocket::Create(EventSocket::Type::Datagram, nullptr, 28801, nullptr, &error);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(platform::IsPortInUse(error)) << error;
    EXPECT_NE(platform::UdpPortUser(28801).find("uid " + std::to_string(geteuid())),
              std::string::npos)
        << platform::UdpPortUser(28801);
    close(plain);
}

// The turn: a second taker waits while the first holds it, is woken when it is given back, and
// gives up after its time with the holder named.
TEST(PortTurnTest, TakersWaitForTheTurnAndAreWokenWhenItIsGiven)
{
    PortTurn first;
    std::string holder;
    ASSERT_EQ(first.Take(28802, 1000, holder), PortTurn::Result::Taken);

    PortTurn impatient;
    EXPECT_EQ(impatient.Take(28802, 50, holder), PortTurn::Result::Busy);
    EXPECT_NE(holder.find("process " + std::to_string(getpid())), std::string::npos) << holder;
    EXPECT_FALSE(impatient.Held());

    PortTurn patient;
    auto taken = std::async(std::launch::async, [&] {
        std::string h;
        return patient.Take(28802, 20000, h);
    });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first.Give();
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "not woken by the give";
    EXPECT_EQ(taken.get(), PortTurn::Result::Taken);
    EXPECT_TRUE(patient.Held());

    // Another port has a turn of its own.
    PortTurn other;
    EXPECT_EQ(other.Take(28803, 0, holder), PortTurn::Result::Taken);
}

// A search socket given back while its answers were queued keeps them for the host, and the
// port is free at once for the next program.
TEST(PortSharingTest, ClosingThePortKeepsTheQueuedAnswers)
{
    CKRTransfer search;
    ASSERT_EQ(search.OpenBound(KR_MODE_UDP, "127.0.0.1", 28804, 28804), 1);
    search.SetReceiveQueue(1 << 20);
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(28804);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const char *text : {"one", "two"})
        ASSERT_EQ(sendto(peer, text, 3, 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), 3);
    close(peer);
    // Loopback has delivered both by now: in the socket, or already in the queue.
    search.ClosePort();
    EXPECT_FALSE(search.HasSocket());

    const int plain = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(28804);
    EXPECT_EQ(bind(plain, reinterpret_cast<const sockaddr *>(&sa), sizeof(sa)), 0)
        << "the port is still bound: errno " << errno;
    close(plain);

    char buffer[16];
    for (const char *text : {"one", "two"}) {
        int32_t length = sizeof buffer;
        ASSERT_EQ(search.Receive(buffer, length, nullptr, 0), 3);
        EXPECT_EQ(std::string(buffer, 3), text);
    }
    int32_t length = sizeof buffer;
    EXPECT_EQ(search.Receive(buffer, length, nullptr, 0), 0);
}

} // namespace
