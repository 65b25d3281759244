// The field-table engine: block bytes to key/value text and value text back to block bytes.
#include "protocol/engine/AnalyseData.h"

#include "catalog/DevTypeTable.h"
#include "platform/CodePage.h"
#include "protocol/AddressText.h"
#include "protocol/DeviceRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The bytes of one field inside its block buffer. Reads past the end of the buffer give 0 and
// writes there are dropped: whatever a table row says, nothing reaches outside the buffer.
class FieldBytes
{
  public:
    FieldBytes(uint8_t *block, uint32_t offset, uint32_t width) : m_width(width)
    {
        if (offset < KR_BLOCK_SIZE) {
            m_data = block + offset;
            m_avail = std::min(width, KR_BLOCK_SIZE - offset);
        }
    }
    uint8_t Get(uint32_t i) const { return i < m_avail ? m_data[i] : 0; }
    // The first n bytes (n at most 16) as Get reads them: the field's own bytes when it has n of
    // them inside the buffer, otherwise a copy in tmp, zero past the field and the buffer.
    const uint8_t *Head(uint32_t n, uint8_t (&tmp)[16]) const
    {
        if (n <= m_avail)
            return m_data;
        for (uint32_t i = 0; i < 16; ++i)
            tmp[i] = Get(i);
        return tmp;
    }
    void Set(uint32_t i, uint8_t v)
    {
        if (i < m_avail)
            m_data[i] = v;
    }
    // The field's own length, and the part of it inside the buffer.
    uint32_t Width() const { return m_width; }
    uint32_t Avail() const { return m_avail; }
    uint8_t *Data() { return m_data; }
    const uint8_t *Data() const { return m_data; }

  private:
    uint8_t *m_data = nullptr;
    uint32_t m_avail = 0;
    uint32_t m_width;
};

// Bytes a field of each type covers; the types that use the row's length take it.
inline uint32_t FieldWidth(const FieldDescriptor &field)
{
    switch (field.type) {
    case FT_BIT:
    case FT_U8:
    case FT_S8:
        return 1;
    case FT_U16:
    case FT_U15:
    case FT_HEX16:
        return 2;
    case FT_U32:
    case FT_IPV4:
        return 4;
    case FT_MAC:
        return 6;
    case FT_IPRANGE:
        return 8;
    case FT_IPV6:
        return 16;
    case FT_SKIP:
        return 0;
    default:
        return field.length;
    }
}

// ---- number and text forms

