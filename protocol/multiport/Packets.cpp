// Packet layouts of the multi-port protocol: block read requests, block writes, the restart
// and the restore-defaults command. Socket-free: the exchanges stamp and send them.
#include "protocol/multiport/Packets.h"

#include "catalog/DevTypeTable.h"
#include "protocol/AddressText.h"
#include "protocol/DeviceRecord.h"
#include "protocol/multiport/WriteGeometry.h"

#include <cstring>

namespace multiport
{

namespace
{

const uint8_t kHeader[4] = {0x00, 0x02, 0x00, 0x02};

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

// The block read requests: head, A1 14 00 02, the block id, with indexed the repeat index, then
// 00 FF. The repeat index is 0 for the first request of an id and one more for each request of
// the same id right after it.
KRPacketList ReadRequests(uint8_t blockCount, int32_t singleBlock, const uint8_t *blockIds,
                          bool indexed)
{
    auto request = [indexed](uint8_t id, uint8_t repeat) {
        KRPacket p = Head(0xA1, 0x14, 0x00, 0x02);
        p.push_back(id);
        if (indexed)
            p.push_back(repeat);
        p.push_back(0x00);
        p.push_back(0xFF);
        return p;
    };
    KRPacketList list;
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

} // namespace

KRPacketList BuildReadRequests(uint8_t blockCount, int32_t singleBlock, const uint8_t *blockIds)
{
    return ReadRequests(blockCount, singleBlock, blockIds, false);
}

KRPacketList BuildIndexedReadRequests(uint8_t blockCount, int32_t singleBlock,
                                      const uint8_t *blockIds)
{
    return ReadRequests(blockCount, singleBlock, blockIds, true);
}

KRPacket BuildWritePacket(uint8_t typeCode, const std::string &version, uint8_t blockId,
                          const uint8_t *block)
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
        const bool lengthInCommand = LengthInCommand(typeCode);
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

KRPacket BuildResetPacket(uint8_t typeCode)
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

KRPacket BuildDefaultsPacket(uint8_t typeCode, const std::string &targetMac)
{
    uint8_t mac[6];
    addrtext::ParseMac(targetMac.c_str(), mac);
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

KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int flag, uint32_t textEncoding)
{
    std::vector<uint8_t> ids;
    return BuildWritePackets(engine, rule, typeCode, version, staged, blocks, table, flag,
                             textEncoding, ids);
}

KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int flag, uint32_t textEncoding,
                               std::vector<uint8_t> &blockIds)
{
    return BuildWritePackets(engine, rule, typeCode, version,
                             CAnalyseData::UsesHostByteOrder(typeCode) ? NumberOrder::Host
                                                                       : NumberOrder::Network,
                             staged, blocks, table, flag, textEncoding, blockIds);
}

KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version, NumberOrder order,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int /*flag*/, uint32_t textEncoding,
                               std::vector<uint8_t> &blockIds)
{
    const uint32_t changed =
        engine.EncodeStagedValues(order, staged, blocks, table, textEncoding, rule);
    KRPacketList packets;
    blockIds.clear();
    for (uint32_t id = 0; id < KR_BLOCK_COUNT; ++id) {
        if ((changed & (1u << id)) != 0 && blocks[id]) {
            packets.push_back(
                BuildWritePacket(typeCode, version, static_cast<uint8_t>(id), blocks[id].get()));
            blockIds.push_back(static_cast<uint8_t>(id));
        }
    }
    return packets;
}

bool HasHead(const uint8_t *data, size_t length)
{
    return data != nullptr && length >= sizeof kHeader &&
           std::memcmp(data, kHeader, sizeof kHeader) == 0;
}

void StampHead(KRPacket &packet, const std::string &targetMac)
{
    if (packet.size() < 10)
        return;
    std::memcpy(packet.data(), kHeader, 4);
    addrtext::ParseMac(targetMac.c_str(), packet.data() + 4);
}

} // namespace multiport
