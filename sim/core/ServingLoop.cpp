/*
 * Binds the fleet's sockets and runs the single thread that serves them. Bind gives each
 * descriptor a tag made of a kind and an index, or a connection id, and Loop uses the tag to find
 * the matching reader. Each pass computes a time-out, waits without the lock, then takes mu to
 * handle traffic, due timers and serial lines, and at last calls the listener with the lock
 * released. Since tags hold positions, sockets, listeners and lines must not be reordered while
 * serving.
 */
#include "sim/core/SimulatorImpl.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace sim
{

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

// ---- Impl: binding and the serving loop

bool Simulator::Impl::Bind(std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    // CloseAll takes nothing out of the poller, so a restart begins with a new one; otherwise
    // serial descriptors, which stay open across a stop, would still be registered in the old.
    poller = std::make_unique<platform::Poller>();
    std::set<uint16_t> udpPorts = {options.searchPort, options.configPort};
    // Adds up the descriptors before any is opened, so a large fleet fails early with a clear
    // message. Ten devices without plug-ins on two distinct standard ports need 64 + 10 * 2 + 2 =
    // 86.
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

    // Binds one UDP socket and registers it under its position in sockets. For a device's own
    // socket that position is also stored by port, which is how replies find the socket to leave
    // from. A failure midway leaves the earlier sockets open; Start then calls CloseAll.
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
    // Device -1 marks a shared broadcast socket, which OnUdpReadable fans out to the devices.
    for (uint16_t port : udpPorts)
        if (!addSocket("255.255.255.255", port, -1))
            return false;
    for (size_t i = 0; i < devices.size(); ++i) {
        auto &d = devices[i];
        d.socketByPort.clear();
        // A set, so a plug-in that names a standard port again does not cause a second bind of the
        // same address.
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
        // Bytes left from before a stop would otherwise become the start of the first new packet.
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

// Gives the time until the next thing is due, at most 1000 ms. With the last serial byte at 5000,
// a gap of 20 and the clock at 5012, the wait is 8 ms. Overdue work gives a negative value, which
// becomes 0 so that the poller returns at once.
int Simulator::Impl::NextTimeoutMs()
{
    uint32_t now = Now();
    int64_t wait = 1000;
    // Relies on the first timer being the one due earliest.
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
        // Waits without mu, so other threads can use the accessors while the simulator is idle.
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
            ServiceLines();
            // The pending records and the listener are taken under the lock and used after it, so
            // a callback may call the locking accessors, and SetListener may replace the listener
            // meanwhile.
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
    // Large enough for any UDP datagram, and kept between calls to avoid allocating it each time.
    // Packets point into it, so their data is valid only until the next receive.
    static thread_local std::vector<uint8_t> buffer(65536);
    // Bounded, so that one busy socket cannot keep timers and other descriptors waiting; what is
    // left stays queued in the socket.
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
            // The reply names the device's own socket even when the packet came in on a shared
            // one, so a broadcast is answered from the device's address.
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
    // Ids count up and are not reused after a close, so a late tag cannot reach a different
    // connection.
    int id = nextConnection++;
    Connection c;
    c.from = s.Remote();
    c.stream = std::move(s);
    c.port = l.port;
    c.device = l.device;
    // Taken before c is moved into the map, since its stream is empty afterwards.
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
        // A handler that describes nothing leaves no record.
        if (!ex.what.empty())
            Record(std::move(ex));
    }
}

void Simulator::Impl::OnConnectionReadable(int id)
{
    auto it = connections.find(id);
    // The connection may have been closed by a handler earlier in the same batch.
    if (it == connections.end())
        return;
    uint8_t buffer[4096];
    int n = it->second.stream.Receive(buffer, sizeof buffer, 0);
    if (n < 0 && it->second.stream.WouldBlock())
        return;
    // The address, port and device are copied out first, because the entry is erased below on a
    // close, and a handler can erase it through TcpClose.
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
        // Must come before the erase, which destroys the stream that holds the descriptor. The
        // handler is told last, when the connection is already gone from the map.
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

} // namespace sim
