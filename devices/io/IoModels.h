// The I/O and one-block serial models: small serial servers with an I/O function setting,
// one-port servers with PPPoE, a one-block gateway and two Wi-Fi serial servers that keep
// everything in block 0. They use the serial-server exchanges unchanged; the type code selects
// the write layout and block length in the engine.
#pragma once

#include "devices/serial/SerialServer.h"

// Type 37 (base of 38, 39, 47): blocks 0, 1, 2. The remote-peer rows of block 1 come in a
// short or a long layout, chosen by the firmware version of the device being read or written.
// The models of the family differ only in the Layout they pass.
class CKRProtocolDev37 : public CKRProtocolSerialServer
{
  public:
    // Which of the family's rows a model's table holds (defined with the rows).
    struct Layout;

    CKRProtocolDev37();
    // Builds the table for the layout of the addressed device's firmware, and builds it again
    // when a device with the other layout is addressed.
    void InitFieldTable() override;

    // Layout the current table was built for (tests).
    bool TableHasShortLayout() const { return m_shortLayout; }

  protected:
    explicit CKRProtocolDev37(const Layout &layout);

    // Versions that compare at most equal to this text use the short layout; null: the long
    // layout always.
    virtual const char *ShortLayoutThreshold() const;
    // The rows the model's Layout names, with the client rows of the given layout.
    virtual void BuildTable(bool shortLayout);

  private:
    bool UsesShortLayout() const;

    const Layout *m_layout;
    bool m_shortLayout = false;
};

// Type 39: the type-37 table with its own version threshold.
class CKRProtocolDev39 : public CKRProtocolDev37
{
  public:
    CKRProtocolDev39();
};

// Type 38: as type 37 with an I/O function word, another threshold, and no filter enable bits
// with the short layout.
class CKRProtocolDev38 : public CKRProtocolDev37
{
  public:
    CKRProtocolDev38();
};

// Type 47: the long layout always, fewer block-0 and port rows.
class CKRProtocolDev47 : public CKRProtocolDev37
{
  public:
    CKRProtocolDev47();
};

// Type 34 (base of 35, 36): the serial-server table for one port, plus PPPoE settings.
class CKRProtocolDev34 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev34();
    void AddModelFields() override;
};

// Type 36: as type 34.
class CKRProtocolDev36 : public CKRProtocolDev34
{
  public:
    CKRProtocolDev36();
};

// Type 35: the serial-server table for one port, plus the I/O function byte.
class CKRProtocolDev35 : public CKRProtocolDev34
{
  public:
    CKRProtocolDev35();
    void AddModelFields() override;
};

// Type 32: the serial-server table for one port, plus duplex, PPPoE and dynamic DNS settings.
class CKRProtocolDev32 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev32();
    void AddModelFields() override;
};

// Type 133: one block of 154 bytes.
class CKRProtocolDev133 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev133();
    void InitFieldTable() override;
};

// Type 230: Wi-Fi serial server with one port, everything in block 0, texts in UTF-8.
class CKRProtocolDev230 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev230();
    void InitFieldTable() override;
};

// Type 234: Wi-Fi serial server with two ports, everything in block 0, texts in UTF-8.
class CKRProtocolDev234 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev234();
    void InitFieldTable() override;
};
