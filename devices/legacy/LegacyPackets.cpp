#include "devices/legacy/LegacyPackets.h"

#include "devices/legacy/LegacyModels.h"
#include "krconfig.h"
#include "protocol/AddressText.h"
#include "protocol/ByteOrder.h"
#include "protocol/ValueText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krlegacy
{

namespace
{

// Which devices a table row applies to; decided by the record's type code when the row is
// tested.
enum class Group {
    All,
    NotQ3r,   // every type but 3, 7, 9
    Q3r,      // 3, 7, 9
    Serial,   // every type but the CAN ones
    Can,      // 17, 18, 19
    CanN2,    // CAN, item data length 2
    CanNotN2, // CAN, any other data length
};

// When reading, n is the length byte the device sent; when writing, it is the width in the row. It
// matters just for tag 32 on CAN types, where two bytes are CANDESPORT2 and any other length is
// VERSION.
bool GroupHolds(Group group, uint8_t type, uint8_t n)
{
    switch (group) {
    case Group::All:
        return true;
    case Group::NotQ3r:
        return !IsQ3rType(type);
    case Group::Q3r:
        return IsQ3rType(type);
    case Group::Serial:
        return !IsCanType(type);
    case Group::Can:
        return IsCanType(type);
    case Group::CanN2:
        return IsCanType(type) && n == 2;
    case Group::CanNotN2:
        return IsCanType(type) && n != 2;
    }
    return false;
}

// How an item's data becomes a value text.
enum class Decode {
    Byte,    // "%d" of data 0
    Word,    // "%d" of the big-endian 16-bit value
    Dword,   // "%u" of the big-endian 32-bit value
    Text,    // up to the first zero byte, at most 49 characters
    Address, // dotted quad
    Mac,     // "%02X:..." ; also the record's MAC text
    Adc,     // "%d,%d" of the 16-bit values at data 0 and data 2
    Io,      // "%d,%d" of data 0 and data 1
    Type,    // "%d" of data 0; also the record's type codes
};

// A tag may stand in several rows as long as their groups exclude each other. Tag 34, for example,
// is Q3RIO for type 7 and WEB_PORT for type 1.
struct ReadRow {
    uint8_t tag;
    Group group;
    const char *key;
    Decode decode;
};

// Tested in this order, pass by pass.
const ReadRow kReadTable[] = {
    // clang-format off
    // tag group           key                 decode
    {1,  Group::All,      "TYPE",             Decode::Type},
    {8,  Group::All,      "C1_OP",            Decode::Byte},
    {19, Group::All,      "IP_MODE",          Decode::Byte},
    {33, Group::All,      "C1_TCP_TURBO",     Decode::Byte},
    {31, Group::All,      "C1_BUF_CLS",       Decode::Byte},
    {9,  Group::All,      "C1_PORT",          Decode::Word},
    {2,  Group::All,      "NAME",             Decode::Text},
    {3,  Group::All,      "PASS",             Decode::Text},
    {5,  Group::All,      "IP",               Decode::Address},
    {6,  Group::All,      "MASK",             Decode::Address},
    {7,  Group::All,      "GATEWAY",          Decode::Address},
    {28, Group::All,      "C1_GROUPIP",       Decode::Address},
    {4,  Group::All,      "MAC",              Decode::Mac},
    {29, Group::All,      "C1_DEVADC",        Decode::Adc},
    {22, Group::All,      "C1_DEVIO",         Decode::Io},
    {34, Group::NotQ3r,   "WEB_PORT",         Decode::Word},
    {30, Group::NotQ3r,   "C1_TCP_CLS",       Decode::Byte},
    {34, Group::Q3r,      "Q3RIO",            Decode::Byte},
    {30, Group::Q3r,      "PACKETINT",        Decode::Word},
    {11, Group::Serial,   "C1_TCPAT",         Decode::Word},
    {12, Group::Serial,   "COM1_ENABLEST",    Decode::Byte},
    {13, Group::Serial,   "C1_D1",            Decode::Byte},
    {14, Group::Serial,   "C1_D2",            Decode::Byte},
    {15, Group::Serial,   "C1_BAUD",          Decode::Byte},
    {17, Group::Serial,   "C1_STOPB",         Decode::Byte},
    {18, Group::Serial,   "C1_PARITY",        Decode::Byte},
    {23, Group::Serial,   "C1_CLI_IP1",       Decode::Address},
    {10, Group::Serial,   "C1_IT",            Decode::Word},
    {16, Group::Serial,   "C1_DATAB",         Decode::Byte},
    {24, Group::Serial,   "C1_CLI_PP1",       Decode::Word},
    {25, Group::Serial,   "C1_IOPORT",        Decode::Word},
    {32, Group::Serial,   "VERSION",          Decode::Byte},
    {48, Group::Serial,   "PPPOE",            Decode::Byte},
    {49, Group::Serial,   "PPPOEIP",          Decode::Address},
    {50, Group::Serial,   "PPPOEMARK",        Decode::Address},
    {51, Group::Serial,   "PPPOEGATEWAY",     Decode::Address},
    {52, Group::Serial,   "PPPOEDNS",         Decode::Address},
    {53, Group::Serial,   "PPPOEUSERNAME",    Decode::Text},
    {54, Group::Serial,   "PPPOEPWD",         Decode::Text},
    {55, Group::Serial,   "C1_CLI_ENDOMAIN1", Decode::Byte},
    {56, Group::Serial,   "C1_CLI_DOMAIN1",   Decode::Text},
    {57, Group::Serial,   "DNS",              Decode::Address},
    {11, Group::Can,      "CANSTDFTID",       Decode::Dword},
    {12, Group::Can,      "CANSTDFTIDAREA",   Decode::Dword},
    {13, Group::Can,      "CANEXTFTID",       Decode::Dword},
    {14, Group::Can,      "CANEXTFTIDAREA",   Decode::Dword},
    {15, Group::Can,      "CANBAUD1",         Decode::Dword},
    {17, Group::Can,      "CANDESIP1",        Decode::Address},
    {18, Group::Can,      "CANDESPORT1",      Decode::Word},
    {23, Group::Can,      "CANLISTENMD1",     Decode::Byte},
    {10, Group::Can,      "C2_PORT",          Decode::Word},
    {16, Group::Can,      "CANBAUD2",         Decode::Dword},
    {24, Group::Can,      "CANLISTENMD2",     Decode::Byte},
    {25, Group::Can,      "CANDESIP2",        Decode::Address},
    {32, Group::CanN2,    "CANDESPORT2",      Decode::Word},
    {32, Group::CanNotN2, "VERSION",          Decode::Byte},
    // clang-format on
};

// How a staged value text becomes item data of n bytes.
enum class Encode {
    Number,  // big-endian, low bits of the width
    Text,    // the first n bytes, zero-padded
    Address, // dotted quad to four bytes
    Adc,     // "a,b": a big-endian in data 0..1, b in data 2..3
    Io,      // "a,b": a in data 0, b in data 1
};

// n is the exact data length on the wire. It must not exceed 32, the size of the buffer in
// BuildWritePacket, and must fit the encoding: four bytes for Address and Adc, two for Io.
struct WriteRow {
    const char *key;
    Group group;
    uint8_t tag;
    uint8_t n;
    Encode encode;
};

// The table is not a mirror of the read table. MAC has no row, so a staged MAC is passed over,
// Q3RCTRLIO can be written but not read, and CAN types have no row for VERSION.
const WriteRow kWriteTable[] = {
    // clang-format off
    // key               group          tag n   encode
    {"TYPE",             Group::All,    1,  1,  Encode::Number},
    {"C1_OP",            Group::All,    8,  1,  Encode::Number},
    {"IP_MODE",          Group::All,    19, 1,  Encode::Number},
    {"C1_TCP_TURBO",     Group::All,    33, 1,  Encode::Number},
    {"C1_BUF_CLS",       Group::All,    31, 1,  Encode::Number},
    {"C1_PORT",          Group::All,    9,  2,  Encode::Number},
    {"NAME",             Group::All,    2,  10, Encode::Text},
    {"PASS",             Group::All,    3,  10, Encode::Text},
    {"IP",               Group::All,    5,  4,  Encode::Address},
    {"MASK",             Group::All,    6,  4,  Encode::Address},
    {"GATEWAY",          Group::All,    7,  4,  Encode::Address},
    {"C1_GROUPIP",       Group::All,    28, 4,  Encode::Address},
    {"C1_DEVADC",        Group::All,    29, 4,  Encode::Adc},
    {"C1_DEVIO",         Group::All,    22, 2,  Encode::Io},
    {"WEB_PORT",         Group::NotQ3r, 34, 2,  Encode::Number},
    {"C1_TCP_CLS",       Group::NotQ3r, 30, 1,  Encode::Number},
    {"Q3RIO",            Group::Q3r,    34, 1,  Encode::Number},
    {"Q3RCTRLIO",        Group::Q3r,    35, 1,  Encode::Number},
    {"PACKETINT",        Group::Q3r,    30, 2,  Encode::Number},
    {"C1_TCPAT",         Group::Serial, 11, 2,  Encode::Number},
    {"COM1_ENABLEST",    Group::Serial, 12, 1,  Encode::Number},
    {"C1_D1",            Group::Serial, 13, 1,  Encode::Number},
    {"C1_D2",            Group::Serial, 14, 1,  Encode::Number},
    {"C1_BAUD",          Group::Serial, 15, 1,  Encode::Number},
    {"C1_STOPB",         Group::Serial, 17, 1,  Encode::Number},
    {"C1_PARITY",        Group::Serial, 18, 1,  Encode::Number},
    {"C1_CLI_IP1",       Group::Serial, 23, 4,  Encode::Address},
    {"C1_IT",            Group::Serial, 10, 2,  Encode::Number},
    {"C1_DATAB",         Group::Serial, 16, 1,  Encode::Number},
    {"C1_CLI_PP1",       Group::Serial, 24, 2,  Encode::Number},
    {"C1_IOPORT",        Group::Serial, 25, 2,  Encode::Number},
    {"VERSION",          Group::Serial, 32, 1,  Encode::Number},
    {"PPPOE",            Group::Serial, 48, 1,  Encode::Number},
    {"PPPOEIP",          Group::Serial, 49, 4,  Encode::Address},
    {"PPPOEMARK",        Group::Serial, 50, 4,  Encode::Address},
    {"PPPOEGATEWAY",     Group::Serial, 51, 4,  Encode::Address},
    {"PPPOEDNS",         Group::Serial, 52, 4,  Encode::Address},
    {"PPPOEUSERNAME",    Group::Serial, 53, 32, Encode::Text},
    {"PPPOEPWD",         Group::Serial, 54, 32, Encode::Text},
    {"C1_CLI_ENDOMAIN1", Group::Serial, 55, 1,  Encode::Number},
    {"C1_CLI_DOMAIN1",   Group::Serial, 56, 32, Encode::Text},
    {"DNS",              Group::Serial, 57, 4,  Encode::Address},
    {"CANSTDFTID",       Group::Can,    11, 4,  Encode::Number},
    {"CANSTDFTIDAREA",   Group::Can,    12, 4,  Encode::Number},
    {"CANEXTFTID",       Group::Can,    13, 4,  Encode::Number},
    {"CANEXTFTIDAREA",   Group::Can,    14, 4,  Encode::Number},
    {"CANBAUD1",         Group::Can,    15, 4,  Encode::Number},
    {"CANDESIP1",        Group::Can,    17, 4,  Encode::Address},
    {"CANDESPORT1",      Group::Can,    18, 2,  Encode::Number},
    {"CANLISTENMD1",     Group::Can,    23, 1,  Encode::Number},
    {"C2_PORT",          Group::Can,    10, 2,  Encode::Number},
    {"CANBAUD2",         Group::Can,    16, 4,  Encode::Number},
    {"CANLISTENMD2",     Group::Can,    24, 1,  Encode::Number},
    {"CANDESIP2",        Group::Can,    25, 4,  Encode::Address},
    {"CANDESPORT2",      Group::Can,    32, 2,  Encode::Number},
    // clang-format on
};

const size_t kTextValueMax = 49;

// Byte i of an item's data; a value wider than the data the device sent reads zeros for the
// missing bytes rather than the bytes of the next item.
uint32_t DataByte(const uint8_t *data, uint8_t n, unsigned i)
{
    return i < n ? data[i] : 0;
}

// Reads width bytes starting at data[first], high byte first. Missing bytes count as zero at their
// own place: a lone 0x12 read with width 2 gives 0x1200, which is 4608.
uint32_t BigEndian(const uint8_t *data, uint8_t n, unsigned first, unsigned width)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | DataByte(data, n, first + i);
    return value;
}

std::string DecodeValue(Decode decode, const uint8_t *data, uint8_t n)
{
    char text[64];
    switch (decode) {
    case Decode::Byte:
    case Decode::Type:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(DataByte(data, n, 0)));
        return text;
    case Decode::Word:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(BigEndian(data, n, 0, 2)));
        return text;
    case Decode::Dword:
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(BigEndian(data, n, 0, 4)));
        return text;
    case Decode::Text: {
        size_t length = 0;
        // The data need not hold a zero byte: the loop also ends at the item's own length, so a
        // field filled to its last byte does not run into the item terminator.
        while (length < n && length < kTextValueMax && data[length] != 0)
            ++length;
        return std::string(reinterpret_cast<const char *>(data), length);
    }
    case Decode::Address: {
        uint8_t bytes[4];
        for (unsigned i = 0; i < 4; ++i)
            bytes[i] = static_cast<uint8_t>(DataByte(data, n, i));
        std::string out;
        addrtext::AppendIpv4(bytes, out);
        return out;
    }
    case Decode::Mac: {
        uint8_t bytes[6];
        for (unsigned i = 0; i < 6; ++i)
            bytes[i] = static_cast<uint8_t>(DataByte(data, n, i));
        return addrtext::MacText(bytes);
    }
    case Decode::Adc:
        // The second value starts at data 2, so an item with just two data bytes gives a second
        // value of 0.
        std::snprintf(text, sizeof text, "%u,%u", static_cast<unsigned>(BigEndian(data, n, 0, 2)),
                      static_cast<unsigned>(BigEndian(data, n, 2, 2)));
        return text;
    case Decode::Io:
        std::snprintf(text, sizeof text, "%u,%u", static_cast<unsigned>(DataByte(data, n, 0)),
                      static_cast<unsigned>(DataByte(data, n, 1)));
        return text;
    }
    return std::string();
}

