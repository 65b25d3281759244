#include "devices/legacy/ProtocolOld.h"

#include "catalog/KnownDevices.h"
#include "krconfig.h"
#include "protocol/AddressText.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace krlegacy;

namespace
{

// Search answers waiting to be listed: room for some twenty thousand.
constexpr size_t kSearchQueueBytes = 2 * 1024 * 1024;
// Answers one search takes at the most: a flood of forged answers ends there, and the host's
// listing loop with it.
constexpr size_t kSearchAnswersMax = KR_SEARCH_ANSWERS_MAX;

const char *TextOrEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

bool Contains(const char *text, const char *part)
{
    return std::strstr(text, part) != nullptr;
}

// A target MAC that names a device (the by-IP flows give all zero when none is known).
bool KnownMac(const std::string &mac)
{
    return !mac.empty() && mac != addrtext::kZeroMacText;
}

} // namespace

// A hooked key staged again goes through its hook again: the inverted mode is inverted anew,
// and a destination that becomes "invalid" clears its enable bit and is not written.
CKRProtocolOld::CKRProtocolOld()
{
    m_restageThroughHook = true;
}

CKRProtocolOld::~CKRProtocolOld() = default;

int CKRProtocolOld::OpenConfigSocket(uint32_t port)
{
    // A connection kept from an earlier command serves commands to the same address and port
    // only; a command for another device must not go down it.
    if (m_method == KR_MODE_TCP && m_configSocket.IsConnected() &&
        (m_configSocket.GetRemoteAddress() != m_address || m_configSocket.GetRemotePort() != port))
        m_configSocket.Close();
    return m_configSocket.Open(m_method, m_address.c_str(), port);
}

int CKRProtocolOld::SearchAll()
{
    m_searchResults.clear();
    m_searchAnswers = 0;
    if (!OnSerialChannel()) {
        m_searchSocket.OpenBound(m_method, m_address.c_str(), kPort, kPort);
        // The answers of a large network arrive at once, more than the socket holds: they
        // are taken off it as they come and wait for the list in the transfer's queue.
        m_searchSocket.SetReceiveQueue(kSearchQueueBytes);
    }
    m_state = kStateSearch;
    m_searchSocket.Drain(0);
    BeginExchange();
    return SendPacket(SearchRequest(), &m_searchSocket) > 0 ? 1 : 0;
}

int CKRProtocolOld::Search()
{
    return SearchAll();
}

int CKRProtocolOld::ReadConfig()
{
    if (m_method == KR_METHOD_TCP)
        return 0;
    OpenConfigSocket(kPort);
    m_current.ClearPairs();
    m_state = kStateRead;
    BeginExchange();
    // The read takes the chosen channel, as the write and the search do: the answers are read
    // from that channel only.
    return SendPacket(ReadRequest()) > 0 ? 1 : 0;
}

int CKRProtocolOld::IsReadComplete()
{
    return m_current.keys.empty() ? 0 : 1;
}

int CKRProtocolOld::OnReceive(const uint8_t *data, int length, const char *sender)
{
    if (data == nullptr || length <= 0)
        return 0;
    sender = TextOrEmpty(sender);
    if (m_state == kStateSearch) {
        if (m_searchAnswers >= kSearchAnswersMax) {
            // The search is full: whatever still comes is not read until the next search.
            m_searchSocket.Close();
            return 0;
        }
        auto record = std::make_unique<DeviceRecord>();
        if (!ParseSearchAnswer(data, length, sender, *record))
            return 0;
        g_VersionByMac.Set(record->mac, record->version);
        if (*sender != '\0') {
            g_MacByAddress.Set(sender, record->mac);
            g_AddressByMac.Set(record->mac, sender);
        }
        m_searchResults.push_back(std::move(record));
        ++m_searchAnswers;
        return 1;
    }
    if (!IsConfigAnswer(data, length) || m_state != kStateRead)
        return 0;
    const bool byMac = m_address.empty();
    // A read by IP takes the addressed device's answer, from the protocol's port (a port of 0:
    // the datagram was not read from a socket but handed over as it is).
    const uint16_t port = m_configSocket.LastSenderPort();
    if (!byMac && !OnSerialChannel() &&
        (m_configSocket.GetRemoteAddress() != sender || (port != 0 && port != kPort)))
        return 0;
    DeviceRecord parsed;
    parsed.typeCode = m_current.typeCode;
    parsed.typeCodeCopy = m_current.typeCodeCopy;
    ParseConfigItems(data, length, parsed);
    // A read by MAC went to every device: take the answer of the device whose MAC item names
    // the target. A read by IP knows the MAC last seen at the address (all zero when none):
    // an answer naming another device is not this device's.
    if (byMac && (m_targetMac.empty() || parsed.mac != m_targetMac))
        return 0;
    if (!byMac && KnownMac(m_targetMac) && parsed.mac != m_targetMac)
        return 0;
    m_current.ip = sender;
    if (!parsed.mac.empty())
        m_current.mac = parsed.mac;
    m_current.typeCode = parsed.typeCode;
    m_current.typeCodeCopy = parsed.typeCodeCopy;
    for (size_t i = 0; i < parsed.keys.size(); ++i)
        m_current.Append(parsed.keys[i], parsed.values[i]);
    return 1;
}

