// The model rows of the legacy devices (item packets of port 8800):
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

#include <cstddef>

class CKRProtocolBase;

namespace krlegacy
{

// What differs between the legacy types: the detail of their rows, which the item tables and
// commands read.
struct LegacyModel {
    bool canChannels; // two CAN channels in place of the serial port's items
    bool q3rItems;    // the Q3R items in place of the others of the common group
    bool q3rReset;    // "RESETDEVQ3R" sends its reset item
};

// The rows of every type the legacy protocol handles, in registry order.
extern const model::ModelRow *const kLegacyRows[];
extern const size_t kLegacyRowCount;

// The model of a type the legacy protocol handles; null for any other code.
const LegacyModel *FindLegacyModel(int type);

} // namespace krlegacy

// The rows, in registry order.
extern const model::ModelRow kRow1, kRow2, kRow3, kRow4, kRow5, kRow6, kRow7, kRow8, kRow9, kRow17,
    kRow18, kRow19, kRow33;

// The one object of the legacy protocol, serving every row of kLegacyRows; row is the first of
// them. Null for a row of another wire kind.
CKRProtocolBase *CreateLegacyProtocol(const model::ModelRow &row);
