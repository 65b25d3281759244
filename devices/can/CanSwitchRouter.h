// The tables of the two-channel CAN switches (types 152, 150) and CAN routers (151, 149). Both
// keep a channel head per channel in block 0; a switch gives each channel six address-range
// destinations, a router two 32-entry routing masks.
#pragma once

#include "devices/can/CanGwBase.h"

namespace can
{

// Types 152 and 150: the switch layout, channels at 61 and 181.
extern const CanModel kSwitch;
// Types 151 and 149: the router layout, channels at 61 and 123.
extern const CanModel kRouter;

} // namespace can