void EncodeValue(const WriteRow &row, const std::string &value, uint8_t *out)
{
    // Texts shorter than the field rely on this for their zero padding, and it clears what an
    // earlier item left in the shared layout of the row.
    std::memset(out, 0, row.n);
    const char *text = value.c_str();
    switch (row.encode) {
    case Encode::Number:
        // A negative number becomes its two's complement in the cast, so "-1" has every bit set.
        byteorder::WriteBigEndian(out, row.n, static_cast<uint64_t>(TextNumber(text)));
        break;
    case Encode::Text:
        // A text that fills the field leaves no zero behind it: a ten-character NAME uses all ten
        // bytes. Longer texts are cut without an error.
        std::memcpy(out, text, value.size() < row.n ? value.size() : row.n);
        break;
    case Encode::Address:
        addrtext::ParseIpv4(text, out);
        break;
    case Encode::Adc:
    case Encode::Io: {
        // TextNumber stops at the comma, so reading from the start of the text gives the first
        // number alone. Without a comma the second number is 0. With Io, "12,34" becomes 0C 22;
        // with Adc, "258,3" becomes 01 02 00 03.
        const char *comma = std::strchr(text, ',');
        int64_t second = comma ? TextNumber(comma + 1) : 0;
        unsigned width = row.encode == Encode::Adc ? 2 : 1;
        byteorder::WriteBigEndian(out, width, static_cast<uint64_t>(TextNumber(text)));
        byteorder::WriteBigEndian(out + width, width, static_cast<uint64_t>(second));
        break;
    }
    }
}

} // namespace

