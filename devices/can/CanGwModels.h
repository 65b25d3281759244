// The CAN-to-Ethernet gateways: one, two, four and eight CAN channels in block 0 after the
// shared device rows, some with a serial port and I/O. The channel groups come in three layouts
// (L1 for types 20 to 23; L2 and L3 for the others), and the layout of types 128, 144 and 160
// follows the firmware of the device being read or written.
#pragma once

#include "devices/can/CanGwBase.h"

// Type 20: one channel in layout L1 at 64, then the serial and I/O rows.
class CKRProtocolDev20 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev20();
    ~CKRProtocolDev20() override;
    void AddModelFields() override;
};

// Type 22: the table of type 20.
class CKRProtocolDev22 : public CKRProtocolDev20
{
  public:
    CKRProtocolDev22();
    ~CKRProtocolDev22() override;
};

// Type 21: two channels in layout L1 at 64 and 148, each with its UDP row, then the serial
// and I/O rows.
class CKRProtocolDev21 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev21();
    ~CKRProtocolDev21() override;
    void AddModelFields() override;
};

// Type 23: the table of type 21.
class CKRProtocolDev23 : public CKRProtocolDev21
{
  public:
    CKRProtocolDev23();
    ~CKRProtocolDev23() override;
};

// Type 144: two channels in layout L2 (variant T); from "V1.10" each with its timer list, and
// channel 2 moved behind channel 1's list.
class CKRProtocolDev144 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev144();
    ~CKRProtocolDev144() override;
    void AddModelFields() override;
};

// Type 160: one channel in layout L2 (variant T), its timer list from "V1.10".
class CKRProtocolDev160 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev160();
    ~CKRProtocolDev160() override;
    void AddModelFields() override;
};

// Type 128: four channels; below "V1.01" in layout L3 (variant A), then in layout L2 (variant
// R), from "V1.10" with the timer lists.
class CKRProtocolDev128 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev128();
    ~CKRProtocolDev128() override;
    void AddModelFields() override;
};

// Type 236: two channels in layout L3 (variant B).
class CKRProtocolDev236 : public CKRProtocolCanGwNew
{
  public:
    CKRProtocolDev236();
    ~CKRProtocolDev236() override;
    void AddModelFields() override;
};

// Type 136: eight channels in layout L2 (variant F).
class CKRProtocolCanGwEightChannel : public CKRProtocolDev128
{
  public:
    CKRProtocolCanGwEightChannel();
    ~CKRProtocolCanGwEightChannel() override;
    void AddModelFields() override;
};