int CKRProtocolOld::WriteConfig(uint8_t /*typeCode*/, std::string /*version*/, int /*flag*/)
{
    if (m_method == KR_METHOD_TCP)
        return 0;
    OpenConfigSocket(kPort);
    m_current.ClearPairs();
    m_state = kStateWrite;
    if (m_staged.keys.empty())
        return 0;
    // The device group of the whole write is the one of the last read.
    m_staged.typeCode = m_current.typeCode;
    std::vector<uint8_t> packet;
    if (BuildWritePacket(m_staged, m_staged.typeCode, m_current.mac.c_str(), packet) !=
        WriteBuild::Built)
        return 0;
    BeginExchange();
    return SendPacket(packet) > 0 ? 1 : 0;
}

int CKRProtocolOld::IsReady()
{
    return m_configSocket.GetMode() != 0 ? 1 : 0;
}

int CKRProtocolOld::IsLegacy()
{
    return 1;
}

int CKRProtocolOld::IsMyType(int typeCode)
{
    return IsLegacyType(typeCode) ? 1 : 0;
}

int CKRProtocolOld::SupportsMethod(int /*method*/)
{
    return 1;
}

void CKRProtocolOld::SetVersion(std::string version)
{
    m_version = std::move(version);
}

std::string CKRProtocolOld::GetVersion()
{
    return m_version;
}

int CKRProtocolOld::IsHiddenKey(const char *key)
{
    return Contains(TextOrEmpty(key), "ENABLEST") ? 1 : 0;
}

int CKRProtocolOld::TranslateValue(const char *key, const char *stored, std::string &out)
{
    key = TextOrEmpty(key);
    stored = TextOrEmpty(stored);
    const bool d1 = Contains(key, "_D1");
    if (d1 || Contains(key, "_D2")) {
        // "C1_D1": the port number starts at the key's second character.
        char enableKey[48];
        std::snprintf(enableKey, sizeof enableKey, "COM%d_ENABLEST",
                      static_cast<int>(TextNumber(key + 1)));
        std::string enable;
        if (GetRawConfig(enableKey, enable) == 0)
            return 0;
        const int64_t bit = d1 ? 1 : 2;
        if ((TextNumber(enable.c_str()) & bit) != 0)
            return 0;
        out = "invalid";
        return 1;
    }
    if (Contains(key, "IP_MODE")) {
        // The device's IP mode byte is shown inverted.
        out = TextNumber(stored) == 0 ? "1" : "0";
        return 1;
    }
    return 0;
}

void CKRProtocolOld::StageDirect(const std::string &key, const std::string &value)
{
    for (size_t i = 0; i < m_staged.keys.size() && i < m_staged.values.size(); ++i) {
        if (m_staged.keys[i] == key) {
            m_staged.values[i] = value;
            return;
        }
    }
    m_staged.Append(key, value);
}

int CKRProtocolOld::StageDestination(int bit, const char *value)
{
    static const char kEnableKey[] = "COM1_ENABLEST";
    std::string enable;
    if (GetRawConfig(kEnableKey, enable) == 0)
        return 1; // no enable byte read: the destination cannot be set
    for (size_t i = 0; i < m_staged.keys.size() && i < m_staged.values.size(); ++i)
        if (m_staged.keys[i] == kEnableKey)
            enable = m_staged.values[i];
    int64_t e = TextNumber(enable.c_str());
    const bool invalid = std::strcmp(value, "invalid") == 0;
    if (invalid)
        e &= ~static_cast<int64_t>(bit);
    else
        e |= bit;
    StageDirect(kEnableKey, std::to_string(e));
    return invalid ? 1 : 0;
}

int CKRProtocolOld::CheckValue(const char *key, const char *value)
{
    key = TextOrEmpty(key);
    value = TextOrEmpty(value);
    const bool destination = Contains(key, "_D1") || Contains(key, "_D2");
    if (destination && std::strcmp(value, "invalid") == 0)
        return KR_OK;
    if (Contains(key, "IP_MODE"))
        return std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0 ? KR_OK
                                                                            : KR_OUT_OF_RANGE;
    // The device group of a write is the one of the last read.
    return CheckWriteValue(key, value, m_current.typeCode);
}

int CKRProtocolOld::OnSetModifyConfig(const char *key, const char *value)
{
    key = TextOrEmpty(key);
    value = TextOrEmpty(value);
    if (Contains(key, "_D1"))
        return StageDestination(1, value);
    if (Contains(key, "_D2"))
        return StageDestination(2, value);
    if (Contains(key, "IP_MODE")) {
        StageDirect("IP_MODE", TextNumber(value) == 0 ? "1" : "0");
        return 1;
    }
    return 0;
}