// C atoi on a 32-bit int: leading white space, optional sign, decimal digits; out-of-range
// values saturate.
int32_t DecimalValue(const char *text)
{
    long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// strtoul with base 16 on a 32-bit unsigned long (a leading 0x is accepted).
uint32_t HexValue(const char *text)
{
    unsigned long long v = std::strtoull(text, nullptr, 16);
    return static_cast<uint32_t>(std::min<unsigned long long>(v, UINT32_MAX));
}

bool HasHexLetter(const char *text)
{
    for (const char *p = text; *p; ++p) {
        if ((*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))
            return true;
    }
    return false;
}

// True when the text holds only digits, "." and "-" (an address or a range).
bool IsAddressText(const char *text)
{
    for (const char *p = text; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-'))
            return false;
    }
    return true;
}

bool IsDigitsAndDots(const char *text)
{
    if (*text == '\0')
        return false;
    for (const char *p = text; *p; ++p) {
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return false;
    }
    return true;
}

// ---- field reads
//
// Values are formed in a buffer of the caller and become a string once, at their final size:
// a read appends about a thousand values, and growing each string piece by piece cost more
// than forming it.

// "00" to "99".
constexpr std::array<char, 200> MakeDigitPairs()
{
    std::array<char, 200> t{};
    for (unsigned v = 0; v < 100; ++v) {
        t[2 * v] = static_cast<char>('0' + v / 10);
        t[2 * v + 1] = static_cast<char>('0' + v % 10);
    }
    return t;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

// "%u" at p; returns the end. The digits are written from the end, two at a time.
char *FormatUnsigned(uint32_t v, char *p)
{
    int digits = 1;
    for (uint32_t limit = 10; digits < 10 && v >= limit; limit *= 10)
        ++digits;
    char *const end = p + digits;
    char *q = end;
    for (; v >= 100; v /= 100) {
        q -= 2;
        std::memcpy(q, &kDigitPairs[v % 100 * 2], 2);
    }
    if (v >= 10)
        std::memcpy(q - 2, &kDigitPairs[v * 2], 2);
    else
        q[-1] = static_cast<char>('0' + v);
    return end;
}

// "%d" at p; returns the end.
char *FormatSigned(int32_t v, char *p)
{
    if (v >= 0)
        return FormatUnsigned(static_cast<uint32_t>(v), p);
    *p++ = '-';
    return FormatUnsigned(0u - static_cast<uint32_t>(v), p);
}

// "%0*X" / "%0*x": at least minDigits (at most 8) hexadecimal digits.
char *FormatHex(uint32_t v, int minDigits, bool upper, char *p)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int count = 1;
    for (uint32_t rest = v >> 4; rest != 0; rest >>= 4)
        ++count;
    char *const end = p + std::max(count, std::min(minDigits, 8));
    for (char *q = end; q != p; v >>= 4)
        *--q = digits[v & 0xF];
    return end;
}

uint32_t Get16(const uint8_t *b, bool hostOrder)
{
    return hostOrder ? (b[0] | b[1] << 8) : (b[0] << 8 | b[1]);
}

uint32_t Get32(const uint8_t *b, bool hostOrder)
{
    if (hostOrder) {
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
}

// Length of the field's text: the bytes up to the first NUL, never past the field's length.
size_t TextLength(const FieldBytes &f)
{
    if (f.Data() == nullptr)
        return 0;
    const void *nul = std::memchr(f.Data(), 0, f.Avail());
    return nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - f.Data()) : f.Avail();
}

bool HasDot(const FieldBytes &f, size_t textLength)
{
    return textLength != 0 && std::memchr(f.Data(), '.', textLength) != nullptr;
}

// "invalid" when byte 0 is 0, the start alone when both halves are equal, else "start-end".
char *FormatRange(const uint8_t *b, char *p)
{
    if (b[0] == 0) {
        std::memcpy(p, "invalid", 7);
        return p + 7;
    }
    p = addrtext::FormatIpv4(b, p);
    if (std::memcmp(b, b + 4, 4) == 0)
        return p;
    *p++ = '-';
    return addrtext::FormatIpv4(b + 4, p);
}

// Where ReadField left a row's value.
enum class ValueAt {
    None,  // the row yields no key at all
    Span,  // RowText::data/size: the short buffer or the field's own bytes
    Owned, // RowText::owned: converted text and the values of family codecs
};

// Room for the longest value formed from a fixed-size field: an IPv6 address takes 39
// characters, an address range 31.
constexpr size_t kShortValueSize = 48;

// The value of one row as ReadField formed it; reused from row to row.
struct RowText {
    char buffer[kShortValueSize];
    const char *data = nullptr;
    size_t size = 0;
    std::string owned;

    // The short form written into buffer up to end.
    ValueAt Short(const char *end)
    {
        data = buffer;
        size = static_cast<size_t>(end - buffer);
        return ValueAt::Span;
    }
    // The field's text as it stands in the block.
    ValueAt Text(const FieldBytes &f, size_t length)
    {
        data = length != 0 ? reinterpret_cast<const char *>(f.Data()) : buffer;
        size = length;
        return ValueAt::Span;
    }
};

// Types 9 and 10: an address, a range or a host name text.
ValueAt ReadHostOrRange(const FieldBytes &f, RowText &out)
{
    uint8_t tmp[16];
    const uint8_t *b = f.Head(9, tmp);
    if (b[4] == 0)
        return out.Short(addrtext::FormatIpv4(b, out.buffer));
    const size_t length = TextLength(f);
    if (b[8] != 0 || HasDot(f, length))
        return out.Text(f, length);
    return out.Short(FormatRange(b, out.buffer));
}

// Reads one row into out.
ValueAt ReadField(const FieldDescriptor &field, const uint8_t *block, const DeviceRecord &record,
                  uint32_t textEncoding, bool hostOrder, const IFieldCodec *codec, RowText &out)
{
    if (codec != nullptr) {
        const NumberOrder order = hostOrder ? NumberOrder::Host : NumberOrder::Network;
        out.owned.clear();
        return codec->Read(field, block, record, order, out.owned) ? ValueAt::Owned : ValueAt::None;
    }
    // The reads never write; FieldBytes serves the writes too.
    const FieldBytes f(const_cast<uint8_t *>(block), field.offset, FieldWidth(field));
    // The bytes of the fixed-size types (their width is at most 16).
    uint8_t tmp[16];
    char *p = out.buffer;
    switch (field.type) {
    case FT_BIT:
        if (field.bit < 0 || field.bit > 7)
            *p++ = '0';
        else
            *p++ = static_cast<char>('0' + ((f.Get(0) >> field.bit) & 1));
        return out.Short(p);
    case FT_STRING:
        if (textEncoding == 0)
            return out.Text(f, TextLength(f));
        if (textEncoding == 1) {
            out.Text(f, TextLength(f));
            out.owned = platform::Utf8ToHost(std::string(out.data, out.size));
            return ValueAt::Owned;
        }
        return ValueAt::None;
    case FT_U8:
        return out.Short(FormatUnsigned(f.Get(0), p));
    case FT_U16:
        return out.Short(FormatUnsigned(Get16(f.Head(2, tmp), hostOrder), p));
    case FT_U32:
        return out.Short(FormatSigned(static_cast<int32_t>(Get32(f.Head(4, tmp), hostOrder)), p));
    case FT_SKIP:
        return ValueAt::None;
    case FT_IPV4:
        return out.Short(addrtext::FormatIpv4(f.Head(4, tmp), p));
    case FT_MAC:
        return out.Short(addrtext::FormatMac(f.Head(6, tmp), p));
    case FT_IPRANGE:
        return out.Short(FormatRange(f.Head(8, tmp), p));
    case FT_IPRANGE_EXT:
    case FT_HOST_OR_IP:
        return ReadHostOrRange(f, out);
    case FT_HOST_OR_IP_TAGGED: {
        const uint8_t tag = field.length > 0 ? f.Get(field.length - 1) : 0;
        const size_t length = TextLength(f);
        if (tag != 0xF0 || HasDot(f, length))
            return out.Text(f, length);
        return out.Short(FormatRange(f.Head(8, tmp), p));
    }
    case FT_FIXED_TEXT:
        return out.Text(f, TextLength(f));
    case FT_S8:
        return out.Short(FormatSigned(static_cast<int8_t>(f.Get(0)), p));
    case FT_U15:
        return out.Short(FormatUnsigned(Get16(f.Head(2, tmp), hostOrder) & 0x7FFF, p));
    case FT_HEX16: {
        const uint32_t v = Get16(f.Head(2, tmp), hostOrder);
        if (hostOrder) {
            p = FormatHex(v >> 8, 2, true, p);
            return out.Short(FormatHex(v & 0xFF, 2, true, p));
        }
        return out.Short(FormatHex(v, 1, true, p));
    }
    case FT_IPV6:
        return out.Short(addrtext::FormatIpv6(f.Head(16, tmp), p));
    default:
        return ValueAt::None;
    }
}

// ---- field writes

void Put16(FieldBytes &f, uint32_t v, bool hostOrder)
{
    if (hostOrder) {
        f.Set(0, static_cast<uint8_t>(v));
        f.Set(1, static_cast<uint8_t>(v >> 8));
    } else {
        f.Set(0, static_cast<uint8_t>(v >> 8));
        f.Set(1, static_cast<uint8_t>(v));
    }
}

void Put32(FieldBytes &f, uint32_t v, bool hostOrder)
{
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t shift = hostOrder ? 8 * i : 8 * (3 - i);
        f.Set(i, static_cast<uint8_t>(v >> shift));
    }
}

