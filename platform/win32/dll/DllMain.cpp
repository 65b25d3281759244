// The library's entry point on Windows (linked into krconfig.dll only).
//
// Process attach starts Windows Sockets 1.1; when that fails the load is refused. Process
// detach sets g_Unloading and releases that start-up. The library's static objects are
// constructed before process attach and destroyed after process detach (the runtime calls this
// function in between): the protocols with their sockets first, the notification thread and
// its own Winsock 2.2 start-up last, so Winsock stays up until the last socket is gone.
#include "platform/Lifetime.h"

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            return FALSE;
        }
        g_Unloading = false;
        return TRUE;
    }
    case DLL_PROCESS_DETACH:
        g_Unloading = true;
        WSACleanup();
        return TRUE;
    default:
        return TRUE; // thread attach and detach: nothing
    }
}
