// The read, password, modify and command flows of CKRProtocolMgr. Each addresses the matching
// protocols (SupportsMethod and IsMyType) in list order and waits for the answers by running
// the receive pump with fixed pauses and idle windows.
#include "manager/ProtocolMgr.h"

#include "catalog/KnownDevices.h"
#include "platform/Clock.h"
#include "protocol/AddressText.h"
#include "protocol/FlowWaits.h"
#include "protocol/ProtocolBase.h"

#include <algorithm>
#include <string>

namespace
{

// Timing of the flows, ms (protocol/FlowWaits.h).
constexpr uint32_t kAfterRequestsMs = waits::kAfterRequests;
constexpr int kByIpRounds = static_cast<int>(waits::kByIpRounds);
constexpr uint32_t kPollSleepMs = waits::kPollSleep;
constexpr uint32_t kReadWindowMs = waits::kReadWindow;
constexpr uint32_t kPasswordWindowMs = waits::kPasswordWindow;
constexpr uint32_t kAfterWritesMs = waits::kAfterWrites;
constexpr int kReadAttemptsBeforeWrite = static_cast<int>(waits::kReadAttemptsBeforeWrite);

} // namespace

bool CKRProtocolMgr::Matches(CKRProtocolBase &p, uint8_t method, uint8_t type)
{
    return p.SupportsMethod(method) != 0 && p.IsMyType(type) != 0;
}

void CKRProtocolMgr::AddressByIP(CKRProtocolBase &p, const char *ip)
{
    std::string mac;
    if (ip == nullptr || *ip == '\0' || !g_MacByAddress.Get(ip, mac) || mac.empty())
        mac = addrtext::kZeroMacText;
    p.SetTargetMAC(mac.c_str());
    p.SetMacFromAddress(true);
}

void CKRProtocolMgr::AddressByMAC(CKRProtocolBase &p, const char *mac)
{
    p.SetTargetMAC(mac);
    p.SetMacFromAddress(false);
}

int CKRProtocolMgr::WriteAndNote(CKRProtocolBase &p, const char *ip, int flag)
{
    const std::string before = p.GetTargetMAC();
    const int result = p.WriteConfig(p.GetTypeCode(), p.GetVersion(), flag);
    const std::string &after = p.GetTargetMAC();
    // The device took a new MAC: the address it has is now known by that MAC.
    if (after != before && !after.empty() && ip != nullptr && *ip != '\0')
        g_MacByAddress.Set(ip, after);
    return result;
}

int CKRProtocolMgr::AnyComplete(uint8_t method, uint8_t type, bool singleBlock)
{
    for (auto &p : m_protocols) {
        if (!Matches(*p, method, type))
            continue;
        if ((singleBlock ? p->IsBlockReadComplete() : p->IsReadComplete()) != 0)
            return 1;
    }
    return 0;
}

bool CKRProtocolMgr::AwaitRead(uint32_t windowMs, uint8_t method, uint8_t type, bool singleBlock)
{
    platform::SleepMs(kAfterRequestsMs);
    uint32_t noted = platform::TickMs();
    while (platform::TickMs() - noted < windowMs) {
        if (PollReceive())
            noted = platform::TickMs();
        // Only the protocols of this read: another type's counter says nothing about it.
        if (AnyComplete(method, type, singleBlock))
            return true;
        platform::SleepMs(kPollSleepMs);
    }
    return false;
}

int CKRProtocolMgr::FirstConfig(bool matchingOnly, uint8_t method, uint8_t type, const char *key,
                                char *value)
{
    if (value != nullptr)
        value[0] = '\0';
    std::string out;
    if (FirstConfigText(matchingOnly, method, type, key, out) == 0)
        return 0;
    CopyOut(value, kValueSize, out);
    return 1;
}

int CKRProtocolMgr::FirstConfigText(bool matchingOnly, uint8_t method, uint8_t type,
                                    const char *key, std::string &value)
{
    value.clear();
    for (auto &p : m_protocols) {
        if (matchingOnly && !Matches(*p, method, type))
            continue;
        std::string k = key != nullptr ? key : "";
        std::string out;
        if (p->GetConfig(k, out) != 0) {
            value = std::move(out);
            return 1;
        }
    }
    return 0;
}

// ---- Reads.

