/*
 * Takes a finished answer through the device's fault settings and either drops it, sends it at
 * once or parks it in timers until it is due. Answer makes that choice, RunTimers picks up the
 * parked ones, and both end in Send, which counts what really went out.
 */
#include "sim/core/SimulatorImpl.h"

namespace sim
{

// ---- Impl: answers through the fault knobs, delayed answers, sending

void Simulator::Impl::Answer(Device &d, const Reply &reply, const Bytes &data, Exchange &ex)
{
    ex.answers.push_back(data);
    const Faults &f = d.cfg.faults;
    auto note = [&](const std::string &what) { ex.fault += ex.fault.empty() ? what : ", " + what; };
    if (f.silent) {
        ++d.counters.dropped;
        // One exchange can bring several answers, and the note should appear once.
        if (ex.fault.empty())
            note("silent");
        return;
    }
    ++d.answerCount;
    // The count starts at 1, so dropNth 3 drops the third answer alone. Answers held back by
    // silent are not counted.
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
        // The index is kept instead of a reference, so RunTimers can check it against the device
        // list of that later moment.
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
        sent = WriteLine(reply.line, data);
        break;
    case Channel::Tcp: {
        auto it = connections.find(reply.connection);
        if (it != connections.end())
            sent = it->second.stream.Send(data.data(), data.size(), 1000);
        break;
    }
    }
    // Counts per copy, so an answer sent twice adds 2. An unknown socket or a connection that is
    // gone adds nothing.
    if (sent)
        ++d.counters.answers;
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
