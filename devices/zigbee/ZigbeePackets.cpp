/*
 * Builds and recognises the byte sequences exchanged with the radio module, keeping no state
 * between calls. One read answer feeds the later steps: its parameter block becomes record texts,
 * then serves as the base of the write command, and some of its bytes are echoed in the write and
 * close commands. Reading, checking and writing take offset and width from the same key table, so
 * they agree on each place. Functions given an answer index it without a length check, so it must
 * hold kReadAnswerSize bytes.
 */
#include "devices/zigbee/ZigbeePackets.h"

#include "krconfig.h"
#include "protocol/ByteOrder.h"
#include "protocol/ValueText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zigbee
{

namespace
{

const uint8_t kTag[3] = {0xAB, 0xBC, 0xCD};
const uint8_t kRead = 0xD1, kWrite = 0xD6, kClose = 0xD9, kEnd = 0xAA;

// Size must be at least 5, or the end byte would overwrite the code; bytes the caller does not
// fill stay zero.
std::vector<uint8_t> Command(uint8_t code, size_t size)
{
    std::vector<uint8_t> c(size, 0);
    std::memcpy(c.data(), kTag, 3);
    c[3] = code;
    c[size - 1] = kEnd;
    return c;
}

const ModuleParamInfo *FindParam(const std::string &key)
{
    for (const ModuleParamRow &row : kModuleParamRows)
        if (key == row.key)
            return &row.info;
    return nullptr;
}

} // namespace

// columns: key, {length, offset, kind, radix}
const ModuleParamRow kModuleParamRows[5] = {
    {"PANID",       {2, 34, ParamKind::Word, 10}  },
    {"DST_ADDR",    {2, 46, ParamKind::Word, 10}  },
    {"LOCAL_ADDR",  {2, 36, ParamKind::Word, 10}  },
    {"CHANNEL",     {1, 33, ParamKind::Number, 10}},
    {"POWER_LEVEL", {1, 57, ParamKind::Number, 10}},
};

bool IsModuleKey(const std::string &key)
{
    return FindParam(key) != nullptr;
}

std::vector<uint8_t> BuildReadCommand()
{
    return Command(kRead, 5);
}

bool IsReadAnswer(const uint8_t *data, size_t length)
{
    return data != nullptr && length == kReadAnswerSize && std::memcmp(data, kTag, 3) == 0 &&
           data[3] == kRead;
}

void AppendModuleKeys(const uint8_t *answer, DeviceRecord &out)
{
    // The parameter block stands in the answer at kParamBlockOffset.
    for (const ModuleParamRow &row : kModuleParamRows) {
        // PANID has offset 34, so it is read from answer bytes 38 and 39; 12 34 there gives
        // 0x1234, the text "4660".
        const uint8_t *place = answer + kParamBlockOffset + row.info.offset;
        out.Append(row.key, std::to_string(byteorder::ReadBigEndian(place, row.info.length)));
    }
}

std::vector<uint8_t> BuildWriteCommand(const uint8_t *answer, const DeviceRecord &staged)
{
    std::vector<uint8_t> c = Command(kWrite, kWriteSize);
    // Answer bytes 40..41 are block offset 36, the LOCAL_ADDR place. They keep the address as read
    // even when a new one is staged, and ReadAck compares the acknowledgement with them.
    c[4] = answer[40];
    c[5] = answer[41];
    // Copying the whole block first keeps every setting that is not staged at the value the module
    // reported.
    std::memcpy(c.data() + kWriteParamOffset, answer + kParamBlockOffset, kParamBlockSize);
    uint8_t *block = c.data() + kWriteParamOffset;
    for (size_t i = 0; i < staged.keys.size() && i < staged.values.size(); ++i) {
        const ModuleParamInfo *p = FindParam(staged.keys[i]);
        if (p == nullptr || p->offset + p->length > kParamBlockSize)
            continue;
        const std::string &text = staged.values[i];
        if (p->kind == ParamKind::Text) {
            std::memset(block + p->offset, 0, p->length);
            std::memcpy(block + p->offset, text.data(),
                        text.size() < p->length ? text.size() : p->length - 1u);
            continue;
        }
        const unsigned long value = std::strtoul(text.c_str(), nullptr, static_cast<int>(p->radix));
        const size_t width = p->kind == ParamKind::Word ? 2 : p->length;
        // Most significant byte first: 4660 in two bytes is shifted by 8, then by 0, giving 12 34.
        for (size_t b = 0; b < width && b < p->length; ++b)
            block[p->offset + b] = static_cast<uint8_t>(value >> (8 * (width - 1 - b)));
    }
    return c;
}

int CheckModuleValue(const std::string &key, const std::string &value)
{
    const ModuleParamInfo *p = FindParam(key);
    if (p == nullptr)
        return 0;
    if (p->kind == ParamKind::Text)
        return value.size() < p->length ? KR_OK : KR_TOO_LONG;
    std::string canonical;
    // The module's numbers are read back in decimal.
    if (p->radix != 10 || !valuetext::Decimal(value, canonical))
        return KR_INVALID_NUMBER;
    const size_t width = p->kind == ParamKind::Word ? 2 : p->length;
    // Two bytes allow up to 65535, one byte up to 255.
    const int64_t high = (INT64_C(1) << (8 * (width < p->length ? width : p->length))) - 1;
    return valuetext::DecimalIn(value, 0, high) ? KR_OK : KR_OUT_OF_RANGE;
}

AckResult ReadAck(const uint8_t *data, size_t length, const std::vector<uint8_t> &command)
{
    // NotAck keeps ModuleWrite waiting for another datagram, while Refused ends the wait at once.
    if (data == nullptr || length != kAckSize || std::memcmp(data, kTag, 3) != 0 ||
        data[3] != kWrite || command.size() < 6)
        return AckResult::NotAck;
    if (data[4] != command[4] || data[5] != command[5] || data[6] != 0)
        return AckResult::Refused;
    return AckResult::Accepted;
}

std::vector<uint8_t> BuildCloseCommand(const uint8_t *answer)
{
    std::vector<uint8_t> c = Command(kClose, kCloseSize);
    c[4] = answer[40];
    c[5] = answer[41];
    // Bytes 70..71 lie behind the parameter block, which ends at 68.
    c[6] = answer[70];
    c[7] = answer[71];
    return c;
}

} // namespace zigbee
