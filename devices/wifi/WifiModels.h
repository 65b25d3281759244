// The model rows of the Wi-Fi serial modules:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow164;
extern const model::ModelRow kRow161;
extern const model::ModelRow kRow162;
