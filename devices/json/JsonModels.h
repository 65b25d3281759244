// The model rows of the JSON-configured devices:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow97;
extern const model::ModelRow kRow98;
extern const model::ModelRow kRow99;
