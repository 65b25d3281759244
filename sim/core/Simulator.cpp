#include "sim/core/Simulator.h"

#include "platform/peer/Pty.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace sim
{

namespace
{

constexpr uint64_t kTagUdp = 1;
constexpr uint64_t kTagListener = 2;
constexpr uint64_t kTagConnection = 3;
constexpr uint64_t kTagSerial = 4;

uint64_t MakeTag(uint64_t kind, uint64_t index)
{
    return kind << 56 | index;
}
uint64_t TagKind(uint64_t tag)
{
    return tag >> 56;
}
uint64_t TagIndex(uint64_t tag)
{
    return tag & ((uint64_t{1} << 56) - 1);
}

// A hung-up serial line (nobody holds the terminal's other side) is looked at again this often.
constexpr uint32_t kSerialRecheckMs = 20;
// Datagrams read from one socket per wake-up, so that one busy socket cannot starve the rest.
constexpr int kBurst = 64;

bool ParseLoopback(const std::string &ip, std::array<uint8_t, 4> &out)
{
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a != 127 ||
        b > 255 || c > 255 || d > 255)
        return false;
    out = {127, static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    return true;
}

std::string Join(const std::vector<int> &values)
{
    std::string out;
    for (int v : values) {
        if (!out.empty())
            out += ",";
        out += std::to_string(v);
    }
    return out;
}

} // namespace

// Where the answers to the packet being handled go.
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

    // ---- start and stop

    bool Bind(std::string *error);
    void CloseAll();
    void Loop();

    // ---- handling (mu held)

    void OnUdpReadable(size_t index);
    void OnListenerReadable(size_t index);
    void OnConnectionReadable(int id);
    void OnSerialReadable(size_t index);
    void FlushSerial(size_t index);
    void Dispatch(size_t device, const Packet &packet, const Reply &reply);
    void Core(Device &d, const Packet &pk, Exchange &ex, const Reply &reply);
    void Legacy(Device &d, const Packet &pk, Exchange &ex, const Reply &reply);
    void MultiPort(Device &d, const Packet &pk, Exchange &ex, const Reply &reply);
    void ApplyWrite(Device &d, int id, const uint8_t *payload, size_t length, Exchange &ex);
    void Reject(Device &d, Exchange &ex, const std::string &why);
    void RestoreDefaults(Device &d, Exchange &ex, const Bytes &raw);
    void AddCommand(Device &d, const std::string &name, const Bytes &raw);
    void Answer(Device &d, const Reply &reply, const Bytes &data, Exchange &ex);
    void Send(Device &d, const Reply &reply, const Bytes &data);
    void Record(Exchange ex);
    void RunTimers();
    int NextTimeoutMs();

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

// ---- devices and addresses

DeviceConfig MakeDevice(DeviceKind kind, uint8_t type, const Mac &mac, const std::string &ip,
                        uint8_t version, const std::string &password)
{
    DeviceConfig cfg;
    cfg.kind = kind;
    cfg.kindName = kind == DeviceKind::Legacy      ? "legacy"
                   : kind == DeviceKind::MultiPort ? "multiport"
                                                   : "other";
    cfg.type = type;
    cfg.mac = mac;
    cfg.ip = ip;
    cfg.version = version;
    cfg.password = password;
    char name[32];
    std::snprintf(name, sizeof name, "SIM%u-%02X%02X%02X", type, mac[3], mac[4], mac[5]);
    cfg.name = name;
    DeviceIdentity id = cfg.Identity();
    if (kind == DeviceKind::Legacy)
        DefaultItems(id, cfg.defaultItems, nullptr);
    else if (kind == DeviceKind::MultiPort)
        DefaultBlocks(id, cfg.defaultBlocks, nullptr);
    cfg.items = cfg.defaultItems;
    cfg.blocks = cfg.defaultBlocks;
    return cfg;
}

std::string DeviceAddress(size_t n)
{
    size_t net = n / 253;
    return "127." + std::to_string(net / 256 % 256) + "." + std::to_string(net % 256) + "." +
           std::to_string(2 + n % 253);
}

Mac DeviceMac(size_t n)
{
    size_t v = n + 1;
    return Mac{0x02,
               0x4B,
               0x52,
               static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// ---- DeviceContext

DeviceConfig &DeviceContext::Config()
{
    return m_sim.m->devices[m_device].cfg;
}

uint32_t DeviceContext::NowMs() const
{
    return m_sim.m->Now();
}

void DeviceContext::Answer(const Bytes &data)
{
    auto &impl = *m_sim.m;
    impl.Answer(impl.devices[m_device], *static_cast<Reply *>(m_reply), data,
                *static_cast<Exchange *>(m_exchange));
}

void DeviceContext::SendUdp(uint16_t port, const platform::PeerAddress &to, const Bytes &data)
{
    auto &impl = *m_sim.m;
    auto &d = impl.devices[m_device];
    auto it = d.socketByPort.find(port);
    if (it == d.socketByPort.end())
        return;
    Reply r;
    r.channel = Channel::Udp;
    r.socket = it->second;
    r.to = to;
    impl.Answer(d, r, data, *static_cast<Exchange *>(m_exchange));
}

void DeviceContext::TcpSend(int connection, const Bytes &data)
{
    auto &impl = *m_sim.m;
    Reply r;
    r.channel = Channel::Tcp;
    r.connection = connection;
    impl.Answer(impl.devices[m_device], r, data, *static_cast<Exchange *>(m_exchange));
}

void DeviceContext::TcpClose(int connection)
{
    auto &impl = *m_sim.m;
    auto it = impl.connections.find(connection);
    if (it == impl.connections.end())
        return;
    impl.poller->Remove(it->second.stream.Fd());
    impl.connections.erase(it);
}

void DeviceContext::Describe(const std::string &what)
{
    static_cast<Exchange *>(m_exchange)->what = what;
}

void DeviceContext::RecordCommand(const std::string &name, const Bytes &raw)
{
    m_sim.m->AddCommand(m_sim.m->devices[m_device], name, raw);
}

void DeviceContext::RestoreDefaults()
{
    auto &impl = *m_sim.m;
    impl.RestoreDefaults(impl.devices[m_device], *static_cast<Exchange *>(m_exchange), {});
}

// ---- Simulator

Simulator::Simulator() : Simulator(Options()) {}

Simulator::Simulator(const Options &options) : m(std::make_unique<Impl>(*this, options)) {}

Simulator::~Simulator()
{
    Stop();
}

size_t Simulator::AddDevice(DeviceConfig device)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (m->running)
        return SIZE_MAX;
    Impl::Device d;
    d.cfg = std::move(device);
    m->devices.push_back(std::move(d));
    return m->devices.size() - 1;
}

bool Simulator::Start(std::string *error)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (m->running)
        return true;
    if (!m->Bind(error)) {
        m->CloseAll();
        return false;
    }
    m->start = std::chrono::steady_clock::now();
    for (auto &d : m->devices)
        d.answerCount = 0;
    m->running = true;
    m->thread = std::thread([this] { m->Loop(); });
    return true;
}

void Simulator::Stop()
{
    if (!m->thread.joinable())
        return;
    m->running = false;
    m->poller->Wake();
    m->thread.join();
    std::lock_guard<std::mutex> lock(m->mu);
    m->CloseAll();
}

bool Simulator::Running() const
{
    return m->running;
}

void Simulator::AttachSerial(platform::PtyPair &pty, std::vector<size_t> devices)
{
    AttachSerialFd(pty.MasterFd(), std::move(devices));
}

void Simulator::AttachSerialFd(int fd, std::vector<size_t> devices)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (devices.empty())
        for (size_t i = 0; i < m->devices.size(); ++i)
            devices.push_back(i);
    Impl::SerialLine line;
    line.fd = fd;
    line.devices = std::move(devices);
    m->lines.push_back(std::move(line));
    if (m->running) {
        m->lines.back().watched = true;
        m->poller->Add(fd, MakeTag(kTagSerial, m->lines.size() - 1));
    }
}

