// CKRProtocolCanGwNew: the base of every CAN gateway, CAN switch, CAN router and CAN Wi-Fi
// gateway. It speaks the multi-port exchanges unchanged and adds the device rows of block 0
// (bytes 0 to 60) that the CAN devices share. The table is rebuilt at every InitFieldTable, so
// a model lays out its rows by the firmware of the device being read or written.
#pragma once

#include "devices/can/CanTimerCodec.h"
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
    CKRProtocolCanGwNew();
    ~CKRProtocolCanGwNew() override;

    // 1 for the code the model serves (SetCanModel); the base serves none and is never
    // registered.
    int IsMyType(int typeCode) override;

    // The key rules of the serial servers; no CAN table holds a key they act on.
    int IsHiddenKey(const char *key) override;
    int TranslateValue(const char *key, const char *stored, std::string &out) override;
    int OnPreModify(const std::string &key, const char *value) override;

    // Clears the table, adds the shared device rows, then AddModelFields.
    void InitFieldTable() override;
    const FieldDescriptor *FindField(const char *key) override;
    void AddModelFields() override; // nothing here

  protected:
    // Firmware version of the device the table is built for: the one whose answer is parsed or
    // whose blocks are written, as the search reported it (the version handed to the object
    // only for a device no search has seen).
    std::string TableVersion() const;

    // Constructors of the models: the type the class serves, and block 0 alone.
    void SetCanModel(uint8_t type);

  private:
    uint8_t m_modelType = 0; // the code the model serves (0 for the base)
};
