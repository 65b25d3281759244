// What a simulated device of a given type code looks like from the wire: which configuration
// blocks a multi-port device has and how long they are for its firmware, the layout in which it
// expects block writes, and the factory values of its blocks or legacy items. All of it is data
// (tables in DeviceTypes.cpp): a family that needs its own devices adds rows there.
//
// Values in the default rows may name the device's own data: "$ip", "$mac", "$type",
// "$version" (the version byte), "$password", and "$name".
#pragma once

#include "sim/core/Wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

struct Block {
    uint8_t id = 0;
    Bytes bytes;
};

// The identity a default value may refer to.
struct DeviceIdentity {
    uint8_t type = 0;
    Mac mac{};
    std::string ip;
    uint8_t version = 0;
    std::string password;
    std::string name;
};

enum class WriteLayout {
    Common, // A1 FE, command 01 03 (or the block length), id, 00, block, 00 FF
    B,      // A1 14 00 06, id, block, 00
    C,      // A1 14 00 01, two bytes naming the block by the port count, block, 00
};

struct WriteForm {
    WriteLayout layout = WriteLayout::Common;
    bool lengthInHead = false; // common layout: bytes 12, 13 carry the block length
    uint8_t ports = 0;         // layout C: the port count P
};

// Block ids of a multi-port device type, in the order it keeps them ({0} for a type without a
// row).
std::vector<uint8_t> BlockIds(uint8_t type);
// Whether the block tables describe the type itself (its blocks, lengths, write form or factory
// values), not only by the fallbacks every type gets.
bool DescribesType(uint8_t type);
// Length in bytes of block `id` of a device of this type with this firmware version byte.
size_t BlockLength(uint8_t type, uint8_t version, uint8_t id);
WriteForm WriteFormOf(uint8_t type);
// Layout C: the block id named by bytes 14 and 15 for P ports; -1 when they name none.
int LayoutCBlockId(uint8_t byte14, uint8_t byte15, uint8_t ports);

// Legacy devices: type codes 17, 18, 19 are the CAN group, every other code the serial group.
bool IsLegacyCanType(uint8_t type);

// Factory blocks of a multi-port device and factory items of a legacy device, with the
// device's identity filled in. False with a reason when a table row does not encode.
bool DefaultBlocks(const DeviceIdentity &id, std::vector<Block> &blocks, std::string *error);
bool DefaultItems(const DeviceIdentity &id, std::vector<Item> &items, std::string *error);

// Resolves "$ip" and the other names of the header comment; any other text stays as it is.
std::string ResolveValue(const std::string &value, const DeviceIdentity &id);

// Writes one encoded value into a block, which must exist and hold offset + length bytes.
bool PutField(std::vector<Block> &blocks, uint8_t block, size_t offset, size_t length,
              const std::string &encoding, const std::string &value, std::string *error);
// Replaces the item with this tag, or appends it when the device has none.
void PutItem(std::vector<Item> &items, uint8_t tag, const Bytes &data);

} // namespace sim