int CKRProtocolMgr::StartRead(const char *address, const char *mac, uint8_t method, uint8_t type)
{
    EndSearch();
    int read = 0;
    m_currentType = type;
    m_stage = kStageReading;
    if (m_lastType != type) {
        m_lastType = type;
        ResetReadProgress();
    }
    for (auto &p : m_protocols) {
        // Every protocol, matching or not: no value of an earlier read survives.
        p->ClearReadData();
        if (!Matches(*p, method, type))
            continue;
        p->SetAddressing(method, address, 0);
        if (mac != nullptr)
            AddressByMAC(*p, mac);
        else
            AddressByIP(*p, address);
        p->SetTypeCode(type);
        if (p->ReadConfig() == 1)
            read = 1;
    }
    return read;
}

int CKRProtocolMgr::GetDevInfoByIP(const char *ip, uint8_t method, uint8_t type)
{
    const int read = StartRead(ip != nullptr ? ip : "", nullptr, method, type);
    // A read that waits for its answers inside ReadConfig has its result now.
    if (ReadCompletesOnSend(type))
        return read;
    platform::SleepMs(kAfterRequestsMs);
    for (int round = 0; round < kByIpRounds; ++round) {
        PollReceive();
        if (AnyComplete(method, type, false))
            return 1;
        platform::SleepMs(kPollSleepMs);
    }
    return 0;
}

int CKRProtocolMgr::GetDevInfoByMAC(const char *mac, uint8_t method, uint8_t type)
{
    return GetDevInfoByMACAndIP(mac, "", method, type);
}

int CKRProtocolMgr::GetDevInfoByMACAndIP(const char *mac, const char *ip, uint8_t method,
                                         uint8_t type)
{
    const int read = StartRead(ip != nullptr ? ip : "", mac != nullptr ? mac : "", method, type);
    if (ReadCompletesOnSend(type))
        return read;
    return AwaitRead(kReadWindowMs, method, type, false) ? 1 : 0;
}

// ---- Values.

int CKRProtocolMgr::GetDevConfig(const char *key, char *value)
{
    return FirstConfig(false, 0, 0, key, value);
}

int CKRProtocolMgr::GetDevConfigText(const char *key, std::string &value)
{
    return FirstConfigText(false, 0, 0, key, value);
}

int CKRProtocolMgr::CheckModifyConfig(const char *key, const char *value)
{
    if (key == nullptr || *key == '\0')
        return KR_UNKNOWN_KEY;
    for (auto &p : m_protocols) {
        std::string k = key, out;
        if (p->GetConfig(k, out) != 0)
            return p->CheckValue(key, value != nullptr ? value : "");
    }
    return KR_UNKNOWN_KEY;
}

int CKRProtocolMgr::GetDevConfigWidth(const char *key, uint32_t *width)
{
    if (key == nullptr || width == nullptr)
        return 0;
    for (auto &p : m_protocols) {
        uint32_t w = 0;
        if (p->IsMyType(m_currentType) != 0 && p->GetValueWidth(key, w) != 0) {
            *width = w;
            return 1;
        }
    }
    return 0;
}

int CKRProtocolMgr::GetDevConfigItem(uint32_t index, char *key, uint32_t keySize, char *value,
                                     uint32_t valueSize)
{
    if (key == nullptr || value == nullptr || keySize == 0 || valueSize == 0)
        return 0;
    uint32_t seen = 0;
    for (auto &p : m_protocols) {
        const DeviceRecord &current = p->GetCurrent();
        const size_t count = std::min(current.keys.size(), current.values.size());
        for (size_t i = 0; i < count; ++i) {
            const std::string &name = current.keys[i];
            if (p->IsHiddenKey(name.c_str()) != 0)
                continue;
            if (seen++ != index)
                continue;
            // The value as GetConfig gives it for this key (first visible entry, translated).
            std::string k = name, out;
            if (name.empty() || p->GetConfig(k, out) == 0) {
                if (p->TranslateValue(name.c_str(), current.values[i].c_str(), out) == 0)
                    out = current.values[i];
            }
            CopyOut(key, keySize, name);
            CopyOut(value, valueSize < kValueSize ? valueSize : kValueSize, out);
            return 1;
        }
    }
    return 0;
}

int CKRProtocolMgr::SetModifyConfig(const char *key, const char *value)
{
    for (auto &p : m_protocols)
        p->SetModifyConfig(key != nullptr ? key : "", value != nullptr ? value : "");
    return 1;
}

int CKRProtocolMgr::ResetModifyConfig()
{
    for (auto &p : m_protocols)
        p->ResetModifyConfig();
    return 1;
}

