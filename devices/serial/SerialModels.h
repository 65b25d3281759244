// The model rows of the serial device servers:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow48;
extern const model::ModelRow kRow50;
extern const model::ModelRow kRow64;
extern const model::ModelRow kRow65;
extern const model::ModelRow kRow56;
extern const model::ModelRow kRow49;
extern const model::ModelRow kRow40;
extern const model::ModelRow kRow58;
extern const model::ModelRow kRow59;
extern const model::ModelRow kRow60;
