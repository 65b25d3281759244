// The protocol list, the search and the device list, the receive pump, the local card and the
// serial-channel operations of CKRProtocolMgr. The read and modify flows are in Flows.cpp, the
// registration list in Registry.cpp.
#include "manager/ProtocolMgr.h"

#include "krconfig.h"
#include "platform/Clock.h"
#include "protocol/FlowWaits.h"
#include "protocol/ModelIndex.h"
#include "protocol/ProtocolBase.h"
#include "transport/SerialPort.h"

#include <cstring>
#include <string>

namespace
{

constexpr uint32_t kSearchPauseMs = waits::kSearchPause;

} // namespace

void CKRProtocolMgr::CopyOut(char *out, size_t size, const std::string &text)
{
    if (out == nullptr || size == 0)
        return;
    // One byte is kept for the terminator: with size 16, a text of 20 characters is cut to 15 and
    // the zero goes to out[15].
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The index of the rows reads the registry's list (Registry.cpp) from now on.
CKRProtocolMgr::CKRProtocolMgr()
{
    model::UseModelRows(model::kModelRows, model::kModelRowCount);
}

CKRProtocolMgr::~CKRProtocolMgr()
{
    StopSearchTimer();
    RemoveAllProtocols();
}

void CKRProtocolMgr::AddProtocol(CKRProtocolBase *protocol, bool readCompletesOnSend)
{
    if (protocol == nullptr)
        return;
    // Both vectors grow together, because ReadCompletesOnSend uses an index found in m_protocols
    // to look into m_readCompletesOnSend.
    m_protocols.emplace_back(protocol);
    m_readCompletesOnSend.push_back(readCompletesOnSend);
}

bool CKRProtocolMgr::ReadCompletesOnSend(uint8_t type) const
{
    const int index = FindProtocolIndex(type);
    // An unknown type gives index -1, which the first test turns into false before the cast.
    return index >= 0 && m_readCompletesOnSend[static_cast<size_t>(index)];
}

void CKRProtocolMgr::RemoveAllProtocols()
{
    // In list order; each destructor closes the protocol's two sockets.
    for (auto &p : m_protocols)
        p.reset();
    m_protocols.clear();
    m_readCompletesOnSend.clear();
}

// ---- Search and device list.

// Both searches take the search port's turn first (SearchTurn.cpp); without it nothing is sent
// and the result says so: KR_PORT_IN_USE, with GetSearchProblem telling why.
int CKRProtocolMgr::SearchAll()
{
    m_stage = kStageSearch;
    if (!BeginSearch()) {
        for (auto &p : m_protocols)
            p->SetAddressing(KR_METHOD_UDP, "", 0);
        return KR_PORT_IN_USE;
    }
    for (auto &p : m_protocols) {
        p->SetAddressing(KR_METHOD_UDP, "", 0);
        if (p->SupportsMethod(KR_METHOD_UDP))
            p->SearchAll();
    }
    if (!FinishSearchStart())
        return KR_PORT_IN_USE;
    platform::SleepMs(kSearchPauseMs);
    return 0;
}

int CKRProtocolMgr::Search(const char *ip)
{
    m_stage = kStageSearch;
    if (!BeginSearch()) {
        for (auto &p : m_protocols)
            p->SetAddressing(KR_METHOD_UDP, ip != nullptr ? ip : "", 0);
        return KR_PORT_IN_USE;
    }
    for (auto &p : m_protocols) {
        p->SetAddressing(KR_METHOD_UDP, ip != nullptr ? ip : "", 0);
        if (p->SupportsMethod(KR_METHOD_UDP))
            p->Search();
    }
    if (!FinishSearchStart())
        return KR_PORT_IN_USE;
    platform::SleepMs(kSearchPauseMs);
    return 1;
}

int CKRProtocolMgr::GetSearchDev(char *ip, char *version, char *mac, uint8_t *type,
                                 uint8_t *subCode, uint32_t *extraValue)
{
    if (ip == nullptr || version == nullptr || mac == nullptr || type == nullptr ||
        subCode == nullptr || extraValue == nullptr)
        return 0;
    // The host collects: the search keeps its port a little longer (or ends, when its time
    // is up).
    std::lock_guard<std::mutex> guard(m_searchLock);
    HoldSearchLocked(platform::TickMs() + kSearchCollectGapMs);
    PollReceive();
    for (auto &p : m_protocols) {
        std::string devIp, devVersion, devMac;
        uint8_t devType = 0, devSub = 0;
        uint32_t devWord = 0;
        if (!p->PopSearchResult(devIp, devVersion, devMac, devType, devSub, devWord))
            continue;
        CopyOut(ip, kIpSize, devIp);
        CopyOut(version, kVersionSize, devVersion);
        CopyOut(mac, kMacSize, devMac);
        *type = devType;
        *subCode = devSub;
        *extraValue = devWord;
        const int index = FindProtocolIndex(devType);
        if (index >= 0)
            m_protocols[static_cast<size_t>(index)]->SetVersion(devVersion);
        return 1;
    }
    return 0;
}

int CKRProtocolMgr::PollReceive()
{
    if (m_protocols.empty())
        return 0;
    if (m_stage == kStageSearch)
        return m_protocols.front()->ReceivePending() == 1 ? 1 : 0;
    int result = 0;
    for (auto &p : m_protocols) {
        if (p->IsMyType(m_currentType) && p->ReceivePending() == 1)
            result = 1;
    }
    return result;
}

int CKRProtocolMgr::FindProtocolIndex(uint8_t type) const
{
    for (size_t i = 0; i < m_protocols.size(); ++i) {
        if (m_protocols[i]->IsMyType(type))
            return static_cast<int>(i);
    }
    // -1 means no protocol claims the type; callers must test for it before indexing.
    return -1;
}

void CKRProtocolMgr::ResetReadProgress()
{
    for (auto &p : m_protocols)
        p->ResetReadProgress();
}

// ---- Local network card.

int CKRProtocolMgr::SetLocalCard(const char *ip)
{
    EndSearch();
    CopyOut(m_localCard, sizeof m_localCard, ip != nullptr ? ip : "");
    for (auto &p : m_protocols)
        p->BindLocalCard(m_localCard);
    return 1;
}

int CKRProtocolMgr::GetLocalCard(char *ip) const
{
    if (ip == nullptr)
        return 1;
    // Copies the whole 50-byte array, not just the text, so ip must have room for 50 bytes.
    std::memcpy(ip, m_localCard, sizeof m_localCard);
    return 1;
}

// ---- Serial channel.

void CKRProtocolMgr::SetCommunicateType(uint8_t kind, const char *portName)
{
    const std::string name = portName != nullptr ? portName : "";
    for (auto &p : m_protocols)
        p->SetCommunicateType(kind, name);
    SetSerialPortName(name);
}

int CKRProtocolMgr::OpenCom()
{
    return EnsureSerialOpen() ? 1 : 0;
}

int CKRProtocolMgr::CloseCom()
{
    // Closing a port that is not open counts as success.
    if (!g_SerialPort.IsOpen())
        return 1;
    return g_SerialPort.ClosePort();
}
