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

extern const model::ModelRow kRow21;
extern const model::ModelRow kRow20;
extern const model::ModelRow kRow23;
extern const model::ModelRow kRow22;
extern const model::ModelRow kRow128;
extern const model::ModelRow kRow144;
extern const model::ModelRow kRow236;
extern const model::ModelRow kRow160;
extern const model::ModelRow kRow240;
extern const model::ModelRow kRow152;
extern const model::ModelRow kRow151;
extern const model::ModelRow kRow150;
extern const model::ModelRow kRow149;
extern const model::ModelRow kRow136;
