// CKRProtocolMultiPortUDP: the configuration protocol of every field-table device (UDP port
// 8801, or the same packets on the serial channel) and the base of the field-table families.
//
// Stable (others build on it): the class, its base, and the declared operations with their
// signatures; its engine is a value it holds, given by the family when it has codecs of its own.
//
// Where things live:
//   protocol/multiport/MultiPortUDP.cpp  constructors, destructor, the fixed answers,
//                                        SetVersion/GetVersion, OnBeforeRead, OnPreModify,
//                                        the per-device firmware versions.
//   protocol/multiport/Exchanges.cpp     the exchanges: ReadConfig, OnReceive, IsReadComplete,
//                                        ReadBlock, IsBlockReadComplete, WriteConfig,
//                                        SendCommand.
//   protocol/multiport/Packets.cpp       the packet layouts; WriteGeometry.cpp the layout and
//                                        block lengths of a write by type and version.
#pragma once

#include "protocol/ProtocolBase.h"
#include "protocol/engine/AnalyseData.h"
#include "protocol/engine/FieldRows.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

class CKRProtocolMultiPortUDP : public CKRProtocolBase
{
  public:
    // The engine of the shared field types.
    CKRProtocolMultiPortUDP();
    // A family whose tables have field types of its own gives the engine that reads them.
    explicit CKRProtocolMultiPortUDP(CAnalyseData engine);
    ~CKRProtocolMultiPortUDP() override;

    // ---- CKRProtocolBase slots. Fixed answers (MultiPortUDP.cpp).
    int SearchAll() override;                // 0
    int Search() override;                   // 0
    int IsReady() override;                  // 1
    int IsLegacy() override;                 // 0
    int SupportsMethod(int method) override; // KR_METHOD_UDP
    void SetVersion(std::string version) override;
    std::string GetVersion() override;
    // IsMyType (slot 10) stays open: every device class answers its own codes.

    // ---- The exchanges (Exchanges.cpp).
    int ReadConfig() override;
    int IsReadComplete() override; // blocks received == block count
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // The block lengths follow the firmware of the device whose blocks are written (version is
    // the fallback); after a successful write that sent a staged "MAC", the device is addressed
    // by its new MAC.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;
    // "RESETDEV", "RESETDEVDEFAULT"; other commands 0.
    int SendCommand(int typeCode, const char *command, const char *mac) override;
    int IsBlockReadComplete() override; // blocks received == 1
    // single block := id; ReadConfig; single block := -1.
    int ReadBlock(int blockId) override;

    // ---- Slots added by the multi-port protocol.
    /* 25 */ virtual void OnBeforeRead(); // nothing
    // The pre-modify rule of the writes (nonzero: the value is handled and is not encoded).
    /* 26 */ virtual int OnPreModify(const std::string &key, const char *value); // 0
    /* 27 */ virtual void InitFieldTable() = 0; // builds the table once (on first use)
    /* 28 */ virtual const FieldDescriptor *FindField(const char *key) = 0;
    /* 29 */ virtual void AddModelFields() = 0;

    // The text fields of the table: a string or host name keeps its terminator (length - 1),
    // a tagged one its terminator and tag (length - 2), a fixed text its whole length.
    int GetValueWidth(const char *key, uint32_t &width) override;

    // By the row of the key in the table, on the block as last read (fieldcheck::CheckValue);
    // a disabled destination's "invalid" is stored as given.
    int CheckValue(const char *key, const char *value) override;

    // How the model's blocks hold multi-byte numbers, as the object's row declares it; reads
    // and writes both follow it (the device-type table does not change it). Network order for
    // an object without a row.
    /* 30 */ virtual NumberOrder ModelNumberOrder() const
    {
        return m_row != nullptr ? m_row->order : NumberOrder::Network;
    }

    // Blocks received := 0 (the manager, when the type of the read changes).
    void ResetReadProgress() override { m_blocksReceived = 0; }

    // ---- Accessors (tests, families).
    const FieldTable &GetFieldTable() const { return m_fieldTable; }
    // The engine the table is read and written with.
    const CAnalyseData &GetEngine() const { return m_engine; }
    const BlockBuffers &GetBlockBuffers() const { return m_blocks; }
    uint8_t GetBlocksReceived() const { return m_blocksReceived; }
    // The block read requests a read sends (the block list's length).
    uint8_t GetBlockCount() const { return m_blockCount; }
    int32_t GetSingleBlock() const { return m_singleBlock; }

