// The serial-server variants: device types that speak the type-48 protocol with another number
// of ports, other block lengths (chosen by the engine from the type code and the firmware
// version) or another field table.
#pragma once

#include "devices/serial/SerialServer.h"

// Type 40: one serial port in block 2, its own table (not the type-48 one).
class CKRProtocolDev40 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev40();
    void InitFieldTable() override;
};

// Type 49: the type-48 table plus an init key and one encryption bit per port. The type code
// stays 48 until the manager sets the requested one.
class CKRProtocolDev49 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev49();
    void AddModelFields() override;
};

// Type 50: four ports, its own table with IPv6 settings and eight remote peers per port.
class CKRProtocolDev50 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev50();
    void InitFieldTable() override;

  protected:
    // The type-50 table for PortCount() ports; extraPortRows follow each port's rows.
    void BuildTable50(const FieldRow *extraPortRows, size_t extraCount);
};

// Type 56: the type-48 table for two ports.
class CKRProtocolDev56 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev56();
};

// Type 58: the type-50 table for two ports.
class CKRProtocolDev58 : public CKRProtocolDev50
{
  public:
    CKRProtocolDev58();
};

// Type 59: the type-50 table for one port.
class CKRProtocolDev59 : public CKRProtocolDev58
{
  public:
    CKRProtocolDev59();
};

// Type 60: the type-50 table for one port, with a frame head setting per port.
class CKRProtocolDev60 : public CKRProtocolDev50
{
  public:
    CKRProtocolDev60();
    void InitFieldTable() override;
};

// Type 64: the type-48 table for eight ports.
class CKRProtocolDev64 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev64();
};

// Type 65: the type-48 table for eight ports.
class CKRProtocolDev65 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev65();
};
