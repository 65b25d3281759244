// Millisecond tick count and sleep.
#pragma once

#include <cstdint>

namespace platform
{

// Milliseconds from an arbitrary start, monotonic; wraps like a 32-bit tick count.
uint32_t TickMs();
void SleepMs(uint32_t ms);

} // namespace platform