// ---- Writes.

int CKRProtocolMgr::ModifyDevByIP(const char *ip, uint8_t method, uint8_t type)
{
    EndSearch();
    ip = ip != nullptr ? ip : "";
    m_currentType = type;
    m_stage = kStageModifying;
    // The result is the writes': a write that every protocol of the type refused (nothing
    // staged, too long for a packet, a section the last read did not get) is no success.
    int written = 0;
    for (auto &p : m_protocols) {
        if (!Matches(*p, method, type))
            continue;
        p->SetAddressing(method, ip, 0);
        AddressByIP(*p, ip);
        if (WriteAndNote(*p, ip, 0) != 0)
            written = 1;
    }
    platform::SleepMs(kAfterWritesMs);
    return written;
}

int CKRProtocolMgr::ModifyDevByMAC(const char *mac, uint8_t method, uint8_t type)
{
    EndSearch();
    m_currentType = type;
    m_stage = kStageModifying;
    return ModifyDevByMACAndIP(mac, "", method, type);
}

int CKRProtocolMgr::ModifyDevByMACAndIP(const char *mac, const char *ip, uint8_t method,
                                        uint8_t type)
{
    EndSearch();
    mac = mac != nullptr ? mac : "";
    ip = ip != nullptr ? ip : "";
    m_stage = kStageModifying;
    // The write packets are built on the blocks of a fresh read.
    bool read = false;
    for (int attempt = 0; attempt < kReadAttemptsBeforeWrite && !read; ++attempt)
        read = GetDevInfoByMACAndIP(mac, ip, method, type) == 1;
    if (!read)
        return 0;
    m_stage = kStageModifying;
    for (auto &p : m_protocols) {
        if (!Matches(*p, method, type))
            continue;
        p->SetAddressing(method, ip, 0);
        AddressByMAC(*p, mac);
        if (WriteAndNote(*p, ip, 1) != 1)
            return 0;
    }
    platform::SleepMs(kAfterWritesMs);
    return 1;
}

// ---- Password reads.

int CKRProtocolMgr::ReadPasswordByMAC(const char *mac, char *password, uint8_t type)
{
    EndSearch();
    m_currentType = type;
    m_stage = kStageModifying;
    return ReadPasswordByMACAndIP(mac, "", password, type);
}

int CKRProtocolMgr::ReadPasswordByMACAndIP(const char *mac, const char *ip, char *password,
                                           uint8_t type)
{
    EndSearch();
    mac = mac != nullptr ? mac : "";
    ip = ip != nullptr ? ip : "";
    if (password != nullptr)
        password[0] = '\0';
    // Nothing of an earlier read may stand in for this device's answer: no values, and no
    // block counter that already says complete.
    for (auto &p : m_protocols)
        p->ClearReadData();
    ResetReadProgress();
    // A family without a password has the empty one: there is nothing to read.
    bool matching = false, withPassword = false;
    for (auto &p : m_protocols) {
        if (!Matches(*p, KR_METHOD_UDP, type))
            continue;
        matching = true;
        withPassword = withPassword || p->HasPassword() != 0;
    }
    if (matching && !withPassword)
        return 1;
    for (auto &p : m_protocols) {
        if (!Matches(*p, KR_METHOD_UDP, type))
            continue;
        p->SetAddressing(KR_METHOD_UDP, ip, 0);
        AddressByMAC(*p, mac);
        p->ReadBlock(0); // block 0 holds the password
        p->SetTypeCode(type);
    }
    if (!AwaitRead(kPasswordWindowMs, KR_METHOD_UDP, type, true))
        return 0;
    return FirstConfig(true, KR_METHOD_UDP, type, "PASS", password);
}

// ---- Commands.

int CKRProtocolMgr::SendCmd(uint8_t type, const char *ip, uint32_t param, const char *cmd,
                            char *mac, uint8_t method)
{
    EndSearch();
    char empty[kValueSize] = {};
    ip = ip != nullptr ? ip : "";
    cmd = cmd != nullptr ? cmd : "";
    if (mac == nullptr)
        mac = empty;
    for (auto &p : m_protocols) {
        if (!Matches(*p, method, type))
            continue;
        p->SetAddressing(method, ip, param);
        AddressByMAC(*p, mac);
        if (p->SendCommand(type, cmd, mac) == 1)
            return 1;
    }
    return 0;
}
