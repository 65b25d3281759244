// The I/O and one-block serial models: small serial servers with an I/O function setting,
// one-port servers with PPPoE, a one-block gateway and two Wi-Fi serial servers that keep
// everything in block 0. They speak the serial-server exchanges unchanged (each type is a
// CKRProtocolSerialServer built from its model); the type code selects the write layout and
// block length in the engine. Only the type-37 family behaves differently: the rows of its
// block 1 follow the firmware of the device addressed.
#pragma once

#include "devices/serial/SerialServer.h"

// Type 37 (and 38, 39, 47): blocks 0, 1, 2. The remote-peer rows of block 1 come in a short or
// a long layout, chosen by the firmware version of the device being read or written.
class CKRProtocolDev37 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev37(); // type 37
    CKRProtocolDev37(uint8_t type, const serial::BlockModel &model);
    // Builds the table for the layout of the addressed device's firmware, and builds it again
    // when a device with the other layout is addressed.
    void InitFieldTable() override;

    // Layout the current table was built for (tests).
    bool TableHasShortLayout() const { return m_shortLayout; }

  protected:
    // Versions that compare at most equal to this text use the short layout; null: the long
    // layout always.
    virtual const char *ShortLayoutThreshold() const;
    // The model's table of the given layout.
    virtual void BuildTable(bool shortLayout);

  private:
    bool UsesShortLayout() const;

    bool m_shortLayout = false;
};