int CheckWriteValue(const std::string &key, const std::string &value, uint8_t type)
{
    for (const WriteRow &row : kWriteTable) {
        if (key != row.key || !GroupHolds(row.group, type, row.n))
            continue;
        std::string canonical;
        auto number = [](const std::string &text, unsigned bytes) {
            std::string c;
            if (!valuetext::Decimal(text, c))
                return KR_INVALID_NUMBER;
            return valuetext::DecimalIn(text, 0, (INT64_C(1) << (8 * bytes)) - 1) ? KR_OK
                                                                                  : KR_OUT_OF_RANGE;
        };
        switch (row.encode) {
        case Encode::Number:
            return number(value, row.n < 4 ? row.n : 4);
        case Encode::Text:
            return value.size() <= std::min<size_t>(row.n, kTextValueMax) &&
                           value.find('\0') == std::string::npos
                       ? KR_OK
                       : KR_TOO_LONG;
        case Encode::Address:
            return valuetext::Quad(value, canonical) ? KR_OK : KR_INVALID_ADDRESS;
        case Encode::Adc:
        case Encode::Io: {
            const size_t comma = value.find(',');
            if (comma == std::string::npos)
                return KR_INVALID_VALUE;
            const unsigned width = row.encode == Encode::Adc ? 2 : 1;
            const int first = number(value.substr(0, comma), width);
            return first != KR_OK ? first : number(value.substr(comma + 1), width);
        }
        }
    }
    return KR_INVALID_VALUE;
}

