// The choice of network card: the card list, and the search broadcast leaving through the card
// that was chosen. Two veth pairs are made inside the test's own network namespace (addresses
// from the documentation ranges, which exist only there).
#include "krconfig.h"
#include "platform/peer/PeerSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace
{

bool RunCommand(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

long RxPackets(const std::string &dev);

// The receive counter of dev once it has grown by at least n, or its value after a second.
long RxPacketsAtLeast(const std::string &dev, long n)
{
    long v = RxPackets(dev);
    for (int i = 0; i < 100 && v < n; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        v = RxPackets(dev);
    }
    return v;
}

long RxPackets(const std::string &dev)
{
    // /proc/net/dev belongs to the process's own network namespace (/sys does not).
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t b = line.find_first_not_of(' ');
        if (line.substr(b, colon - b) != dev)
            continue;
        std::istringstream fields(line.substr(colon + 1));
        long bytes = 0, packets = -1;
        fields >> bytes >> packets;
        return packets;
    }
    return -1;
}

// Card A: kra0 (192.0.2.1) wired to kra1; card B: krb0 (198.51.100.1) wired to krb1.
class AdapterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *setup[] = {
            "sysctl -w net.ipv6.conf.default.disable_ipv6=1",
            "ip link add kra0 type veth peer name kra1",
            "ip link add krb0 type veth peer name krb1",
            "ip addr add 192.0.2.1/24 dev kra0",
            "ip addr add 198.51.100.1/24 dev krb0",
            "ip link set kra0 up",
            "ip link set kra1 up",
            "ip link set krb0 up",
            "ip link set krb1 up",
        };
        for (const char *c : setup)
            ASSERT_TRUE(RunCommand(c)) << c;
    }
};

} // namespace

TEST_F(AdapterTest, ListsTheCardsOfTheHost)
{
    char slots[8][16] = {};
    uint32_t count = 0;
    ASSERT_EQ(KR_GetCardIP(&slots[0][0], 8, 16, &count), KR_OK);
    ASSERT_EQ(count, 2u);
    std::set<std::string> listed{slots[0], slots[1]};
    EXPECT_EQ(listed, (std::set<std::string>{"192.0.2.1", "198.51.100.1"}));

    char one[1][16] = {};
    EXPECT_EQ(KR_GetCardIP(&one[0][0], 1, 16, &count), KR_LIST_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(listed.count(one[0]));
    EXPECT_EQ(KR_GetCardIP(&one[0][0], 0, 16, &count), KR_LIST_TOO_SMALL);
    EXPECT_EQ(count, 0u);

    // A wider stride leaves the bytes between the slots alone.
    char wide[2][32];
    std::memset(wide, 'x', sizeof wide);
    ASSERT_EQ(KR_GetCardIP(&wide[0][0], 2, 32, &count), KR_OK);
    EXPECT_TRUE(listed.count(wide[1]));
    EXPECT_EQ(wide[0][31], 'x');
}

TEST_F(AdapterTest, SearchLeavesThroughTheChosenCard)
{
    struct Case {
        const char *card;
        const char *carrier;
        const char *other;
    };
    const Case cases[] = {
        {"192.0.2.1",    "kra1", "krb1"},
        {"198.51.100.1", "krb1", "kra1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.card);
        ASSERT_EQ(KR_OneCard(c.card), KR_OK);
        char chosen[KR_CARD_SIZE] = {};
        ASSERT_EQ(KR_GetCard(chosen), KR_OK);
        EXPECT_STREQ(chosen, c.card);
        const long carrierBefore = RxPackets(c.carrier), otherBefore = RxPackets(c.other);
        for (int i = 0; i < 3; ++i)
            KR_SearchAll();
        EXPECT_GE(RxPacketsAtLeast(c.carrier, carrierBefore + 3) - carrierBefore, 3);
        EXPECT_EQ(RxPackets(c.other) - otherBefore, 0);
    }
    // Back to any card: the broadcast takes the namespace's broadcast route (loopback).
    ASSERT_EQ(KR_OneCard(""), KR_OK);
    const long a = RxPackets("kra1"), b = RxPackets("krb1");
    KR_SearchAll();
    EXPECT_EQ(RxPackets("kra1") - a, 0);
    EXPECT_EQ(RxPackets("krb1") - b, 0);
}

TEST_F(AdapterTest, ConfigurationRequestsLeaveThroughTheChosenCard)
{
    ASSERT_EQ(KR_OneCard("198.51.100.1"), KR_OK);
    const long a = RxPackets("kra1"), b = RxPackets("krb1");
    // A read by MAC broadcasts its block requests; nobody answers them here.
    EXPECT_EQ(KR_GetDevInfoUDPbyMAC("02:4B:52:00:00:09", 48), KR_FAILED);
    EXPECT_GE(RxPacketsAtLeast("krb1", b + 1) - b, 1);
    EXPECT_EQ(RxPackets("kra1") - a, 0);
}

TEST_F(AdapterTest, TheOtherSocketsKeepTheirOwnBinding)
{
    ASSERT_EQ(KR_OneCard("192.0.2.1"), KR_OK);

    // The raw TCP client reaches a loopback peer from the loopback address.
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    ASSERT_EQ(KR_TCPConnect("127.0.0.1", listener.Local().port), KR_OK);
    platform::TcpStream peer = listener.Accept(2000);
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(peer.Remote().ip, "127.0.0.1");
    KR_TCPExit();

    // The update socket sends from its own binding too.
    platform::UdpPeer device;
    ASSERT_TRUE(device.Bind("127.0.0.1", 0));
    const uint16_t port = device.Local().port;
    ASSERT_EQ(KR_InitSendUDP("127.0.0.1", port), KR_OK);
    const unsigned char mac[6] = {2, 0x4B, 0x52, 0, 0, 9};
    ASSERT_EQ(KR_SendUpdateCmdCanGwNew(mac, "127.0.0.1", port), KR_OK);
    platform::PeerAddress from;
    EXPECT_FALSE(device.Receive(&from, 2000).empty());
    EXPECT_EQ(from.ip, "127.0.0.1");
    EXPECT_EQ(from.port, port);
    KR_CloseReadSendUDP();
}
