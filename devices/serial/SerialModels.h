// The model rows of the serial device servers:
// one row per current type code, in registry order.
//
// What a row of the multi-port block kind says beyond the common facts is its BlockModel
// (below): the block list and the sections its table is built from; CKRProtocolSerialServer
// reads it. The I/O models describe their types with it too.
#pragma once

#include "protocol/ModelRow.h"
#include "protocol/engine/FieldRows.h"

#include <cstddef>
#include <cstdint>

// The rows, in registry order.
extern const model::ModelRow kRow48, kRow50, kRow64, kRow65, kRow56, kRow49, kRow40, kRow58, kRow59,
    kRow60;

namespace serial
{

// Port value of a section built once for every port of the block list.
constexpr int kEachPort = -1;

// Block value of a section whose rows keep the block they name.
constexpr uint8_t kRowsBlock = 0xFE;

// A run of rows of a table: built once, with its keys formatted with `port` (0: keys without a
// port number), or, with kEachPort, once for every port. Every row is placed `shift` bytes from
// the offset it names, and in `block` unless that is kRowsBlock. Consecutive per-port sections
// are built together for port 1, then together for port 2, and so on.
struct TableSection {
    const FieldRow *rows;
    size_t count;
    int port;
    int shift;
    uint8_t block;
};

template <size_t N> constexpr TableSection Once(const FieldRow (&rows)[N], int port = 0)
{
    return {rows, N, port, 0, kRowsBlock};
}
template <size_t N> constexpr TableSection EachPort(const FieldRow (&rows)[N])
{
    return {rows, N, kEachPort, 0, kRowsBlock};
}
// The first `count` rows.
template <size_t N> constexpr TableSection First(const FieldRow (&rows)[N], size_t count, int port)
{
    return {rows, count <= N ? count : N, port, 0, kRowsBlock};
}
// The rows of one port of a block that holds several ports one after the other.
template <size_t N> constexpr TableSection Shifted(const FieldRow (&rows)[N], int port, int shift)
{
    return {rows, N, port, shift, kRowsBlock};
}
// Rows another model keeps elsewhere, in `block` and `shift` bytes from where they name.
template <size_t N>
constexpr TableSection Moved(const FieldRow (&rows)[N], uint8_t block, int shift)
{
    return {rows, N, 0, shift, block};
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

// The address filters of block 0: the eight enable bits come before the eight ranges they
// enable. Other models keep the same rows at another place of their blocks (Moved).
// columns: key, block, offset, length, bit, type
inline constexpr FieldRow kFilterEnableRows[] = {
    {"ENIPFILTER1", 0, 59, 1, 0, FT_BIT},
    {"ENIPFILTER2", 0, 59, 1, 1, FT_BIT},
    {"ENIPFILTER3", 0, 59, 1, 2, FT_BIT},
    {"ENIPFILTER4", 0, 59, 1, 3, FT_BIT},
    {"ENIPFILTER5", 0, 59, 1, 4, FT_BIT},
    {"ENIPFILTER6", 0, 59, 1, 5, FT_BIT},
    {"ENIPFILTER7", 0, 59, 1, 6, FT_BIT},
    {"ENIPFILTER8", 0, 59, 1, 7, FT_BIT},
};

// columns: key, block, offset, length, bit, type
inline constexpr FieldRow kFilterRows[] = {
    {"IPF1", 0, 64,  8, -1, FT_IPRANGE},
    {"IPF2", 0, 72,  8, -1, FT_IPRANGE},
    {"IPF3", 0, 80,  8, -1, FT_IPRANGE},
    {"IPF4", 0, 88,  8, -1, FT_IPRANGE},
    {"IPF5", 0, 96,  8, -1, FT_IPRANGE},
    {"IPF6", 0, 104, 8, -1, FT_IPRANGE},
    {"IPF7", 0, 112, 8, -1, FT_IPRANGE},
    {"IPF8", 0, 120, 8, -1, FT_IPRANGE},
};

// The PPPoE settings some one-port models add to block 0 of the type-48 table.
// columns: key, block, offset, length, bit, type
inline constexpr FieldRow kPppoeRows[] = {
    {"PPPOEUSERNAME", 0, 144, 32, -1, FT_STRING},
    {"PPPOEPWD",      0, 176, 32, -1, FT_STRING},
    {"PPPOE",         0, 208, 1,  -1, FT_U8    },
    {"PPPOEIP",       0, 209, 4,  -1, FT_IPV4  },
};

extern const BlockModel kModel48; // four ports
extern const BlockModel kModel40; // one port in block 2, its own table
extern const BlockModel kModel49; // type 48 with an init key and one encryption bit per port
extern const BlockModel kModel50; // four ports, IPv6 settings and eight remote peers per port
extern const BlockModel kModel56; // the type-48 table for two ports
extern const BlockModel kModel58; // the type-50 table for two ports
extern const BlockModel kModel59; // the type-50 table for one port
extern const BlockModel kModel60; // the type-50 table for one port, with a frame head setting
extern const BlockModel kModel64; // the type-48 table for eight ports
extern const BlockModel kModel65; // the type-48 table for eight ports

} // namespace serial

class CKRProtocolBase;

// The object of a serial-server type, built from its row (CKRProtocolSerialServer with the
// row's BlockModel); null for a row of another wire kind, without a BlockModel, or whose table
// follows the firmware (CreateIoProtocol builds those).
CKRProtocolBase *CreateSerialProtocol(const model::ModelRow &row);