void PutAddressAt(FieldBytes &f, uint32_t at, const char *text)
{
    uint8_t bytes[4];
    addrtext::ParseIpv4(text, bytes);
    for (uint32_t i = 0; i < 4; ++i)
        f.Set(at + i, bytes[i]);
}

// Zeroes the field and copies the text, cut to the field's length less reserve bytes, with
// its terminator.
void PutText(FieldBytes &f, const char *text, uint32_t reserve)
{
    for (uint32_t i = 0; i < f.Avail(); ++i)
        f.Set(i, 0);
    if (f.Width() < reserve)
        return;
    const size_t n = std::min<size_t>(std::strlen(text), f.Width() - reserve);
    for (size_t i = 0; i < n; ++i)
        f.Set(static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
}

void PutRange(FieldBytes &f, const char *text)
{
    const char *dash = std::strchr(text, '-');
    const char *comma = std::strchr(text, ',');
    const char *separator = nullptr;
    if (dash != nullptr && dash != text)
        separator = dash;
    else if (comma != nullptr && comma != text)
        separator = comma;

    if (separator != nullptr) {
        const std::string start(text, separator);
        PutAddressAt(f, 0, start.c_str());
        PutAddressAt(f, 4, separator + 1);
    } else if (dash == nullptr && comma == nullptr && IsDigitsAndDots(text)) {
        PutAddressAt(f, 0, text);
        PutAddressAt(f, 4, text);
    } else {
        f.Set(0, 0);
    }
}

// An address (both halves) or a range, with byte 8 cleared: types 9 and 11.
void PutAddressOrRange(FieldBytes &f, const char *text)
{
    f.Set(8, 0);
    if (std::strchr(text, '-') == nullptr) {
        PutAddressAt(f, 0, text);
        PutAddressAt(f, 4, text);
    } else {
        PutRange(f, text);
    }
}

void PutMac(FieldBytes &f, const char *text)
{
    // Groups the text does not give are written as 0.
    uint8_t mac[6];
    addrtext::ParseMac(text, mac);
    for (uint32_t i = 0; i < 6; ++i)
        f.Set(i, mac[i]);
}

} // namespace