void Simulator::DetachSerial()
{
    std::lock_guard<std::mutex> lock(m->mu);
    for (auto &line : m->lines) {
        if (line.watched && m->poller)
            m->poller->Remove(line.fd);
        line.watched = false;
        line.active = false;
    }
}

size_t Simulator::DeviceCount() const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return m->devices.size();
}

DeviceConfig Simulator::Device(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return device < m->devices.size() ? m->devices[device].cfg : DeviceConfig();
}

std::vector<Block> Simulator::Blocks(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return device < m->devices.size() ? m->devices[device].cfg.blocks : std::vector<Block>();
}

Bytes Simulator::BlockBytes(size_t device, uint8_t id) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (device >= m->devices.size())
        return {};
    for (const auto &b : m->devices[device].cfg.blocks)
        if (b.id == id)
            return b.bytes;
    return {};
}

std::vector<Item> Simulator::Items(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return device < m->devices.size() ? m->devices[device].cfg.items : std::vector<Item>();
}

void Simulator::SetBlocks(size_t device, std::vector<Block> blocks)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (device < m->devices.size())
        m->devices[device].cfg.blocks = std::move(blocks);
}

void Simulator::SetItems(size_t device, std::vector<Item> items)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (device < m->devices.size())
        m->devices[device].cfg.items = std::move(items);
}

