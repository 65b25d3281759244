// The exchanges of the multi-port protocol: block read requests, answer intake, block writes,
// the restart and restore-defaults commands. The packet layouts are in Packets.cpp, the write
// geometry by type in WriteGeometry.cpp.
#include "protocol/multiport/MultiPortUDP.h"

#include "platform/Clock.h"
#include "protocol/AddressText.h"
#include "protocol/FlowWaits.h"
#include "protocol/multiport/Packets.h"
#include "protocol/multiport/WriteGeometry.h"

#include <cstring>
#include <vector>

namespace
{

// Pauses of the exchanges, ms.
constexpr uint32_t kRequestGapMs = waits::kRequestGap;     // after each block read request
constexpr uint32_t kWriteGapMs = waits::kWriteGap;         // after each block write
constexpr uint32_t kRestartDelayMs = waits::kRestartDelay; // then, before the restart
constexpr uint32_t kAnswerDataOffset = 15; // the block's bytes start here in an answer

} // namespace

void CKRProtocolMultiPortUDP::Stamp(KRPacket &packet) const
{
    multiport::StampHead(packet, m_targetMac);
}

void CKRProtocolMultiPortUDP::BeginDeviceExchange(uint32_t port)
{
    if (!OnSerialChannel())
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), port);
    BeginExchange();
}

void CKRProtocolMultiPortUDP::PauseAfterRequest(uint32_t ms)
{
    // The answers that arrive meanwhile are taken at once: the serial line has no datagrams,
    // and answers left unread there would run together into one read.
    TakeAnswersFor(ms);
}

KRPacketList CKRProtocolMultiPortUDP::BuildRequestList()
{
    return multiport::BuildReadRequests(m_blockCount, m_singleBlock, m_blockIds);
}

int CKRProtocolMultiPortUDP::AnswerStorageId(const uint8_t *data, int /*length*/)
{
    return data[14] < KR_BLOCK_COUNT ? data[14] : -1;
}

void CKRProtocolMultiPortUDP::ParseAnswer(uint8_t storageId, const uint8_t *block, uint32_t count)
{
    m_engine.ParseBlockInOrder(ModelNumberOrder(), storageId, block, count, m_blocks, m_fieldTable,
                               m_current, m_textEncoding);
}

int CKRProtocolMultiPortUDP::ReadConfig()
{
    OnBeforeRead();
    m_current.ClearPairs();
    KRPacketList requests = BuildRequestList();
    m_state = kStateRead;
    m_blocksReceived = 0;
    BeginExchange();
    for (size_t i = 0; i < requests.size(); ++i) {
        // The answers taken between two requests reopen the socket for GetConfigPort; a
        // request whose port differs from that is sent after opening it for its own.
        const uint32_t port = RequestPort(i);
        const bool reopen =
            i == 0 || port != RequestPort(i - 1) || port != static_cast<uint32_t>(GetConfigPort());
        if (!OnSerialChannel() && reopen)
            m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), port);
        KRPacket &request = requests[i];
        Stamp(request);
        if (SendPacket(request) <= 0)
            return 0;
        PauseAfterRequest(kRequestGapMs);
    }
    return 1;
}

int CKRProtocolMultiPortUDP::IsReadComplete()
{
    // Every accepted answer counts; an answer more than expected does not undo a complete read.
    return m_blocksReceived >= m_blockCount ? 1 : 0;
}

int CKRProtocolMultiPortUDP::IsBlockReadComplete()
{
    return m_blocksReceived >= 1 ? 1 : 0;
}

int CKRProtocolMultiPortUDP::OnReceive(const uint8_t *data, int length, const char *sender)
{
    // The head, the MAC and the block id must be inside the datagram.
    if (data == nullptr || length < static_cast<int>(kAnswerDataOffset) || m_state != kStateRead ||
        !multiport::HasHead(data, static_cast<size_t>(length)))
        return 0;
    if (length > static_cast<int>(KR_RECEIVE_BUFFER_SIZE))
        return 0;
    if (!IsAddressedDevicesAnswer(sender, data + 4, static_cast<size_t>(length), kAnswerDataOffset))
        return 0;
    const int storageId = AnswerStorageId(data, length);
    if (storageId < 0 || storageId >= static_cast<int>(KR_BLOCK_COUNT))
        return 0;
    m_answerMac = addrtext::MacText(data + 4);
    NoteAnswerOf(sender, m_answerMac);
    InitFieldTable();
    const uint32_t dataOffset = AnswerDataOffset();
    const uint32_t count =
        static_cast<uint32_t>(length) > dataOffset ? static_cast<uint32_t>(length) - dataOffset : 0;
    ParseAnswer(static_cast<uint8_t>(storageId), data + dataOffset, count);
    if (m_blocksReceived < 0xFF)
        ++m_blocksReceived;
    m_storedMac = m_answerMac;
    return 1;
}

