// The porting surface: every function that a system folder of platform/ defines, and so every
// function a port to another system provides. The portable files of platform/ (this folder) and
// the layers above call nothing else of the system. docs/porting.md says what each hook must do
// and how the backends do it:
//   linux  platform/posix/ (what every Unix has) and platform/linux/ (what only Linux has)
//   win32  platform/win32/
//   null   platform/null/: the C++ standard library only; every hook fails at run time
// A new system starts as a copy of platform/null/ and a KR_PLATFORM value in CMakeLists.txt.
//
// Clock.h        TickMs, SleepMs
// Timer.h        StartTimer, CancelTimer
// EventSocket.h  the sockets and the notification thread's poller:
//                EventSocket::Create, ~EventSocket, SetBroadcast, SetReceiveBuffer, Connect,
//                Send, SendTo, Receive, ReceiveFrom, ReadableBytes, WaitReadable, WouldBlock,
//                MessageTooLong, LocalEndpoint, ReleasePort, and the private Rearm, Unregister,
//                PendingError, PeerConnected (the BSD socket calls among them are shared by
//                posix/ and win32/ through SocketCalls.inc); ResolveIPv4,
//                StopNotificationThread, ReleaseNotifications, NotificationThreadCpuMs
// SerialLine.h   SerialLine::Open, Close, DiscardInput, ReadPacket, Write, ~SerialLine
// ModulePath.h   ExecutablePath, GetEnv
// ProfileFile.h  ProfileFile::Load, and the private SystemGetString, SystemGetInt, SystemKeys
// CodePage.h     SystemHostToUtf8, SystemUtf8ToHost
// NetInfo.h      LocalIPv4Addresses, InterfaceOfAddress (HostAddresses.inc is shared)
// PortTurn.h     PortTurn::Take, Give; UdpPortUser, IsPortInUse, SystemErrorText
// MessageSink.h  SystemMessageSink, DispatchThreadMessages
//
// Besides these, a system that loads the library as a module may need an entry point of its own
// (win32/dll/DllMain.cpp: Winsock started at load, g_Unloading set at unload).
#pragma once

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/EventSocket.h"
#include "platform/MessageSink.h"
#include "platform/ModulePath.h"
#include "platform/NetInfo.h"
#include "platform/PortTurn.h"
#include "platform/ProfileFile.h"
#include "platform/SerialLine.h"
#include "platform/Timer.h"