bool IsCanType(uint8_t type)
{
    const LegacyModel *model = FindLegacyModel(type);
    return model != nullptr && model->canChannels;
}

bool IsQ3rType(uint8_t type)
{
    const LegacyModel *model = FindLegacyModel(type);
    return model != nullptr && model->q3rItems;
}

bool IsLegacyType(int type)
{
    return FindLegacyModel(type) != nullptr;
}

// Reads optional white space, one sign and then digits, and stops at the first other character.
// "-12abc" gives -12, and null or a text without digits gives 0, so a caller cannot tell bad text
// from a real zero.
int64_t TextNumber(const char *text)
{
    if (text == nullptr)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Saturates far beyond every field width instead of overflowing.
    const int64_t kLimit = INT64_C(1) << 40;
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        // The test comes before the multiplication, so the value stays below ten times 2^40 and
        // cannot overflow. Further digits are still stepped over but no longer counted.
        if (value < kLimit)
            value = value * 10 + (*text - '0');
        ++text;
    }
    return negative ? -value : value;
}

std::string FormatVersion(uint8_t v)
{
    // The offset of 100 makes the major number start at 1: 5 gives "V1.05" and 255 gives "V3.55".
    const unsigned n = v + 100u;
    char text[16];
    std::snprintf(text, sizeof text, "V%u.%02u", n / 100, n % 100);
    return text;
}

