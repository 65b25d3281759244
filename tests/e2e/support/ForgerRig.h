// A forger on the local network, for every family's end-to-end test: a socket on another
// 127.0.0.N that hears the library's requests on a port (sent to the limited broadcast address
// or to the forger's own address) and answers each at once, from its own address, with the
// datagrams a test's function makes of it. The simulated device answers too; with a delay fault
// on the device the forger's answers come first.
#pragma once

#include "platform/peer/PeerSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rig
{

class Forger
{
  public:
    using Bytes = std::vector<uint8_t>;
    // The datagrams sent back for one request (none: the request is let pass).
    using Answers = std::function<std::vector<Bytes>(const Bytes &request)>;

    // Answers at most maxAnswers requests (a bound for a test that goes wrong).
    Forger(const std::string &ip, uint16_t port, Answers answers, size_t maxAnswers = 256)
        : m_answers(std::move(answers)), m_max(maxAnswers)
    {
        EXPECT_TRUE(m_own.Bind(ip, port)) << m_own.Error();
        EXPECT_TRUE(m_broadcast.Bind("255.255.255.255", port)) << m_broadcast.Error();
        m_thread = std::thread([this] { Run(); });
    }
    ~Forger() { Stop(); }
    Forger(const Forger &) = delete;
    Forger &operator=(const Forger &) = delete;

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Requests answered so far.
    size_t Answered() const { return m_answered.load(); }

  private:
    void Run()
    {
        std::vector<uint8_t> buffer(65536);
        while (!m_stop.load() && m_answered.load() < m_max) {
            for (platform::UdpPeer *socket : {&m_broadcast, &m_own}) {
                platform::PeerAddress from;
                const int n = socket->ReceiveFrom(buffer.data(), buffer.size(), &from, 10);
                if (n <= 0)
                    continue;
                const std::vector<Bytes> out = m_answers(Bytes(buffer.begin(), buffer.begin() + n));
                for (const Bytes &datagram : out)
                    m_own.SendTo(datagram, from);
                if (!out.empty())
                    m_answered.fetch_add(1);
            }
        }
    }

    platform::UdpPeer m_own, m_broadcast;
    Answers m_answers;
    const size_t m_max;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_answered{0};
    std::thread m_thread;
};

} // namespace rig
