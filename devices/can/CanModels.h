// The model rows of the CAN gateways, switches and routers, also over Wi-Fi:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"
#include "protocol/engine/FieldRows.h"

#include <cstddef>
#include <string>

class CKRProtocolBase;

namespace can
{

// Appends a type's rows after its device rows, laid out for the firmware version given.
using ModelRowsBuilder = void (*)(FieldTable &table, const std::string &version);

// The detail of a CAN row: how the type's table is built after the network rows of bytes 0 to
// 50 that every CAN type shares: its device rows of bytes 51 to 60, then the rows of its
// channels (and of its serial port, I/O or Wi-Fi settings) for the firmware at hand.
struct CanModel {
    const FieldRow *deviceRows;
    size_t deviceRowCount;
    ModelRowsBuilder addModelRows;
};

} // namespace can

// The protocol object of a CAN row; null for a row whose detail is not one of the CAN models.
CKRProtocolBase *CreateCanProtocol(const model::ModelRow &row);

// The rows, in registry order.
extern const model::ModelRow kRow21, kRow20, kRow23, kRow22, kRow128, kRow144, kRow236, kRow160,
    kRow240, kRow152, kRow151, kRow150, kRow149, kRow136;
