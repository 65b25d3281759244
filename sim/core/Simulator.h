// krsim: a simulator of the maker's networked devices, for tests, benchmarks and the demo.
//
// Addresses. Every device has its own address 127.x.y.z (never 127.0.0.1, which belongs to the
// host under test). Start() binds, per device, one UDP socket to ADDRESS:8800 and one to
// ADDRESS:8801 (plus the ports its plug-in asks for), and shared sockets to
// 255.255.255.255:8800 and :8801 that receive the broadcasts and hand each one to every device.
// A host's own wildcard-bound sockets on those ports therefore never see the devices' traffic as
// requests, and the devices never see answers meant for the host. Answers leave from the
// device's own socket for that port, towards the sender's address and port. Inside a private
// network namespace with a route for 255.255.255.255 via lo, broadcasts reach the devices.
//
// What the devices do (port 8800 = search port, 8801 = config port):
//  - Every device answers the search request (item tag 0x15) on 8800, broadcast or unicast,
//    with a 25-byte (form A) or 28-byte (form B) answer.
//  - Legacy devices (items): on 8800 answer the read request (tag 0x14) with all their items,
//    apply write packets (items, padding, trailer naming the MAC), record the reset item (0x1B),
//    the restore-defaults item (0x25 with a MAC: items back to the defaults) and the other
//    command items (0x23, 0x25 with one byte).
//  - Multi-port devices (blocks): on 8801 answer block read requests with the block and their
//    MAC; apply writes in the layout their type expects (common, B or C, DeviceTypes.h) when the
//    block length is the one their type and firmware give; record restart commands (the read
//    request for block 0x81, and A1 14 00 03); restore defaults (A1 14 00 04, or A1 25 06 MAC on
//    either port) resets the blocks to the defaults and is recorded.
//  - A request names its device by MAC: a device takes a request carrying its own MAC, and also
//    one carrying the all-zero MAC when it was sent to the device's own address (not broadcast).
//    Requests for other MACs are ignored and not recorded.
//  - A packet that is addressed to the device but malformed (wrong layout or length, unknown
//    block) is recorded with a "rejected" description and changes nothing.
//  - Plug-ins (DeviceHandler) see every datagram of their device first and may take it; they can
//    ask for more UDP ports and for TCP listeners on the device's address.
//
// Serial line. AttachSerial() serves a pseudo-terminal's master side: a packet is the bytes that
// arrive without a pause longer than the gap (Options::serialGapMs); it is handled like a
// datagram (search, multi-port packets, restore defaults) by the devices attached to the line,
// and the answers are written back to the master. A line with one device counts as addressed to
// it (the all-zero MAC is taken); with several it is like a broadcast.
//
// Fault knobs (Faults, per device, settable at run time): silent (everything is received,
// recorded and applied, nothing is sent), answers twice, answer delay, drops the n-th answer,
// answers with another MAC.
//
// Threads. One serving thread waits on all sockets with one poller (no thread per device), and
// sends delayed answers from a timer list. All accessors are thread-safe. Listener callbacks and
// plug-in callbacks run on the serving thread.
#pragma once

#include "platform/peer/PeerSocket.h"
#include "sim/core/Wire.h"
#include "sim/kinds/DeviceTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform
{
class PtyPair;
}

namespace sim
{

enum class DeviceKind {
    Legacy,    // configuration as items on port 8800
    MultiPort, // configuration as blocks on port 8801
    Other,     // answers the search only; its plug-in does the rest
};

struct Faults {
    bool silent = false;
    bool answerTwice = false;
    uint32_t answerDelayMs = 0;
    // The n-th answer after Start (or after the last SetFaults) is not sent; 0: none.
    uint32_t dropNth = 0;
    // Answers carry this MAC instead of the device's (search, block and legacy answers).
    std::optional<Mac> answerMac;
};

class DeviceHandler;

struct DeviceConfig {
    DeviceKind kind = DeviceKind::MultiPort;
    std::string kindName; // the fleet's name of the kind ("legacy", "multiport", a plug-in's)
    std::string name;     // label in logs; also "$name" of the default values
    uint8_t type = 48;
    Mac mac{};
    std::string ip; // 127.x.y.z, not 127.0.0.1
    uint8_t version = 0;
    std::string password;
    SearchForm searchForm = SearchForm::A;
    uint8_t subCode = 0;
    uint16_t word = 0;
    std::vector<Item> items, defaultItems;    // legacy devices
    std::vector<Block> blocks, defaultBlocks; // multi-port devices
    Faults faults;
    std::shared_ptr<DeviceHandler> handler;

