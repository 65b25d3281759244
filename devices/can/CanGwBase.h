// CKRProtocolCanGwNew: every CAN gateway, CAN switch, CAN router and CAN Wi-Fi gateway. It
// speaks the multi-port exchanges unchanged on block 0 alone; what differs between the types is
// their table, which their model row describes (can::CanModel): the device rows of bytes 0 to
// 60 and the rows after them. The table is rebuilt at every InitFieldTable, so it follows the
// firmware of the device being read or written.
#pragma once

#include "devices/can/CanModels.h"
#include "devices/can/CanTimerCodec.h"
#include "protocol/ModelRow.h"
#include "protocol/engine/FieldRows.h"
#include "protocol/multiport/MultiPortUDP.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A row of a channel group and the layout variants that have it (a bit per variant).
struct CanChannelRow {
    FieldRow row;
    uint8_t variants;
};

// Appends one channel's rows to a table: keys are patterns with one %d for the channel, offsets
// are relative to base, the block is the row's own. The second form takes only the rows of the
// given variant.
void AppendCanChannel(FieldTable &table, const FieldRow *rows, size_t count, int channel,
                      uint32_t base);
void AppendCanChannel(FieldTable &table, const CanChannelRow *rows, size_t count, uint8_t variant,
                      int channel, uint32_t base);
template <size_t N>
void AppendCanChannel(FieldTable &table, const FieldRow (&rows)[N], int channel, uint32_t base)
{
    AppendCanChannel(table, rows, N, channel, base);
}
template <size_t N>
void AppendCanChannel(FieldTable &table, const CanChannelRow (&rows)[N], uint8_t variant,
                      int channel, uint32_t base)
{
    AppendCanChannel(table, rows, N, variant, channel, base);
}

class CKRProtocolCanGwNew : public CKRProtocolMultiPortUDP
{
  public:
    // row.detail is the type's can::CanModel (CreateCanProtocol checks it).
    CKRProtocolCanGwNew(const model::ModelRow &row, const can::CanModel &model);
    ~CKRProtocolCanGwNew() override;

    // 1 for the row's code only.
    int IsMyType(int typeCode) override;

    // The enable keys of the serial servers stay hidden; no CAN table has one.
    int IsHiddenKey(const char *key) override;

    // Clears the table, adds the network and device rows, then AddModelFields.
    void InitFieldTable() override;
    const FieldDescriptor *FindField(const char *key) override;
    // The model's rows for the firmware of the device the table is built for.
    void AddModelFields() override;

  private:
    // Firmware version of the device the table is built for: the one whose answer is parsed or
    // whose blocks are written, as the search reported it (the version handed to the object
    // only for a device no search has seen).
    std::string TableVersion() const;

    const uint8_t m_modelType;
    const can::CanModel &m_model;
};
