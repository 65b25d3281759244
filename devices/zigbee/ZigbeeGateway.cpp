#include "devices/zigbee/ZigbeeGateway.h"

#include "platform/Clock.h"
#include "protocol/FlowWaits.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Pauses and attempts of the module exchanges, ms.
constexpr int kSwitchAttempts = 10;
constexpr uint32_t kAfterSwitchMs = waits::kZigbeeAfterSwitch; // the device restarts
constexpr uint32_t kReadAnswerMs = waits::kZigbeeReadWindow;
constexpr uint32_t kAckMs = waits::kZigbeeAckWindow;
constexpr uint32_t kModuleDatagramRoom = 1024;

const char kModuleMode[] = "3";
const char kModuleBaud[] = "115200";

// Type 51: block 0 and port 1 in block 2.
constexpr uint8_t kBlockIds[] = {0, 2};

// The PPPoE settings of block 0.
// columns: key, block, offset, length, bit, type
constexpr FieldRow kPppoeRows[] = {
    {"PPPOEUSERNAME", 0, 144, 32, -1, FT_STRING},
    {"PPPOEPWD",      0, 176, 32, -1, FT_STRING},
    {"PPPOE",         0, 208, 1,  -1, FT_U8    },
    {"PPPOEIP",       0, 209, 4,  -1, FT_IPV4  },
};
static_assert(RowsEnd(kPppoeRows, 0) <= 256, "block 0 rows beyond the written block");

// The module keys: block 3 is never requested, so these rows never receive a value from a
// block (the module read gives them theirs).
// columns: key, block, offset, length, bit, type
constexpr FieldRow kModuleKeyRows[] = {
    {"PANID",       3, 0, 2, -1, FT_HEX16},
    {"DST_ADDR",    3, 0, 2, -1, FT_HEX16},
    {"LOCAL_ADDR",  3, 0, 2, -1, FT_HEX16},
    {"CHANNEL",     3, 0, 1, -1, FT_U8   },
    {"POWER_LEVEL", 3, 0, 1, -1, FT_U8   },
};

} // namespace

CKRProtocolDev51::CKRProtocolDev51(const model::ModelRow &row)
{
    SetModelType(row.code);
    SetBlockList(kBlockIds);
}

CKRProtocolDev51::~CKRProtocolDev51() = default;

void CKRProtocolDev51::AddModelFields()
{
    AppendRows(kPppoeRows);
    AppendRows(kModuleKeyRows);
}

int CKRProtocolDev51::ReadConfig()
{
    // The module answer is a write template only for the device it came from, and only until
    // the next read.
    m_moduleAnswerMac.clear();
    std::memset(m_moduleAnswer, 0, sizeof m_moduleAnswer);
    m_blockSender.clear();
    return CKRProtocolSerialServer::ReadConfig();
}

int CKRProtocolDev51::OnReceive(const uint8_t *data, int length, const char *sender)
{
    const uint8_t before = m_blocksReceived;
    const int result = CKRProtocolSerialServer::OnReceive(data, length, sender);
    if (result != 1)
        return result;
    if (sender != nullptr && *sender != '\0')
        m_blockSender = sender;
    if (m_blocksReceived != m_blockCount || before == m_blocksReceived)
        return result;
    return ModuleRead();
}

bool CKRProtocolDev51::TakeSnapshot()
{
    struct {
        const char *key;
        std::string *out;
        size_t room;
    } wanted[] = {
        {"MAC",     &m_snapshot.mac,  50},
        {"IP",      &m_snapshot.ip,   50},
        {"PASS",    &m_snapshot.pass, 20},
        {"C1_PORT", &m_snapshot.port, 10},
        {"C1_OP",   &m_snapshot.op,   10},
        {"C1_BAUD", &m_snapshot.baud, 10},
    };
    for (auto &w : wanted) {
        std::string value;
        if (GetRawConfig(w.key, value) == 0)
            return false;
        // Each text is held in its room with its terminator.
        if (value.size() >= w.room)
            value.resize(w.room - 1);
        *w.out = value;
    }
    return true;
}

bool CKRProtocolDev51::SwitchPort(const std::string &mode, const std::string &baud)
{
    if (m_snapshot.baud == kModuleBaud && m_snapshot.op == kModuleMode)
        return true;
    for (int attempt = 0; attempt < kSwitchAttempts; ++attempt) {
        m_savedStaged = m_staged;
        m_staged.ClearPairs();
        m_staged.Append("C1_OP", mode);
        m_staged.Append("C1_BAUD", baud);
        const int written = CKRProtocolSerialServer::WriteConfig(GetTypeCode(), GetVersion(), 0);
        m_staged = m_savedStaged;
        if (written == 1) {
            platform::SleepMs(kAfterSwitchMs);
            return true;
        }
    }
    return false;
}

std::string CKRProtocolDev51::GatewayAddress() const
{
    return m_blockSender.empty() ? m_snapshot.ip : m_blockSender;
}

