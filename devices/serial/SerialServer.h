// CKRProtocolSerialServer: the exchange of the multi-port block servers (the serial device
// servers, the I/O and one-block models). One class serves every such type: what differs
// between types is the type's BlockModel (its block list and the sections its table is built
// from), which the type's model row carries as its detail. Block 0 holds the device settings,
// port n lives in block n + 1; the per-port sections are built for ports 1 to block count - 1,
// so a block list with more entries builds more ports.
//
// Built without a model it is type 48 (four serial ports), the base other families build on.
#pragma once

#include "protocol/ModelRow.h"
#include "protocol/engine/FieldRows.h"
#include "protocol/multiport/KeyedBlocks.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial
{

// Port value of a section built once for every port of the block list.
constexpr int kEachPort = -1;

// A run of rows of a table: built once, with its keys formatted with `port` (0: keys without a
// port number) and `shift` added to every offset, or, with kEachPort, once for every port.
// Consecutive per-port sections are built together for port 1, then together for port 2, and
// so on.
struct TableSection {
    const FieldRow *rows;
    size_t count;
    int port;
    uint16_t shift;
};

template <size_t N> constexpr TableSection Once(const FieldRow (&rows)[N], int port = 0)
{
    return {rows, N, port, 0};
}
template <size_t N> constexpr TableSection EachPort(const FieldRow (&rows)[N])
{
    return {rows, N, kEachPort, 0};
}
// The first `count` rows.
template <size_t N> constexpr TableSection First(const FieldRow (&rows)[N], size_t count, int port)
{
    return {rows, count <= N ? count : N, port, 0};
}
// The rows of one port of a block that holds several ports one after the other.
template <size_t N>
constexpr TableSection Shifted(const FieldRow (&rows)[N], int port, uint16_t shift)
{
    return {rows, N, port, shift};
}

struct TableSections {
    const TableSection *items;
    size_t count;
};

template <size_t N> constexpr TableSections Sections(const TableSection (&items)[N])
{
    return {items, N};
}

// What a multi-port block type's model row says beyond the common facts (ModelRow::detail of
// a MultiPortBlocks row).
struct BlockModel {
    model::WireKind wire;  // MultiPortBlocks: what the detail describes, checked against the row
    const uint8_t *blocks; // block list in request order
    size_t blockCount;
    // The table of another model that this one extends (its rows come first); null: none.
    const TableSections *base;
    TableSections table; // the model's own sections (newer firmware, where that matters)
    // Firmware versions that compare at most equal to this text have the short layout, whose
    // own sections are shortTable; null: the type has one layout.
    const char *shortThreshold;
    TableSections shortTable;
    // The type code the object holds until a flow sets the one it reads (0: the type's own).
    uint8_t firstTypeCode;
};

// The row's BlockModel; null unless the row is of the multi-port block kind and its detail
// a BlockModel.
const BlockModel *BlockModelOf(const model::ModelRow &row);

// Appends the sections to the table, the per-port ones for ports 1 .. ports.
void BuildTable(FieldTable &table, const TableSections &sections, int ports);
// Appends the model's table of the given layout: the base's sections, then its own.
void BuildTable(FieldTable &table, const BlockModel &model, bool shortLayout, int ports);

} // namespace serial

class CKRProtocolSerialServer : public CKRProtocolKeyedBlocks
{
  public:
    CKRProtocolSerialServer(); // type 48
    // A type of the family from its model: type code, block list, table, text encoding.
    CKRProtocolSerialServer(uint8_t type, const serial::BlockModel &model, bool utf8Text);
    ~CKRProtocolSerialServer() override;

    void InitFieldTable() override; // the model's table once, then AddModelFields
    void AddModelFields() override; // nothing: a model's rows are all in its table

  protected:
    // Number of serial ports the per-port sections are built for.
    int PortCount() const { return m_blockCount > 0 ? m_blockCount - 1 : 0; }

    const serial::BlockModel &Model() const { return *m_model; }

  private:
    const serial::BlockModel *m_model;
};