// An item takes n + 4 bytes: start, tag, length, the data and the end byte. ParseConfigItems steps
// by the same sum, so the two must change together. data must hold at least n bytes.
void AppendItem(std::vector<uint8_t> &packet, uint8_t tag, const uint8_t *data, uint8_t n)
{
    packet.push_back(kItemStart);
    packet.push_back(tag);
    packet.push_back(n);
    packet.insert(packet.end(), data, data + n);
    packet.push_back(kItemEnd);
}

void AppendShortPadding(std::vector<uint8_t> &packet)
{
    // A fixed 15 bytes are added, not just enough to reach a minimum, so a 5-byte packet becomes
    // 20 bytes and a 16-byte one stays as it is. An empty packet stays empty, which callers take
    // as the sign that nothing was built.
    if (!packet.empty() && packet.size() <= 15)
        packet.insert(packet.end(), 15, 0xFF);
}

void AppendMacTrailer(std::vector<uint8_t> &packet, const char *mac)
{
    uint8_t bytes[6];
    addrtext::ParseMac(mac, bytes);
    packet.push_back(kItemStart);
    packet.push_back(0x02);
    // The length byte is 0 although six MAC bytes follow, so this ten-byte trailer cannot be made
    // with AppendItem or walked as an ordinary item.
    packet.push_back(0x00);
    packet.insert(packet.end(), bytes, bytes + 6);
    packet.push_back(kItemEnd);
}