    DeviceIdentity Identity() const { return {type, mac, ip, version, password, name}; }
};

// A device of the kind with its factory configuration from the type tables (DeviceTypes.h),
// current configuration = defaults. MAC and address are the device's own.
DeviceConfig MakeDevice(DeviceKind kind, uint8_t type, const Mac &mac, const std::string &ip,
                        uint8_t version = 0, const std::string &password = "");
// Address and MAC of the n-th device of a generated fleet (n from 0): 127.0.x.y from 127.0.0.2
// on, skipping .0, .1 and .255 as last byte; MAC 02:4B:52:hh:mm:ll of n + 1.
std::string DeviceAddress(size_t n);
Mac DeviceMac(size_t n);

enum class Channel { Udp, Serial, Tcp };

struct Exchange {
    uint32_t ms = 0; // since Start
    int device = -1; // index
    Channel channel = Channel::Udp;
    uint16_t port = 0; // UDP or TCP port the request came to
    bool broadcast = false;
    platform::PeerAddress from;
    Bytes request;              // the raw bytes received
    std::string what;           // "search", "block read 2", "write block 0", "restart", ...
    std::vector<Bytes> answers; // the answers as the device meant them (before the fault knobs)
    std::string fault;          // what the fault knobs did: "silent", "dropped", "twice", "delay"
};

struct Command {
    uint32_t ms = 0;
    std::string name; // "restart", "defaults", "q3rctrlio", "restart-q3r"
    Bytes raw;
};

struct Counters {
    uint32_t requests = 0; // packets taken (recorded exchanges)
    uint32_t answers = 0;  // datagrams sent (a doubled answer counts twice)
    uint32_t dropped = 0;  // answers held back by silent or drop-n-th
    uint32_t writes = 0;   // applied write packets
    uint32_t rejected = 0; // packets addressed to the device but not applied
    uint32_t restarts = 0;
    uint32_t defaults = 0;
};

// One incoming packet as a plug-in sees it.
struct Packet {
    Channel channel = Channel::Udp;
    uint16_t port = 0;
    bool broadcast = false;
    platform::PeerAddress from;
    const uint8_t *data = nullptr;
    size_t size = 0;
};

class Simulator;

// Handed to plug-ins during a callback (serving thread, simulator state locked).
class DeviceContext
{
  public:
    DeviceConfig &Config();
    size_t Index() const { return m_device; }
    uint32_t NowMs() const;
    // Answers the packet being handled (through the fault knobs), on its channel and port.
    void Answer(const Bytes &data);
    // Sends a datagram from the device's socket on `port` (one of its UDP ports), through the
    // fault knobs like an answer.
    void SendUdp(uint16_t port, const platform::PeerAddress &to, const Bytes &data);
    // TCP connections of the device's listeners.
    void TcpSend(int connection, const Bytes &data);
    void TcpClose(int connection);
    // The exchange record of the packet being handled; it is recorded when `what` is set.
    void Describe(const std::string &what);
    void RecordCommand(const std::string &name, const Bytes &raw);
    void RestoreDefaults();

  private:
    friend class Simulator;
    DeviceContext(Simulator &sim, size_t device, void *exchange, void *reply)
        : m_sim(sim), m_device(device), m_exchange(exchange), m_reply(reply)
    {
    }
    Simulator &m_sim;
    size_t m_device;
    void *m_exchange;
    void *m_reply;
};

// A plug-in that adds a device kind's own exchanges (AT commands over TCP, firmware update,
// control frames...). The core still answers the search for every device.
class DeviceHandler
{
  public:
    virtual ~DeviceHandler() = default;
    // More UDP ports on the device's address (and on 255.255.255.255 for broadcasts).
    virtual std::vector<uint16_t> UdpPorts() const { return {}; }
    // TCP listeners on the device's address.
    virtual std::vector<uint16_t> TcpPorts() const { return {}; }
    // Every datagram or serial packet for this device, before the core looks at it; true when
    // the plug-in took it.
    virtual bool OnPacket(DeviceContext &, const Packet &) { return false; }
    virtual void OnTcpAccept(DeviceContext &, int /*connection*/, uint16_t /*port*/) {}
    virtual void OnTcpData(DeviceContext &, int /*connection*/, const uint8_t *, size_t) {}
    virtual void OnTcpClosed(DeviceContext &, int /*connection*/) {}
};

class Simulator
{
  public:
    struct Options {
        uint16_t searchPort = 8800;
        uint16_t configPort = 8801;
        // Longer than a writer's stall on a loaded machine: a large packet written through the
        // pseudo-terminal's small buffer must not be split; every exchange spaces its packets
        // by far more.
        uint32_t serialGapMs = 20;
        size_t maxExchanges = 100000; // older records are dropped beyond this
    };

    Simulator();
    explicit Simulator(const Options &options);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Before Start only; returns the device's index.
    size_t AddDevice(DeviceConfig device);
    // Binds every socket and starts serving; when it returns true every socket is bound.
    bool Start(std::string *error = nullptr);
    void Stop();
    bool Running() const;

    // Serves a pseudo-terminal's master side for the given devices (all when empty). Before or
    // after Start; the pair must outlive the simulator's use of it (until Stop or
    // DetachSerial).
    void AttachSerial(platform::PtyPair &pty, std::vector<size_t> devices = {});
    // The same for any descriptor that reads and writes like a serial line.
    void AttachSerialFd(int fd, std::vector<size_t> devices = {});
    void DetachSerial();

    size_t DeviceCount() const;
    DeviceConfig Device(size_t device) const; // a snapshot
    std::vector<Block> Blocks(size_t device) const;
    Bytes BlockBytes(size_t device, uint8_t id) const; // empty when the device has no such block
    std::vector<Item> Items(size_t device) const;
    void SetBlocks(size_t device, std::vector<Block> blocks);
    void SetItems(size_t device, std::vector<Item> items);
    void SetFaults(size_t device, const Faults &faults);

    std::vector<Exchange> Exchanges() const;
    std::vector<Exchange> Exchanges(size_t device) const;
    size_t ExchangeCount() const;
    void ClearExchanges();
    // Waits until `count` exchanges that match are recorded (already recorded ones count);
    // false when the time-out passed first.
    bool WaitForExchanges(const std::function<bool(const Exchange &)> &match, size_t count,
                          int timeoutMs) const;
    std::vector<Command> Commands(size_t device) const;
    Counters Stats(size_t device) const;

    // Called on the serving thread for every recorded exchange.
    void SetListener(std::function<void(const Exchange &)> listener);
    // "udp 127.0.0.2:8800" ... for the ready line of the command-line simulator.
    std::vector<std::string> BoundAddresses() const;
    uint32_t NowMs() const;

    struct Impl;

  private:
    friend class DeviceContext;
    std::unique_ptr<Impl> m;
};

} // namespace sim
