// CKRProtocolDev240: the two-channel CAN gateway with a Wi-Fi interface. Block 0 holds device
// rows of its own, the Wi-Fi settings and two channel groups, in one of five layouts chosen by
// the firmware of the device being read or written.
#pragma once

#include "devices/can/CanGwBase.h"

#include <cstdint>

class CKRProtocolDev240 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev240();
    ~CKRProtocolDev240() override;
    // Clears the table, adds this model's device rows, then AddModelFields.
    void InitFieldTable() override;
    // The Wi-Fi rows and the two channel groups of the layout the version selects.
    void AddModelFields() override;

    // Where the last build put the Wi-Fi rows and the two channel groups (tests).
    uint32_t WifiStart() const { return m_wifiStart; }
    uint32_t Channel1Base() const { return m_channel1Base; }
    uint32_t Channel2Base() const { return m_channel2Base; }

  private:
    uint32_t m_wifiStart = 0;
    uint32_t m_channel1Base = 0;
    uint32_t m_channel2Base = 0;
};
