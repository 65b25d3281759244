#include "devices/can/CanTimerCodec.h"

#include "protocol/DeviceRecord.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace can
{
namespace
{

// One entry in the block, and one entry's chunk and text in a written value.
constexpr uint32_t kEntrySize = 31;
constexpr uint32_t kChunkSize = 32;
constexpr uint32_t kTextSize = 26;
// The count byte lies this many bytes before the list.
constexpr uint32_t kCountDistance = 69;
// The most characters of one entry as read: a number of up to three digits, four hexadecimal
// digits, the text.
constexpr size_t kEntryReadText = 3 + 4 + kTextSize;

// The list's bytes inside the block buffer: reads past the end of the buffer give 0 and writes
// there are dropped.
class ListBytes
{
  public:
    ListBytes(const uint8_t *block, const FieldDescriptor &field)
    {
        if (field.offset < KR_BLOCK_SIZE) {
            m_data = const_cast<uint8_t *>(block) + field.offset;
            m_avail = std::min(field.length, KR_BLOCK_SIZE - field.offset);
        }
    }
    uint8_t Get(uint32_t i) const { return i < m_avail ? m_data[i] : 0; }
    void Set(uint32_t i, uint8_t v)
    {
        if (i < m_avail)
            m_data[i] = v;
    }

  private:
    uint8_t *m_data = nullptr;
    uint32_t m_avail = 0;
};

// Entries the row's length holds.
uint32_t EntriesThatFit(const FieldDescriptor &field)
{
    return field.length / kEntrySize;
}

// C atoi on a 32-bit int, saturating.
int32_t DecimalValue(const char *text)
{
    const long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Hexadecimal value of at most count characters, stopping at the first one that is no digit.
uint32_t HexPrefix(const char *text, size_t count)
{
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// The entry count the read gave for the list's channel (the first of the digits 1 to 4 in the
// list's key); 0 when the key names no channel or the count was not read.
int ReadCount(const FieldDescriptor &field, const DeviceRecord &record)
{
    const size_t digit = field.key.find_first_of("1234");
    if (digit == std::string::npos)
        return 0;
    char key[32];
    std::snprintf(key, sizeof key, "CAN%c_TIMER_TX_COUNT", field.key[digit]);
    for (size_t i = 0; i < record.keys.size() && i < record.values.size(); ++i) {
        if (record.keys[i] == key)
            return DecimalValue(record.values[i].c_str());
    }
    return 0;
}

size_t Digits(size_t n)
{
    size_t d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

class TimerList final : public IFieldCodec
{
  public:
    bool Read(const FieldDescriptor &field, const uint8_t *block, const DeviceRecord &record,
              NumberOrder order, std::string &out) const override
    {
        if (order == NumberOrder::Host)
            return false;
        const ListBytes f(block, field);
        // Only the entries that fit in the field are read.
        const int fit = static_cast<int>(EntriesThatFit(field));
        const int count = std::clamp(ReadCount(field, record), 0, fit);
        char text[48];
        out.assign(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%02d", count)));
        for (int i = 0; i < count; ++i) {
            const uint32_t base = static_cast<uint32_t>(i) * kEntrySize;
            const unsigned value = static_cast<unsigned>(f.Get(base + 2)) << 8 | f.Get(base + 3);
            int n = std::snprintf(text, sizeof text, "%02d%04x", f.Get(base + 1), value);
            for (uint32_t k = 0; k < kTextSize; ++k) {
                const uint8_t c = f.Get(base + 4 + k);
                if (c == 0)
                    break;
                text[n++] = static_cast<char>(c);
            }
            out.append(text, static_cast<size_t>(n));
        }
        return true;
    }

    void Write(const FieldDescriptor &field, const char *value, uint8_t *block,
               NumberOrder order) const override
    {
        ListBytes f(block, field);
        const size_t length = std::strlen(value);
        char countText[3] = {};
        std::memcpy(countText, value, std::min<size_t>(length, 2));
        const int32_t count = DecimalValue(countText);

        const char *rest = value + std::min<size_t>(length, 2);
        const size_t chunks = std::strlen(rest) / kChunkSize;
        const size_t entries = std::min<size_t>(chunks, EntriesThatFit(field));
        for (size_t i = 0; i < entries; ++i) {
            const char *chunk = rest + i * kChunkSize;
            const uint32_t base = static_cast<uint32_t>(i * kEntrySize);
            const uint32_t v = HexPrefix(chunk + 2, 4);
            f.Set(base, static_cast<uint8_t>(i));
            f.Set(base + 1, static_cast<uint8_t>(HexPrefix(chunk, 2)));
            f.Set(base + 2, static_cast<uint8_t>(v >> 8));
            f.Set(base + 3, static_cast<uint8_t>(v));
            for (uint32_t k = 0; k < kTextSize; ++k)
                f.Set(base + 4 + k, static_cast<uint8_t>(chunk[6 + k]));
            f.Set(base + 30, 0);
        }
        // The count stored is never above the entries the field holds: a device reading more
        // would take the bytes after the list for entries.
        const int32_t fit = static_cast<int32_t>(EntriesThatFit(field));
        const int32_t stored = std::clamp(count, 0, fit);
        if (order == NumberOrder::Network && field.offset >= kCountDistance &&
            field.offset - kCountDistance < KR_BLOCK_SIZE)
            block[field.offset - kCountDistance] = static_cast<uint8_t>(stored);
    }

    size_t LongestValue(const FieldDescriptor &field) const override
    {
        const size_t entries = EntriesThatFit(field);
        return (entries >= 100 ? Digits(entries) : 2) + entries * kEntryReadText;
    }

    size_t TextWidth(const FieldDescriptor &field) const override
    {
        return 2 + EntriesThatFit(field) * kChunkSize;
    }
};

const TimerList kTimerList{};

} // namespace

const IFieldCodec &TimerListCodec()
{
    return kTimerList;
}

CAnalyseData TableEngine()
{
    const CAnalyseData::CodecBinding timerList = {FT_CAN_TIMER_LIST, &kTimerList};
    return CAnalyseData{timerList};
}

} // namespace can
