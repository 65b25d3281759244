// The model rows of the serial servers whose blocks are addressed by group and index:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow43;
extern const model::ModelRow kRow42;
extern const model::ModelRow kRow41;
extern const model::ModelRow kRow44;
extern const model::ModelRow kRow45;
extern const model::ModelRow kRow46;
