#include "protocol/ProtocolBase.h"

#include "catalog/KnownDevices.h"
#include "krconfig.h"
#include "platform/Clock.h"
#include "protocol/AddressText.h"
#include "transport/SerialPort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Datagrams one ReceivePending takes at the most from a socket without a receive queue (about
// what a socket buffer holds), or packets from the serial line.
constexpr size_t kPendingBudget = 4096;

const char *TextOrEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

} // namespace

CKRProtocolBase::CKRProtocolBase()
{
    ResetSerialSettings();
}

CKRProtocolBase::~CKRProtocolBase() = default;

void CKRProtocolBase::SetModelRow(const model::ModelRow *row)
{
    m_row = row;
    if (row != nullptr)
        m_textEncoding = row->text == model::TextEncoding::Utf8 ? 1 : 0;
}

int CKRProtocolBase::HasPassword()
{
    return m_row != nullptr && m_row->password == model::PasswordRule::None ? 0 : 1;
}

int CKRProtocolBase::SendDefaultsCommand(const std::vector<uint8_t> &packet)
{
    if (!OnSerialChannel())
        m_configSocket.Open(KR_MODE_UDP, "", m_port);
    BeginExchange();
    SendPacket(packet);
    return 1;
}

int CKRProtocolBase::OnSetModifyConfig(const char * /*key*/, const char * /*value*/)
{
    return 0;
}

int CKRProtocolBase::IsHiddenKey(const char * /*key*/)
{
    return 0;
}

int CKRProtocolBase::TranslateValue(const char * /*key*/, const char * /*stored*/,
                                    std::string & /*out*/)
{
    return 0;
}

int CKRProtocolBase::CheckValue(const char * /*key*/, const char *value)
{
    return std::strlen(TextOrEmpty(value)) < KR_VALUE_SIZE ? KR_OK : KR_TOO_LONG;
}

int CKRProtocolBase::GetConfig(std::string &key, std::string &out)
{
    out.clear();
    if (m_current.keys.empty())
        return 0;
    const size_t count = std::min(m_current.keys.size(), m_current.values.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string &name = m_current.keys[i];
        if (IsHiddenKey(name.c_str()) != 0)
            continue;
        if (!key.empty() && name != key)
            continue;
        if (key.empty())
            key = name;
        std::string translated;
        if (TranslateValue(name.c_str(), m_current.values[i].c_str(), translated) != 0)
            out = translated;
        else
            out = m_current.values[i];
        return 1;
    }
    return 0;
}

int CKRProtocolBase::PopSearchResult(std::string &ip, std::string &version, std::string &mac,
                                     uint8_t &typeCode, uint8_t &subCode, uint32_t &extraValue)
{
    if (m_searchResults.empty())
        return 0;
    const DeviceRecord &first = *m_searchResults.front();
    ip = first.ip;
    version = first.version;
    mac = first.mac;
    typeCode = first.typeCode;
    subCode = first.subCode;
    extraValue = first.extraValue;
    m_searchResults.pop_front();
    return 1;
}

void CKRProtocolBase::SetAddressing(uint8_t method, const char *address, uint32_t port)
{
    m_method = method;
    m_address = TextOrEmpty(address);
    m_port = port;
}

void CKRProtocolBase::SetTargetMAC(const char *mac)
{
    m_targetMac = TextOrEmpty(mac);
}

void CKRProtocolBase::ClearReadData()
{
    m_current.ClearPairs();
    // A socket never opened holds nothing.
    if (m_configSocket.HasSocket())
        m_configSocket.Drain(0);
    BeginExchange();
}

void CKRProtocolBase::SetCommunicateType(uint8_t type, const std::string &portName)
{
    m_communicateType = type;
    SetSerialPortName(portName);
}

