#include "platform/MessageSink.h"

namespace platform
{

// No window messages here: the host installs a sink.
MessageSinkFn SystemMessageSink()
{
    return nullptr;
}

void DispatchThreadMessages(uint32_t, uint32_t) {}

} // namespace platform
