// What a field of a table can hold: the longest value text a row yields on read, and whether a
// value text staged for a row would be stored exactly as given (the checks behind
// KR_CheckModifyConfigUDP for the field-table families).
#pragma once

#include "protocol/engine/AnalyseData.h"

#include <cstddef>
#include <cstdint>

namespace fieldcheck
{

// The most characters the row's value can have when a block is read (no terminator), by the
// read rules of its type (a family type's by the engine's codec); 0 for a row that yields no
// value.
size_t LongestValue(const CAnalyseData &engine, const FieldDescriptor &field);

// The most characters a written value of the row may have before the write cuts it (text
// fields, and the family types); 0 for a row whose value is not a text of its own width.
size_t TextWidth(const CAnalyseData &engine, const FieldDescriptor &field);

// Whether value, encoded by the engine into the row's block as last read (block: KR_BLOCK_SIZE
// bytes, or null for a block of zeros) with the given byte order and text encoding, reads back as
// given, up to the type's canonical text (decimal numbers without leading zeros, upper-case
// hexadecimal, MAC groups of two digits, a range of two equal addresses as one address). The
// row is read back together with the other rows of its block in table, so that a row whose
// value depends on another (a list and its count) reads as a read would. A family type's
// value is a text: at most its width, and read back as given.
// KR_OK, or KR_INVALID_NUMBER, KR_OUT_OF_RANGE, KR_INVALID_ADDRESS, KR_TOO_LONG,
// KR_INVALID_VALUE.
int CheckValue(const CAnalyseData &engine, const FieldDescriptor &field, const char *value,
               const uint8_t *block, const FieldTable &table, uint32_t textEncoding,
               NumberOrder order);

} // namespace fieldcheck
