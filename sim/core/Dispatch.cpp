/*
 * Takes one received packet to its device. The device's handler sees it first; what it does not
 * take goes to Core, which tries the search request, then the defaults request, then the exchange
 * of the base kind. All of them fill in the same Exchange, and it is recorded at the end only if
 * ex.what was set, so leaving that text empty is how a packet is passed over without an entry.
 */
#include "sim/core/Kinds.h"
#include "sim/core/SimulatorImpl.h"

namespace sim
{

// ---- Impl: a packet to its device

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
        // Answer notes this fault itself; this covers a request that was described without Answer
        // being called.
        if (d.cfg.faults.silent && ex.fault.empty())
            ex.fault = "silent";
        Record(std::move(ex));
    }
}

void Simulator::Impl::Core(Device &d, const Packet &pk, Exchange &ex, const Reply &reply)
{
    // A serial line has no port numbers, so it counts as both the search and the configuration
    // port.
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
    // Devices of kind Other skip this step. A request meant for another MAC ends here without an
    // entry, since ex.what stays empty.
    if ((searchPort || configPort) && d.cfg.kind != DeviceKind::Other &&
        ParseDefaultsItem(p, n, mac)) {
        if (ForMe(d, mac, pk.broadcast))
            RestoreDefaults(d, ex, ex.request);
        return;
    }
    if (const BaseExchange *base = FindBaseExchange(d.cfg.kind)) {
        if (base->port == BasePort::Search ? searchPort : configPort) {
            // The index is worked out from the address of d, so d must be an element of devices
            // and not a copy.
            base->serve(*this, static_cast<size_t>(&d - devices.data()), pk, ex, reply);
            return;
        }
    }
    if (!pk.broadcast)
        Reject(d, ex, "not understood on this port");
}

void Simulator::Impl::Reject(Device &d, Exchange &ex, const std::string &why)
{
    ++d.counters.rejected;
    ex.what = "rejected: " + why;
}

void Simulator::Impl::RestoreDefaults(Device &d, Exchange &ex, const Bytes &raw)
{
    // Copied, not moved, so that the defaults can be restored again later. Legacy devices keep
    // items, the others blocks.
    if (d.cfg.kind == DeviceKind::Legacy)
        d.cfg.items = d.cfg.defaultItems;
    else
        d.cfg.blocks = d.cfg.defaultBlocks;
    ++d.counters.defaults;
    AddCommand(d, "defaults", raw);
    // A description set by the caller is kept.
    if (ex.what.empty())
        ex.what = "defaults";
}

void Simulator::Impl::AddCommand(Device &d, const std::string &name, const Bytes &raw)
{
    // Only restarts are counted here; RestoreDefaults raises its own counter before it calls this.
    if (name == "restart")
        ++d.counters.restarts;
    d.commands.push_back(Command{Now(), name, raw});
}

} // namespace sim