int CKRProtocolMultiPortUDP::ReadBlock(int blockId)
{
    m_singleBlock = blockId;
    const int result = ReadConfig();
    m_singleBlock = -1;
    return result;
}

int CKRProtocolMultiPortUDP::SendRestart(int typeCode)
{
    const uint8_t type = typeCode < 0 ? m_typeCode : static_cast<uint8_t>(typeCode);
    KRPacket packet = multiport::BuildResetPacket(type);
    Stamp(packet);
    if (!OnSerialChannel() && !multiport::RestartKeepsDestination(type))
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), KR_CONFIG_PORT);
    return SendPacket(packet);
}

int CKRProtocolMultiPortUDP::WriteBlocks(uint8_t typeCode, const std::string &version, int flag)
{
    InitFieldTable();
    if (m_staged.keys.empty())
        return 0;
    const PreModifyRule rule = [this](const std::string &key, const char *value) {
        return OnPreModify(key, value) != 0;
    };
    std::vector<uint8_t> ids;
    KRPacketList packets =
        multiport::BuildWritePackets(m_engine, rule, typeCode, version, ModelNumberOrder(),
                                     m_staged, m_blocks, m_fieldTable, flag, m_textEncoding, ids);
    uint32_t openPort = KR_CONFIG_PORT;
    BeginDeviceExchange(openPort);
    int sent = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        KRPacket &packet = packets[i];
        if (packet.empty())
            continue;
        const uint32_t port = WritePort(ids[i]);
        if (!OnSerialChannel() && port != openPort) {
            m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), port);
            openPort = port;
        }
        Stamp(packet);
        if (SendPacket(packet) <= 0)
            return 0;
        ++sent;
        platform::SleepMs(kWriteGapMs);
    }
    if (sent > 0) {
        platform::SleepMs(kRestartDelayMs);
        SendRestart();
    }
    return 1;
}

int CKRProtocolMultiPortUDP::WriteConfig(uint8_t typeCode, std::string version, int flag)
{
    // The block lengths follow the firmware of the device whose blocks are written, not that
    // of the last device of this type a search handed out.
    m_writing = true;
    const std::string deviceVersion = DeviceVersion(ConfiguredDeviceMac(), version);
    const int result = WriteBlocks(typeCode, deviceVersion, flag);
    m_writing = false;
    if (result == 0)
        return result;

    bool macStaged = false;
    for (const std::string &k : m_staged.keys)
        macStaged = macStaged || k == "MAC";
    if (!macStaged)
        return result;
    // Adopt the new MAC only when its field was written (a table without a MAC row, or a block
    // never read, sends nothing for it), in the form the device will answer with.
    const FieldDescriptor *field = FindField("MAC");
    if (field == nullptr || field->type != FT_MAC || field->block >= KR_BLOCK_COUNT ||
        !m_blocks[field->block] || field->offset + 6u > KR_BLOCK_SIZE)
        return result;
    const std::string newMac = addrtext::MacText(&m_blocks[field->block][field->offset]);
    m_versionByNewMac[newMac] = deviceVersion;
    m_storedMac = newMac;
    SetTargetMAC(newMac.c_str());
    return result;
}

int CKRProtocolMultiPortUDP::SendCommand(int typeCode, const char *command, const char * /*mac*/)
{
    if (command == nullptr)
        return 0;
    if (std::strcmp(command, "RESETDEV") == 0) {
        // The command names the device's type; the object's own type code is that of the last
        // read, which a class serving a second code may not have had yet.
        BeginExchange();
        SendRestart(typeCode);
        return 1;
    }
    if (std::strcmp(command, "RESETDEVDEFAULT") == 0)
        return SendDefaultsCommand(
            multiport::BuildDefaultsPacket(static_cast<uint8_t>(typeCode), m_targetMac));
    return 0;
}