void Simulator::SetFaults(size_t device, const Faults &faults)
{
    std::lock_guard<std::mutex> lock(m->mu);
    if (device < m->devices.size()) {
        m->devices[device].cfg.faults = faults;
        m->devices[device].answerCount = 0;
    }
}

std::vector<Exchange> Simulator::Exchanges() const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return std::vector<Exchange>(m->exchanges.begin(), m->exchanges.end());
}

std::vector<Exchange> Simulator::Exchanges(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    std::vector<Exchange> out;
    for (const auto &e : m->exchanges)
        if (e.device == static_cast<int>(device))
            out.push_back(e);
    return out;
}

size_t Simulator::ExchangeCount() const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return m->exchanges.size();
}

void Simulator::ClearExchanges()
{
    std::lock_guard<std::mutex> lock(m->mu);
    m->exchanges.clear();
}

bool Simulator::WaitForExchanges(const std::function<bool(const Exchange &)> &match, size_t count,
                                 int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m->mu);
    auto enough = [&] {
        size_t n = 0;
        for (const auto &e : m->exchanges)
            if (!match || match(e))
                ++n;
        return n >= count;
    };
    return m->changed.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), enough);
}

std::vector<Command> Simulator::Commands(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return device < m->devices.size() ? m->devices[device].commands : std::vector<Command>();
}

Counters Simulator::Stats(size_t device) const
{
    std::lock_guard<std::mutex> lock(m->mu);
    return device < m->devices.size() ? m->devices[device].counters : Counters();
}

void Simulator::SetListener(std::function<void(const Exchange &)> listener)
{
    std::lock_guard<std::mutex> lock(m->mu);
    m->listener = std::move(listener);
}

std::vector<std::string> Simulator::BoundAddresses() const
{
    std::lock_guard<std::mutex> lock(m->mu);
    std::vector<std::string> out;
    for (const auto &s : m->sockets) {
        auto a = s.peer.Local();
        out.push_back("udp " + a.ip + ":" + std::to_string(a.port));
    }
    for (const auto &l : m->listeners) {
        auto a = l.listener.Local();
        out.push_back("tcp " + a.ip + ":" + std::to_string(a.port));
    }
    for (const auto &line : m->lines)
        if (line.active)
            out.push_back("serial fd " + std::to_string(line.fd));
    return out;
}

uint32_t Simulator::NowMs() const
{
    return m->Now();
}

// ---- Impl: binding and the serving loop

bool Simulator::Impl::Bind(std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    poller = std::make_unique<platform::Poller>();
    std::set<uint16_t> udpPorts = {options.searchPort, options.configPort};
    size_t descriptors = 64;
    std::set<std::string> seen;
    for (const auto &d : devices) {
        std::array<uint8_t, 4> a;
        if (!ParseLoopback(d.cfg.ip, a))
            return fail("device " + d.cfg.name + ": address \"" + d.cfg.ip +
                        "\" is not a 127.x.y.z address");
        if (d.cfg.ip == "127.0.0.1")
            return fail("device " + d.cfg.name +
                        ": 127.0.0.1 is the host's address, give the device its own");
        if (!seen.insert(d.cfg.ip).second)
            return fail("two devices have the address " + d.cfg.ip);
        descriptors += 2;
        if (d.cfg.handler) {
            for (uint16_t p : d.cfg.handler->UdpPorts())
                udpPorts.insert(p);
            descriptors += d.cfg.handler->UdpPorts().size() + d.cfg.handler->TcpPorts().size();
        }
    }
    descriptors += udpPorts.size();
    if (!platform::EnsureOpenFileLimit(descriptors))
        return fail("the open-file limit is below the " + std::to_string(descriptors) +
                    " descriptors the fleet needs");

    auto addSocket = [&](const std::string &ip, uint16_t port, int device) {
        UdpSocket s;
        if (!s.peer.Bind(ip, port))
            return fail(s.peer.Error());
        s.port = port;
        s.device = device;
        sockets.push_back(std::move(s));
        poller->Add(sockets.back().peer.Fd(), MakeTag(kTagUdp, sockets.size() - 1));
        if (device >= 0)
            devices[device].socketByPort[port] = sockets.size() - 1;
        return true;
    };
    for (uint16_t port : udpPorts)
        if (!addSocket("255.255.255.255", port, -1))
            return false;
    for (size_t i = 0; i < devices.size(); ++i) {
        auto &d = devices[i];
        d.socketByPort.clear();
        std::set<uint16_t> ports = {options.searchPort, options.configPort};
        if (d.cfg.handler)
            for (uint16_t p : d.cfg.handler->UdpPorts())
                ports.insert(p);
        for (uint16_t port : ports)
            if (!addSocket(d.cfg.ip, port, static_cast<int>(i)))
                return false;
        if (d.cfg.handler) {
            for (uint16_t port : d.cfg.handler->TcpPorts()) {
                Listener l;
                if (!l.listener.Listen(d.cfg.ip, port))
                    return fail(l.listener.Error());
                l.port = port;
                l.device = i;
                listeners.push_back(std::move(l));
                poller->Add(listeners.back().listener.Fd(),
                            MakeTag(kTagListener, listeners.size() - 1));
            }
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].active)
            continue;
        lines[i].watched = true;
        lines[i].buffer.clear();
        poller->Add(lines[i].fd, MakeTag(kTagSerial, i));
    }
    return true;
}

