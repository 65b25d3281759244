// The model rows of the serial servers whose blocks are addressed by group and index:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

#include <cstddef>
#include <cstdint>

// The rows, in registry order.
extern const model::ModelRow kRow43, kRow42, kRow41, kRow44, kRow45, kRow46;

namespace indexed
{

// What an indexed-block type's model row says beyond the common facts (ModelRow::detail of an
// IndexedBlocks row). The number of serial ports is the row's (writePorts): the first network
// storage id is ports + 2.
struct IndexedModel {
    model::WireKind wire;  // IndexedBlocks: what the detail describes, checked against the row
    const uint8_t *blocks; // block list in request order, a block repeated once per index
    size_t blockCount;
    bool withIoRows;     // the two I/O words of block 0, the buffer-clear setting per port
    uint8_t canChannels; // CAN channels in block 4, on the CAN port (0: none)
};

// The row's IndexedModel; null unless the row is of the indexed-block kind and its detail an
// IndexedModel.
const IndexedModel *IndexedModelOf(const model::ModelRow &row);

extern const IndexedModel kModel43;
extern const IndexedModel kModel42;
extern const IndexedModel kModel41;
extern const IndexedModel kModel46; // two CAN channels
extern const IndexedModel kModel45; // the I/O rows
extern const IndexedModel kModel44; // the I/O rows

} // namespace indexed

class CKRProtocolBase;

// The object of an indexed-block type, built from its row (the CAN subclass where its model
// has CAN channels); null for a row of another wire kind or without an IndexedModel.
CKRProtocolBase *CreateIndexedProtocol(const model::ModelRow &row);
