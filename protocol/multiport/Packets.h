// Packet layouts of the multi-port protocol. Every packet starts with the four header bytes and
// room for the target MAC (bytes 4..9), which the exchange stamps before sending.
#pragma once

#include "protocol/engine/AnalyseData.h"

#include <cstdint>
#include <string>
#include <vector>

struct DeviceRecord;

namespace multiport
{

// One block read request per entry (the first blockCount ids of blockIds), or one for
// singleBlock when it is not -1.
KRPacketList BuildReadRequests(uint8_t blockCount, int32_t singleBlock, const uint8_t *blockIds);
// The same with the repeat index after the block id: 0 for the first request of an id, one
// more for each request of the same id right after it.
KRPacketList BuildIndexedReadRequests(uint8_t blockCount, int32_t singleBlock,
                                      const uint8_t *blockIds);
// The write packet of one block, from the whole block buffer (KR_BLOCK_SIZE bytes), in the
// layout and with the length the write geometry gives for the type and version.
KRPacket BuildWritePacket(uint8_t typeCode, const std::string &version, uint8_t blockId,
                          const uint8_t *block);
KRPacket BuildResetPacket(uint8_t typeCode);
// Writes the header and the target MAC into bytes 0..9 of a packet before it is sent (nothing
// when the packet is shorter).
void StampHead(KRPacket &packet, const std::string &targetMac);
// Whether a packet of length bytes starts with the multi-port header (00 02 00 02).
bool HasHead(const uint8_t *data, size_t length);
KRPacket BuildDefaultsPacket(uint8_t typeCode, const std::string &targetMac);

// The engine's EncodeStagedValues with the rule, then one write packet per changed block in
// ascending block id. flag is passed through and not used.
KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int flag, uint32_t textEncoding);
// The same; blockIds receives the block id of each packet, in packet order.
KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int flag, uint32_t textEncoding,
                               std::vector<uint8_t> &blockIds);
// The same with the numbers in the order the model declares (the write paths): the type's
// table entry chooses the layout and the restart, not the byte order.
KRPacketList BuildWritePackets(const CAnalyseData &engine, const PreModifyRule &rule,
                               uint8_t typeCode, const std::string &version, NumberOrder order,
                               const DeviceRecord &staged, BlockBuffers &blocks,
                               const FieldTable &table, int flag, uint32_t textEncoding,
                               std::vector<uint8_t> &blockIds);

} // namespace multiport
