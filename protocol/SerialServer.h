// CKRProtocolSerialServer: the serial device servers of type 48 (up to four serial ports) and
// the base of the whole serial-server family. Block 0 holds the device settings, port n lives
// in block n + 1; the table is built for ports 1 to block count - 1, so a derived class that
// changes the block list changes the number of ports.
#pragma once

#include "protocol/FieldRows.h"
#include "protocol/MultiPortUDP.h"

#include <cstring>
#include <map>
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

    // The multi-port answer intake; remembers which device the stored blocks came from.
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // The multi-port write, with the block lengths of the firmware of the device whose blocks
    // are written; after a successful write that sent a staged "MAC", the device is addressed
    // by its new MAC.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;

  protected:
    // Number of serial ports the table is built for.
    int PortCount() const { return m_blockCount > 0 ? m_blockCount - 1 : 0; }

    // Constructors of the models: the class's own device type, which IsMyType answers to and
    // the tables and block lengths follow, and the block list (the number of ports follows it).
    void SetModelType(uint8_t type)
    {
        m_modelType = type;
        m_typeCode = type;
    }
    template <size_t N> void SetBlockList(const uint8_t (&ids)[N])
    {
        static_assert(N <= KR_BLOCK_COUNT, "block list too long");
        std::memcpy(m_blockIds, ids, N);
        m_blockCount = static_cast<uint8_t>(N);
    }

    // Firmware version of the device with this MAC as the last search saw it (or as it was
    // carried over when the device took a new MAC); fallback when nothing is known.
    std::string DeviceVersion(const std::string &mac, const std::string &fallback) const;
    // MAC of the device whose bytes the table is applied to: while an answer is parsed, the
    // answering device; while writing, the device the stored blocks came from (the target
    // before any answer arrived).
    std::string ConfiguredDeviceMac() const;

    uint8_t m_modelType = 48; // the code IsMyType answers to

    void AppendRowRange(const FieldRow *rows, size_t count, int port = 0)
    {
        ::AppendRowRange(m_fieldTable, rows, count, port);
    }
    template <size_t N> void AppendRows(const FieldRow (&rows)[N], int port = 0)
    {
        ::AppendRowRange(m_fieldTable, rows, N, port);
    }

  private:
    // Sets or clears bit `bit` of the byte of the row `enableKey`, when the row exists and its
    // block has been read.
    void SetEnableBit(const std::string &enableKey, int bit, bool on);

    // Versions of devices that took a new MAC through a write: new MAC -> firmware version.
    std::map<std::string, std::string> m_versionByNewMac;
    std::string m_storedMac; // MAC of the last accepted answer
    bool m_writing = false;  // inside WriteConfig
};
