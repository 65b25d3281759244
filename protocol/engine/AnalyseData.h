// CAnalyseData: the shared field-table engine. A device family describes its configuration
// blocks by a field table (FieldDescriptor rows); the engine turns a received block into
// key/value text in a DeviceRecord, and staged text back into the stored block bytes.
//
// The engine is a plain value: whoever parses or encodes holds one (the multi-port protocol owns
// its own) or makes one where it is needed. Its only state is the codecs of the field types a
// family adds to the shared ones, fixed when it is made.
//
// Stable (others build on it): FieldDescriptor,
// FieldTable, the FT_* codes, BlockBuffers and the KR_BLOCK_* sizes, KRPacket/KRPacketList,
// IFieldCodec, PreModifyRule, and every operation declared below with its signature.
#pragma once

#include "protocol/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct DeviceRecord;

// Field types (FieldDescriptor::type).
enum : uint8_t {
    FT_BIT = 0,                // bit `bit` of the byte at offset: "0"/"1"
    FT_STRING = 1,             // NUL-terminated text of at most length bytes
    FT_U8 = 2,                 // unsigned byte
    FT_U16 = 3,                // 16-bit; written from hex when the text has a-f/A-F
    FT_U32 = 4,                // 32-bit, printed as signed
    FT_SKIP = 5,               // produces nothing, writes nothing
    FT_IPV4 = 6,               // four bytes, dotted
    FT_MAC = 7,                // six bytes, "%02X:..."
    FT_IPRANGE = 8,            // start address at 0..3, end at 4..7; "invalid" when byte 0 is 0
    FT_IPRANGE_EXT = 9,        // range, or text
    FT_HOST_OR_IP = 10,        // host name text, address or range
    FT_HOST_OR_IP_TAGGED = 11, // as 10, last byte of the field 0xF0 (address) or 0xF1 (text)
    FT_FIXED_TEXT = 12,        // exactly length characters, padded with '0'
    FT_S8 = 13,                // signed byte
    FT_U15 = 14,               // 16-bit with the top bit cleared on read
    FT_HEX16 = 15,             // 16-bit as hexadecimal text
    FT_IPV6 = 16,              // 16 bytes, eight big-endian groups
    // From here on the types are a family's own: an engine reads and writes them by the codec
    // it was made with, and without one a row of such a type yields nothing and writes nothing.
    FT_FAMILY_FIRST = 17,
};

// Number of family field types an engine can carry codecs for (FT_FAMILY_FIRST onwards).
constexpr uint8_t KR_FAMILY_FIELD_TYPES = 8;

// One row of a field table. Rows are compared by key exactly (case-sensitive).
struct FieldDescriptor {
    std::string key;
    uint8_t block = 0;   // block id 0..31
    uint16_t offset = 0; // byte offset in the block
    uint32_t length = 0; // field length in bytes (the types that use it)
    int8_t bit = -1;     // 0..7 for FT_BIT, -1 otherwise
    uint8_t type = 0;    // FT_*
};

using FieldTable = std::vector<FieldDescriptor>;

// Block storage of a protocol: 32 buffers indexed by block id, each KR_BLOCK_SIZE bytes,
// created when the block first arrives (null until then) and kept for the owner's lifetime.
constexpr uint32_t KR_BLOCK_SIZE = 5120;
constexpr uint32_t KR_BLOCK_COUNT = 32;
using BlockBuffers = std::array<std::unique_ptr<uint8_t[]>, KR_BLOCK_COUNT>;

// One packet (the bytes to send), and an ordered list of them.
using KRPacket = std::vector<uint8_t>;
using KRPacketList = std::vector<KRPacket>;

// Reads and writes the rows of one family field type. A codec keeps no state of its own: all it
// works on is passed in.
class IFieldCodec
{
  public:
    virtual ~IFieldCodec() = default;
    // The row's value text from its block (KR_BLOCK_SIZE bytes); record holds the pairs the read
    // produced before this row. False: the row yields no key.
    virtual bool Read(const FieldDescriptor &field, const uint8_t *block,
                      const DeviceRecord &record, NumberOrder order, std::string &out) const = 0;
    // Writes the value text into the row's block (KR_BLOCK_SIZE bytes).
    virtual void Write(const FieldDescriptor &field, const char *value, uint8_t *block,
                       NumberOrder order) const = 0;
    // The most characters a value read from the row can have (no terminator).
    virtual size_t LongestValue(const FieldDescriptor &field) const = 0;
    // The most characters a written value may have before the write cuts it.
    virtual size_t TextWidth(const FieldDescriptor &field) const = 0;
};

// What a writer does with single staged values before the engine encodes them: true when it
// took the value itself (it is then not encoded). An empty rule takes nothing.
using PreModifyRule = std::function<bool(const std::string &key, const char *value)>;

