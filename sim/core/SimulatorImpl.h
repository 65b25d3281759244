// The simulator's state and the steps of its serving thread, shared by the core's files and the
// built-in device kinds (kinds/LegacyDevice.cpp, kinds/MultiPortDevice.cpp). Not part of the
// API: tests and hosts use Simulator.h.
//
//   Simulator.cpp   the API: devices, snapshots, DeviceContext
//   ServingLoop.cpp binding, the poll loop, UDP and TCP traffic
//   SerialLines.cpp serial lines: attaching, packets by the gap, answers written back
//   Dispatch.cpp    a packet to its device: plug-in first, then the search, restore defaults and
//                   the base exchange of the device's kind (Kinds.h)
//   Answers.cpp     answers through the fault knobs, the timer list of delayed answers, sending
//   Recording.cpp   the exchange records, commands and counters
#pragma once

#include "sim/core/Simulator.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sim
{

// Poller tags: the kind of descriptor in the top byte, its index below.
constexpr uint64_t kTagUdp = 1;
constexpr uint64_t kTagListener = 2;
constexpr uint64_t kTagConnection = 3;
constexpr uint64_t kTagSerial = 4;

inline uint64_t MakeTag(uint64_t kind, uint64_t index)
{
    return kind << 56 | index;
}
inline uint64_t TagKind(uint64_t tag)
{
    return tag >> 56;
}
inline uint64_t TagIndex(uint64_t tag)
{
    return tag & ((uint64_t{1} << 56) - 1);
}

// A hung-up serial line (nobody holds the terminal's other side) is looked at again this often.
constexpr uint32_t kSerialRecheckMs = 20;
// Datagrams read from one socket per wake-up, so that one busy socket cannot starve the rest.
constexpr int kBurst = 64;

// 127.x.y.z into its four bytes; false for any other text.
bool ParseLoopback(const std::string &ip, std::array<uint8_t, 4> &out);

struct Reply {
    Channel channel = Channel::Udp;
    size_t socket = 0; // UDP: the device's socket for the port the request came to
    platform::PeerAddress to;
    size_t line = 0;     // serial line
    int connection = -1; // TCP
};

struct Simulator::Impl {
    struct Device {
        DeviceConfig cfg;
        Counters counters;
        std::vector<Command> commands;
        uint32_t answerCount = 0;
        std::map<uint16_t, size_t> socketByPort;
    };
    struct UdpSocket {
        platform::UdpPeer peer;
        uint16_t port = 0;
        int device = -1; // -1: the shared broadcast socket of the port
    };
    struct Listener {
        platform::TcpListener listener;
        uint16_t port = 0;
        size_t device = 0;
    };
    struct Connection {
        platform::TcpStream stream;
        uint16_t port = 0;
        size_t device = 0;
        platform::PeerAddress from;
    };
    struct Pending {
        Reply reply;
        Bytes data;
        int copies = 1;
        size_t device = 0;
    };
    struct SerialLine {
        int fd = -1;
        std::vector<size_t> devices;
        Bytes buffer;
        uint32_t lastByteMs = 0;
        bool watched = false;
        uint32_t recheckMs = 0;
        bool active = true;
    };

    Simulator &self;
    Options options;
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<Device> devices;
    std::vector<UdpSocket> sockets;
    std::vector<Listener> listeners;
    std::map<int, Connection> connections;
    int nextConnection = 1;
    std::multimap<uint32_t, Pending> timers;
    std::vector<SerialLine> lines;
    std::unique_ptr<platform::Poller> poller;
    std::thread thread;
    std::atomic<bool> running{false};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::deque<Exchange> exchanges;
    std::function<void(const Exchange &)> listener;
    std::vector<Exchange> toNotify;

    Impl(Simulator &s, const Options &o) : self(s), options(o) {}

    uint32_t Now() const
    {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    }

    // ---- start and stop (ServingLoop.cpp)

    bool Bind(std::string *error);
    void CloseAll();
    void Loop();
    int NextTimeoutMs();

    // ---- handling (mu held)

    void OnUdpReadable(size_t index);
    void OnListenerReadable(size_t index);
    void OnConnectionReadable(int id);
    // SerialLines.cpp
    void OnSerialReadable(size_t index);
    void FlushSerial(size_t index);
    // Packets whose gap has passed, and hung-up lines looked at again.
    void ServiceLines();
    bool WriteLine(size_t index, const Bytes &data);
    // Dispatch.cpp
    void Dispatch(size_t device, const Packet &packet, const Reply &reply);
    void Core(Device &d, const Packet &pk, Exchange &ex, const Reply &reply);
    void Reject(Device &d, Exchange &ex, const std::string &why);
    void RestoreDefaults(Device &d, Exchange &ex, const Bytes &raw);
    void AddCommand(Device &d, const std::string &name, const Bytes &raw);
    // Answers.cpp
    void Answer(Device &d, const Reply &reply, const Bytes &data, Exchange &ex);
    void Send(Device &d, const Reply &reply, const Bytes &data);
    void RunTimers();
    // Recording.cpp
    void Record(Exchange ex);

    static bool ForMe(const Device &d, const Mac &mac, bool broadcast)
    {
        return mac == d.cfg.mac || (!broadcast && IsZeroMac(mac));
    }
    static Mac AnswerMac(const Device &d) { return d.cfg.faults.answerMac.value_or(d.cfg.mac); }
    static Block *FindBlock(Device &d, int id)
    {
        for (auto &b : d.cfg.blocks)
            if (b.id == id)
                return &b;
        return nullptr;
    }
};

} // namespace sim
