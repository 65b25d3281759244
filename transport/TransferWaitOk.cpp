// CKRTransfer::WaitOkOrError: the wait for the plain "OK" or "ERROR" answer of the AT-command
// login steps.
#include <cstring>

#include "platform/Clock.h"
#include "transport/Transfer.h"

int CKRTransfer::WaitOkOrError(int timeoutMs)
{
    // Each read is examined by itself: an answer split over two reads is not recognised.
    char text[2048];
    const uint32_t window = timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0;
    const uint32_t start = platform::TickMs();
    for (;;) {
        uint32_t spent = platform::TickMs() - start;
        uint32_t remaining = spent < window ? window - spent : 0;
        int32_t length = static_cast<int32_t>(sizeof text - 1);
        // Blocks on readiness for the rest of the window; 0 means it has passed, -1 that the
        // connection is gone and nothing more can arrive.
        if (Receive(text, length, nullptr, remaining) <= 0 || length <= 0)
            return 0;
        if (length > static_cast<int32_t>(sizeof text - 1))
            length = static_cast<int32_t>(sizeof text - 1);
        text[length] = '\0';
        if (std::strstr(text, "OK\r\n"))
            return 1;
        if (std::strstr(text, "ERROR\r\n"))
            return 2;
        if (remaining == 0)
            return 0;
    }
}