  protected:
    // ---- Hooks of the exchanges, for the families whose requests, answers or destinations
    // differ from the plain block exchange. The defaults are the plain exchange.
    // The read requests of ReadConfig (BuildReadRequests of the block list or single block).
    virtual KRPacketList BuildRequestList();
    // Block buffer an answer of `length` bytes is stored and parsed under, or -1 when the
    // answer is not taken (default: byte 14, -1 beyond the buffers).
    virtual int AnswerStorageId(const uint8_t *data, int length);
    // Offset of the block's bytes in an answer (default 15).
    virtual uint32_t AnswerDataOffset() const { return 15; }
    // Parses an accepted answer's block bytes under its storage id (default: network order).
    // Called before the answer is counted, so m_blocksReceived is 0 for a read's first answer.
    virtual void ParseAnswer(uint8_t storageId, const uint8_t *block, uint32_t count);
    // UDP port of the request at this position of the request list (default 8801).
    virtual uint32_t RequestPort(size_t /*position*/) { return KR_CONFIG_PORT; }
    // UDP port a write of this block goes to (default 8801).
    virtual uint32_t WritePort(uint8_t /*blockId*/) { return KR_CONFIG_PORT; }

    // Starts an exchange with the addressed device: on the network the config socket is opened
    // for its address and port first (the serial line has the one device at its other end).
    void BeginDeviceExchange(uint32_t port = KR_CONFIG_PORT);
    // The block writes and the restart of WriteConfig, with the version already chosen.
    int WriteBlocks(uint8_t typeCode, const std::string &version, int flag);
    // Writes the header and the target MAC into bytes 0..9 of a packet before it is sent.
    void Stamp(KRPacket &packet) const;
    // The pause after a block read request; the answers that arrive meanwhile are taken
    // (OnReceive) so that they do not run together on the serial line.
    void PauseAfterRequest(uint32_t ms);
    // The restart command for the object's type code; the bytes sent (0 failure).
    // typeCode: the type whose table entry chooses the form; -1 the object's own type code.
    int SendRestart(int typeCode = -1);

    // The block list of a model, in request order (its constructor).
    template <size_t N> void SetBlockList(const uint8_t (&ids)[N])
    {
        static_assert(N <= KR_BLOCK_COUNT, "block list too long");
        std::memcpy(m_blockIds, ids, N);
        m_blockCount = static_cast<uint8_t>(N);
    }
    // The same for a list kept as data (a model's): ids beyond KR_BLOCK_COUNT are not taken.
    void SetBlockListFrom(const uint8_t *ids, size_t count)
    {
        const size_t n = count < KR_BLOCK_COUNT ? count : KR_BLOCK_COUNT;
        std::memcpy(m_blockIds, ids, n);
        m_blockCount = static_cast<uint8_t>(n);
    }

    // Firmware version of the device with this MAC as the last search saw it (or as it was
    // carried over when the device took a new MAC); fallback when nothing is known.
    std::string DeviceVersion(const std::string &mac, const std::string &fallback) const;
    // MAC of the device whose bytes the table is applied to: while an answer is parsed, the
    // answering device; while writing, the device the stored blocks came from (the target
    // before any answer arrived).
    std::string ConfiguredDeviceMac() const;

    // Table helpers for InitFieldTable / AddModelFields: append constant rows (FieldRows.h).
    void AppendRowRange(const FieldRow *rows, size_t count, int port = 0)
    {
        ::AppendRowRange(m_fieldTable, rows, count, port);
    }
    template <size_t N> void AppendRows(const FieldRow (&rows)[N], int port = 0)
    {
        ::AppendRowRange(m_fieldTable, rows, N, port);
    }
    // Table helpers for InitFieldTable / AddModelFields: append a row to m_fieldTable.
    void AddField(const char *key, uint8_t block, uint16_t offset, uint32_t length, int8_t bit,
                  uint8_t type)
    {
        CAnalyseData::AddField(m_fieldTable, key, block, offset, length, bit, type);
    }
    // Key from a pattern with one %d ("C%d_BAUD", n = 2: "C2_BAUD").
    void AddPortField(int n, const char *pattern, uint8_t block, uint16_t offset, uint32_t length,
                      int8_t bit, uint8_t type)
    {
        CAnalyseData::AddPortField(m_fieldTable, n, pattern, block, offset, length, bit, type);
    }
    // First row of m_fieldTable with that key, or null (for FindField).
    const FieldDescriptor *LookupOwnField(const char *key) const
    {
        return CAnalyseData::LookupField(m_fieldTable, key);
    }

    // Members, in order.
    int32_t m_singleBlock = -1;              // block to read alone; -1: every listed block
    uint8_t m_blockIds[KR_BLOCK_COUNT] = {}; // block ids in request order
    uint8_t m_blockCount = 0;                // valid entries of m_blockIds
    uint8_t m_blocksReceived = 0;            // answers accepted since the last ReadConfig
    FieldTable m_fieldTable;                 // filled once by InitFieldTable
    BlockBuffers m_blocks;                   // KR_BLOCK_SIZE bytes each, created on first use

  private:
    CAnalyseData m_engine; // parses the answers and encodes the writes of this object's table
    // Versions of devices that took a new MAC through a write: new MAC -> firmware version.
    std::map<std::string, std::string> m_versionByNewMac;
    std::string m_storedMac; // MAC of the last accepted answer
    bool m_writing = false;  // inside WriteConfig
};
