/*
 * Keeps the host's sink in one atomic pointer and calls it directly for each posted message, with
 * the system's delivery as the fallback.
 */
#include "platform/MessageSink.h"

#include <atomic>
#include <cstdlib>

namespace platform
{
namespace
{

std::atomic<MessageSinkFn> g_sink{nullptr};

} // namespace

void SetMessageSink(MessageSinkFn sink)
{
    g_sink.store(sink);
}

MessageSinkFn GetMessageSink()
{
    // One load serves both test and return, so a concurrent SetMessageSink cannot slip a null in
    // between.
    const MessageSinkFn sink = g_sink.load();
    return sink != nullptr ? sink : SystemMessageSink();
}

bool PostHostMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const MessageSinkFn sink = GetMessageSink();
    if (sink == nullptr) {
        return false;
    }
    sink(window, message, wParam, lParam);
    return true;
}

void *AllocMessageData(size_t size)
{
    // malloc(0) may return null; asking for one byte keeps null for failure.
    return std::malloc(size == 0 ? 1 : size);
}

void FreeMessageData(void *data)
{
    std::free(data);
}

} // namespace platform
