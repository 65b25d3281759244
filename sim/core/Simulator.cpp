/*
 * Builds device configurations, starts and stops the serving thread, and gives both tests and
 * plug-ins access to device state. Simulator's methods are called from outside and lock mu around
 * shared state, while DeviceContext's methods run inside a callback where the serving thread
 * already holds it. Devices are added first, Start binds and launches the loop, and Stop joins it
 * before closing the sockets; configurations and records survive a stop.
 */
#include "sim/core/SimulatorImpl.h"

#include <algorithm>
#include <cstdio>

namespace sim
{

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
    // Type 48 with a MAC ending in 00 00 01 gives "SIM48-000001".
    std::snprintf(name, sizeof name, "SIM%u-%02X%02X%02X", type, mac[3], mac[4], mac[5]);
    cfg.name = name;
    // Taken after the name is set, since the identity carries the name and the default tables
    // receive it.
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
    // Counting from 1 keeps the first device from ending in three zero bytes; n = 255 gives v =
    // 256 and so the ending 00:01:00. Only the low 24 bits are used.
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
    // A reference to the live configuration, so changes take effect at once. No lock is taken here
    // or in the methods below; a plug-in must not call Simulator's locking accessors during a
    // callback, as mu is not recursive.
    return m_sim.m->devices[m_device].cfg;
}

uint32_t DeviceContext::NowMs() const
{
    return m_sim.m->Now();
}

void DeviceContext::Answer(const Bytes &data)
{
    auto &impl = *m_sim.m;
    // The context holds untyped pointers, so whoever builds one must pass an Exchange and a Reply
    // that outlive the callback.
    impl.Answer(impl.devices[m_device], *static_cast<Reply *>(m_reply), data,
                *static_cast<Exchange *>(m_exchange));
}

void DeviceContext::SendUdp(uint16_t port, const platform::PeerAddress &to, const Bytes &data)
{
    auto &impl = *m_sim.m;
    auto &d = impl.devices[m_device];
    auto it = d.socketByPort.find(port);
    // A port the device has not bound is ignored without an error or a record.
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
    // An unknown or already closed id is ignored, so closing twice does no harm. The plug-in gets
    // no OnTcpClosed for a close it asked for itself.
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
    // Sockets are bound only in Start, so a device added while running would have none. SIZE_MAX
    // reports the refusal.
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
        // Releases whatever was bound before the failure, so Start can be tried again.
        m->CloseAll();
        return false;
    }
    m->start = std::chrono::steady_clock::now();
    // Restarts the count that dropNth refers to.
    for (auto &d : m->devices)
        d.answerCount = 0;
    // Set before the thread exists, because Loop ends as soon as it finds this false. The new
    // thread then waits for mu until Start returns.
    m->running = true;
    m->thread = std::thread([this] { m->Loop(); });
    return true;
}

void Simulator::Stop()
{
    if (!m->thread.joinable())
        return;
    m->running = false;
    // Without this the loop could sleep for up to a second before it sees the flag.
    m->poller->Wake();
    // Joined without holding mu, because the loop needs it to finish its pass. For the same reason
    // as with any join, Stop must not be called from a listener or plug-in callback.
    m->thread.join();
    std::lock_guard<std::mutex> lock(m->mu);
    m->CloseAll();
}

bool Simulator::Running() const
{
    return m->running;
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
    // An unknown device, an unknown block and a block without bytes all give an empty result. If
    // an id occurs twice, the first block wins.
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
    // Replaces the current blocks only; defaultBlocks keeps its contents. An unknown index is
    // ignored.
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
        // The count starts over, so a dropNth of 1 refers to the next answer.
        m->devices[device].answerCount = 0;
    }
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
    // Attached lines are listed even after a stop, whereas sockets and listeners are gone by then.
    for (const auto &line : m->lines)
        if (line.active)
            out.push_back("serial fd " + std::to_string(line.fd));
    return out;
}

uint32_t Simulator::NowMs() const
{
    return m->Now();
}

} // namespace sim