void Simulator::Impl::CloseAll()
{
    connections.clear();
    listeners.clear();
    sockets.clear();
    timers.clear();
    for (auto &line : lines)
        line.watched = false;
    for (auto &d : devices)
        d.socketByPort.clear();
}

int Simulator::Impl::NextTimeoutMs()
{
    uint32_t now = Now();
    int64_t wait = 1000;
    if (!timers.empty())
        wait = std::min<int64_t>(wait, int64_t(timers.begin()->first) - now);
    for (const auto &line : lines) {
        if (!line.active)
            continue;
        if (!line.buffer.empty())
            wait = std::min<int64_t>(wait, int64_t(line.lastByteMs) + options.serialGapMs - now);
        if (!line.watched)
            wait = std::min<int64_t>(wait, int64_t(line.recheckMs) - now);
    }
    return static_cast<int>(std::max<int64_t>(wait, 0));
}

void Simulator::Impl::Loop()
{
    while (running) {
        int timeout;
        {
            std::lock_guard<std::mutex> lock(mu);
            timeout = NextTimeoutMs();
        }
        std::vector<uint64_t> ready = poller->Wait(timeout);
        std::vector<Exchange> notify;
        std::function<void(const Exchange &)> callback;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (uint64_t tag : ready) {
                size_t index = TagIndex(tag);
                switch (TagKind(tag)) {
                case kTagUdp:
                    if (index < sockets.size())
                        OnUdpReadable(index);
                    break;
                case kTagListener:
                    if (index < listeners.size())
                        OnListenerReadable(index);
                    break;
                case kTagConnection:
                    OnConnectionReadable(static_cast<int>(index));
                    break;
                case kTagSerial:
                    if (index < lines.size())
                        OnSerialReadable(index);
                    break;
                }
            }
            RunTimers();
            uint32_t now = Now();
            for (size_t i = 0; i < lines.size(); ++i) {
                auto &line = lines[i];
                if (!line.active)
                    continue;
                if (!line.buffer.empty() && now - line.lastByteMs >= options.serialGapMs)
                    FlushSerial(i);
                if (!line.watched && int32_t(now - line.recheckMs) >= 0) {
                    pollfd p{line.fd, POLLIN, 0};
                    if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                        line.watched = true;
                        poller->Add(line.fd, MakeTag(kTagSerial, i));
                    } else {
                        line.recheckMs = now + kSerialRecheckMs;
                    }
                }
            }
            notify.swap(toNotify);
            callback = listener;
        }
        if (callback)
            for (const auto &e : notify)
                callback(e);
    }
}

// ---- Impl: incoming traffic

void Simulator::Impl::OnUdpReadable(size_t index)
{
    static thread_local std::vector<uint8_t> buffer(65536);
    for (int i = 0; i < kBurst; ++i) {
        platform::PeerAddress from;
        int n = sockets[index].peer.ReceiveFrom(buffer.data(), buffer.size(), &from, 0);
        if (n <= 0)
            return;
        Packet pk;
        pk.channel = Channel::Udp;
        pk.port = sockets[index].port;
        pk.from = from;
        pk.data = buffer.data();
        pk.size = static_cast<size_t>(n);
        int owner = sockets[index].device;
        pk.broadcast = owner < 0;
        for (size_t dev = 0; dev < devices.size(); ++dev) {
            if (owner >= 0 && dev != static_cast<size_t>(owner))
                continue;
            auto it = devices[dev].socketByPort.find(pk.port);
            if (it == devices[dev].socketByPort.end())
                continue; // the device does not listen on this port
            Reply r;
            r.channel = Channel::Udp;
            r.socket = it->second;
            r.to = from;
            Dispatch(dev, pk, r);
        }
    }
}

