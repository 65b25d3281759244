#include "protocol/engine/FieldCheck.h"

#include "krconfig.h"
#include "protocol/AddressText.h"
#include "protocol/DeviceRecord.h"
#include "protocol/ValueText.h"

#include <cstring>
#include <string>

namespace fieldcheck
{

using namespace valuetext;

namespace
{

// The read rules' own widths: an address range "a.b.c.d-e.f.g.h" takes 31 characters.
constexpr size_t kRangeLength = 31;

bool IsNumberType(uint8_t type)
{
    switch (type) {
    case FT_BIT:
    case FT_U8:
    case FT_U16:
    case FT_U32:
    case FT_S8:
    case FT_U15:
        return true;
    default:
        return false;
    }
}

} // namespace

size_t LongestValue(const CAnalyseData &engine, const FieldDescriptor &field)
{
    if (const IFieldCodec *codec = engine.CodecOf(field.type))
        return codec->LongestValue(field);
    switch (field.type) {
    case FT_BIT:
        return 1;
    case FT_STRING:
    case FT_FIXED_TEXT:
        return field.length;
    case FT_U8:
        return 3;
    case FT_U16:
    case FT_U15:
        return 5;
    case FT_U32:
        return 11;
    case FT_SKIP:
        return 0;
    case FT_IPV4:
        return 15;
    case FT_MAC:
        return addrtext::kMacTextLength;
    case FT_IPRANGE:
        return kRangeLength;
    case FT_IPRANGE_EXT:
    case FT_HOST_OR_IP:
    case FT_HOST_OR_IP_TAGGED:
        return field.length > kRangeLength ? field.length : kRangeLength;
    case FT_S8:
        return 4;
    case FT_HEX16:
        return 4;
    case FT_IPV6:
        return 39;
    default:
        return 0;
    }
}

size_t TextWidth(const CAnalyseData &engine, const FieldDescriptor &field)
{
    if (const IFieldCodec *codec = engine.CodecOf(field.type))
        return codec->TextWidth(field);
    switch (field.type) {
    case FT_STRING:
    case FT_HOST_OR_IP:
    case FT_IPRANGE_EXT:
        return field.length > 0 ? field.length - 1 : 0;
    case FT_HOST_OR_IP_TAGGED:
        return field.length > 1 ? field.length - 2 : 0;
    case FT_FIXED_TEXT:
        return field.length;
    default:
        return 0;
    }
}

int CheckValue(const CAnalyseData &engine, const FieldDescriptor &field, const char *value,
               const uint8_t *block, const FieldTable &table, uint32_t textEncoding,
               NumberOrder order)
{
    const std::string text = value != nullptr ? value : "";
    if (field.block >= KR_BLOCK_COUNT)
        return KR_INVALID_VALUE;
    // The value written into a copy of the block as read, and the block read back.
    BlockBuffers written;
    written[field.block].reset(new uint8_t[KR_BLOCK_SIZE]());
    if (block != nullptr)
        std::memcpy(written[field.block].get(), block, KR_BLOCK_SIZE);
    engine.EncodeValueInOrder(order, field, text.c_str(), written, textEncoding);
    BlockBuffers readBack;
    DeviceRecord record;
    engine.ParseBlockInOrder(order, field.block, written[field.block].get(), KR_BLOCK_SIZE,
                             readBack, table, record, textEncoding);
    std::string back;
    bool found = false;
    for (size_t i = 0; i < record.keys.size() && i < record.values.size() && !found; ++i) {
        if (record.keys[i] == field.key) {
            back = record.values[i];
            found = true;
        }
    }

    if (engine.CodecOf(field.type) != nullptr) {
        if (text.size() > TextWidth(engine, field))
            return KR_TOO_LONG;
        return found && back == text ? KR_OK : KR_INVALID_VALUE;
    }
    std::string canonical;
    if (IsNumberType(field.type)) {
        if (!Decimal(text, canonical))
            return KR_INVALID_NUMBER;
        return found && back == canonical ? KR_OK : KR_OUT_OF_RANGE;
    }
    switch (field.type) {
    case FT_HEX16: {
        std::string readCanonical;
        if (!Hex(text, canonical))
            return KR_INVALID_NUMBER;
        return found && Hex(back, readCanonical) && readCanonical == canonical ? KR_OK
                                                                               : KR_OUT_OF_RANGE;
    }
    case FT_IPV4:
        if (!Quad(text, canonical))
            return KR_INVALID_ADDRESS;
        return found && back == canonical ? KR_OK : KR_INVALID_ADDRESS;
    case FT_MAC:
        if (!Mac(text, canonical))
            return KR_INVALID_ADDRESS;
        return found && back == canonical ? KR_OK : KR_INVALID_ADDRESS;
    case FT_IPV6:
        return Ipv6(text) && found ? KR_OK : KR_INVALID_ADDRESS;
    case FT_IPRANGE:
        if (!Range(text, canonical))
            return KR_INVALID_ADDRESS;
        return found && back == canonical ? KR_OK : KR_INVALID_ADDRESS;
    case FT_IPRANGE_EXT:
    case FT_HOST_OR_IP:
    case FT_HOST_OR_IP_TAGGED: {
        const bool address = IsAddressChars(text);
        if (address && !Range(text, canonical))
            return KR_INVALID_ADDRESS;
        if (!address) {
            if (text.size() > TextWidth(engine, field))
                return KR_TOO_LONG;
            canonical = text;
        }
        if (found && back == canonical)
            return KR_OK;
        return address ? KR_INVALID_ADDRESS : KR_INVALID_VALUE;
    }
    case FT_STRING:
    case FT_FIXED_TEXT:
        if (text.size() > TextWidth(engine, field))
            return KR_TOO_LONG;
        return found && back == text ? KR_OK : KR_INVALID_VALUE;
    default:
        return KR_INVALID_VALUE;
    }
}

} // namespace fieldcheck
