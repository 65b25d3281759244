// The model rows of the I/O, one-port, one-block and Wi-Fi serial models of the serial-server
// exchanges: one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow32;
extern const model::ModelRow kRow34;
extern const model::ModelRow kRow36;
extern const model::ModelRow kRow35;
extern const model::ModelRow kRow37;
extern const model::ModelRow kRow38;
extern const model::ModelRow kRow230;
extern const model::ModelRow kRow133;
extern const model::ModelRow kRow39;
extern const model::ModelRow kRow234;
extern const model::ModelRow kRow47;