void Simulator::Impl::OnListenerReadable(size_t index)
{
    auto &l = listeners[index];
    platform::TcpStream s = l.listener.Accept(0);
    if (!s.IsOpen())
        return;
    int id = nextConnection++;
    Connection c;
    c.from = s.Remote();
    c.stream = std::move(s);
    c.port = l.port;
    c.device = l.device;
    int fd = c.stream.Fd();
    connections.emplace(id, std::move(c));
    poller->Add(fd, MakeTag(kTagConnection, static_cast<uint64_t>(id)));
    auto &d = devices[l.device];
    if (d.cfg.handler) {
        Exchange ex;
        ex.ms = Now();
        ex.device = static_cast<int>(l.device);
        ex.channel = Channel::Tcp;
        ex.port = l.port;
        ex.from = connections[id].from;
        Reply r;
        r.channel = Channel::Tcp;
        r.connection = id;
        DeviceContext ctx(self, l.device, &ex, &r);
        d.cfg.handler->OnTcpAccept(ctx, id, l.port);
        if (!ex.what.empty())
            Record(std::move(ex));
    }
}

void Simulator::Impl::OnConnectionReadable(int id)
{
    auto it = connections.find(id);
    if (it == connections.end())
        return;
    uint8_t buffer[4096];
    int n = it->second.stream.Receive(buffer, sizeof buffer, 0);
    if (n < 0 && it->second.stream.WouldBlock())
        return;
    size_t device = it->second.device;
    auto &d = devices[device];
    Exchange ex;
    ex.ms = Now();
    ex.device = static_cast<int>(device);
    ex.channel = Channel::Tcp;
    ex.port = it->second.port;
    ex.from = it->second.from;
    Reply r;
    r.channel = Channel::Tcp;
    r.connection = id;
    DeviceContext ctx(self, device, &ex, &r);
    if (n <= 0) {
        poller->Remove(it->second.stream.Fd());
        connections.erase(it);
        if (d.cfg.handler)
            d.cfg.handler->OnTcpClosed(ctx, id);
    } else {
        ex.request.assign(buffer, buffer + n);
        if (d.cfg.handler)
            d.cfg.handler->OnTcpData(ctx, id, buffer, static_cast<size_t>(n));
    }
    if (!ex.what.empty())
        Record(std::move(ex));
}

