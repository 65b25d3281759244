#include "platform/MessageSink.h"

#include <windows.h>

namespace platform
{
namespace
{

// The message goes to the window's queue; a window that is gone (or a full queue) loses it,
// and the data copy it carried is released here, since nobody else will see it.
void KR_SINK_CALL PostToWindow(void *window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                      static_cast<LPARAM>(lParam))) {
        FreeMessageData(reinterpret_cast<void *>(wParam));
    }
}

} // namespace

MessageSinkFn SystemMessageSink()
{
    return &PostToWindow;
}

void DispatchThreadMessages(uint32_t first, uint32_t last)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, first, last, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace platform
