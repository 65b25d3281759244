// The raw TCP client, message delivery and serial-channel exports. None takes g_ConfigLock: the
// host calls each group from one thread at a time.
#include "api/CallFrame.h"
#include "api/Global.h"
#include "krconfig.h"
#include "platform/MessageSink.h"

using frame::Guard;
using frame::Text;

extern "C" {

KR_API int KR_CALL KR_TCPConnect(const char *ip, uint32_t port)
{
    return Guard(0, [&] { return g_Global.TcpClient.Open(KR_MODE_TCP, Text(ip), port); });
}

KR_API int KR_CALL KR_TCPSend(const unsigned char *data, uint32_t length)
{
    return Guard(-1, [&] {
        // A null pointer is accepted only with length 0; otherwise the call ends with -1, the same
        // value an exception gives.
        if (!data && length)
            return -1;
        return g_Global.TcpClient.Send(data, length);
    });
}

KR_API int KR_CALL KR_TCPSetRecHWnd(void *const *window, uint32_t message)
{
    return Guard(1, [&] {
        // window points to the handle, so a null pointer sets a null handle. The target is set
        // first so that DeliverWaiting finds the new one.
        g_Global.TcpClient.SetNotifyWindow(window ? *window : nullptr, message);
        g_Global.TcpClient.DeliverWaiting();
        return 1;
    });
}

KR_API int KR_CALL KR_TCPExit(void)
{
    return Guard(0, [&] {
        // The result is 0 on either path, so the host cannot tell a throwing close from a normal
        // one.
        g_Global.TcpClient.Close();
        return 0;
    });
}

KR_API int KR_CALL KR_SetMessageSink(KR_MessageSink sink)
{
    return Guard(1, [&] {
        // The new sink has to be in place before DeliverWaiting hands over what is waiting.
        platform::SetMessageSink(reinterpret_cast<platform::MessageSinkFn>(sink));
        g_Global.TcpClient.DeliverWaiting();
        return 1;
    });
}

KR_API void KR_CALL KR_FreeMessageData(void *data)
{
    platform::FreeMessageData(data);
}

KR_API void KR_CALL KR_SetCommunicateType(uint8_t kind, const char *portName)
{
    // Written out because Guard returns an int and this export returns nothing; an exception is
    // dropped.
    try {
        g_Global.Manager.SetCommunicateType(kind, Text(portName));
    } catch (...) {
    }
}

KR_API int KR_CALL KR_OpenCom(void)
{
    return Guard(0, [&] { return g_Global.Manager.OpenCom(); });
}

KR_API int KR_CALL KR_CloseCom(void)
{
    return Guard(0, [&] { return g_Global.Manager.CloseCom(); });
}

} // extern "C"
