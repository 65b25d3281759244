// The model rows of the legacy devices (item packets of port 8800):
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

extern const model::ModelRow kRow1;
extern const model::ModelRow kRow2;
extern const model::ModelRow kRow3;
extern const model::ModelRow kRow4;
extern const model::ModelRow kRow5;
extern const model::ModelRow kRow6;
extern const model::ModelRow kRow7;
extern const model::ModelRow kRow8;
extern const model::ModelRow kRow9;
extern const model::ModelRow kRow17;
extern const model::ModelRow kRow18;
extern const model::ModelRow kRow19;
extern const model::ModelRow kRow33;
