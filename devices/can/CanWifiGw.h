// The table of type 240, the two-channel CAN gateway with a Wi-Fi interface. Block 0 holds
// device rows of its own (with the others' in CanGwModels), the Wi-Fi settings and two channel
// groups, in one of five layouts chosen by the firmware of the device being read or written.
#pragma once

#include "devices/can/CanGwBase.h"

#include <cstdint>
#include <string>

namespace can
{

// The alive test, the Wi-Fi rows and the two channel groups of the layout the version selects.
void AddWifiGatewayRows(FieldTable &table, const std::string &version);

// Where a version's layout puts the Wi-Fi rows and the two channel groups.
struct WifiGatewayPlaces {
    uint32_t wifiStart;
    uint32_t channel1;
    uint32_t channel2;
};
WifiGatewayPlaces WifiGatewayLayout(const std::string &version);

} // namespace can
