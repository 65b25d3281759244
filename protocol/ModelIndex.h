// The index of the model rows: the row of a type code, and what the library derives from the
// rows by type code (the normalisation of older codes, the family name hosts show, the firmware
// frame form).
//
// The rows list is the registry's (manager/Registry.cpp, model::kModelRows), and the layers link
// one way: this layer cannot name the registry's symbols. So the index reads the list it was
// given: the manager gives it the registry's list when it is constructed, before any protocol
// object is built; a program that builds protocol objects without a manager gives it the list
// itself (UseModelRows(kModelRows, kModelRowCount)). Until then the index knows no type.
#pragma once

#include "protocol/ModelRow.h"

#include <cstddef>
#include <cstdint>

namespace model
{

// The rows the index reads from now on, in registry order (the list must outlive every read).
void UseModelRows(const ModelRow *const *rows, size_t count);

// The rows the index reads, in registry order; count receives their number.
const ModelRow *const *ModelRows(size_t &count);

// Replaces an older code by the current one, in place; when second is not null and the alias
// names a second code, stores that too. Codes that are no alias stay as they are.
void NormalizeTypeCode(uint8_t *code, uint8_t *second);

// The family name of a type code ("serial server", "CAN gateway" ...), older codes giving the
// family of the code they stand for; null when the library configures no such type.
const char *TypeFamilyName(uint8_t code);

// The firmware frame form of a type's devices; Unknown when the library configures no such type.
enum class UpdateForm { Unknown = 0, Frame = 1, Length = 2 };
UpdateForm TypeUpdateForm(uint8_t code);

} // namespace model
