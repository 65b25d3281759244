// CKRProtocolSerialServer: the serial device servers of type 48 (up to four serial ports) and
// the base of the whole serial-server family. Block 0 holds the device settings, port n lives
// in block n + 1; the table is built for ports 1 to block count - 1, so a derived class that
// changes the block list changes the number of ports.
#pragma once

#include "protocol/engine/FieldRows.h"
#include "protocol/multiport/MultiPortUDP.h"

#include <string>

class CKRProtocolSerialServer : public CKRProtocolMultiPortUDP
{
  public:
    CKRProtocolSerialServer();
    ~CKRProtocolSerialServer() override;

    // The class's own device type (48 here; each model sets its own).
    int IsMyType(int typeCode) override;

    // Keys containing "ENABLEST" or "ENIPFILTER" are not handed out.
    int IsHiddenKey(const char *key) override;
    // "C%d_D1" / "C%d_D2" read as "invalid" while their enable bit in "COM%d_ENABLEST" is 0.
    int TranslateValue(const char *key, const char *stored, std::string &out) override;
    // Keeps the enable bits in step with staged "_D1", "_D2" and "IPF" values.
    int OnPreModify(const std::string &key, const char *value) override;

    void InitFieldTable() override; // block 0, the port rows, then AddModelFields
    const FieldDescriptor *FindField(const char *key) override;
    void AddModelFields() override; // nothing for type 48

  protected:
    // Number of serial ports the table is built for.
    int PortCount() const { return m_blockCount > 0 ? m_blockCount - 1 : 0; }

    // Constructors of the models: the class's own device type, which IsMyType answers to and
    // the tables and block lengths follow, and its row; with SetBlockList (the number of ports
    // follows it).
    void SetModelType(uint8_t type)
    {
        m_modelType = type;
        m_typeCode = type;
        SetModelRow(model::FindModelRow(type));
    }

    uint8_t m_modelType = 48; // the code IsMyType answers to
};
