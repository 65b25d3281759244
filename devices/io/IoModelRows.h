// The model rows of the I/O, one-port, one-block and Wi-Fi serial models of the serial-server
// exchanges: one row per current type code, in registry order.
#pragma once

#include "devices/serial/SerialModels.h"
#include "protocol/ModelRow.h"

// The rows, in registry order.
extern const model::ModelRow kRow32, kRow34, kRow36, kRow35, kRow37, kRow38, kRow230, kRow133,
    kRow39, kRow234, kRow47;

// The BlockModels the rows point at.
namespace io
{

extern const serial::BlockModel kModel37;  // blocks 0, 1, 2; short client rows up to V1.19
extern const serial::BlockModel kModel39;  // the type-37 table, short client rows up to V1.42
extern const serial::BlockModel kModel38;  // an I/O function word, short client rows up to V1.20
extern const serial::BlockModel kModel47;  // the long layout always, fewer rows
extern const serial::BlockModel kModel34;  // the serial-server table for one port, PPPoE
extern const serial::BlockModel kModel36;  // as type 34
extern const serial::BlockModel kModel35;  // one port and the I/O function byte
extern const serial::BlockModel kModel32;  // one port, duplex, PPPoE and dynamic DNS
extern const serial::BlockModel kModel133; // one block of 154 bytes
extern const serial::BlockModel kModel230; // Wi-Fi serial server, one port, block 0 only
extern const serial::BlockModel kModel234; // Wi-Fi serial server, two ports, block 0 only

} // namespace io

class CKRProtocolBase;

// The object of an I/O or one-block type, built from its row: CKRProtocolDev37 where the table
// follows the firmware, the serial-server exchange otherwise; null for a row of another wire
// kind or without a BlockModel.
CKRProtocolBase *CreateIoProtocol(const model::ModelRow &row);
