// The write geometry of the multi-port protocol by device type: the packet layout of a block
// write and the length of the block written, by type, firmware version and block id. Each is
// read from the row of the type code given (protocol/ModelIndex.h); a code without a row
// writes the common layout with blocks of 256 bytes.
#pragma once

#include "protocol/ModelRow.h"

#include <cstdint>
#include <string>

namespace multiport
{

// Write layouts: the common one, layout B (block id after a 00 06 command) and layout C (the
// block id split into a group and an index).
using WriteLayout = model::WriteLayout;

WriteLayout LayoutOf(uint8_t type);
// Port count of the layout-C devices.
uint32_t LayoutCPorts(uint8_t type);
// Length of the block written for a device type, firmware version and block id.
uint32_t BlockLength(uint8_t type, const std::string &version, uint8_t blockId);
// The common layout carries the block length in its command bytes for these types.
bool LengthInCommand(uint8_t type);
// The restart command goes to the destination of the last exchange for these types.
bool RestartKeepsDestination(uint8_t type);

} // namespace multiport
