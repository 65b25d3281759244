// Legacy devices: their configuration as items on the search port. A read request is answered
// with every item; a write packet (items, padding, trailer naming the MAC) changes the items it
// names; the reset and the other one-byte command items are recorded.
#include "sim/kinds/LegacyDevice.h"

#include "sim/core/SimulatorImpl.h"

namespace sim
{

namespace
{

// The comma goes in front of each value but the first, so {4, 7} gives "4,7" and an empty list
// gives an empty text.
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

// The checks run before the first change, so a rejected packet leaves the items and counters of
// the device as they were. A broadcast that fails one of them is dropped without a rejection.
void ServeLegacy(Simulator::Impl &sim, size_t device, const Packet &pk, Exchange &ex,
                 const Reply &reply)
{
    auto &d = sim.devices[device];
    const uint8_t *p = pk.data;
    size_t n = pk.size;
    if (IsLegacyRequest(p, n, kTagRead)) {
        ex.what = "legacy read";
        Bytes answer;
        Mac mac = Simulator::Impl::AnswerMac(d);
        // Item 4 is answered with the MAC from AnswerMac, not with the bytes stored in the item.
        for (const auto &item : d.cfg.items)
            AppendItem(answer, item.tag, item.tag == 4 ? Bytes(mac.begin(), mac.end()) : item.data);
        sim.Answer(d, reply, answer, ex);
        return;
    }
    LegacyPacket lp;
    std::string why;
    if (!ParseLegacyPacket(p, n, lp, &why)) {
        if (!pk.broadcast)
            sim.Reject(d, ex, why);
        return;
    }
    // A packet without a trailer passes here; whether it needed one depends on its items and is
    // decided below.
    if (lp.trailerMac && !Simulator::Impl::ForMe(d, *lp.trailerMac, pk.broadcast))
        return;
    std::vector<const Item *> writes;
    std::vector<std::pair<std::string, const Item *>> commands;
    // A command tag counts as a command only with exactly one data byte; with another length it is
    // handled as a write of that tag. The collected pointers refer to lp.items, which must stay
    // unchanged until the end.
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
            sim.Reject(d, ex, "no items");
        return;
    }
    // One write or restart makes the trailer necessary for the whole packet; "q3rctrlio" and
    // "restart-q3r" alone go without it.
    bool needsTrailer = !writes.empty();
    for (const auto &c : commands)
        needsTrailer = needsTrailer || c.first == "restart";
    if (needsTrailer && !lp.trailerMac) {
        if (!pk.broadcast)
            sim.Reject(d, ex, "write or reset without the MAC trailer");
        return;
    }
    std::string what;
    if (!writes.empty()) {
        std::vector<int> applied, unknown;
        for (const Item *w : writes) {
            bool known = false;
            // The search goes on after a match, so items sharing a tag all take the new data. A
            // tag the device lacks is reported, not added.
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
    // Commands follow the writes whatever their order in the packet: a reset item followed by a
    // six-byte item 4 the device has gives "legacy write tags 4, restart".
    for (const auto &c : commands) {
        if (!what.empty())
            what += ", ";
        what += c.first;
        sim.AddCommand(d, c.first, ex.request);
    }
    ex.what = what;
}

} // namespace sim
