// CKRGlobal: the one library object. It owns the manager, the AT-command protocol, the raw TCP
// client and the update socket, constructed in that order at load and destroyed in reverse.
#pragma once

#include "at/ProtocolTCP.h"
#include "manager/ProtocolMgr.h"
#include "transport/Transfer.h"

#include <mutex>

class CKRGlobal
{
  public:
    CKRGlobal();
    virtual ~CKRGlobal();

    CKRProtocolMgr Manager;
    CKRProtocolTCP TcpProtocol;
    CKRTransfer TcpClient;
    CKRTransfer UpdateSocket;
};

extern CKRGlobal g_Global;

// The one recursive lock of the configuration exports.
extern std::recursive_mutex g_ConfigLock;

// Scoped guard of g_ConfigLock.
class CAutoLockCritical
{
  public:
    explicit CAutoLockCritical(std::recursive_mutex &m) : m_lock(m) {}

  private:
    std::lock_guard<std::recursive_mutex> m_lock;
};
