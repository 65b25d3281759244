// Write packets from staged values: the values are encoded into the stored blocks, then each
// changed block is sent whole (the packet layouts are built with the multi-port packets).
#include "protocol/AnalyseData.h"

#include "protocol/ProtocolBase.h"

KRPacketList CAnalyseData::BuildWritePackets(uint8_t typeCode, const std::string &version,
                                             const DeviceRecord &staged, BlockBuffers &blocks,
                                             const FieldTable &table, int /*flag*/,
                                             uint32_t textEncoding)
{
    const uint32_t changed = EncodeStagedValues(typeCode, staged, blocks, table, textEncoding);
    KRPacketList packets;
    for (uint32_t id = 0; id < KR_BLOCK_COUNT; ++id) {
        if ((changed & (1u << id)) != 0 && blocks[id])
            packets.push_back(
                BuildWritePacket(typeCode, version, static_cast<uint8_t>(id), blocks[id].get()));
    }
    return packets;
}
