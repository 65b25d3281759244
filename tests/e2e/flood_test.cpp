// Floods from the local network: forged answers sent as fast as one thread can while a search
// lists its devices, and while a read by IP waits for its device. The flows end with their
// correct result, the host's listing loop ends, and memory stays bounded.
#include "krconfig.h"
#include "platform/peer/PeerSocket.h"
#include "sim/core/Simulator.h"
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// What a flood may leave behind: the device list of one search, the two maps of known devices
// at their cap and the search queue take some 20 MiB (a flood used to grow the process by
// gigabytes). The sanitizer builds keep freed memory in quarantine and shadow: there the
// resident size says nothing about what the library holds, and only the plain build checks it
// (the leak checker covers the others).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif
constexpr size_t kGrowthBound = 64u * 1024 * 1024;

// Resident memory of this process in bytes.
size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Sends datagrams made by `make(n)` from `from` to `to` until stopped.
class Flooder
{
  public:
    template <class Make>
    Flooder(const std::string &from, const platform::PeerAddress &to, Make make)
    {
        EXPECT_TRUE(m_socket.Bind(from, 0));
        m_thread = std::thread([this, to, make] {
            for (uint32_t n = 0; !m_stop.load(); ++n) {
                m_socket.SendTo(make(n), to);
                m_sent.fetch_add(1);
            }
        });
    }
    ~Flooder() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t Sent() const { return m_sent.load(); }

  private:
    platform::UdpPeer m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::thread m_thread;
};

// A search answer of form A from a device that does not exist: its MAC counts up.
Bytes ForgedSearchAnswer(uint32_t n)
{
    sim::SearchAnswer a;
    a.form = sim::SearchForm::A;
    a.mac = {0x06,
             0x66,
             static_cast<uint8_t>(n >> 24),
             static_cast<uint8_t>(n >> 16),
             static_cast<uint8_t>(n >> 8),
             static_cast<uint8_t>(n)};
    a.type = 48;
    a.version = 5;
    return sim::BuildSearchAnswer(a);
}

TEST(Flood, ForgedSearchAnswersEndTheListingAtTheCap)
{
    rig::UseTypeTable({
        {48, 0, 0, 0, 0}
    });
    sim::Simulator simulator;
    const size_t real = simulator.AddDevice(
        sim::MakeDevice(sim::DeviceKind::MultiPort, 48, rig::MacOf(2), "127.0.0.2", 5, "pw"));
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    const size_t before = ResidentBytes();

    KR_SearchAll();
    // The real device answers first; then the network floods.
    const auto start = rig::Clock::now();
    while (simulator.Stats(real).answers < 1 && rig::MsSince(start) < 3000)
        usleep(2000);
    Flooder flood("127.0.0.50", {"127.0.0.1", 8800}, ForgedSearchAnswer);
    const auto ramp = rig::Clock::now();
    while (flood.Sent() < 2u * KR_SEARCH_ANSWERS_MAX && rig::MsSince(ramp) < 10000)
        usleep(1000);

    std::vector<std::string> macs;
    size_t listed = 0;
    const auto listing = rig::Clock::now();
    rig::Listed one;
    // Bounded: the loop stops by itself well before these limits once the cap holds.
    while (listed < 3 * KR_SEARCH_ANSWERS_MAX && rig::MsSince(listing) < 120000 &&
           rig::GetOne(one)) {
        if (listed++ < 4)
            macs.push_back(one.mac);
    }
    const bool ended = listed <= KR_SEARCH_ANSWERS_MAX;
    flood.Stop();
    EXPECT_TRUE(ended) << listed << " devices handed out";
    EXPECT_GT(flood.Sent(), static_cast<uint64_t>(KR_SEARCH_ANSWERS_MAX));
    ASSERT_FALSE(macs.empty());
    EXPECT_EQ(macs.front(), rig::MacText(rig::MacOf(2)));
    // What the flood left behind: the device list, the maps of known devices, the queue.
    const size_t after = ResidentBytes();
    if (kMeasuresMemory) {
        EXPECT_LT(after, before + kGrowthBound) << "grew by " << (after - before) / 1024 << " KiB";
    }

    // The next search lists the real device again.
    while (rig::GetOne(one)) {
    }
    KR_SearchAll();
    const std::vector<rig::Listed> again = rig::ListDevices(1, 3000);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].mac, rig::MacText(rig::MacOf(2)));
    simulator.Stop();
    rig::RemoveTypeTable();
}

// A device played by hand answers a read by IP while a second socket at its address floods the
// library's port with answers of another device: the read ends with the device's own values.
TEST(Flood, ForgedReadAnswersDoNotStandForTheDevice)
{
    rig::UseTypeTable({
        {1, 1, 0, 0, 0}
    });
    const char kIp[] = "127.0.0.9";
    platform::UdpPeer device;
    ASSERT_TRUE(device.Bind(kIp, 8800));
    const Bytes answer = rig::LegacyAnswer(kIp, 9, "pw9");
    const Bytes forged = rig::LegacyAnswer(kIp, 0x66, "forged");

    const size_t before = ResidentBytes();
    std::unique_ptr<Flooder> flood;
    std::atomic<bool> done{false};
    std::thread play([&] {
        uint8_t request[512];
        platform::PeerAddress from;
        if (device.ReceiveFrom(request, sizeof request, &from, 3000) <= 0)
            return;
        flood = std::make_unique<Flooder>(kIp, from, [&](uint32_t) { return forged; });
        // The flood overruns the socket now and then: the device says it again until heard.
        for (int i = 0; i < 100 && !done.load(); ++i) {
            usleep(20 * 1000);
            device.SendTo(answer, from);
        }
    });
    const int result = KR_GetDevInfoUDPbyIP(kIp, 1);
    done = true;
    play.join();
    ASSERT_TRUE(flood);
    flood->Stop();
    EXPECT_EQ(result, KR_OK);
    EXPECT_EQ(rig::Value("PASS"), "pw9");
    EXPECT_EQ(rig::Value("MAC"), rig::MacText(rig::MacOf(9)));
    EXPECT_GT(flood->Sent(), 1000u);
    const size_t after = ResidentBytes();
    if (kMeasuresMemory) {
        EXPECT_LT(after, before + kGrowthBound) << "grew by " << (after - before) / 1024 << " KiB";
    }
    rig::RemoveTypeTable();
}

// The devices answer the search on port 8800: a local user other than the host's must not be
// able to bind it beside the library and take the answers (the simulator, same user, can).
TEST(LocalUsers, AnotherUserCannotShareTheSearchPort)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    KR_SearchAll(); // the library's search socket, 0.0.0.0:8800
    for (const char *address : {"0.0.0.0", "127.0.0.1", "255.255.255.255"}) {
        SCOPED_TRACE(address);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            platform::UdpPeer intruder;
            _exit(intruder.Bind(address, 8800) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "another user bound the search port";
    }
    // A peer of the same user shares it, as the simulator does.
    platform::UdpPeer same;
    EXPECT_TRUE(same.Bind("127.0.0.1", 8800));
}

} // namespace
