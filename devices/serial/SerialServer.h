// CKRProtocolSerialServer: the exchange of the multi-port block servers (the serial device
// servers, the I/O and one-block models). One class serves every such type: what differs
// between types is the type's BlockModel (its block list and the sections its table is built
// from), which the type's model row carries as its detail. Block 0 holds the device settings,
// port n lives in block n + 1; the per-port sections are built for ports 1 to block count - 1,
// so a block list with more entries builds more ports.
//
// Built without a model it is type 48 (four serial ports), the base other families build on.
#pragma once

#include "devices/serial/SerialModels.h"
#include "protocol/engine/FieldRows.h"
#include "protocol/multiport/KeyedBlocks.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CKRProtocolSerialServer : public CKRProtocolKeyedBlocks
{
  public:
    CKRProtocolSerialServer(); // type 48
    // A type of the family from its model: type code, block list, table, text encoding.
    CKRProtocolSerialServer(uint8_t type, const serial::BlockModel &model, bool utf8Text);
    ~CKRProtocolSerialServer() override;

    void InitFieldTable() override; // the model's table once, then AddModelFields
    void AddModelFields() override; // nothing: a model's rows are all in its table

  protected:
    // Number of serial ports the per-port sections are built for.
    int PortCount() const { return m_blockCount > 0 ? m_blockCount - 1 : 0; }

    const serial::BlockModel &Model() const { return *m_model; }

  private:
    const serial::BlockModel *m_model;
};
