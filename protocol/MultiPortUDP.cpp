// The exchanges of the multi-port protocol: block read requests, answer intake, block writes,
// the restart and restore-defaults commands; and the packet layouts they send.
#include "protocol/MultiPortUDP.h"

#include "api/devtype/DevTypeTable.h"
#include "devices/legacy/versionmap/VersionMap.h"
#include "platform/Clock.h"
#include "protocol/IpText.h"
#include "transport/SerialPort.h"

#include <cstring>
#include <vector>

namespace
{

// Pauses of the exchanges, ms.
constexpr uint32_t kRequestGapMs = 100;    // between block read requests
constexpr uint32_t kWriteGapMs = 180;      // after each block write
constexpr uint32_t kRestartDelayMs = 120;  // between the last block write and the restart
constexpr uint32_t kHeadLength = 10;       // header and MAC
constexpr uint32_t kAnswerDataOffset = 15; // the block's bytes start here in an answer
const uint8_t kHeader[4] = {0x00, 0x02, 0x00, 0x02};

// Six hexadecimal groups separated by ":"; a missing or empty group gives 0, and a group of
// more than two digits keeps its low byte.
void ParseMacText(const std::string &text, uint8_t out[6])
{
    std::memset(out, 0, 6);
    size_t pos = 0;
    for (int group = 0; group < 6 && pos <= text.size(); ++group) {
        unsigned value = 0;
        while (pos < text.size() && text[pos] != ':') {
            const int d = iptext::HexDigitValue(text[pos]);
            if (d < 0) {
                // Not a hexadecimal digit: the group ends here; skip to its separator.
                while (pos < text.size() && text[pos] != ':')
                    ++pos;
                break;
            }
            value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;
            ++pos;
        }
        out[group] = static_cast<uint8_t>(value);
        ++pos; // past the ':'
    }
}

// Version tests: the firmware text against a literal, byte by byte as C strings.
bool AtLeast(const std::string &version, const char *literal)
{
    return std::strcmp(version.c_str(), literal) >= 0;
}
bool Below(const std::string &version, const char *literal)
{
    return std::strcmp(version.c_str(), literal) < 0;
}
bool Exactly(const std::string &version, const char *literal)
{
    return version == literal;
}

bool IsOneOf(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

// Write layouts by device type.
enum class WriteLayout { Common, B, C };

WriteLayout LayoutOf(uint8_t type)
{
    if (IsOneOf(type, {99, 37, 38, 39, 47}))
        return WriteLayout::B;
    if (type >= 41 && type <= 46)
        return WriteLayout::C;
    return WriteLayout::Common;
}

// Port count of the layout-C devices.
uint32_t LayoutCPorts(uint8_t type)
{
    switch (type) {
    case 41:
    case 44:
        return 1;
    case 42:
    case 45:
        return 2;
    default: // 43, 46
        return 4;
    }
}

// Length of the block written for a device type, firmware version and block id.
uint32_t BlockLength(uint8_t type, const std::string &v, uint8_t blockId)
{
    switch (type) {
    case 41:
    case 42:
    case 43:
    case 46:
        return 400;
    case 44:
    case 45:
        return 408;
    case 50:
        if (blockId == 0)
            return AtLeast(v, "V1.03") ? 184 : 133;
        return 617 + (AtLeast(v, "V1.02") ? 8 : 0);
    case 58:
    case 59:
        if (blockId == 0)
            return AtLeast(v, "V1.02") ? 184 : 133;
        if (Exactly(v, "V1.01"))
            return 617 + 150;
        return 617 + (AtLeast(v, "V1.02") ? 9 : 0);
    case 60:
        return blockId == 0 ? 133 : 767;
    case 128:
        if (AtLeast(v, "V1.10"))
            return 4508;
        if (AtLeast(v, "V1.01") && Below(v, "V1.10"))
            return 541;
        return 460;
    case 133:
        return 154;
    case 136:
        return 1082;
    case 144:
    case 150:
    case 152:
        return 300 + (AtLeast(v, "V1.10") ? 1984 : 0);
    case 149:
    case 151:
        return 184;
    case 160:
        return 180 + (AtLeast(v, "V1.10") ? 992 : 0);
    case 230:
        return 572;
    case 234:
        return 624;
    case 236:
        return 261;
    case 240: {
        uint32_t base = 367;
        if (AtLeast(v, "V3.01") || Exactly(v, "V2.12"))
            base = 1098;
        else if (AtLeast(v, "V3.00"))
            base = 1044;
        else if (AtLeast(v, "V2.11"))
            base = 1045;
        else if (AtLeast(v, "V2.03"))
            base = 991;
        if (Exactly(v, "V1.07"))
            return base + 56;
        return base + (AtLeast(v, "V1.08") ? 58 : 0);
    }
    case 37:
    case 38:
    case 39:
    case 47:
        return 683;
    case 99:
        return 1440;
    default:
        return 256;
    }
}

// A packet with the common head: header, room for the MAC, then bytes 10..13.
KRPacket Head(uint8_t b10, uint8_t b11, uint8_t b12, uint8_t b13)
{
    KRPacket p(14, 0);
    std::memcpy(p.data(), kHeader, 4);
    p[10] = b10;
    p[11] = b11;
    p[12] = b12;
    p[13] = b13;
    return p;
}

// The restart command goes to the destination of the last exchange for these types.
bool RestartKeepsDestination(uint8_t type)
{
    return IsOneOf(type, {37, 38, 39, 41, 42, 43, 44, 45, 47, 97, 98, 99});
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Packet layouts (declared with the engine).

KRPacketList CAnalyseData::BuildReadRequests(uint8_t blockCount, int32_t singleBlock,
                                             const uint8_t *blockIds)
{
    KRPacketList list;
    auto request = [](uint8_t id) {
        KRPacket p = Head(0xA1, 0x14, 0x00, 0x02);
        p.push_back(id);
        p.push_back(0x00);
        p.push_back(0xFF);
        return p;
    };
    if (singleBlock != -1) {
        list.push_back(request(static_cast<uint8_t>(singleBlock)));
        return list;
    }
    const uint32_t count = blockCount < KR_BLOCK_COUNT ? blockCount : KR_BLOCK_COUNT;
    for (uint32_t i = 0; blockIds != nullptr && i < count; ++i)
        list.push_back(request(blockIds[i]));
    return list;
}

KRPacketList CAnalyseData::BuildIndexedReadRequests(uint8_t blockCount, int32_t singleBlock,
                                                    const uint8_t *blockIds)
{
    KRPacketList list;
    auto request = [](uint8_t id, uint8_t repeat) {
        KRPacket p = Head(0xA1, 0x14, 0x00, 0x02);
        p.push_back(id);
        p.push_back(repeat);
        p.push_back(0x00);
        p.push_back(0xFF);
        return p;
    };
    if (singleBlock != -1) {
        list.push_back(request(static_cast<uint8_t>(singleBlock), 0));
        return list;
    }
    const uint32_t count = blockCount < KR_BLOCK_COUNT ? blockCount : KR_BLOCK_COUNT;
    uint8_t repeat = 0;
    for (uint32_t i = 0; blockIds != nullptr && i < count; ++i) {
        repeat = (i > 0 && blockIds[i] == blockIds[i - 1]) ? static_cast<uint8_t>(repeat + 1) : 0;
        list.push_back(request(blockIds[i], repeat));
    }
    return list;
}

KRPacket CAnalyseData::BuildWritePacket(uint8_t typeCode, const std::string &version,
                                        uint8_t blockId, const uint8_t *block)
{
    if (block == nullptr)
        return {};
    const uint32_t length = BlockLength(typeCode, version, blockId);
    KRPacket p;
    switch (LayoutOf(typeCode)) {
    case WriteLayout::B:
        // head, A1 14 00 06, block id, the block, 00.
        p = Head(0xA1, 0x14, 0x00, 0x06);
        p.push_back(blockId);
        p.insert(p.end(), block, block + length);
        p.push_back(0x00);
        break;
    case WriteLayout::C: {
        // head, A1 14 00 01, the block id split by port groups, the block, 00.
        const uint32_t ports = LayoutCPorts(typeCode);
        uint8_t b14 = blockId, b15 = 0;
        if (blockId >= 2 && blockId < ports + 2) {
            b14 = 2;
            b15 = static_cast<uint8_t>(blockId - 2);
        } else if (blockId >= ports + 2 && blockId < 2 * ports + 2) {
            b14 = 3;
            b15 = static_cast<uint8_t>(blockId - 2 - ports);
        } else if (blockId >= 2 * ports + 2) {
            b14 = 4;
            b15 = static_cast<uint8_t>(blockId - 2 - 2 * ports);
        }
        p = Head(0xA1, 0x14, 0x00, 0x01);
        p.push_back(b14);
        p.push_back(b15);
        p.insert(p.end(), block, block + length);
        p.push_back(0x00);
        break;
    }
    case WriteLayout::Common: {
        // head, A1 FE, 01 03 (or the block length), block id, 00, the block, 00 FF.
        const bool lengthInCommand = IsOneOf(typeCode, {50, 58, 59, 60, 230, 234});
        p = Head(0xA1, 0xFE, lengthInCommand ? static_cast<uint8_t>(length >> 8) : 0x01,
                 lengthInCommand ? static_cast<uint8_t>(length & 0xFF) : 0x03);
        p.push_back(blockId);
        p.push_back(0x00);
        p.insert(p.end(), block, block + length);
        p.push_back(0x00);
        p.push_back(0xFF);
        break;
    }
    }
    return p;
}

KRPacket CAnalyseData::BuildResetPacket(uint8_t typeCode)
{
    if (DevTypeOrZero(typeCode).hostByteOrder == 0) {
        // A read request for block id 0x81.
        KRPacket p = Head(0xA1, 0x14, 0x00, 0x02);
        p.insert(p.end(), {0x81, 0x00, 0xFF});
        return p;
    }
    KRPacket p = Head(0xA1, 0x14, 0x00, 0x03);
    p.insert(p.end(), {0x00, 0x00});
    return p;
}

KRPacket CAnalyseData::BuildDefaultsPacket(uint8_t typeCode, const std::string &targetMac)
{
    uint8_t mac[6];
    ParseMacText(targetMac, mac);
    KRPacket p;
    if (DevTypeOrZero(typeCode).restoreForm == 2) {
        p.assign(kHeader, kHeader + 4);
        p.insert(p.end(), mac, mac + 6);
        p.insert(p.end(), {0xA1, 0x14, 0x00, 0x04, 0x00, 0xFF});
        return p;
    }
    p = {0xA1, 0x25, 0x06};
    p.insert(p.end(), mac, mac + 6);
    p.insert(p.end(), 16, 0xFF);
    return p;
}

// ---------------------------------------------------------------------------------------------
// The exchanges.

void CKRProtocolMultiPortUDP::Stamp(KRPacket &packet) const
{
    if (packet.size() < kHeadLength)
        return;
    std::memcpy(packet.data(), m_packetHeader, 4);
    ParseMacText(m_targetMac, packet.data() + 4);
}

void CKRProtocolMultiPortUDP::PauseAfterRequest(uint32_t ms)
{
    // On the network the answers queue in the config socket, one datagram each. The serial
    // line has no datagrams: answers left unread run together into one read, so they are taken
    // while the exchange pauses between its requests.
    if (!OnSerialChannel() || !g_SerialPort.IsOpen()) {
        platform::SleepMs(ms);
        return;
    }
    std::vector<uint8_t> buffer(KR_RECEIVE_BUFFER_SIZE);
    const uint32_t start = platform::TickMs();
    for (;;) {
        const uint32_t spent = platform::TickMs() - start;
        if (spent >= ms)
            return;
        uint32_t count = 0;
        const int ok = g_SerialPort.Read(buffer.data(), KR_RECEIVE_BUFFER_SIZE, count, ms - spent);
        if (ok && count > 0 && count <= KR_RECEIVE_BUFFER_SIZE) {
            OnReceive(buffer.data(), static_cast<int>(count), "");
            continue;
        }
        // Nothing in time, or the line failed: keep the pause for what is left of it.
        const uint32_t after = platform::TickMs() - start;
        if (!ok && after < ms)
            platform::SleepMs(ms - after);
        return;
    }
}

int CKRProtocolMultiPortUDP::ReadConfig()
{
    OnBeforeRead();
    m_current.ClearPairs();
    KRPacketList requests =
        CAnalyseData::GetInstance().BuildReadRequests(m_blockCount, m_singleBlock, m_blockIds);
    m_state = 1;
    m_blocksReceived = 0;
    if (!OnSerialChannel())
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), KR_CONFIG_PORT);
    BeginExchange();
    for (KRPacket &request : requests) {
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
    if (data == nullptr || length < static_cast<int>(kAnswerDataOffset) || m_state != 1 ||
        std::memcmp(data, m_packetHeader, 4) != 0)
        return 0;
    if (length > static_cast<int>(KR_RECEIVE_BUFFER_SIZE))
        return 0;
    const std::string from = sender != nullptr ? sender : "";
    m_answerMac = iptext::MacText(data + 4);
    // A flow that named no MAC addresses the device by its address: whatever MAC the answer
    // from that address carries is the device's.
    const bool byAddress =
        m_macFromAddress && !m_address.empty() && (OnSerialChannel() || from == m_address);
    if (!byAddress && m_answerMac != m_targetMac)
        return 0;
    const uint8_t blockId = data[14];
    if (blockId >= KR_BLOCK_COUNT)
        return 0;
    if (!from.empty())
        g_MacByAddress.Set(from, m_answerMac);
    else if (byAddress)
        g_MacByAddress.Set(m_address, m_answerMac);
    InitFieldTable();
    CAnalyseData::GetInstance().ParseBlock(blockId, data + kAnswerDataOffset,
                                           static_cast<uint32_t>(length) - kAnswerDataOffset,
                                           m_blocks, m_fieldTable, m_current, m_textEncoding);
    if (m_blocksReceived < 0xFF)
        ++m_blocksReceived;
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
    KRPacket packet = CAnalyseData::GetInstance().BuildResetPacket(type);
    Stamp(packet);
    if (!OnSerialChannel() && !RestartKeepsDestination(type))
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), KR_CONFIG_PORT);
    return SendPacket(packet);
}

int CKRProtocolMultiPortUDP::WriteConfig(uint8_t typeCode, std::string version, int flag)
{
    InitFieldTable();
    if (m_staged.keys.empty())
        return 0;
    CAnalyseData &engine = CAnalyseData::GetInstance();
    engine.SetListener(this);
    KRPacketList packets = engine.BuildWritePackets(typeCode, version, m_staged, m_blocks,
                                                    m_fieldTable, flag, m_textEncoding);
    if (!OnSerialChannel())
        m_configSocket.Open(KR_MODE_UDP, m_address.c_str(), KR_CONFIG_PORT);
    BeginExchange();
    int sent = 0;
    for (KRPacket &packet : packets) {
        if (packet.empty())
            continue;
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
    if (std::strcmp(command, "RESETDEVDEFAULT") == 0) {
        const KRPacket packet = CAnalyseData::GetInstance().BuildDefaultsPacket(
            static_cast<uint8_t>(typeCode), m_targetMac);
        if (!OnSerialChannel())
            m_configSocket.Open(KR_MODE_UDP, "", m_port);
        BeginExchange();
        SendPacket(packet);
        return 1;
    }
    return 0;
}