template <typename Take> bool CKRProtocolDev51::AwaitModule(uint32_t ms, Take take)
{
    const std::string gateway = GatewayAddress();
    std::vector<uint8_t> buffer(kModuleDatagramRoom);
    const uint32_t start = platform::TickMs();
    for (;;) {
        const uint32_t spent = platform::TickMs() - start;
        if (spent >= ms)
            return false;
        int32_t length = static_cast<int32_t>(buffer.size());
        char sender[64] = {};
        const int n = m_moduleSocket.Receive(buffer.data(), length, sender, ms - spent);
        if (n < 0)
            return false;
        // Another gateway on the same data port answers for itself, not for this one.
        if (n == 0 || gateway != sender)
            continue;
        if (take(buffer.data(), static_cast<size_t>(n)))
            return true;
    }
}

int CKRProtocolDev51::ModuleRead()
{
    if (!TakeSnapshot())
        return 0;
    m_savedRead = m_current;
    if (!SwitchPort(kModuleMode, kModuleBaud))
        return 0;
    const uint32_t port = static_cast<uint32_t>(std::strtoul(m_snapshot.port.c_str(), nullptr, 10));
    m_moduleSocket.Open(KR_MODE_UDP, "255.255.255.255", port);
    // A late datagram of an earlier exchange is not this read's answer.
    m_moduleSocket.Drain(0);
    const std::vector<uint8_t> command = zigbee::BuildReadCommand();
    std::memset(m_moduleAnswer, 0, sizeof m_moduleAnswer);
    bool answered = false;
    if (m_moduleSocket.Send(command.data(), static_cast<uint32_t>(command.size())) > 0) {
        answered = AwaitModule(kReadAnswerMs, [this](const uint8_t *data, size_t n) {
            if (!zigbee::IsReadAnswer(data, n))
                return false;
            std::memcpy(m_moduleAnswer, data, zigbee::kReadAnswerSize);
            return true;
        });
    }
    if (!answered) {
        SwitchBack();
        return 0;
    }
    zigbee::AppendModuleKeys(m_moduleAnswer, m_savedRead);
    if (!SwitchBack())
        return 0;
    m_current = m_savedRead;
    m_blocksReceived = m_blockCount;
    m_moduleAnswerMac = m_answerMac;
    return 1;
}

bool CKRProtocolDev51::ModuleWrite(const std::string &target)
{
    // The write command carries the whole parameter block of the module's last answer: without
    // an answer of this very device it would overwrite the module's settings.
    if (m_moduleAnswerMac.empty() || m_moduleAnswerMac != target)
        return false;
    if (!TakeSnapshot() || !SwitchPort(kModuleMode, kModuleBaud))
        return false;
    const uint32_t port = static_cast<uint32_t>(std::strtoul(m_snapshot.port.c_str(), nullptr, 10));
    m_moduleSocket.Open(KR_MODE_UDP, m_snapshot.ip.c_str(), port);
    m_moduleSocket.Drain(0);
    const std::vector<uint8_t> command = zigbee::BuildWriteCommand(m_moduleAnswer, m_moduleStaged);
    bool accepted = false;
    if (m_moduleSocket.Send(command.data(), static_cast<uint32_t>(command.size())) > 0) {
        zigbee::AckResult ack = zigbee::AckResult::NotAck;
        AwaitModule(kAckMs, [&](const uint8_t *data, size_t n) {
            ack = zigbee::ReadAck(data, n, command);
            return ack != zigbee::AckResult::NotAck;
        });
        accepted = ack == zigbee::AckResult::Accepted;
    }
    if (!accepted) {
        SwitchBack();
        return false;
    }
    const std::vector<uint8_t> close = zigbee::BuildCloseCommand(m_moduleAnswer);
    m_moduleSocket.Send(close.data(), static_cast<uint32_t>(close.size()));
    return SwitchBack();
}

int CKRProtocolDev51::CheckValue(const char *key, const char *value)
{
    const int module =
        zigbee::CheckModuleValue(key != nullptr ? key : "", value != nullptr ? value : "");
    return module != 0 ? module : CKRProtocolSerialServer::CheckValue(key, value);
}

int CKRProtocolDev51::WriteConfig(uint8_t typeCode, std::string version, int flag)
{
    const DeviceRecord staged = m_staged;
    // The device written (a staged "MAC" may give it a new one on the way).
    const std::string target = m_targetMac;
    m_moduleStaged.ClearPairs();
    DeviceRecord rest;
    for (size_t i = 0; i < m_staged.keys.size() && i < m_staged.values.size(); ++i) {
        if (zigbee::IsModuleKey(m_staged.keys[i]))
            m_moduleStaged.Append(m_staged.keys[i], m_staged.values[i]);
        else
            rest.Append(m_staged.keys[i], m_staged.values[i]);
    }
    m_staged.keys = rest.keys;
    m_staged.values = rest.values;

    int result = 1;
    if (!m_staged.keys.empty()) {
        result = CKRProtocolSerialServer::WriteConfig(typeCode, version, flag);
        if (result == 1) {
            // GetConfig shows the written values.
            for (size_t i = 0; i < m_staged.keys.size(); ++i) {
                for (size_t k = 0; k < m_current.keys.size() && k < m_current.values.size(); ++k) {
                    if (m_current.keys[k] == m_staged.keys[i]) {
                        m_current.values[k] = m_staged.values[i];
                        break;
                    }
                }
            }
        }
    }
    if (result != 0 && !m_moduleStaged.keys.empty())
        result = ModuleWrite(target) ? result : 0;
    // The host's staged values stay staged, as with every other family: a second write after a
    // failed one writes the module values again.
    m_staged = staged;
    return result;
}