class CAnalyseData
{
  public:
    // A family field type and the codec of its rows.
    struct CodecBinding {
        uint8_t type;
        const IFieldCodec *codec;
    };

    // An engine of the shared field types.
    CAnalyseData() = default;
    // One that also reads and writes the family types given (a type outside FT_FAMILY_FIRST ..
    // FT_FAMILY_FIRST + KR_FAMILY_FIELD_TYPES - 1 is ignored; the codecs outlive the engine).
    CAnalyseData(std::initializer_list<CodecBinding> codecs);

    // The codec of a family type, or null (a shared type, or a family type it was not given).
    const IFieldCodec *CodecOf(uint8_t type) const;

    // Table building. AddField appends one row; AddPortField formats the key from a pattern
    // with one %d (pattern "C%d_BAUD", n = 2: "C2_BAUD") and appends the row.
    static void AddField(FieldTable &table, const char *key, uint8_t block, uint16_t offset,
                         uint32_t length, int8_t bit, uint8_t type);
    static void AddPortField(FieldTable &table, int n, const char *pattern, uint8_t block,
                             uint16_t offset, uint32_t length, int8_t bit, uint8_t type);
    // First row with that key, or null.
    static const FieldDescriptor *LookupField(const FieldTable &table, const char *key);

    // Stores the block (at most KR_BLOCK_SIZE bytes, the rest of the buffer zeroed; the buffer
    // is created on first use) and appends one key/value pair per row of that block, in table
    // order, to record.keys/record.values. Returns 1. ParseBlock reads numbers big-endian
    // (network order); ParseBlockHostOrder little-endian (host order).
    int ParseBlock(uint8_t blockId, const uint8_t *data, uint32_t count, BlockBuffers &blocks,
                   const FieldTable &table, DeviceRecord &record, uint32_t textEncoding) const;
    int ParseBlockHostOrder(uint8_t blockId, const uint8_t *data, uint32_t count,
                            BlockBuffers &blocks, const FieldTable &table, DeviceRecord &record,
                            uint32_t textEncoding) const;

    // Writes one value text into the field's bytes of its block buffer (nothing when the
    // buffer does not exist). Network order / host order.
    void EncodeValue(const FieldDescriptor &field, const char *value, BlockBuffers &blocks,
                     uint32_t textEncoding) const;
    void EncodeValueHostOrder(const FieldDescriptor &field, const char *value, BlockBuffers &blocks,
                              uint32_t textEncoding) const;

    // True when field 9 of the type's device-type table entry is set (no entry counts as 0).
    // It chooses the restart command's form; the write paths take the byte order from the
    // model (NumberOrder), so an entry that contradicts the model changes no number written.
    static bool UsesHostByteOrder(uint8_t typeCode);

    // The value part of a write: for each staged key in staging order, skip it when no row
    // has the key or the row's block was never read; otherwise mark the block changed, offer
    // the value to the rule, and unless the rule took it encode it with the type's byte order.
    // Returns the changed blocks as a bit mask (bit b = block id b).
    uint32_t EncodeStagedValues(uint8_t typeCode, const DeviceRecord &staged, BlockBuffers &blocks,
                                const FieldTable &table, uint32_t textEncoding,
                                const PreModifyRule &rule) const;
    // The same with the byte order the model declares, which the write paths use: the
    // device-type table does not choose how a model's numbers are written.
    uint32_t EncodeStagedValues(NumberOrder order, const DeviceRecord &staged, BlockBuffers &blocks,
                                const FieldTable &table, uint32_t textEncoding,
                                const PreModifyRule &rule) const;
    // ParseBlock or ParseBlockHostOrder, by the order.
    int ParseBlockInOrder(NumberOrder order, uint8_t blockId, const uint8_t *data, uint32_t count,
                          BlockBuffers &blocks, const FieldTable &table, DeviceRecord &record,
                          uint32_t textEncoding) const
    {
        return Parse(blockId, data, count, blocks, table, record, textEncoding,
                     order == NumberOrder::Host);
    }
    // EncodeValue or EncodeValueHostOrder, by the order.
    void EncodeValueInOrder(NumberOrder order, const FieldDescriptor &field, const char *value,
                            BlockBuffers &blocks, uint32_t textEncoding) const
    {
        Encode(field, value, blocks, textEncoding, order == NumberOrder::Host);
    }

  private:
    int Parse(uint8_t blockId, const uint8_t *data, uint32_t count, BlockBuffers &blocks,
              const FieldTable &table, DeviceRecord &record, uint32_t textEncoding,
              bool hostOrder) const;
    void Encode(const FieldDescriptor &field, const char *value, BlockBuffers &blocks,
                uint32_t textEncoding, bool hostOrder) const;

    // Codec of family type FT_FAMILY_FIRST + i at i; null where none was given.
    std::array<const IFieldCodec *, KR_FAMILY_FIELD_TYPES> m_codecs{};
};
