// No system delivery of messages: the host installs a sink (KR_SetMessageSink), as on POSIX.
#include "platform/MessageSink.h"

namespace platform
{

MessageSinkFn SystemMessageSink()
{
    return nullptr;
}

void DispatchThreadMessages(uint32_t, uint32_t) {}

} // namespace platform
