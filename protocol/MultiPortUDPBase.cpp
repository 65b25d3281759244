// The multi-port protocol's construction, its fixed answers and the listener forwarding; the
// exchanges are in MultiPortUDP.cpp.
#include "protocol/MultiPortUDP.h"

CKRProtocolMultiPortUDP::CKRProtocolMultiPortUDP() = default;

// The block buffers are owned (BlockBuffers) and go with the object.
CKRProtocolMultiPortUDP::~CKRProtocolMultiPortUDP() = default;

int CKRProtocolMultiPortUDP::SearchAll()
{
    return 0;
}

int CKRProtocolMultiPortUDP::Search()
{
    return 0;
}

int CKRProtocolMultiPortUDP::IsReady()
{
    return 1;
}

int CKRProtocolMultiPortUDP::IsLegacy()
{
    return 0;
}

int CKRProtocolMultiPortUDP::SupportsMethod(int method)
{
    return method == 1 ? 1 : 0;
}

void CKRProtocolMultiPortUDP::SetVersion(std::string version)
{
    m_version = std::move(version);
}

std::string CKRProtocolMultiPortUDP::GetVersion()
{
    return m_version;
}

void CKRProtocolMultiPortUDP::OnBeforeRead() {}

int CKRProtocolMultiPortUDP::OnPreModify(const std::string & /*key*/, const char * /*value*/)
{
    return 0;
}

int CKRProtocolMultiPortUDP::PreModify(const std::string &key, const char *value)
{
    return OnPreModify(key, value);
}
