// Older device type codes and the current codes they stand for.
#pragma once

#include <cstdint>

// Replaces an older code by the current one, in place; when second is not null and the row
// names a second code, stores that too. Codes without a row stay as they are.
void NormalizeTypeCode(uint8_t *code, uint8_t *second);
