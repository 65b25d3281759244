// Delivery of host window messages. A host without window messages installs a sink function
// that receives each posted message; on Windows, where no sink is needed, the messages are
// posted to the window (PostMessage) unless the host installs one. The posted data copies are
// malloc'ed and released with FreeMessageData.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KR_SINK_CALL __stdcall
#else
#define KR_SINK_CALL
#endif

namespace platform
{

// Same shape and calling convention as the public KR_MessageSink.
typedef void(KR_SINK_CALL *MessageSinkFn)(void *window, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam);

// Installs the sink (null removes it). Safe to call from any thread.
void SetMessageSink(MessageSinkFn sink);
// The installed sink, else the system's own delivery (null where there is none).
MessageSinkFn GetMessageSink();
// Per system: the delivery used while no sink is installed. Null on POSIX and in null/; on
// Windows one that posts to the window and, when the window is gone, releases the data copy of
// wParam.
MessageSinkFn SystemMessageSink();

// Per system: retrieves and dispatches the calling thread's window messages whose numbers lie
// in first..last (Windows); nothing elsewhere. For waits on the host's thread.
void DispatchThreadMessages(uint32_t first, uint32_t last);

// Hands the message to the sink on the calling thread. False when no sink is installed, in
// which case the caller still owns whatever wParam points to.
bool PostHostMessage(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Data copies that travel with a message: allocated with malloc, released with free.
void *AllocMessageData(size_t size);
void FreeMessageData(void *data);

} // namespace platform
