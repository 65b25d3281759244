// The model rows of the ZigBee gateway:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow51;

class CKRProtocolBase;

// The protocol object of a ZigBee row (its detail stays null: the one type's module keys are the
// module packets' own table); null for a row of another wire kind.
CKRProtocolBase *CreateZigbeeProtocol(const model::ModelRow &row);
