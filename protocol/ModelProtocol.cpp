#include "protocol/ModelProtocol.h"

#include "krconfig.h"

CKRModelProtocol::CKRModelProtocol(const model::ModelRow &row) : m_code(row.code)
{
    m_typeCode = row.code;
    SetModelRow(&row);
}

CKRModelProtocol::~CKRModelProtocol() = default;

int CKRModelProtocol::SearchAll()
{
    return 0;
}

int CKRModelProtocol::Search()
{
    return 0;
}

int CKRModelProtocol::IsReady()
{
    return 1;
}

int CKRModelProtocol::IsLegacy()
{
    return 0;
}

int CKRModelProtocol::IsMyType(int typeCode)
{
    return typeCode == m_code ? 1 : 0;
}

int CKRModelProtocol::SupportsMethod(int method)
{
    return method == KR_METHOD_UDP ? 1 : 0;
}

void CKRModelProtocol::SetVersion(std::string version)
{
    m_version = std::move(version);
}

std::string CKRModelProtocol::GetVersion()
{
    return m_version;
}

void CKRModelProtocol::BeginDeviceExchange(uint32_t port)
{
    if (!OnSerialChannel())
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), port);
    BeginExchange();
}
