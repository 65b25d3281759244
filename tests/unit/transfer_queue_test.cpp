// The receive queue of a datagram transfer: a burst far larger than a socket's receive buffer
// arrives while nobody reads and is received whole, in order; a datagram longer than the
// caller's buffer is lost as before; Drain empties the queue.
#include "platform/peer/PeerSocket.h"
#include "transport/Transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr uint16_t kPort = 9311;
constexpr size_t kBurst = 3000;

std::vector<uint8_t> Numbered(uint32_t n, size_t size = 28)
{
    std::vector<uint8_t> d(size, 0x5A);
    std::memcpy(d.data(), &n, sizeof n);
    return d;
}

class TransferQueue : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(transfer.OpenBound(KR_MODE_UDP, "127.0.0.1", kPort, kPort), 1);
        transfer.SetReceiveQueue(2 * 1024 * 1024);
        ASSERT_TRUE(peer.Bind("127.0.0.7", 0));
    }
    // One datagram, waiting up to timeoutMs; its number, or -1 when none came.
    long Next(uint32_t timeoutMs, std::string *sender = nullptr)
    {
        char buffer[5120];
        char from[16] = {};
        int32_t length = sizeof buffer;
        const int n = transfer.Receive(buffer, length, from, timeoutMs);
        if (n <= 0)
            return n == 0 ? -1 : -2;
        if (sender != nullptr)
            *sender = from;
        uint32_t number = 0;
        std::memcpy(&number, buffer, sizeof number);
        return number;
    }

    CKRTransfer transfer;
    platform::UdpPeer peer;
};

} // namespace

TEST_F(TransferQueue, BurstLargerThanTheSocketIsReceivedInOrder)
{
    // Nobody reads while the burst arrives. It comes in groups that each fit the socket, with
    // a short gap between them as answers of many devices do; together they are far more than
    // the socket holds. (A single unpaced burst measures how fast a loaded machine schedules
    // the notification thread, not the queue.)
    constexpr uint32_t kGroup = 150;
    for (uint32_t i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(peer.SendTo(Numbered(i), {"127.0.0.1", kPort}));
        if (i % kGroup == kGroup - 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string sender;
    for (uint32_t i = 0; i < kBurst; ++i)
        ASSERT_EQ(Next(1000, i == 0 ? &sender : nullptr), long(i));
    EXPECT_EQ(sender, "127.0.0.7");
    EXPECT_EQ(Next(0), -1);
}

TEST_F(TransferQueue, OversizedDatagramIsLostAndDrainEmpties)
{
    ASSERT_TRUE(peer.SendTo(Numbered(1, 6000), {"127.0.0.1", kPort}));
    ASSERT_TRUE(peer.SendTo(Numbered(2), {"127.0.0.1", kPort}));
    EXPECT_EQ(Next(1000), -2); // longer than the 5120-byte buffer
    EXPECT_EQ(Next(1000), 2);

    for (uint32_t i = 0; i < 10; ++i)
        ASSERT_TRUE(peer.SendTo(Numbered(i), {"127.0.0.1", kPort}));
    transfer.Drain(30);
    EXPECT_EQ(Next(50), -1);
    ASSERT_TRUE(peer.SendTo(Numbered(7), {"127.0.0.1", kPort}));
    EXPECT_EQ(Next(1000), 7);
}
