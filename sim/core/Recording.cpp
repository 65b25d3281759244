/*
 * Keeps the log of handled packets and lets other threads read it, clear it or wait on it. The
 * serving thread adds entries through Record with mu already held, and each accessor takes mu and
 * returns copies, so results stay valid while serving goes on.
 */
#include "sim/core/SimulatorImpl.h"

#include <algorithm>

namespace sim
{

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

// Recounts the stored records after each wake-up, so records that were cleared or pushed out no
// longer count. An empty match accepts every record. The predicate runs with mu held and must not
// call accessors that lock it again.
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

void Simulator::Impl::Record(Exchange ex)
{
    if (ex.device >= 0 && static_cast<size_t>(ex.device) < devices.size())
        ++devices[ex.device].counters.requests;
    // Copied before the move below; the serving loop calls the listener later, without the lock.
    if (listener)
        toNotify.push_back(ex);
    exchanges.push_back(std::move(ex));
    // With a limit of 3, a fourth record pushes out the first.
    while (exchanges.size() > options.maxExchanges)
        exchanges.pop_front();
    changed.notify_all();
}

} // namespace sim