CAnalyseData::CAnalyseData(std::initializer_list<CodecBinding> codecs)
{
    for (const CodecBinding &c : codecs) {
        if (c.type >= FT_FAMILY_FIRST && c.type - FT_FAMILY_FIRST < KR_FAMILY_FIELD_TYPES)
            m_codecs[c.type - FT_FAMILY_FIRST] = c.codec;
    }
}

const IFieldCodec *CAnalyseData::CodecOf(uint8_t type) const
{
    if (type < FT_FAMILY_FIRST || type - FT_FAMILY_FIRST >= KR_FAMILY_FIELD_TYPES)
        return nullptr;
    return m_codecs[type - FT_FAMILY_FIRST];
}

void CAnalyseData::AddField(FieldTable &table, const char *key, uint8_t block, uint16_t offset,
                            uint32_t length, int8_t bit, uint8_t type)
{
    FieldDescriptor row;
    row.key = key ? key : "";
    row.block = block;
    row.offset = offset;
    row.length = length;
    row.bit = bit;
    row.type = type;
    table.push_back(std::move(row));
}

void CAnalyseData::AddPortField(FieldTable &table, int n, const char *pattern, uint8_t block,
                                uint16_t offset, uint32_t length, int8_t bit, uint8_t type)
{
    char key[128] = {};
    if (pattern != nullptr)
        std::snprintf(key, sizeof key, pattern, n);
    AddField(table, key, block, offset, length, bit, type);
}

const FieldDescriptor *CAnalyseData::LookupField(const FieldTable &table, const char *key)
{
    if (key == nullptr)
        key = "";
    const size_t length = std::strlen(key);
    for (const FieldDescriptor &row : table) {
        if (row.key.size() == length && std::memcmp(row.key.data(), key, length) == 0)
            return &row;
    }
    return nullptr;
}

