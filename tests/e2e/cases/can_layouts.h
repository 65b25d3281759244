// The block-0 layouts of the CAN devices as their documentation gives them, written out for
// the end-to-end tests: every key in the order the library lists it, with its offset, length
// and kind. Each layout is built from the documented groups (device rows, channel groups,
// destinations, Wi-Fi rows) at the documented bases; the tests fill the simulated device's
// block through it with known bytes and expect exactly these keys and values back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace canfix
{

// How the bytes of a row are to be read. The kind alone does not give the size: Text rows run from
// 12 to 64 bytes here, so a reader has to take the length from the Field.
enum class Kind { Text, U8, U16, U32, Ip, Mac, Bit, Tagged, RangeExt, Timers };

// One expected key. Offsets count from the start of the block, since the builders add the channel
// base before storing. Rows may share bytes, as MASK and MARK do, so a layout is not a partition
// of the block.
struct Field {
    std::string key;
    uint32_t offset;
    uint32_t length;
    Kind kind;
    // Stays -1 except for Kind::Bit rows, where it is 0 to 7 counted from the least significant
    // bit of the byte at offset.
    int bit = -1;
};

using Layout = std::vector<Field>;

// Puts the channel number into a key pattern. The pattern must hold exactly one %d, because
// snprintf cannot check it against the argument; a result over 63 characters would be cut short.
inline std::string K(const char *pattern, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

inline void Add(Layout &l, const std::string &key, uint32_t offset, uint32_t length, Kind kind,
                int bit = -1)
{
    // Rows are appended without sorting or checks, so the order of the Add calls is the key order
    // the tests expect. Moving a call changes the expectation even when its offset stays the same.
    l.push_back({key, offset, length, kind, bit});
}

// Bytes 0 to 60 of every CAN model but 240.
inline void DeviceRows(Layout &l)
{
    Add(l, "NAME", 0, 16, Kind::Text);
    Add(l, "PASS", 16, 12, Kind::Text);
    Add(l, "IP", 28, 4, Kind::Ip);
    Add(l, "MASK", 32, 4, Kind::Ip);
    // Second key for the four bytes of MASK; both rows must yield the same value.
    Add(l, "MARK", 32, 4, Kind::Ip);
    Add(l, "GATEWAY", 36, 4, Kind::Ip);
    Add(l, "DNS", 40, 4, Kind::Ip);
    Add(l, "MAC", 44, 6, Kind::Mac);
    Add(l, "IP_MODE", 50, 1, Kind::U8);
    Add(l, "CONN_NUM", 51, 1, Kind::U8);
    Add(l, "MULTI_BRD_IP", 52, 4, Kind::Ip);
    Add(l, "CANTCPDISCON", 56, 1, Kind::U8);
    Add(l, "MULTI_BRD_PORT", 57, 2, Kind::U16);
    Add(l, "CAN_MAX_TSPACE", 59, 1, Kind::U8);
    Add(l, "TCP_REDUNDANCE", 60, 1, Kind::U8);
}

// Types 20 to 23: one channel of 84 bytes.
inline void L1(Layout &l, int n, uint32_t b, bool udp)
{
    // The offsets are not packed as in CommonHead: byte +1 has no row and the port starts at +2.
    // The last row ends at +80, leaving four bytes of the 84 without a key.
    Add(l, K("CAN%d_TCPWORK_MD", n), b + 0, 1, Kind::U8);
    Add(l, K("CAN%d_WORK_PORT", n), b + 2, 2, Kind::U16);
    Add(l, K("CAN%d_TIMEOUT", n), b + 4, 2, Kind::U16);
    Add(l, K("CAN%d_AT", n), b + 6, 2, Kind::U16);
    Add(l, K("CAN%d_BAUD", n), b + 8, 4, Kind::U32);
    Add(l, K("CAN%d_LISTEN_MD", n), b + 12, 1, Kind::U8);
    Add(l, K("CAN%d_PACK", n), b + 13, 1, Kind::U8);
    Add(l, K("CAN%d_PACKTS", n), b + 14, 1, Kind::U8);
    Add(l, K("CAN%d_BUF_CLEAR", n), b + 15, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_TURBO", n), b + 16, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_CONN", n), b + 17, 1, Kind::U8);
    // UDP_CONN names the same byte as TCP_CONN, so whatever fills +17 shows up under both keys.
    if (udp)
        Add(l, K("CAN%d_UDP_CONN", n), b + 17, 1, Kind::U8);
    Add(l, K("CAN%d_DES_PORT1", n), b + 18, 2, Kind::U16);
    // A tagged destination takes 24 bytes, which puts the next port at 20 + 24 = 44 and the third
    // at 46 + 24 = 70. The third destination is different in kind, an 8-byte RangeExt.
    Add(l, K("CAN%d_DES_IP1", n), b + 20, 24, Kind::Tagged);
    Add(l, K("CAN%d_DES_PORT2", n), b + 44, 2, Kind::U16);
    Add(l, K("CAN%d_DES_IP2", n), b + 46, 24, Kind::Tagged);
    Add(l, K("CAN%d_DES_PORT3", n), b + 70, 2, Kind::U16);
    Add(l, K("CAN%d_DES_IP3", n), b + 72, 8, Kind::RangeExt);
}

inline void SerialIo(Layout &l)
{
    // These offsets are absolute and follow two channels: 64 + 2 * 84 = 232. One-channel types use
    // them too, so there bytes 148 to 231 have no rows.
    Add(l, "CAN_COM_BAUD", 232, 1, Kind::U8);
    Add(l, "CAN_COM_DATAB", 233, 1, Kind::U8);
    Add(l, "CAN_COM_STOPB", 234, 1, Kind::U8);
    Add(l, "CAN_COM_PARITY", 235, 1, Kind::U8);
    Add(l, "CAN_IO_STATE", 240, 2, Kind::U16);
    Add(l, "CAN_IO_CTL", 242, 2, Kind::U16);
    Add(l, "CAN_AD", 244, 2, Kind::U16);
    Add(l, "CAN_WRITE_FLAG", 248, 2, Kind::U16);
}

// Six destinations of 11 bytes from d.
inline void Destinations(Layout &l, int n, uint32_t d)
{
    for (int k = 1; k <= 6; ++k) {
        // The stride is 2 + 1 + 4 + 4 = 11, so entry 6 starts at d + 55 and the table ends before
        // d + 66. Callers rely on that size for what comes next.
        const uint32_t at = d + 11 * uint32_t(k - 1);
        Add(l, K("CAN%d_DES_PORT", n) + std::to_string(k), at, 2, Kind::U16);
        // One byte here, unlike the 4-byte device MASK and the wider masks of Group240.
        Add(l, K("CAN%d_MASK", n) + std::to_string(k), at + 2, 1, Kind::U8);
        Add(l, K("CAN%d_DES_START_IP", n) + std::to_string(k), at + 3, 4, Kind::Ip);
        Add(l, K("CAN%d_DES_END_IP", n) + std::to_string(k), at + 7, 4, Kind::Ip);
    }
}

// The first ten rows of L2 and L3.
inline void CommonHead(Layout &l, int n, uint32_t b)
{
    // Packed without padding, so the port sits at the odd offset +1. Byte +16 gets no row, and the
    // callers carry on at +17.
    Add(l, K("CAN%d_TCPWORK_MD", n), b + 0, 1, Kind::U8);
    Add(l, K("CAN%d_WORK_PORT", n), b + 1, 2, Kind::U16);
    Add(l, K("CAN%d_TIMEOUT", n), b + 3, 2, Kind::U16);
    Add(l, K("CAN%d_AT", n), b + 5, 2, Kind::U16);
    Add(l, K("CAN%d_BAUD", n), b + 7, 4, Kind::U32);
    Add(l, K("CAN%d_LISTEN_MD", n), b + 11, 1, Kind::U8);
    Add(l, K("CAN%d_PACK", n), b + 12, 1, Kind::U8);
    Add(l, K("CAN%d_PACKTS", n), b + 13, 1, Kind::U8);
    Add(l, K("CAN%d_BUF_CLEAR", n), b + 14, 1, Kind::U8);
    Add(l, K("CAN%d_AF", n), b + 15, 1, Kind::U8);
}

// L2 variants: 'T' (144, 160), 'R' (128 from V1.01), 'F' (136).
inline void L2(Layout &l, int n, uint32_t b, char v, bool timers)
{
    CommonHead(l, n, b);
    // The code and mask pair takes 8 bytes where the four limits take 12. In 'F' bytes +25 to +28
    // therefore have no row, and NOTIFY_PORT stays at +29 in every variant.
    if (v != 'F') {
        Add(l, K("CAN%d_STANDARD_LOW", n), b + 17, 2, Kind::U16);
        Add(l, K("CAN%d_STANDARD_TOP", n), b + 19, 2, Kind::U16);
        Add(l, K("CAN%d_EXTEND_LOW", n), b + 21, 4, Kind::U32);
        Add(l, K("CAN%d_EXTEND_TOP", n), b + 25, 4, Kind::U32);
    } else {
        Add(l, K("CAN%d_ACC_CODE", n), b + 17, 4, Kind::U32);
        Add(l, K("CAN%d_ACC_MASK", n), b + 21, 4, Kind::U32);
    }
    Add(l, K("CAN%d_NOTIFY_PORT", n), b + 29, 2, Kind::U16);
    Add(l, K("CAN%d_RECIEVE_BUFF", n), b + 31, 2, Kind::U16);
    Add(l, K("CAN%d_SEND_BUFF", n), b + 33, 2, Kind::U16);
    Add(l, K("CAN%d_SENDBUFF_STRATEGY", n), b + 35, 1, Kind::U8);
    Add(l, K("CAN%d_MININTERVAL", n), b + 36, 1, Kind::U8);
    if (v != 'T')
        Add(l, K("CAN%d_ROUTE", n), b + 37, 2, Kind::U16);
    // Depends on the variant only: the count is listed even when timers is false and the timer
    // table itself is absent.
    if (v != 'F')
        Add(l, K("CAN%d_TIMER_TX_COUNT", n), b + 50, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_CONN", n), b + 51, 1, Kind::U8);
    Add(l, K("CAN%d_IfFastenPort", n), b + 52, 1, Kind::U8);
    Destinations(l, n, b + 53);
    // The destinations end at 53 + 66 = 119, where the table starts. With it a channel ends at 119
    // + 992 = 1111, without it at 119, hence the channel strides of 1112 and 120 in LayoutOf.
    if (timers)
        Add(l, K("CAN%d_TIMER_TX", n), b + 119, 992, Kind::Timers);
}

// L3 variants: 'A' (128 below V1.01, TOP before LOW), 'B' (236).
inline void L3(Layout &l, int n, uint32_t b, char v)
{
    CommonHead(l, n, b);
    // The same bytes hold the limits in both variants, but which key comes first is swapped.
    // Merging the branches would exchange the expected LOW and TOP values.
    if (v == 'A') {
        Add(l, K("CAN%d_STANDARD_TOP", n), b + 17, 2, Kind::U16);
        Add(l, K("CAN%d_STANDARD_LOW", n), b + 19, 2, Kind::U16);
        Add(l, K("CAN%d_EXTEND_TOP", n), b + 21, 4, Kind::U32);
        Add(l, K("CAN%d_EXTEND_LOW", n), b + 25, 4, Kind::U32);
    } else {
        Add(l, K("CAN%d_STANDARD_LOW", n), b + 17, 2, Kind::U16);
        Add(l, K("CAN%d_STANDARD_TOP", n), b + 19, 2, Kind::U16);
        Add(l, K("CAN%d_EXTEND_LOW", n), b + 21, 4, Kind::U32);
        Add(l, K("CAN%d_EXTEND_TOP", n), b + 25, 4, Kind::U32);
    }
    Add(l, K("CAN%d_NOTIFY_PORT", n), b + 29, 2, Kind::U16);
    Add(l, K("CAN%d_TCP_CONN", n), b + 31, 1, Kind::U8);
    if (v == 'A')
        Add(l, K("CAN%d_IfFastenPort", n), b + 32, 1, Kind::U8);
    // The table ends at 33 + 66 = 99, one byte short of the 100-byte channel stride.
    Destinations(l, n, b + 33);
}

// Switches and routers: the channel head.
inline void SwitchHead(Layout &l, int n, uint32_t b)
{
    CommonHead(l, n, b);
    // Same places as in L2, but without MININTERVAL and TIMER_TX_COUNT. The head stops at +52; the
    // caller must add what follows from +53, destinations for switches or masks for routers.
    Add(l, K("CAN%d_STANDARD_LOW", n), b + 17, 2, Kind::U16);
    Add(l, K("CAN%d_STANDARD_TOP", n), b + 19, 2, Kind::U16);
    Add(l, K("CAN%d_EXTEND_LOW", n), b + 21, 4, Kind::U32);
    Add(l, K("CAN%d_EXTEND_TOP", n), b + 25, 4, Kind::U32);
    Add(l, K("CAN%d_NOTIFY_PORT", n), b + 29, 2, Kind::U16);
    Add(l, K("CAN%d_RECIEVE_BUFF", n), b + 31, 2, Kind::U16);
    Add(l, K("CAN%d_SEND_BUFF", n), b + 33, 2, Kind::U16);
    Add(l, K("CAN%d_SENDBUFF_STRATEGY", n), b + 35, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_CONN", n), b + 51, 1, Kind::U8);
    Add(l, K("CAN%d_IfFastenPort", n), b + 52, 1, Kind::U8);
}

// Router: entry i of port p is bit (i-1) of the big-endian mask at +53 + 4(p-1).
inline void RouterMasks(Layout &l, int n, uint32_t b)
{
    for (int p = 1; p <= 2; ++p) {
        for (int byte = 0; byte < 4; ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                // Byte 0 is the most significant, so its bits 0 to 7 are entries 25 to 32, while
                // byte 3 gives 25 - 24 = 1 up to 8. Keys are thus listed from 25 to 32 first and 1
                // to 8 last.
                const int i = 25 - 8 * byte + bit;
                Add(l,
                    "CAN" + std::to_string(n) + "_INDX" + std::to_string(i) + "_PORT" +
                        std::to_string(p),
                    b + 53 + 4 * uint32_t(p - 1) + uint32_t(byte), 1, Kind::Bit, bit);
            }
        }
    }
}

// ---- 240

inline void Device240(Layout &l)
{
    // Listed separately from DeviceRows because bytes 52 to 55, 57 and 58 carry other keys. Byte
    // 51 is left out here; LayoutOf adds it for the layouts that have it.
    Add(l, "NAME", 0, 16, Kind::Text);
    Add(l, "PASS", 16, 12, Kind::Text);
    Add(l, "IP", 28, 4, Kind::Ip);
    Add(l, "MASK", 32, 4, Kind::Ip);
    Add(l, "MARK", 32, 4, Kind::Ip);
    Add(l, "GATEWAY", 36, 4, Kind::Ip);
    Add(l, "DNS", 40, 4, Kind::Ip);
    Add(l, "MAC", 44, 6, Kind::Mac);
    Add(l, "IP_MODE", 50, 1, Kind::U8);
    Add(l, "WEB_PORT", 52, 2, Kind::U16);
    Add(l, "CMD_PORT", 54, 2, Kind::U16);
    Add(l, "CANTCPDISCON", 56, 1, Kind::U8);
    Add(l, "CANREDUNDANCE", 57, 1, Kind::U8);
    Add(l, "CAN_MAX_PSPACE", 58, 1, Kind::U8);
    Add(l, "CAN_MAX_TSPACE", 59, 1, Kind::U8);
    Add(l, "TCP_REDUNDANCE", 60, 1, Kind::U8);
}

// Wi-Fi form 1 or 2 at w; hide: "HIDE_SSID" (layout E).
inline void Wifi(Layout &l, int form, uint32_t w, bool hide)
{
    Add(l, "WIFI_ENABLE", w, 1, Kind::U8);
    Add(l, "WIFI_NAME", w + 1, 32, Kind::Text);
    Add(l, "WIFI_PWD", w + 33, 64, Kind::Text);
    // Form 2 inserts WIFI_FREQ at w + 97 and pushes the three rows after it up by one byte, so
    // WPA_MODE moves from w + 99 to w + 100.
    const uint32_t s = form == 2 ? 1 : 0;
    if (form == 2)
        Add(l, "WIFI_FREQ", w + 97, 1, Kind::U8);
    Add(l, "WIFI_CHANNEL", w + 97 + s, 1, Kind::U8);
    Add(l, "WIFI_MODE", w + 98 + s, 1, Kind::U8);
    Add(l, "WPA_MODE", w + 99 + s, 1, Kind::U8);
    // The offset does not include s: it directly follows WPA_MODE of form 2, the only form
    // LayoutOf combines with hide.
    if (hide)
        Add(l, "HIDE_SSID", w + 101, 1, Kind::U8);
}

// Group 'A' (filters when filters, priority when priority), 'B' or 'C'.
inline void Group240(Layout &l, int n, uint32_t b, char g, bool filters, bool priority)
{
    Add(l, K("CAN%d_TCPWORK_MD", n), b + 0, 1, Kind::U8);
    Add(l, K("CAN%d_WORK_PORT", n), b + 1, 2, Kind::U16);
    Add(l, K("CAN%d_NOTIFY_PORT", n), b + 3, 2, Kind::U16);
    Add(l, K("CAN%d_TIMEOUT", n), b + 5, 2, Kind::U16);
    Add(l, K("CAN%d_AT", n), b + 7, 2, Kind::U16);
    Add(l, K("CAN%d_BAUD", n), b + 9, 4, Kind::U32);
    Add(l, K("CAN%d_LISTEN_MD", n), b + 13, 1, Kind::U8);
    Add(l, K("CAN%d_PACK", n), b + 14, 1, Kind::U8);
    Add(l, K("CAN%d_PACKTS", n), b + 15, 1, Kind::U8);
    Add(l, K("CAN%d_BUF_CLEAR", n), b + 16, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_TURBO", n), b + 17, 1, Kind::U8);
    Add(l, K("CAN%d_TCP_CONN", n), b + 18, 1, Kind::U8);
    const bool a = g == 'A';
    // Group 'A' entries hold binary addresses, 2 + 4 + 4 + 4 = 14 bytes; 'B' and 'C' hold text, 2
    // + 16 + 32 + 16 = 66.
    const uint32_t stride = a ? 14 : 66;
    for (int k = 1; k <= 6; ++k) {
        const uint32_t at = b + 19 + stride * uint32_t(k - 1);
        const std::string ks = std::to_string(k);
        Add(l, K("CAN%d_DES_PORT", n) + ks, at, 2, Kind::U16);
        if (a) {
            Add(l, K("CAN%d_MASK", n) + ks, at + 2, 4, Kind::Ip);
            Add(l, K("CAN%d_DES_START_IP", n) + ks, at + 6, 4, Kind::Ip);
            Add(l, K("CAN%d_DES_END_IP", n) + ks, at + 10, 4, Kind::Ip);
        } else {
            Add(l, K("CAN%d_MASK", n) + ks, at + 2, 16, Kind::Text);
            Add(l, K("CAN%d_DES_START_IP", n) + ks, at + 18, 32, Kind::Text);
            Add(l, K("CAN%d_DES_END_IP", n) + ks, at + 50, 16, Kind::Text);
        }
    }
    // First byte after the six destinations: 19 + 6 * 14 = 103 or 19 + 6 * 66 = 415.
    const uint32_t count = a ? 103 : 415;
    const int filterCount = g == 'C' ? 6 : 3;
    // The two flags matter for group 'A' alone; 'B' and 'C' list filters and priority whatever is
    // passed.
    if (!a || filters) {
        Add(l, K("CAN%d_FILTER_COUNT", n), b + count, 1, Kind::U8);
        for (int j = 1; j <= filterCount; ++j) {
            const uint32_t at = b + count + 1 + 9 * uint32_t(j - 1);
            const std::string js = std::to_string(j);
            Add(l, K("CAN%d_IS_EXT_FRAME", n) + js, at, 1, Kind::U8);
            Add(l, K("CAN%d_STARTID", n) + js, at + 1, 4, Kind::U32);
            Add(l, K("CAN%d_ENDID", n) + js, at + 5, 4, Kind::U32);
        }
    }
    // The priority byte follows the last 9-byte filter: 103 + 1 + 27 = 131 for 'A', 415 + 1 + 27 =
    // 443 for 'B', 415 + 1 + 54 = 470 for 'C'. A change to the filter count has to move it.
    if (!a || priority)
        Add(l, K("CAN%d_COMM_PRIORITY", n), b + (a ? 131 : g == 'B' ? 443 : 470), 1, Kind::U8);
}

// ---- Whole layouts by type and version text.

inline Layout LayoutOf(int type, const std::string &v)
{
    Layout l;
    if (type == 240) {
        Device240(l);
        char layout = 'A';
        // Versions are compared as text, which orders them correctly only with two-digit minor
        // numbers: "V1.9" would sort after "V1.10". V2.12 and V2.11 are matched exactly, ahead of
        // the V2.03 range that would otherwise claim them as 'B'.
        if (v >= "V3.01" || v == "V2.12")
            layout = 'E';
        else if (v == "V3.00")
            layout = 'D';
        else if (v == "V2.11")
            layout = 'C';
        else if (v >= "V2.03")
            layout = 'B';
        // Byte 51 is listed after all of Device240 and before the Wi-Fi rows, so the key order
        // departs from the offset order here.
        if (layout != 'A')
            Add(l, "WIRELESS_ALIVE_TEST_ENABLE", 51, 1, Kind::U8);
        switch (layout) {
        case 'E':
            Wifi(l, 2, 61, true);
            Group240(l, 1, 174, 'C', true, true);
            // Group 'C' is 471 bytes long, so group 1 ends before 645 and 20 bytes without rows
            // precede this base. Layout 'D' has the same gap, while 'B' and 'C' place their groups
            // back to back.
            Group240(l, 2, 665, 'C', true, true);
            break;
        case 'D':
            Wifi(l, 2, 61, false);
            Group240(l, 1, 174, 'B', true, true);
            Group240(l, 2, 638, 'B', true, true);
            break;
        case 'C':
            Wifi(l, 1, 61, false);
            Group240(l, 1, 161, 'C', true, true);
            Group240(l, 2, 632, 'C', true, true);
            break;
        case 'B':
            Wifi(l, 1, 61, false);
            Group240(l, 1, 161, 'B', true, true);
            Group240(l, 2, 605, 'B', true, true);
            break;
        default: {
            const bool filters = v >= "V1.07", priority = v >= "V1.08";
            Wifi(l, 1, 61, false);
            Group240(l, 1, 161, 'A', filters, priority);
            // The second base follows the size of the first group: 161 + 103 = 264 without
            // filters, 161 + 131 = 292 with them, and 293 once the priority byte is added.
            Group240(l, 2, v < "V1.07" ? 264 : v == "V1.07" ? 292 : 293, 'A', filters, priority);
        }
        }
        return l;
    }
    DeviceRows(l);
    switch (type) {
    case 20:
    case 22:
        L1(l, 1, 64, false);
        SerialIo(l);
        break;
    case 21:
    case 23:
        L1(l, 1, 64, true);
        L1(l, 2, 148, true);
        SerialIo(l);
        break;
    case 144: {
        const bool t = v >= "V1.10";
        L2(l, 1, 61, 'T', t);
        // Channel 2 starts at 61 + 1112 = 1173 when channel 1 carries the timer table, otherwise
        // at 61 + 120 = 181.
        L2(l, 2, t ? 1173 : 181, 'T', t);
        break;
    }
    case 160:
        L2(l, 1, 61, 'T', v >= "V1.10");
        break;
    case 128:
        for (int n = 1; n <= 4; ++n) {
            // The version picks the whole channel form, so the base of channel 4 moves from 361 to
            // 421 and then to 3397.
            if (v < "V1.01")
                L3(l, n, 61 + 100 * uint32_t(n - 1), 'A');
            else if (v < "V1.10")
                L2(l, n, 61 + 120 * uint32_t(n - 1), 'R', false);
            else
                L2(l, n, 61 + 1112 * uint32_t(n - 1), 'R', true);
        }
        break;
    case 236:
        L3(l, 1, 61, 'B');
        L3(l, 2, 161, 'B');
        break;
    case 136:
        for (int n = 1; n <= 8; ++n)
            L2(l, n, 61 + 120 * uint32_t(n - 1), 'F', false);
        break;
    case 150:
    case 152:
        for (int n = 1; n <= 2; ++n) {
            const uint32_t b = n == 1 ? 61 : 181;
            SwitchHead(l, n, b);
            Destinations(l, n, b + 53);
        }
        break;
    case 149:
    case 151:
        for (int n = 1; n <= 2; ++n) {
            // A router channel ends at 53 + 2 * 4 = 61 bytes, and the second base is 62 after the
            // first.
            const uint32_t b = n == 1 ? 61 : 123;
            SwitchHead(l, n, b);
            RouterMasks(l, n, b);
        }
        break;
    // An unknown type is not an error; it yields the device rows alone.
    default:
        break;
    }
    return l;
}

// Returns the first row with this key, or null when there is none. The pointer refers into l, so
// the layout must outlive it and must not grow meanwhile; passing the result of LayoutOf directly
// would leave it dangling after the full expression.
inline const Field *Find(const Layout &l, const std::string &key)
{
    for (const Field &f : l)
        if (f.key == key)
            return &f;
    return nullptr;
}

} // namespace canfix