// The request is one six-byte item with two zero data bytes; the tag is what separates it from
// ReadRequest.
std::vector<uint8_t> SearchRequest()
{
    const uint8_t data[2] = {0, 0};
    std::vector<uint8_t> packet;
    AppendItem(packet, 0x15, data, 2);
    return packet;
}

std::vector<uint8_t> ReadRequest()
{
    const uint8_t data[2] = {0, 0};
    std::vector<uint8_t> packet;
    AppendItem(packet, 0x14, data, 2);
    return packet;
}

bool ParseSearchAnswer(const uint8_t *data, int length, const char *sender, DeviceRecord &record)
{
    static const uint8_t kHeader[4] = {0x00, 0x02, 0x00, 0x02};
    // The exact lengths make the fixed indexes below valid: the highest one read without a further
    // check is 24, the last byte of a 25-byte answer.
    if (data == nullptr || (length != 25 && length != 28))
        return false;
    if (std::memcmp(data, kHeader, sizeof kHeader) != 0)
        return false;
    // Byte 10 decides between two layouts. With A1 the type is at 14 and the extra word at 21;
    // otherwise they are at 16 and 24. Subcode and version follow the type directly in both.
    const bool formA = data[10] == 0xA1;
    const int t = formA ? 14 : 16;
    const int w = formA ? 21 : 24;
    // The record is reset after the checks, so a refused answer leaves the caller's record
    // untouched, while an accepted one keeps nothing from before.
    record = DeviceRecord();
    record.ip = sender ? sender : "";
    record.mac = addrtext::MacText(data + 4);
    record.typeCode = data[t];
    record.typeCodeCopy = data[t];
    record.subCode = data[t + 1];
    record.version = FormatVersion(data[t + 2]);
    // A 25-byte answer in form B ends inside its word: the missing low byte reads as 0.
    const uint32_t high = data[w];
    const uint32_t low = w + 1 < length ? data[w + 1] : 0;
    record.extraValue = (high << 8) | low;
    return true;
}

// Tests the first item alone; whatever follows it is left to ParseConfigItems. With a length byte
// of 4 the end byte is expected at index 7, so at least 8 bytes are needed.
bool IsConfigAnswer(const uint8_t *data, int length)
{
    if (data == nullptr || length < 3 || data[0] != kItemStart)
        return false;
    const int end = 3 + data[2];
    return end < length && data[end] == kItemEnd;
}