int CAnalyseData::ParseBlock(uint8_t blockId, const uint8_t *data, uint32_t count,
                             BlockBuffers &blocks, const FieldTable &table, DeviceRecord &record,
                             uint32_t textEncoding) const
{
    return Parse(blockId, data, count, blocks, table, record, textEncoding, false);
}

int CAnalyseData::ParseBlockHostOrder(uint8_t blockId, const uint8_t *data, uint32_t count,
                                      BlockBuffers &blocks, const FieldTable &table,
                                      DeviceRecord &record, uint32_t textEncoding) const
{
    return Parse(blockId, data, count, blocks, table, record, textEncoding, true);
}

int CAnalyseData::Parse(uint8_t blockId, const uint8_t *data, uint32_t count, BlockBuffers &blocks,
                        const FieldTable &table, DeviceRecord &record, uint32_t textEncoding,
                        bool hostOrder) const
{
    // A block id beyond the 32 buffers cannot be stored; no row can describe it either.
    if (blockId >= KR_BLOCK_COUNT)
        return 1;
    std::unique_ptr<uint8_t[]> &buffer = blocks[blockId];
    if (!buffer)
        buffer.reset(new uint8_t[KR_BLOCK_SIZE]);
    const uint32_t n = data != nullptr ? std::min(count, KR_BLOCK_SIZE) : 0;
    if (n > 0)
        std::memcpy(buffer.get(), data, n);
    std::memset(buffer.get() + n, 0, KR_BLOCK_SIZE - n);

    // The first block of a read makes room for a pair per row of the table.
    if (record.keys.empty())
        record.keys.reserve(table.size());
    if (record.values.empty())
        record.values.reserve(table.size());

    RowText text;
    for (const FieldDescriptor &row : table) {
        if (row.block != blockId)
            continue;
        const ValueAt at =
            ReadField(row, buffer.get(), record, textEncoding, hostOrder, CodecOf(row.type), text);
        if (at == ValueAt::None)
            continue;
        if (at == ValueAt::Owned)
            record.values.push_back(std::move(text.owned));
        else
            record.values.emplace_back(text.data, text.size);
        record.keys.push_back(row.key);
    }
    return 1;
}

void CAnalyseData::EncodeValue(const FieldDescriptor &field, const char *value,
                               BlockBuffers &blocks, uint32_t textEncoding) const
{
    Encode(field, value, blocks, textEncoding, false);
}

void CAnalyseData::EncodeValueHostOrder(const FieldDescriptor &field, const char *value,
                                        BlockBuffers &blocks, uint32_t textEncoding) const
{
    Encode(field, value, blocks, textEncoding, true);
}

