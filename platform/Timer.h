// One-shot timers: a call made on a thread of the platform's own, a given time from now, unless
// it is cancelled first. For work that must happen while the host makes no call (a port given
// back when the host has stopped collecting).
#pragma once

#include <cstdint>
#include <functional>

namespace platform
{

// Calls fn once with the timer's id, about delayMs from now, on the timer thread. 0 when no
// timer could be made.
uint64_t StartTimer(uint32_t delayMs, std::function<void(uint64_t)> fn);
// After it returns, the call of the timer does not start; a call in progress is waited for
// (unless the caller is that call). An id of 0, or of a timer that has run, is ignored.
void CancelTimer(uint64_t id);

} // namespace platform
