// FieldRow: one row of a field table written as constant data. The serial-server family keeps
// its tables as constexpr arrays of these rows and turns them into FieldDescriptor rows when a
// table is built.
#pragma once

#include "protocol/engine/AnalyseData.h"

#include <cstddef>
#include <cstdint>

// Block column value that stands for "the block of the port the rows are built for" (port n
// lives in block n + 1). Keys of such rows are patterns with one %d for the port number.
constexpr uint8_t PORT_BLOCK = 0xFF;

struct FieldRow {
    const char *key; // key, or a pattern with one %d (port rows)
    uint8_t block;   // block id, or PORT_BLOCK
    uint16_t offset; // byte offset in the block
    uint32_t length; // field length in bytes
    int8_t bit;      // 0..7 for FT_BIT, -1 otherwise
    uint8_t type;    // FT_*
};

// Appends rows[0..count) to table. Keys are formatted with port (a key without %d is taken as
// it stands); PORT_BLOCK becomes port + 1.
inline void AppendRowRange(FieldTable &table, const FieldRow *rows, size_t count, int port = 0)
{
    for (size_t i = 0; i < count; ++i) {
        const FieldRow &r = rows[i];
        const uint8_t block = r.block == PORT_BLOCK ? static_cast<uint8_t>(port + 1) : r.block;
        CAnalyseData::AddPortField(table, port, r.key, block, r.offset, r.length, r.bit, r.type);
    }
}

template <size_t N> void AppendRows(FieldTable &table, const FieldRow (&rows)[N], int port = 0)
{
    AppendRowRange(table, rows, N, port);
}

// Largest end (offset + length) of the rows of one block, for static_asserts against the block
// lengths the wire fixes. FT_BIT rows count their one byte.
constexpr uint32_t RowsEnd(const FieldRow *rows, size_t count, uint8_t block)
{
    uint32_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].block != block)
            continue;
        const uint32_t len = rows[i].type == FT_BIT ? 1 : rows[i].length;
        if (rows[i].offset + len > end)
            end = rows[i].offset + len;
    }
    return end;
}

template <size_t N> constexpr uint32_t RowsEnd(const FieldRow (&rows)[N], uint8_t block)
{
    return RowsEnd(rows, N, block);
}
