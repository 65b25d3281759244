// The model rows of the serial servers whose blocks are addressed by group and index:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow43;
extern const model::ModelRow kRow42;
extern const model::ModelRow kRow41;
extern const model::ModelRow kRow44;
extern const model::ModelRow kRow45;
extern const model::ModelRow kRow46;

class CKRProtocolBase;

// The object of an indexed-block type, built from its row (the CAN subclass where its model
// has CAN channels); null for a row of another wire kind or without an IndexedModel.
CKRProtocolBase *CreateIndexedProtocol(const model::ModelRow &row);
