// No timer thread: no timer can be made (0), and there is never one to cancel.
#include "platform/Timer.h"

namespace platform
{

uint64_t StartTimer(uint32_t, std::function<void(uint64_t)>)
{
    return 0;
}

void CancelTimer(uint64_t) {}

} // namespace platform