void CAnalyseData::Encode(const FieldDescriptor &field, const char *value, BlockBuffers &blocks,
                          uint32_t textEncoding, bool hostOrder) const
{
    if (field.block >= KR_BLOCK_COUNT || !blocks[field.block])
        return;
    if (value == nullptr)
        value = "";
    uint8_t *block = blocks[field.block].get();
    if (const IFieldCodec *codec = CodecOf(field.type)) {
        codec->Write(field, value, block, hostOrder ? NumberOrder::Host : NumberOrder::Network);
        return;
    }
    FieldBytes f(block, field.offset, FieldWidth(field));
    switch (field.type) {
    case FT_BIT:
        if (field.bit < 0 || field.bit > 7)
            return;
        if (DecimalValue(value) == 1)
            f.Set(0, static_cast<uint8_t>(f.Get(0) | 1u << field.bit));
        else
            f.Set(0, static_cast<uint8_t>(f.Get(0) & ~(1u << field.bit)));
        return;
    case FT_STRING:
        if (textEncoding == 0)
            PutText(f, value, 1);
        else if (textEncoding == 1)
            PutText(f, platform::HostToUtf8(value).c_str(), 1);
        return;
    case FT_U8:
    case FT_S8:
        f.Set(0, static_cast<uint8_t>(DecimalValue(value)));
        return;
    case FT_U16: {
        const uint32_t v =
            HasHexLetter(value) ? HexValue(value) : static_cast<uint32_t>(DecimalValue(value));
        Put16(f, v & 0xFFFF, hostOrder);
        return;
    }
    case FT_U32:
        Put32(f, static_cast<uint32_t>(DecimalValue(value)), hostOrder);
        return;
    case FT_SKIP:
        return;
    case FT_IPV4:
        PutAddressAt(f, 0, value);
        return;
    case FT_MAC:
        PutMac(f, value);
        return;
    case FT_IPRANGE:
        PutRange(f, value);
        return;
    case FT_IPRANGE_EXT:
        if (!IsAddressText(value))
            f.Set(0, 0);
        else
            PutAddressOrRange(f, value);
        return;
    case FT_HOST_OR_IP:
        if (!IsAddressText(value)) {
            PutText(f, value, 1);
        } else if (std::strchr(value, '-') == nullptr) {
            f.Set(4, 0);
            PutAddressAt(f, 0, value);
        } else {
            f.Set(8, 0);
            PutRange(f, value);
        }
        return;
    case FT_HOST_OR_IP_TAGGED:
        if (field.length == 0)
            return;
        if (IsAddressText(value)) {
            PutAddressOrRange(f, value);
            f.Set(field.length - 1, 0xF0);
        } else {
            // The text keeps its terminator in front of the tag byte, so that reading it back
            // never takes the tag for a character.
            PutText(f, value, 2);
            f.Set(field.length - 1, 0xF1);
        }
        return;
    case FT_FIXED_TEXT: {
        for (uint32_t i = 0; i < f.Avail(); ++i)
            f.Set(i, '0');
        const size_t n = std::min<size_t>(std::strlen(value), field.length);
        for (size_t i = 0; i < n; ++i)
            f.Set(static_cast<uint32_t>(i), static_cast<uint8_t>(value[i]));
        return;
    }
    case FT_U15:
        Put16(f, static_cast<uint32_t>(DecimalValue(value)) & 0xFFFF, hostOrder);
        return;
    case FT_HEX16:
        Put16(f, HexValue(value) & 0xFFFF, hostOrder);
        return;
    case FT_IPV6: {
        uint8_t bytes[16];
        addrtext::ParseIpv6(value, bytes);
        for (uint32_t i = 0; i < 16; ++i)
            f.Set(i, bytes[i]);
        return;
    }
    default:
        return;
    }
}

bool CAnalyseData::UsesHostByteOrder(uint8_t typeCode)
{
    const DevTypeEntry *entry = DevTypeLookup(typeCode);
    return entry != nullptr && entry->hostByteOrder != 0;
}

uint32_t CAnalyseData::EncodeStagedValues(uint8_t typeCode, const DeviceRecord &staged,
                                          BlockBuffers &blocks, const FieldTable &table,
                                          uint32_t textEncoding, const PreModifyRule &rule) const
{
    return EncodeStagedValues(UsesHostByteOrder(typeCode) ? NumberOrder::Host
                                                          : NumberOrder::Network,
                              staged, blocks, table, textEncoding, rule);
}

uint32_t CAnalyseData::EncodeStagedValues(NumberOrder order, const DeviceRecord &staged,
                                          BlockBuffers &blocks, const FieldTable &table,
                                          uint32_t textEncoding, const PreModifyRule &rule) const
{
    const bool hostOrder = order == NumberOrder::Host;
    uint32_t changed = 0;
    const size_t count = std::min(staged.keys.size(), staged.values.size());
    for (size_t i = 0; i < count; ++i) {
        const FieldDescriptor *field = LookupField(table, staged.keys[i].c_str());
        if (field == nullptr || field->block >= KR_BLOCK_COUNT || !blocks[field->block])
            continue;
        changed |= 1u << field->block;
        const char *value = staged.values[i].c_str();
        if (rule && rule(field->key, value))
            continue;
        Encode(*field, value, blocks, textEncoding, hostOrder);
    }
    return changed;
}
