// The two-channel CAN switches (types 152, 150) and CAN routers (151, 149). Both keep a channel
// head per channel in block 0; a switch gives each channel six address-range destinations, a
// router two 32-entry routing masks.
#pragma once

#include "devices/can/CanGwBase.h"

// Type 152: the switch layout, channels at 61 and 181.
class CKRProtocolDev152 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev152();
    ~CKRProtocolDev152() override;
    void AddModelFields() override;
};

// Type 151: the router layout, channels at 61 and 123.
class CKRProtocolDev151 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev151();
    ~CKRProtocolDev151() override;
    void AddModelFields() override;
};

// Type 150: the table of type 152.
class CKRProtocolDev150 : public CKRProtocolDev152
{
  public:
    CKRProtocolDev150();
    ~CKRProtocolDev150() override;
};

// Type 149: the table of type 151.
class CKRProtocolDev149 : public CKRProtocolDev151
{
  public:
    CKRProtocolDev149();
    ~CKRProtocolDev149() override;
};
