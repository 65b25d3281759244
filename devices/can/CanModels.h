// The model rows of the CAN gateways, switches and routers, also over Wi-Fi:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow21;
extern const model::ModelRow kRow20;
extern const model::ModelRow kRow23;
extern const model::ModelRow kRow22;
extern const model::ModelRow kRow128;
extern const model::ModelRow kRow144;
extern const model::ModelRow kRow236;
extern const model::ModelRow kRow160;
extern const model::ModelRow kRow240;
extern const model::ModelRow kRow152;
extern const model::ModelRow kRow151;
extern const model::ModelRow kRow150;
extern const model::ModelRow kRow149;
extern const model::ModelRow kRow136;
