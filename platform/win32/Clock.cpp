/*
 * Millisecond clock on Win32; the tick wraps after about 49.7 days.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace platform
{

uint32_t TickMs()
{
    return static_cast<uint32_t>(GetTickCount());
}

void SleepMs(uint32_t ms)
{
    Sleep(ms);
}

} // namespace platform