int CKRProtocolBase::SetModifyConfig(const char *key, const char *value)
{
    key = TextOrEmpty(key);
    value = TextOrEmpty(value);
    for (size_t i = 0; i < m_staged.keys.size(); ++i) {
        if (m_staged.keys[i] != key || i >= m_staged.values.size())
            continue;
        if (!m_restageThroughHook) {
            m_staged.values[i] = value;
            return 1;
        }
        // The old pair gives way; the hook stages what the new value means, or the pair
        // returns to its place.
        const std::string keep = m_staged.keys[i];
        m_staged.keys.erase(m_staged.keys.begin() + static_cast<std::ptrdiff_t>(i));
        m_staged.values.erase(m_staged.values.begin() + static_cast<std::ptrdiff_t>(i));
        if (OnSetModifyConfig(keep.c_str(), value) == 0) {
            m_staged.keys.insert(m_staged.keys.begin() + static_cast<std::ptrdiff_t>(i), keep);
            m_staged.values.insert(m_staged.values.begin() + static_cast<std::ptrdiff_t>(i), value);
        }
        return 1;
    }
    if (OnSetModifyConfig(key, value) != 0)
        return 1;
    m_staged.Append(key, value);
    return 1;
}

int CKRProtocolBase::ResetModifyConfig()
{
    m_staged.ClearPairs();
    return 1;
}

int CKRProtocolBase::GetRawConfig(const char *key, std::string &out)
{
    key = TextOrEmpty(key);
    const size_t count = std::min(m_current.keys.size(), m_current.values.size());
    for (size_t i = 0; i < count; ++i) {
        if (m_current.keys[i] == key) {
            out = m_current.values[i];
            return 1;
        }
    }
    return 0;
}

void CKRProtocolBase::BindLocalCard(const char *local)
{
    m_configSocket.SetLocalAddress(TextOrEmpty(local));
    m_searchSocket.SetLocalAddress(TextOrEmpty(local));
}

int CKRProtocolBase::SendPacket(const uint8_t *data, uint32_t length, CKRTransfer *socket,
                                uint32_t serialTimeoutMs)
{
    if (data == nullptr || length == 0)
        return 0;
    if (!OnSerialChannel()) {
        CKRTransfer &transfer = socket != nullptr ? *socket : m_configSocket;
        const int sent = transfer.Send(data, length);
        return sent > 0 ? sent : 0;
    }
    if (!EnsureSerialOpen())
        return 0;
    // Writing a request normally discards unread serial input first, so that a stale answer
    // is not taken for the answer to this request. Only the first request of an exchange may
    // do that: the devices answer each request of a multi-request exchange (one block read per
    // block) while the next one is still being written, and discarding before every request
    // would throw all those answers away but the last.
    const bool discard = m_discardSerialInput;
    m_discardSerialInput = false;
    uint32_t written = 0;
    if (!g_SerialPort.Write(data, length, written, serialTimeoutMs, discard))
        return 0;
    return static_cast<int>(written);
}

CKRTransfer *CKRProtocolBase::ReceiveSocket()
{
    if (m_state == kStateSearch) {
        // Searching: the search opened its socket; read it as it is.
        return &m_searchSocket;
    }
    m_configSocket.Open(m_method, m_address.c_str(), static_cast<uint32_t>(GetConfigPort()));
    return &m_configSocket;
}

int CKRProtocolBase::ReceiveOne(CKRTransfer *socket, uint8_t *buffer, uint32_t capacity,
                                char *sender, uint32_t timeoutMs)
{
    if (socket != nullptr) {
        int32_t length = static_cast<int32_t>(capacity);
        return socket->Receive(buffer, length, sender, timeoutMs);
    }
    uint32_t count = 0;
    if (!g_SerialPort.Read(buffer, capacity, count, timeoutMs))
        return -1;
    return static_cast<int>(count);
}