void Simulator::Impl::OnSerialReadable(size_t index)
{
    auto &line = lines[index];
    uint8_t buffer[4096];
    ssize_t n = ::read(line.fd, buffer, sizeof buffer);
    if (n > 0) {
        line.buffer.insert(line.buffer.end(), buffer, buffer + n);
        line.lastByteMs = Now();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The other side of the terminal is closed: stop watching until it is open again.
    poller->Remove(line.fd);
    line.watched = false;
    line.recheckMs = Now() + kSerialRecheckMs;
}

void Simulator::Impl::FlushSerial(size_t index)
{
    Bytes packet;
    packet.swap(lines[index].buffer);
    Packet pk;
    pk.channel = Channel::Serial;
    pk.data = packet.data();
    pk.size = packet.size();
    pk.broadcast = lines[index].devices.size() != 1;
    for (size_t dev : lines[index].devices) {
        if (dev >= devices.size())
            continue;
        Reply r;
        r.channel = Channel::Serial;
        r.line = index;
        Dispatch(dev, pk, r);
    }
}

void Simulator::Impl::Dispatch(size_t device, const Packet &packet, const Reply &reply)
{
    auto &d = devices[device];
    Exchange ex;
    ex.ms = Now();
    ex.device = static_cast<int>(device);
    ex.channel = packet.channel;
    ex.port = packet.port;
    ex.broadcast = packet.broadcast;
    ex.from = packet.from;
    ex.request.assign(packet.data, packet.data + packet.size);
    bool taken = false;
    if (d.cfg.handler) {
        DeviceContext ctx(self, device, &ex, const_cast<Reply *>(&reply));
        taken = d.cfg.handler->OnPacket(ctx, packet);
    }
    if (!taken)
        Core(d, packet, ex, reply);
    if (!ex.what.empty()) {
        if (d.cfg.faults.silent && ex.fault.empty())
            ex.fault = "silent";
        Record(std::move(ex));
    }
}

void Simulator::Impl::Core(Device &d, const Packet &pk, Exchange &ex, const Reply &reply)
{
    bool serial = pk.channel == Channel::Serial;
    bool searchPort = serial || (pk.channel == Channel::Udp && pk.port == options.searchPort);
    bool configPort = serial || (pk.channel == Channel::Udp && pk.port == options.configPort);
    const uint8_t *p = pk.data;
    size_t n = pk.size;

    if (searchPort && IsLegacyRequest(p, n, kTagSearch)) {
        ex.what = "search";
        SearchAnswer a;
        a.form = d.cfg.searchForm;
        a.mac = AnswerMac(d);
        a.type = d.cfg.type;
        a.subCode = d.cfg.subCode;
        a.version = d.cfg.version;
        a.word = d.cfg.word;
        ParseLoopback(d.cfg.ip, a.ip);
        Answer(d, reply, BuildSearchAnswer(a), ex);
        return;
    }
    Mac mac;
    if ((searchPort || configPort) && d.cfg.kind != DeviceKind::Other &&
        ParseDefaultsItem(p, n, mac)) {
        if (ForMe(d, mac, pk.broadcast))
            RestoreDefaults(d, ex, ex.request);
        return;
    }
    if (d.cfg.kind == DeviceKind::Legacy && searchPort) {
        Legacy(d, pk, ex, reply);
        return;
    }
    if (d.cfg.kind == DeviceKind::MultiPort && configPort) {
        MultiPort(d, pk, ex, reply);
        return;
    }
    if (!pk.broadcast)
        Reject(d, ex, "not understood on this port");
}

void Simulator::Impl::Legacy(Device &d, const Packet &pk, Exchange &ex, const Reply &reply)
{
    const uint8_t *p = pk.data;
    size_t n = pk.size;
    if (IsLegacyRequest(p, n, kTagRead)) {
        ex.what = "legacy read";
        Bytes answer;
        Mac mac = AnswerMac(d);
        for (const auto &item : d.cfg.items)
            AppendItem(answer, item.tag, item.tag == 4 ? Bytes(mac.begin(), mac.end()) : item.data);
        Answer(d, reply, answer, ex);
        return;
    }
    LegacyPacket lp;
    std::string why;
    if (!ParseLegacyPacket(p, n, lp, &why)) {
        if (!pk.broadcast)
            Reject(d, ex, why);
        return;
    }
    if (lp.trailerMac && !ForMe(d, *lp.trailerMac, pk.broadcast))
        return;
    std::vector<const Item *> writes;
    std::vector<std::pair<std::string, const Item *>> commands;
    for (const auto &item : lp.items) {
        if (item.tag == kTagReset && item.data.size() == 1)
            commands.push_back({"restart", &item});
        else if (item.tag == kTagQ3rCtrlIo && item.data.size() == 1)
            commands.push_back({"q3rctrlio", &item});
        else if (item.tag == kTagDefaults && item.data.size() == 1)
            commands.push_back({"restart-q3r", &item});
        else
            writes.push_back(&item);
    }
    if (writes.empty() && commands.empty()) {
        if (!pk.broadcast)
            Reject(d, ex, "no items");
        return;
    }
    bool needsTrailer = !writes.empty();
    for (const auto &c : commands)
        needsTrailer = needsTrailer || c.first == "restart";
    if (needsTrailer && !lp.trailerMac) {
        if (!pk.broadcast)
            Reject(d, ex, "write or reset without the MAC trailer");
        return;
    }
    std::string what;
    if (!writes.empty()) {
        std::vector<int> applied, unknown;
        for (const Item *w : writes) {
            bool known = false;
            for (auto &item : d.cfg.items) {
                if (item.tag == w->tag) {
                    item.data = w->data;
                    known = true;
                }
            }
            (known ? applied : unknown).push_back(w->tag);
        }
        what = "legacy write tags " + Join(applied);
        if (!unknown.empty())
            what += " (no such items: " + Join(unknown) + ")";
        ++d.counters.writes;
    }
    for (const auto &c : commands) {
        if (!what.empty())
            what += ", ";
        what += c.first;
        AddCommand(d, c.first, ex.request);
    }
    ex.what = what;
}

void Simulator::Impl::MultiPort(Device &d, const Packet &pk, Exchange &ex, const Reply &reply)
{
    const uint8_t *p = pk.data;
    size_t n = pk.size;
    MultiPortHead h;
    if (!ParseMultiPortHead(p, n, h)) {
        if (!pk.broadcast)
            Reject(d, ex, "not a configuration packet");
        return;
    }
    if (!ForMe(d, h.mac, pk.broadcast))
        return;
    uint8_t id = p[14];
    WriteForm form = WriteFormOf(d.cfg.type);
    auto layoutName = [](WriteLayout l) {
        return l == WriteLayout::Common ? "common" : l == WriteLayout::B ? "B" : "C";
    };
    auto wrongLayout = [&](WriteLayout got) {
        Reject(d, ex,
               std::string("write in layout ") + layoutName(got) + ", the device takes layout " +
                   layoutName(form.layout));
    };

    if (h.cls == 0x14 && h.command == 0x0002) {
        if (n != 17 || p[15] != 0x00 || p[16] != 0xFF) {
            Reject(d, ex, "block read request of " + std::to_string(n) + " bytes");
            return;
        }
        if (id == 0x81) {
            ex.what = "restart";
            AddCommand(d, "restart", ex.request);
            return;
        }
        Block *b = FindBlock(d, id);
        if (!b) {
            Reject(d, ex, "block read " + std::to_string(id) + ": no such block");
            return;
        }
        ex.what = "block read " + std::to_string(id);
        Bytes answer(kHeader.begin(), kHeader.end());
        Mac mac = AnswerMac(d);
        answer.insert(answer.end(), mac.begin(), mac.end());
        answer.insert(answer.end(), p + 10, p + 14);
        answer.push_back(id);
        answer.insert(answer.end(), b->bytes.begin(), b->bytes.end());
        Answer(d, reply, answer, ex);
        return;
    }
    if (h.cls == 0x14 && h.command == 0x0003) {
        if (n != 16 || p[14] != 0 || p[15] != 0) {
            Reject(d, ex, "restart command of " + std::to_string(n) + " bytes");
            return;
        }
        ex.what = "restart";
        AddCommand(d, "restart", ex.request);
        return;
    }
    if (h.cls == 0x14 && h.command == 0x0004) {
        if (n != 16 || p[14] != 0 || p[15] != 0xFF) {
            Reject(d, ex, "restore-defaults command of " + std::to_string(n) + " bytes");
            return;
        }
        RestoreDefaults(d, ex, ex.request);
        return;
    }
    if (h.cls == 0xFE) {
        if (form.layout != WriteLayout::Common) {
            wrongLayout(WriteLayout::Common);
            return;
        }
        if (n < 18 || p[15] != 0x00 || p[n - 2] != 0x00 || p[n - 1] != 0xFF) {
            Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        size_t length = n - 18;
        uint16_t expect = form.lengthInHead ? static_cast<uint16_t>(length) : 0x0103;
        if (h.command != expect) {
            char text[96];
            std::snprintf(text, sizeof text, "write bytes 12, 13 are %02X %02X, expected %02X %02X",
                          p[12], p[13], expect >> 8, expect & 0xFF);
            Reject(d, ex, text);
            return;
        }
        ApplyWrite(d, id, p + 16, length, ex);
        return;
    }
    if (h.cls == 0x14 && h.command == 0x0006) {
        if (form.layout != WriteLayout::B) {
            wrongLayout(WriteLayout::B);
            return;
        }
        if (n < 16 || p[n - 1] != 0x00) {
            Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        ApplyWrite(d, id, p + 15, n - 16, ex);
        return;
    }
    if (h.cls == 0x14 && h.command == 0x0001) {
        if (form.layout != WriteLayout::C) {
            wrongLayout(WriteLayout::C);
            return;
        }
        if (n < 17 || p[n - 1] != 0x00) {
            Reject(d, ex, "write packet of " + std::to_string(n) + " bytes is not well formed");
            return;
        }
        int block = LayoutCBlockId(p[14], p[15], form.ports);
        if (block < 0) {
            Reject(d, ex, "write bytes 14, 15 name no block");
            return;
        }
        ApplyWrite(d, block, p + 16, n - 17, ex);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "unknown command %02X %04X", h.cls, h.command);
    Reject(d, ex, text);
}

void Simulator::Impl::ApplyWrite(Device &d, int id, const uint8_t *payload, size_t length,
                                 Exchange &ex)
{
    Block *b = FindBlock(d, id);
    if (!b) {
        Reject(d, ex, "write block " + std::to_string(id) + ": no such block");
        return;
    }
    size_t expect = BlockLength(d.cfg.type, d.cfg.version, static_cast<uint8_t>(id));
    if (length != expect) {
        Reject(d, ex,
               "write block " + std::to_string(id) + " of " + std::to_string(length) +
                   " bytes, the device takes " + std::to_string(expect));
        return;
    }
    if (b->bytes.size() < length)
        b->bytes.resize(length, 0);
    std::memcpy(b->bytes.data(), payload, length);
    ++d.counters.writes;
    ex.what = "write block " + std::to_string(id) + " (" + std::to_string(length) + " bytes)";
}

void Simulator::Impl::Reject(Device &d, Exchange &ex, const std::string &why)
{
    ++d.counters.rejected;
    ex.what = "rejected: " + why;
}

void Simulator::Impl::RestoreDefaults(Device &d, Exchange &ex, const Bytes &raw)
{
    if (d.cfg.kind == DeviceKind::Legacy)
        d.cfg.items = d.cfg.defaultItems;
    else
        d.cfg.blocks = d.cfg.defaultBlocks;
    ++d.counters.defaults;
    AddCommand(d, "defaults", raw);
    if (ex.what.empty())
        ex.what = "defaults";
}

void Simulator::Impl::AddCommand(Device &d, const std::string &name, const Bytes &raw)
{
    if (name == "restart")
        ++d.counters.restarts;
    d.commands.push_back(Command{Now(), name, raw});
}

void Simulator::Impl::Answer(Device &d, const Reply &reply, const Bytes &data, Exchange &ex)
{
    ex.answers.push_back(data);
    const Faults &f = d.cfg.faults;
    auto note = [&](const std::string &what) { ex.fault += ex.fault.empty() ? what : ", " + what; };
    if (f.silent) {
        ++d.counters.dropped;
        if (ex.fault.empty())
            note("silent");
        return;
    }
    ++d.answerCount;
    if (f.dropNth != 0 && d.answerCount == f.dropNth) {
        ++d.counters.dropped;
        note("dropped");
        return;
    }
    int copies = f.answerTwice ? 2 : 1;
    if (f.answerTwice)
        note("twice");
    if (f.answerDelayMs > 0) {
        note("delay " + std::to_string(f.answerDelayMs) + " ms");
        Pending pending;
        pending.reply = reply;
        pending.data = data;
        pending.copies = copies;
        pending.device = static_cast<size_t>(&d - devices.data());
        timers.emplace(Now() + f.answerDelayMs, std::move(pending));
        return;
    }
    for (int i = 0; i < copies; ++i)
        Send(d, reply, data);
}

void Simulator::Impl::Send(Device &d, const Reply &reply, const Bytes &data)
{
    bool sent = false;
    switch (reply.channel) {
    case Channel::Udp:
        if (reply.socket < sockets.size())
            sent = sockets[reply.socket].peer.SendTo(data, reply.to);
        break;
    case Channel::Serial:
        if (reply.line < lines.size() && lines[reply.line].active) {
            int fd = lines[reply.line].fd;
            size_t off = 0;
            while (off < data.size()) {
                ssize_t w = ::write(fd, data.data() + off, data.size() - off);
                if (w > 0) {
                    off += static_cast<size_t>(w);
                } else if (w < 0 && errno == EINTR) {
                    continue;
                } else if (w < 0 && errno == EAGAIN) {
                    pollfd pf{fd, POLLOUT, 0};
                    if (::poll(&pf, 1, 200) <= 0)
                        break;
                } else {
                    break;
                }
            }
            sent = off == data.size();
        }
        break;
    case Channel::Tcp: {
        auto it = connections.find(reply.connection);
        if (it != connections.end())
            sent = it->second.stream.Send(data.data(), data.size(), 1000);
        break;
    }
    }
    if (sent)
        ++d.counters.answers;
}

void Simulator::Impl::Record(Exchange ex)
{
    if (ex.device >= 0 && static_cast<size_t>(ex.device) < devices.size())
        ++devices[ex.device].counters.requests;
    if (listener)
        toNotify.push_back(ex);
    exchanges.push_back(std::move(ex));
    while (exchanges.size() > options.maxExchanges)
        exchanges.pop_front();
    changed.notify_all();
}

void Simulator::Impl::RunTimers()
{
    uint32_t now = Now();
    while (!timers.empty() && int32_t(now - timers.begin()->first) >= 0) {
        Pending p = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        if (p.device >= devices.size())
            continue;
        for (int i = 0; i < p.copies; ++i)
            Send(devices[p.device], p.reply, p.data);
    }
}

} // namespace sim
