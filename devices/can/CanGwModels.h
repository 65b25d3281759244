// The tables of the CAN-to-Ethernet gateways, switches and routers: one, two, four and eight CAN
// channels in block 0 after the shared device rows, some with a serial port and I/O. The
// channel groups come in three layouts (L1 for types 20 to 23; L2 and L3 for the others), and
// the layout of types 128, 144 and 160 follows the firmware of the device being read or
// written. A switch gives each channel six address-range destinations, a router two 32-entry
// routing masks.
#pragma once

#include "devices/can/CanGwBase.h"

#include <cstddef>

namespace can
{

// Block 0, bytes 0 to 60, of every CAN type but the Wi-Fi gateway; every CAN table starts with
// the first kNetworkRowCount rows (bytes 0 to 50).
extern const FieldRow kDeviceRows[];
extern const size_t kNetworkRowCount;

// Types 20 and 22: one channel in layout L1 at 64, then the serial and I/O rows.
extern const CanModel kOneChannelL1;
// Types 21 and 23: two channels in layout L1 at 64 and 148, each with its UDP row, then the
// serial and I/O rows.
extern const CanModel kTwoChannelsL1;
// Type 144: two channels in layout L2 (variant T); from "V1.10" each with its timer list, and
// channel 2 moved behind channel 1's list.
extern const CanModel kTwoChannelsL2;
// Type 160: one channel in layout L2 (variant T), its timer list from "V1.10".
extern const CanModel kOneChannelL2;
// Type 128: four channels; below "V1.01" in layout L3 (variant A), then in layout L2 (variant
// R), from "V1.10" with the timer lists.
extern const CanModel kFourChannels;
// Type 236: two channels in layout L3 (variant B).
extern const CanModel kTwoChannelsL3;
// Type 136: eight channels in layout L2 (variant F).
extern const CanModel kEightChannels;
// Types 152 and 150: two switch channels (layout L2, variant S) at 61 and 181.
extern const CanModel kSwitch;
// Types 151 and 149: two router channels at 61 and 123.
extern const CanModel kRouter;
// Type 240, the Wi-Fi gateway: its own device rows and the table of CanWifiGw.h.
extern const CanModel kWifiGateway;

} // namespace can
