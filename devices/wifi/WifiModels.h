// The model rows of the Wi-Fi serial modules:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

class CKRProtocolBase;

namespace wifi
{

// What differs between the models of the family: the detail of their rows.
struct WifiModel {
    int ports; // serial ports: the port keys are listed for records 0 .. ports - 1
    // The Wi-Fi keys are the access-point and station names ("AP_SSID" ...), or "SSID",
    // "PASSWORD", "SECURITY".
    bool stationKeys;
};

} // namespace wifi

// The rows, in registry order.
extern const model::ModelRow kRow164, kRow161, kRow162;

// The object of a row of the family (its detail a wifi::WifiModel); null for a row of another
// wire kind or without its detail.
CKRProtocolBase *CreateWifiProtocol(const model::ModelRow &row);
