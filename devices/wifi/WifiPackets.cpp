#include "devices/wifi/WifiPackets.h"

#include "krconfig.h"
#include "platform/CodePage.h"
#include "protocol/ByteOrder.h"
#include "protocol/ValueText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wifi
{

namespace
{

// Port section: record i (from 0) starts at 12 + 287 i and is serial port i + 1. Rows in the
// order their keys are read; record bytes 0..32 and 205..268 carry no key.
// columns: key pattern, offset in the record, length, form
constexpr WifiRow kPortRows[] = {
    {"C%d_SERIAL_ENABLE",                   33,  1, WifiForm::U8  },
    {"C%d_SERIAL_MODE",                     276, 1, WifiForm::U8  },
    {"C%d_SEND_LED",                        277, 1, WifiForm::U8  },
    {"C%d_RECV_LED",                        278, 1, WifiForm::U8  },
    {"C%d_BAUD",                            269, 4, WifiForm::U32 },
    {"C%d_DATAB",                           275, 1, WifiForm::U8  },
    {"C%d_STOPB",                           274, 1, WifiForm::U8  },
    {"C%d_PARITY",                          273, 1, WifiForm::S8  },
    {"C%d_OP",                              34,  1, WifiForm::U8  },
    {"C%d_SERVER_ADDR",                     35,  4, WifiForm::Ipv4},
    {"C%d_PACK_SIZE",                       279, 4, WifiForm::U32 },
    {"C%d_PACK_TIMEOUT",                    283, 4, WifiForm::U32 },
    {"C%d_PORT",                            39,  2, WifiForm::U16 },
    {"C%d_IFACE",                           41,  1, WifiForm::U8  },
    {"C%d_MULTI_CAST_ADDR",                 42,  4, WifiForm::Ipv4},
    {"C%d_MULTI_CAST_PORT",                 46,  2, WifiForm::U16 },
    {"C%d_MODBUS_TIME_DELAY",               48,  4, WifiForm::U32 },
    {"C%d_MODBUS_CHAR_TIMEOUT",             52,  4, WifiForm::U32 },
    {"C%d_MODBUS_MSG_TIMEOUT",              56,  4, WifiForm::U32 },
    {"C%d_MODBUS_NET_TIMEOUT",              60,  4, WifiForm::U32 },
    {"C%d_MODBUS_MASTER_ADDR",              64,  4, WifiForm::Ipv4},
    {"C%d_MODBUS_MASTER_PORT",              68,  2, WifiForm::U16 },
    {"C%d_MODBUS_MASTER_MAX_CONNECT_COUNT", 70,  1, WifiForm::U8  },
    {"C%d_MODBUS_MASTER_ID",                71,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_1_ENABLE",          72,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_1_ADDR",            73,  4, WifiForm::Ipv4},
    {"C%d_MODBUS_SLAVER_1_PORT",            77,  2, WifiForm::U16 },
    {"C%d_MODBUS_SLAVER_1_MIN_ID",          79,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_1_MAX_ID",          80,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_2_ENABLE",          81,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_2_ADDR",            82,  4, WifiForm::Ipv4},
    {"C%d_MODBUS_SLAVER_2_PORT",            86,  2, WifiForm::U16 },
    {"C%d_MODBUS_SLAVER_2_MIN_ID",          88,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_2_MAX_ID",          89,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_3_ENABLE",          90,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_3_ADDR",            91,  4, WifiForm::Ipv4},
    {"C%d_MODBUS_SLAVER_3_PORT",            95,  2, WifiForm::U16 },
    {"C%d_MODBUS_SLAVER_3_MIN_ID",          97,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_3_MAX_ID",          98,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_4_ENABLE",          99,  1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_4_ADDR",            100, 4, WifiForm::Ipv4},
    {"C%d_MODBUS_SLAVER_4_PORT",            104, 2, WifiForm::U16 },
    {"C%d_MODBUS_SLAVER_4_MIN_ID",          106, 1, WifiForm::U8  },
    {"C%d_MODBUS_SLAVER_4_MAX_ID",          107, 1, WifiForm::U8  },
    {"C%d_MAX_CONNECT",                     108, 1, WifiForm::U8  },
    {"C%d_DEST_IP_ADDR_01",                 109, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_01",                    113, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_02",                 115, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_02",                    119, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_03",                 121, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_03",                    125, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_04",                 127, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_04",                    131, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_05",                 133, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_05",                    137, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_06",                 139, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_06",                    143, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_07",                 145, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_07",                    149, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_08",                 151, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_08",                    155, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_09",                 157, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_09",                    161, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_10",                 163, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_10",                    167, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_11",                 169, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_11",                    173, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_12",                 175, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_12",                    179, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_13",                 181, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_13",                    185, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_14",                 187, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_14",                    191, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_15",                 193, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_15",                    197, 2, WifiForm::U16 },
    {"C%d_DEST_IP_ADDR_16",                 199, 4, WifiForm::Ipv4},
    {"C%d_DEST_PORT_16",                    203, 2, WifiForm::U16 },
};

// Ethernet section: record i starts at 12 + 68 i; its keys carry i itself. Record bytes 0..47
// carry no key.
// columns: key pattern, offset in the record, length, form
constexpr WifiRow kEthernetRows[] = {
    {"ETH%d_IP_ADDR",          48, 4, WifiForm::Ipv4},
    {"ETH%d_GATEWAY",          56, 4, WifiForm::Ipv4},
    {"ETH%d_MARK",             52, 4, WifiForm::Ipv4},
    {"ETH%d_DNS_SERVER_ADDR0", 60, 4, WifiForm::Ipv4},
    {"ETH%d_DNS_SERVER_ADDR1", 64, 4, WifiForm::Ipv4},
};

// Wi-Fi section, offsets from the packet's start; a text's room runs to the next field.
// columns: key, offset, length or room, form
constexpr WifiRow kWifiRows[] = {
    {"WIFI_MODE",    42,  8,  WifiForm::Text},
    {"AP_SSID",      50,  32, WifiForm::Text},
    {"AP_PASSWORD",  82,  32, WifiForm::Text},
    {"AP_ENCRYPT",   114, 16, WifiForm::Text},
    {"STA_SSID",     156, 32, WifiForm::Text},
    {"STA_PASSWORD", 188, 32, WifiForm::Text},
    {"STA_ENCRYPT",  220, 20, WifiForm::Text},
    {"CHANNEL",      130, 1,  WifiForm::U8  },
    {"IP_ADDR_AP",   132, 4,  WifiForm::Ipv4},
    {"GATEWAY",      136, 4,  WifiForm::Ipv4},
};

// DHCP server section, offsets from the packet's start.
// columns: key, offset, length, form
constexpr WifiRow kDhcpRows[] = {
    {"DHCP_EN_AP",            42, 1, WifiForm::U8  },
    {"DHCP_IP_START",         60, 4, WifiForm::Ipv4},
    {"DHCP_IP_END",           64, 4, WifiForm::Ipv4},
    {"DHCP_MARK",             68, 4, WifiForm::Ipv4},
    {"DHCP_GATEWAY",          72, 4, WifiForm::Ipv4},
    {"DHCP_DNS_SERVER_ADDR0", 76, 4, WifiForm::Ipv4},
    {"DHCP_DNS_SERVER_ADDR1", 80, 4, WifiForm::Ipv4},
    {"DHCP_EXPIRE",           84, 4, WifiForm::U32 },
};

// The stride from one port record to the next. It equals the end of C%d_PACK_TIMEOUT, 283 + 4, and
// the assert below keeps the two in step.
constexpr uint16_t kPortRecordSize = 287;
// The end of the last Ethernet row, 64 + 4.
constexpr uint16_t kEthernetRecordSize = 68;

// Finds the highest end of the rows at compile time. All rows have to be looked at because they
// stand in reading order, not by offset: the last port row ends at 203 + 2 = 205, while the record
// reaches 287.
template <size_t N> constexpr uint32_t RowsEnd(const WifiRow (&rows)[N])
{
    uint32_t end = 0;
    for (size_t i = 0; i < N; ++i)
        end = rows[i].offset + rows[i].length > end ? rows[i].offset + rows[i].length : end;
    return end;
}

// The array length is deduced from the reference, so a plain pointer, whose length is unknown,
// does not compile here.
template <size_t N> constexpr size_t Count(const WifiRow (&)[N])
{
    return N;
}

// The same number as the size of kSerialPortKeyFormats, which lists these keys again in another
// order. A new port key has to go into both.
static_assert(Count(kPortRows) == 77, "77 keys per port");
// Equality, because the record size is also the distance between records: a wrong value would
// shift each record after the first.
static_assert(RowsEnd(kPortRows) == kPortRecordSize, "port rows fill their record");
static_assert(RowsEnd(kEthernetRows) == kEthernetRecordSize, "Ethernet rows fill their record");
// Only the bytes up to kHeadCopyEnd are taken over from an answer for this section. A field beyond
// them would keep the old content of the image, whatever the device sent. The last one here ends
// at 220 + 20 = 240.
static_assert(RowsEnd(kWifiRows) <= kHeadCopyEnd, "Wi-Fi fields inside the copied bytes");
// The same rule as for Wi-Fi; the last field ends at 84 + 4 = 88.
static_assert(RowsEnd(kDhcpRows) <= kHeadCopyEnd, "DHCP fields inside the copied bytes");

// request | answer | write | record size | number of record 0 | rows | name
const SectionInfo kSections[kSectionCount] = {
    {4,  5,  6,  kPortRecordSize,     1, kPortRows,     Count(kPortRows),     "port"    },
    {7,  8,  9,  kEthernetRecordSize, 0, kEthernetRows, Count(kEthernetRows), "ethernet"},
    {10, 11, 12, 0,                   0, kWifiRows,     Count(kWifiRows),     "wifi"    },
    {13, 14, 15, 0,                   0, kDhcpRows,     Count(kDhcpRows),     "dhcp"    },
};

// The pattern is used as a printf format, so it may hold one "%d" at most and no other percent
// sign. The row tables keep to this.
std::string Format(const char *pattern, int n)
{
    // The longest pattern has 35 characters and even the longest int adds only 9, so no key is
    // cut.
    char key[96];
    std::snprintf(key, sizeof key, pattern, n);
    return key;
}

// True when key is pattern with its one "%d" (if any) standing for the decimal text number;
// nothing is formatted, so a write looks up its keys without building every row's key.
bool KeyMatches(const char *pattern, const std::string &number, const std::string &key)
{
    // Walks the key in step with the pattern. For "C%d_BAUD" and number "1", the key "C1_BAUD"
    // matches, while "C12_BAUD" fails where the pattern expects "_" and the key has "2".
    const char *k = key.c_str();
    const char *const end = k + key.size();
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            // The length is checked first, so that the comparison never reads past the end of the
            // key.
            if (static_cast<size_t>(end - k) < number.size() ||
                number.compare(0, number.size(), k, number.size()) != 0)
                return false;
            k += number.size();
            // Steps over the "%"; the loop's own increment then steps over the "d".
            ++p;
            continue;
        }
        // A key that ends before the pattern does is a mismatch too.
        if (k == end || *k != *p)
            return false;
        ++k;
    }
    // Characters left over in the key make it a different key, so "C1_BAUDX" is refused.
    return k == end;
}

// "An unsigned decimal number" as the devices' tools read it: leading digits, a minus sign
// wraps around (so "-1" gives all ones), anything else 0.
uint32_t UnsignedValue(const std::string &text)
{
    // The cast keeps the low 32 bits, so "-1" gives 0xFFFFFFFF also where unsigned long has 64
    // bits. Empty text gives 0.
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Turns the bytes of one field into text. The caller must have at least row.length readable bytes
// at field; nothing is checked here.
std::string ReadValue(const WifiRow &row, const uint8_t *field)
{
    char text[32];
    switch (row.form) {
    case WifiForm::U8:
        std::snprintf(text, sizeof text, "%u", field[0]);
        break;
    case WifiForm::S8:
        // The byte is reinterpreted as signed before it is widened, so 0xFF reads as "-1" and not
        // as "255".
        std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int8_t>(field[0])));
        break;
    case WifiForm::U16:
        std::snprintf(text, sizeof text, "%u", byteorder::ReadBigEndian(field, 2));
        break;
    case WifiForm::U32:
        // Shown as signed although the form is called U32: four bytes of 0xFF read as "-1".
        // WriteValue turns "-1" back into the same bytes, so a value that is read and written
        // unchanged stays the same.
        std::snprintf(text, sizeof text, "%d",
                      static_cast<int32_t>(byteorder::ReadBigEndian(field, 4)));
        break;
    case WifiForm::Ipv4:
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", field[0], field[1], field[2], field[3]);
        break;
    case WifiForm::Text: {
        // A text that fills its room has no terminating zero. The search is therefore limited to
        // the room, and without a zero the whole room is taken.
        const void *end = std::memchr(field, 0, row.length);
        const size_t n = end != nullptr
                             ? static_cast<size_t>(static_cast<const uint8_t *>(end) - field)
                             : row.length;
        // Returns directly because the length is known here and the text may be longer than the
        // local buffer can hold.
        return platform::Utf8ToHost(std::string(reinterpret_cast<const char *>(field), n));
    }
    }
    return platform::Utf8ToHost(text);
}

// The counterpart of ReadValue. It writes within row.length bytes and reports no errors: unusable
// text becomes 0 for numbers and for address parts.
void WriteValue(const WifiRow &row, const std::string &value, uint8_t *field)
{
    switch (row.form) {
    case WifiForm::U8:
    case WifiForm::S8:
        // Only the low 8 bits are kept, so "300" is stored as 44. "-1" becomes 0xFF, which the
        // signed form reads back as "-1"; that is why both forms can share this line.
        field[0] = static_cast<uint8_t>(UnsignedValue(value));
        return;
    case WifiForm::U16:
        byteorder::WriteBigEndian(field, 2, UnsignedValue(value));
        return;
    case WifiForm::U32:
        byteorder::WriteBigEndian(field, 4, UnsignedValue(value));
        return;
    case WifiForm::Ipv4: {
        int part[4] = {0, 0, 0, 0};
        std::sscanf(value.c_str(), "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
        for (int i = 0; i < 4; ++i)
            field[i] = static_cast<uint8_t>(part[i]);
        return;
    }
    case WifiForm::Text: {
        // Converted before measuring, because the room is counted in UTF-8 bytes and not in
        // characters of the host's code page.
        std::string utf8 = platform::HostToUtf8(value);
        // Leaves at least one byte for the terminating zero. With a room of 32, a text of 40 bytes
        // is first cut to 31. If a three-byte character occupies bytes 30 to 32, byte 31 is a
        // continuation byte, so the loop goes back to 30 and drops the whole character.
        size_t n = utf8.size() < row.length ? utf8.size() : row.length - 1u;
        // A cut never splits a character.
        while (n > 0 && n < utf8.size() && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80)
            --n;
        // Clears the whole room first: this supplies the terminating zero and removes the tail of
        // a longer earlier value.
        std::memset(field, 0, row.length);
        std::memcpy(field, utf8.data(), n);
        return;
    }
    }
}

} // namespace

const SectionInfo &Info(Section section)
{
    // The enumerator is the index, so kSections has to keep the order of Section. The value is not
    // checked against the table size.
    return kSections[static_cast<size_t>(section)];
}

// Limits a record count to what the section buffer can hold. The count may come straight from a
// device, so the other functions use this result for their offsets.
size_t RecordsThatFit(Section section, size_t count)
{
    const SectionInfo &info = Info(section);
    // Wi-Fi and DHCP have no records. Returning here also avoids a division by zero below.
    if (info.recordSize == 0)
        return 0;
    // Integer division, so a record that would only partly fit is not counted.
    const size_t room = (kSectionSize - kRecordsOffset) / info.recordSize;
    return count < room ? count : room;
}

// Builds a request of the fixed length, filled with zeros after the header. The mac parameter is
// really a pointer, so the caller has to supply six readable bytes.
std::vector<uint8_t> BuildRequest(uint8_t code, const uint8_t mac[6], uint8_t flag)
{
    std::vector<uint8_t> packet(kPacketLength, 0);
    // The first two bytes hold the packet length, high byte first.
    byteorder::WriteBigEndian(packet.data(), 2, kPacketLength);
    packet[2] = code;
    packet[3] = flag;
    // Bytes 4 to 9, the same place where AnswerMac looks in a reply.
    std::memcpy(packet.data() + 4, mac, 6);
    return packet;
}

// The starting point for TakeAnswer, which needs a buffer of exactly this size. Byte 2 is still 0,
// so the image carries no write code until an answer has been stored in it.
std::vector<uint8_t> EmptyImage()
{
    std::vector<uint8_t> image(kSectionSize, 0);
    // The length field gives kPacketLength, as in a request, and not the size of this buffer.
    byteorder::WriteBigEndian(image.data(), 2, kPacketLength);
    return image;
}

bool IsAnswer(Section section, const uint8_t *answer, size_t length)
{
    // Tests only the code in byte 2, so an answer with the right code but too few bytes passes;
    // TakeAnswer fills what is missing with zeros.
    return answer != nullptr && length > 2 && answer[2] == Info(section).answer;
}

size_t NeededAnswerLength(Section section, const uint8_t *answer, size_t length)
{
    const SectionInfo &info = Info(section);
    size_t needed = kHeadCopyEnd;
    if (info.recordSize != 0 && answer != nullptr && length > kCountOffset) {
        const size_t records = RecordsThatFit(section, answer[kCountOffset]);
        needed = std::max(needed, kRecordsOffset + records * info.recordSize);
    }
    return needed;
}

const uint8_t *AnswerMac(const uint8_t *answer, size_t length)
{
    // The address ends at 4 + 6 = 10, hence the minimum length. The result points into the answer
    // and is valid only as long as that buffer; null means that there is no address.
    return answer != nullptr && length >= 10 ? answer + 4 : nullptr;
}

// Does not look at the answer's code, so IsAnswer has to come first. The image must have
// kSectionSize bytes; those outside the copied ranges keep their values.
void TakeAnswer(Section section, const uint8_t *answer, size_t length, uint8_t *image)
{
    const SectionInfo &info = Info(section);
    // Bytes beyond the section size are ignored.
    if (length > kSectionSize)
        length = kSectionSize;
    // What the answer does not carry counts as zero, as in a zeroed receive buffer.
    auto copy = [&](size_t begin, size_t end) {
        // Indexes are the same on both sides. With an answer of 100 bytes, image bytes from 100 on
        // are set to 0 instead of keeping an older value.
        for (size_t i = begin; i < end; ++i)
            image[i] = i < length ? answer[i] : 0;
    };
    copy(kHeadCopyBegin, kHeadCopyEnd);
    if (info.recordSize != 0) {
        // An answer too short to hold the count byte is treated as having no records.
        const size_t count = length > kCountOffset ? answer[kCountOffset] : 0;
        // The count is a byte from the device and can be as high as 255; without the limit the
        // copy below could run past the image.
        const size_t records = RecordsThatFit(section, count);
        // For two port records this covers bytes 12 to 585, since 12 + 2 * 287 = 586. Records
        // beyond the count are not cleared.
        copy(kRecordsOffset, kRecordsOffset + records * info.recordSize);
    }
    // Turns the stored answer into a write packet: a port answer has code 5 and its write has code
    // 6. Done last so that no copied byte can replace it.
    image[2] = info.write;
}

// Appends the pairs in row order, record by record. It reads the image and not the answer, so
// changes made with PatchField are included.
void AppendSectionPairs(Section section, const uint8_t *image, DeviceRecord &out)
{
    const SectionInfo &info = Info(section);
    // Without records the row offsets count from the start of the packet and the keys are
    // complete, so they are used unformatted.
    if (info.recordSize == 0) {
        for (size_t r = 0; r < info.rowCount; ++r)
            out.Append(info.rows[r].key, ReadValue(info.rows[r], image + info.rows[r].offset));
        return;
    }
    // The limit is applied again because the count byte in the image is the device's own and may
    // exceed what was copied.
    const size_t records = RecordsThatFit(section, image[kCountOffset]);
    for (size_t i = 0; i < records; ++i) {
        const uint8_t *record = image + kRecordsOffset + i * info.recordSize;
        // Ports are numbered from 1 and Ethernet records from 0. The baud rate of port 2 (i = 1)
        // is thus "C2_BAUD", read at 12 + 287 + 269 = 568.
        const int number = static_cast<int>(i) + info.firstRecordNumber;
        for (size_t r = 0; r < info.rowCount; ++r)
            out.Append(Format(info.rows[r].key, number),
                       ReadValue(info.rows[r], record + info.rows[r].offset));
    }
}

namespace
{

// The row of the section that key names in record `record` (see PatchField), or null.
const WifiRow *FindRow(Section section, int record, const std::string &key)
{
    const SectionInfo &info = Info(section);
    int number = 0;
    if (info.recordSize != 0) {
        if (record < 0 || static_cast<size_t>(record) >= RecordsThatFit(section, kSectionSize))
            return nullptr;
        number = record + info.firstRecordNumber;
    }
    const std::string numberText = std::to_string(number);
    for (size_t r = 0; r < info.rowCount; ++r) {
        const WifiRow &row = info.rows[r];
        if (info.recordSize != 0 ? KeyMatches(row.key, numberText, key) : key == row.key)
            return &row;
    }
    return nullptr;
}

int CheckNumber(const std::string &value, int64_t low, int64_t high)
{
    std::string canonical;
    if (!valuetext::Decimal(value, canonical))
        return KR_INVALID_NUMBER;
    return valuetext::DecimalIn(value, low, high) ? KR_OK : KR_OUT_OF_RANGE;
}

} // namespace

int CheckField(Section section, int record, const std::string &key, const std::string &value)
{
    const WifiRow *row = FindRow(section, record, key);
    if (row == nullptr)
        return KR_INVALID_VALUE;
    std::string canonical;
    switch (row->form) {
    case WifiForm::U8:
        return CheckNumber(value, 0, 255);
    case WifiForm::S8:
        return CheckNumber(value, -128, 127);
    case WifiForm::U16:
        return CheckNumber(value, 0, 65535);
    case WifiForm::U32:
        return CheckNumber(value, INT32_MIN, INT32_MAX);
    case WifiForm::Ipv4:
        return valuetext::Quad(value, canonical) ? KR_OK : KR_INVALID_ADDRESS;
    case WifiForm::Text: {
        const std::string utf8 = platform::HostToUtf8(value);
        if (utf8.size() >= row->length)
            return KR_TOO_LONG;
        return utf8.find('\0') == std::string::npos && platform::Utf8ToHost(utf8) == value
                   ? KR_OK
                   : KR_INVALID_VALUE;
    }
    }
    return KR_INVALID_VALUE;
}

// Writes one value into the image and returns whether the key was found. The record index counts
// from 0 and is ignored for sections without records.
bool PatchField(Section section, int record, const std::string &key, const std::string &value,
                uint8_t *image)
{
    const SectionInfo &info = Info(section);
    uint8_t *base = image;
    int number = 0;
    if (info.recordSize != 0) {
        // Passing kSectionSize as the count yields the full capacity, because no section can hold
        // that many records. The number of records the device reported is not consulted. The test
        // for a negative index comes first, as the cast would turn it into a huge value.
        if (record < 0 || static_cast<size_t>(record) >= RecordsThatFit(section, kSectionSize))
            return false;
        base = image + kRecordsOffset + static_cast<size_t>(record) * info.recordSize;
        // The key has to carry this number: with record 1 of the port section "C2_BAUD" is
        // accepted and "C1_BAUD" is not.
        number = record + info.firstRecordNumber;
    }
    // Made once before the loop, since it is the same for each row.
    const std::string numberText = std::to_string(number);
    for (size_t r = 0; r < info.rowCount; ++r) {
        const WifiRow &row = info.rows[r];
        // Keys without a number are compared whole; the others go through KeyMatches with the
        // record's number.
        if (info.recordSize != 0 ? !KeyMatches(row.key, numberText, key) : key != row.key)
            continue;
        // The offset is relative to the record, or to the packet start where base is still the
        // image itself.
        WriteValue(row, value, base + row.offset);
        return true;
    }
    // An unknown key leaves the image unchanged.
    return false;
}

} // namespace wifi
