// The TCP AT-command configuration and firmware update exports. None takes g_ConfigLock: the
// host calls each group from one thread at a time. Each forwards to TcpProtocol or to the
// update steps on UpdateSocket.
#include "api/CallFrame.h"
#include "api/Global.h"
#include "krconfig.h"
#include "update/UdpUpdate.h"

namespace
{

using frame::Guard;

CKRUdpUpdate Update()
{
    // Each update export builds its own temporary on the shared UpdateSocket, and the temporary is
    // gone when the export returns. Whatever must last from KR_InitSendUDP to KR_CloseReadSendUDP
    // cannot be kept in it.
    return CKRUdpUpdate(g_Global.UpdateSocket);
}

} // namespace

extern "C" {

KR_API int KR_CALL KR_LoginTCP(uint8_t type, const char *ip, uint32_t port, const char *password)
{
    // The pointers go on as given, since Login itself turns a null address or password into the
    // empty text. The type code is not normalised either.
    return Guard(KR_CONNECT_FAILED,
                 [&] { return g_Global.TcpProtocol.Login(type, ip, port, password); });
}

KR_API int KR_CALL KR_GetDevConfigTCP(const char *key, char *value)
{
    return Guard(KR_FAILED, [&] { return g_Global.TcpProtocol.GetConfigTcp(key, value); });
}

// The value is not const because the buffer may be rewritten: for a key containing _D1 the text 31
// comes back as 0x1F.
KR_API int KR_CALL KR_ModifyDevConfigTCP(const char *key, char *value)
{
    return Guard(KR_FAILED, [&] { return g_Global.TcpProtocol.ModifyConfigTcp(key, value); });
}

KR_API int KR_CALL KR_ResetDevTCP(void)
{
    // A throw is reported as a failed send, as in KR_ExitTCP, where reads and writes report
    // KR_FAILED.
    return Guard(KR_SEND_FAILED, [&] { return g_Global.TcpProtocol.ResetTcp(); });
}

KR_API int KR_CALL KR_ExitTCP(void)
{
    return Guard(KR_SEND_FAILED, [&] { return g_Global.TcpProtocol.ExitTcp(); });
}

KR_API int KR_CALL KR_InitSendUDP(const char *ip, uint32_t port)
{
    return Guard(KR_OK, [&] { return Update().Init(ip, port); });
}

KR_API int KR_CALL KR_SendUpdateCmdCanGwNew(const unsigned char *mac, const char *ip, int32_t port)
{
    return Guard(KR_FAILED, [&] { return Update().SendUpdateCommand(mac, ip, port); });
}

// The four arguments are unnamed and ignored; the answer comes from IsReady alone.
KR_API int KR_CALL KR_IsReadySendUDP(uint8_t, uint32_t, uint32_t, uint32_t)
{
    return Guard(KR_FAILED, [&] { return Update().IsReady(); });
}

KR_API int KR_CALL KR_SendUDPUpdateFrame(uint32_t address, const unsigned char *data,
                                         uint32_t length, uint32_t *replyValue)
{
    return Guard(KR_FAILED, [&] { return Update().SendFrame(address, data, length, replyValue); });
}

KR_API int KR_CALL KR_SendUDPUpdateFirmeCanGwNew(uint32_t address, const unsigned char *data,
                                                 uint32_t length, uint32_t *replyValue)
{
    return Guard(KR_FAILED,
                 [&] { return Update().SendFrameNew(address, data, length, replyValue); });
}

KR_API int KR_CALL KR_CloseReadSendUDP(void)
{
    return Guard(KR_OK, [&] { return Update().Close(); });
}

} // extern "C"
