// The clock and the sleep need no system: the standard library's steady clock and sleep work on
// every system that has threads, and every time-out of the library runs out by them.
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform
{

uint32_t TickMs()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace platform
