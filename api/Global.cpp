#include "api/Global.h"

#include "platform/EventSocket.h"
#include "platform/Lifetime.h"

// Construction order within this file is the load order of the library's own objects; the
// device-type table, the serial port and the notification thread are created on first use.
std::recursive_mutex g_ConfigLock;
CKRGlobal g_Global;

CKRGlobal::CKRGlobal()
{
    Manager.RegisterProtocols();
}

CKRGlobal::~CKRGlobal() = default;

namespace
{

// Process attach and detach. Defined after g_Global, so it is destroyed first: at unload every
// protocol (with its two sockets) is destroyed while the rest of the library still exists.
struct ProcessLifetime {
    ProcessLifetime() { g_Unloading = false; }
    ~ProcessLifetime()
    {
        g_Unloading = true;
        g_Global.Manager.RemoveAllProtocols();
        // The other sockets (an open raw TCP client, the AT connection, the update socket), then
        // the notification thread and what it holds: a library unloaded leaves nothing behind.
        g_Global.TcpClient.Close();
        g_Global.TcpProtocol.Connection().Close();
        g_Global.UpdateSocket.Close();
        platform::ReleaseNotifications();
    }
};

ProcessLifetime s_lifetime;

} // namespace