// Appends a key and value to the record for each item a row accepts. record.typeCode should
// already hold the device's type, since it decides which rows apply. Items that no row accepts are
// skipped, and a cut-off item ends the parsing with the values found so far kept.
void ParseConfigItems(const uint8_t *data, int length, DeviceRecord &record)
{
    if (data == nullptr || length <= 0)
        return;
    const size_t size = static_cast<size_t>(length);
    // An item is usable when its header and its n data bytes and terminator lie inside.
    auto itemFits = [&](size_t p) { return p + 3 <= size && p + data[p + 2] + 4 <= size; };
    size_t p = 0;
    // Holds the position where the current pass over the table began. If p still equals it after
    // the pass, no row took the item there.
    size_t last = 0;
    while (p < size) {
        // A match does not restart the table: the next item is tried against the remaining rows
        // first. Items sent in table order are therefore read in one pass, and an item whose row
        // lies further up waits for the next pass.
        for (const ReadRow &row : kReadTable) {
            // p moves within the pass, so the bounds are tested again before every row, ahead of
            // reading tag and length.
            if (!itemFits(p))
                break;
            const uint8_t tag = data[p + 1];
            const uint8_t n = data[p + 2];
            if (tag != row.tag || !GroupHolds(row.group, record.typeCode, n))
                continue;
            const uint8_t *itemData = data + p + 3;
            std::string value = DecodeValue(row.decode, itemData, n);
            if (row.decode == Decode::Type) {
                // The new type takes effect at once: rows tested after this one choose their group
                // by it, for the rest of this pass and in later passes.
                record.typeCode = static_cast<uint8_t>(DataByte(itemData, n, 0));
                record.typeCodeCopy = record.typeCode;
            } else if (row.decode == Decode::Mac) {
                record.mac = value;
            }
            record.Append(row.key, std::move(value));
            // The 4 covers the three header bytes and the end byte. n was read before the move, so
            // it still belongs to the item just decoded.
            p += n + 4u;
        }
        // An item is dropped only after a pass that began at it, so it has been tried against the
        // whole table. Each round moves p by at least four bytes or returns, which is what ends
        // the loop.
        if (p == last) {
            if (!itemFits(p))
                return;
            p += data[p + 2] + 4u;
        }
        last = p;
    }
}

// Items follow the order of the staged keys, and a key staged twice gives two items. Groups are
// chosen by the type argument, not by the type code inside the staged record. Keys with no row for
// this type are passed over, and NothingKnown results when that leaves no item. The packet is
// empty unless the result is Built.
WriteBuild BuildWritePacket(const DeviceRecord &staged, uint8_t type, const char *mac,
                            std::vector<uint8_t> &packet)
{
    packet.clear();
    // Keys and values are separate lists; taking the shorter count ignores an entry that lacks its
    // partner.
    const size_t count = std::min(staged.keys.size(), staged.values.size());
    for (size_t i = 0; i < count; ++i) {
        for (const WriteRow &row : kWriteTable) {
            if (staged.keys[i] != row.key || !GroupHolds(row.group, type, row.n))
                continue;
            uint8_t data[32];
            EncodeValue(row, staged.values[i], data);
            AppendItem(packet, row.tag, data, row.n);
            // Stop growing as soon as the packet cannot fit any more.
            if (packet.size() > kMaxWritePacket) {
                packet.clear();
                return WriteBuild::TooLong;
            }
        }
    }
    // This has to come before the trailer, which would make even a packet without items non-empty.
    if (packet.empty())
        return WriteBuild::NothingKnown;
    // Padding is decided by the size of the items alone, so it must come before the trailer. A
    // 6-byte item becomes 21 bytes and then 31; with the trailer first it would already be 16
    // bytes and get no padding.
    AppendShortPadding(packet);
    AppendMacTrailer(packet, mac);
    // The check in the loop saw the items alone; padding and trailer can still carry the packet
    // over the limit.
    if (packet.size() > kMaxWritePacket) {
        packet.clear();
        return WriteBuild::TooLong;
    }
    return WriteBuild::Built;
}

std::vector<uint8_t> BuildCommandItems(const char *command, int type, const char *parameter)
{
    std::vector<uint8_t> packet;
    if (command == nullptr)
        return packet;
    const uint8_t number = static_cast<uint8_t>(TextNumber(parameter));
    if (std::strcmp(command, "RESETDEVDEFAULT") == 0) {
        uint8_t mac[6];
        addrtext::ParseMac(parameter, mac);
        AppendItem(packet, 0x25, mac, 6);
    } else {
        if (std::strcmp(command, "RESETDEV") == 0)
            AppendItem(packet, 0x1B, &number, 1);
        if (std::strcmp(command, "Q3RCTRLIO") == 0)
            AppendItem(packet, 0x23, &number, 1);
        const LegacyModel *model = FindLegacyModel(type);
        if (std::strcmp(command, "RESETDEVQ3R") == 0 && model != nullptr && model->q3rReset)
            AppendItem(packet, 0x25, &number, 1);
    }
    AppendShortPadding(packet);
    return packet;
}

} // namespace krlegacy