int CKRProtocolBase::OfferAnswers(uint32_t windowMs, uint32_t serialReadMs,
                                  const std::function<bool()> *done, uint32_t capacity)
{
    capacity = std::max(capacity, KR_RECEIVE_BUFFER_SIZE);
    CKRTransfer *socket = nullptr;
    if (!OnSerialChannel())
        socket = ReceiveSocket();
    else if (!EnsureSerialOpen())
        return 0;

    // Two buffers: the datagram handed over last stays in one while the next is read into
    // the other, so that a datagram repeated back to back is offered once. They are the
    // protocol's own, kept between calls (the flows poll every few milliseconds); a call made
    // from inside OnReceive gets buffers of its own.
    std::vector<uint8_t> nested;
    std::vector<uint8_t> &buffers = m_offering ? nested : m_receiveBuffers;
    if (buffers.size() < 2 * static_cast<size_t>(capacity))
        buffers.resize(2 * static_cast<size_t>(capacity));
    struct Offering {
        bool &flag;
        const bool was;
        explicit Offering(bool &f) : flag(f), was(f) { flag = true; }
        ~Offering() { flag = was; }
    } offering(m_offering);
    int index = 0;
    uint32_t lastLength = 0;
    bool first = true;
    int result = 0;
    // What arrives while the answers are taken waits for the next call: under a flood a call
    // would otherwise never end.
    size_t budget = windowMs > 0 ? SIZE_MAX : kPendingBudget;
    if (socket != nullptr && windowMs == 0)
        budget = socket->ReceiveBudget(kPendingBudget);
    const uint32_t start = platform::TickMs();
    for (; budget > 0; --budget) {
        const uint32_t spent = platform::TickMs() - start;
        if (windowMs > 0 && spent >= windowMs)
            break;
        const uint32_t timeout =
            windowMs > 0 ? windowMs - spent : (socket != nullptr ? 0 : serialReadMs);
        uint8_t *buffer = buffers.data() + static_cast<size_t>(index) * capacity;
        char sender[64] = {};
        const int n = ReceiveOne(socket, buffer, capacity, sender, timeout);
        // A datagram longer than the buffer, from anyone, is lost alone: the window goes on.
        if (n < 0 && socket != nullptr && socket->LastReceiveLostDatagram())
            continue;
        if (n < 0 && windowMs > 0) {
            // The line failed: the window is kept for what is left of it.
            const uint32_t after = platform::TickMs() - start;
            if (after < windowMs)
                platform::SleepMs(windowMs - after);
            break;
        }
        if (n <= 0 || static_cast<uint32_t>(n) > capacity) {
            if (windowMs > 0 && n == 0)
                continue;
            break;
        }
        const uint8_t *other = buffers.data() + static_cast<size_t>(1 - index) * capacity;
        if (!first && static_cast<uint32_t>(n) == lastLength &&
            std::memcmp(buffer, other, static_cast<size_t>(n)) == 0)
            continue;
        first = false;
        if (OnReceive(buffer, n, sender) == 1)
            result = 1;
        lastLength = static_cast<uint32_t>(n);
        index = 1 - index;
        if (done != nullptr && (*done)())
            break;
    }
    return result;
}

int CKRProtocolBase::ReceivePending()
{
    return OfferAnswers(0, 100);
}

int CKRProtocolBase::TakeAnswersFor(uint32_t ms)
{
    if (ms == 0)
        return 0;
    return OfferAnswers(ms, 0);
}

int CKRProtocolBase::TakeAnswersUntil(uint32_t ms, const std::function<bool()> &done,
                                      uint32_t capacity)
{
    if (ms == 0)
        return 0;
    return OfferAnswers(ms, 0, &done, capacity);
}

std::string CKRProtocolBase::DeviceAddress() const
{
    if (!m_address.empty())
        return m_address;
    std::string known;
    if (!m_macFromAddress && !m_targetMac.empty() && m_targetMac != addrtext::kZeroMacText)
        g_AddressByMac.Get(m_targetMac, known);
    return known;
}

bool CKRProtocolBase::IsAddressedDevicesAnswer(const char *sender, const uint8_t *mac,
                                               size_t length, size_t needed) const
{
    if (length < needed)
        return false;
    const std::string from = TextOrEmpty(sender);
    const std::string own = DeviceAddress();
    const bool fromOwn = OnSerialChannel() || (!own.empty() && from == own);
    // A flow by IP: the device at the address, whatever MAC it names.
    if (m_macFromAddress)
        return !m_address.empty() && fromOwn;
    if (mac == nullptr || addrtext::IsZeroMac(mac))
        return fromOwn;
    if (addrtext::MacText(mac) != m_targetMac)
        return false;
    return fromOwn || own.empty();
}

void CKRProtocolBase::NoteAnswerOf(const char *sender, const std::string &mac) const
{
    if (mac.empty() || mac == addrtext::kZeroMacText)
        return;
    std::string from = TextOrEmpty(sender);
    if (from.empty() && m_macFromAddress)
        from = m_address;
    if (from.empty())
        return;
    g_MacByAddress.Set(from, mac);
    g_AddressByMac.Set(mac, from);
}
