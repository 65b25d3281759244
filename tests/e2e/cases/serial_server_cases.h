// Cases of the serial-server end-to-end test (serial_server_test.cpp): one device type at one
// firmware version each, with the bytes the device starts with, every key and value its listing
// shows, the changes staged, the blocks written and the bytes the device holds afterwards.
//
// Every expected value and byte below is written by hand from the device layouts.
#pragma once

#include "sim/core/Wire.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace serial_server_cases
{

using Bytes = std::vector<uint8_t>;
using KV = std::vector<std::pair<std::string, std::string>>;

// Both fixtures and expectations take the password from here: its bytes go in through Txt and the
// same text is the expected PASS row, so the two cannot drift apart.
const char kPassword[] = "pw";

// ---- Byte helpers for the fixtures.

inline Bytes Txt(const std::string &s)
{
    // Copies the characters only, with no terminating zero. A text in a fixture therefore ends at
    // the zero bytes that fill the rest of the block, and an expected result that must show the
    // terminator has to append it with Cat or Zeros.
    return Bytes(s.begin(), s.end());
}
inline Bytes U16(unsigned v)
{
    // High byte first, whatever the byte order of the host: U16(1092) gives 0x04, 0x44. Bits above
    // the low 16 are dropped by the casts, so a value over 65535 wraps silently.
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes U32(uint32_t v)
{
    // High byte first, as in U16: U32(115200) gives 0x00, 0x01, 0xC2, 0x00.
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // The bytes stay in the order in which the address is written, so Ip(10, 0, 0, 2) starts with
    // 10.
    return {a, b, c, d};
}
inline Bytes Cat(Bytes a, const Bytes &b)
{
    // The first argument is taken by value, so appending changes a private copy and calls can be
    // nested to build one long run. A braced argument such as {0} becomes a vector holding one
    // zero byte, not an empty one.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes Zeros(size_t n)
{
    // The parentheses matter: they select the constructor that takes a count and a fill value.
    // Mostly used after a shorter text in an expected result, to show that the remains of the old
    // text are gone.
    return Bytes(n, 0);
}

// A run of bytes at an offset inside one block. The same type describes the starting contents
// (Case::puts) and the expected contents (Case::after), so offsets in the two lists can be
// compared directly.
struct Put {
    uint8_t block;
    size_t offset;
    Bytes bytes;
};

// The MAC of the device of a case: 02:4B:52:00:type:version.
inline sim::Mac DeviceMac(int type, uint8_t version)
{
    // Type and version together make the address distinct for each case in AllCases. Type 48 at
    // version 5 gives 02:4B:52:00:30:05. The type is cut to one byte, so a type above 255 would
    // collide with a smaller one.
    return sim::Mac{0x02, 0x4B, 0x52, 0x00, uint8_t(type), version};
}

// ---- One device type at one firmware version.

enum class Layout { Common, B };

// One expected block write. A case lists each touched block once, in ascending order and at the
// full length of that block, however many keys were staged in it.
struct Write {
    uint8_t block;
    size_t length; // block bytes the packet carries
};

// The helpers below fill a case step by step and append to its lists, so the order of the helper
// calls decides the order of the rows. Type and version must be set before a helper derives the
// MAC from them.
struct Case {
    std::string name;
    int type = 0;
    uint8_t version = 0;                            // version byte of the search answer
    // Ids need not be consecutive: the type 48 table has block 0 and then starts its ports at
    // block 2.
    std::vector<std::pair<uint8_t, size_t>> blocks; // the device's blocks: id, length
    // Each run has to end inside the length given for its block above; Block0Of50 and PortOf50
    // leave out the fields that a shorter block does not reach.
    std::vector<Put> puts;                          // known bytes (the rest is zero)
    KV expected;                                    // every visible key and its value
    // May name keys the device does not have, or settings that its block is too short to hold.
    // Such a row leads to no entry in writes and no changed byte in after.
    KV staged;
    std::vector<Write> writes; // in the order sent
    Layout layout = Layout::Common;
    // Set for the type 50 table and the Wi-Fi servers; the other cases keep the default.
    bool lengthInHead = false; // common layout: bytes 12, 13 carry the length
    // Holds changed bytes and also neighbours that must stay as they were, such as a value byte
    // whose enable bit was cleared.
    std::vector<Put> after;    // bytes the device holds after the write
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing parameterized test would print the raw bytes of the object instead
// of the case name.
inline void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Appends without looking for the key, so adding a key twice leaves two rows. Rows keep the order
// of the calls.
inline void Add(KV &kv, const std::string &k, const std::string &v)
{
    kv.emplace_back(k, v);
}

// Puts the port or range number into a key pattern: P("C%d_BAUD", 3) gives "C3_BAUD". The pattern
// is not checked at compile time, so it must hold exactly one %d and no other conversion.
inline std::string P(const char *pattern, int n)
{
    // The longest key used here is well below 64 characters. A longer one would be cut by snprintf
    // rather than run past the buffer, and would then no longer match the listed key.
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, n);
    return buf;
}

// ---- Type 48 table (48, 49, 56, 64, 65; one port for 32, 34, 35, 36).

inline void Block0Of48(Case &c)
{
    // The name occupies bytes 0 to 15 and the password starts at 16. Type48 relies on that width
    // when it expects a shorter name followed by zeros up to byte 15.
    c.puts.push_back({0, 0, Txt("kr-dev")});
    c.puts.push_back({0, 16, Txt(kPassword)});
    c.puts.push_back({0, 32, Ip(10, 0, 0, 2)});
    c.puts.push_back({0, 36, Ip(255, 255, 255, 0)});
    c.puts.push_back({0, 40, Ip(10, 0, 0, 1)});
    c.puts.push_back({0, 44, Ip(8, 8, 4, 4)});
    // Type and version must already be set, as SerialServer does; otherwise the MAC stored here
    // would belong to a different case.
    const sim::Mac mac = DeviceMac(c.type, c.version);
    c.puts.push_back({0, 48, Bytes(mac.begin(), mac.end())});
    c.puts.push_back({0, 54, {1}});
    c.puts.push_back({0, 55, U16(80)});
    c.puts.push_back({0, 57, U16(1092)});
    c.puts.push_back({0, 59, {0x05}}); // ranges 1 and 3 enabled
    // Ranges are 8 bytes each, first address then last address, so range n starts at 64 + 8 * (n -
    // 1): range 1 at 64 and range 3 at 80.
    c.puts.push_back({0, 64, Cat(Ip(10, 0, 0, 1), Ip(10, 0, 0, 9))});
    c.puts.push_back({0, 80, Cat(Ip(10, 0, 0, 5), Ip(10, 0, 0, 5))});
    Add(c.expected, "NAME", "kr-dev");
    Add(c.expected, "PASS", kPassword);
    Add(c.expected, "IP", "10.0.0.2");
    // MASK and MARK are two keys for the same four bytes at offset 36, so both rows must change
    // together. Type48 stages the change through MARK.
    Add(c.expected, "MASK", "255.255.255.0");
    Add(c.expected, "MARK", "255.255.255.0");
    Add(c.expected, "GATEWAY", "10.0.0.1");
    Add(c.expected, "DNS", "8.8.4.4");
    Add(c.expected, "MAC", sim::FormatMac(mac));
    Add(c.expected, "IP_MODE", "1");
    Add(c.expected, "WEB_PORT", "80");
    Add(c.expected, "CMD_PORT", "1092");
    Add(c.expected, "IPF1", "10.0.0.1-10.0.0.9");
    // Bit 1 of the enable byte 0x05 is clear, so range 2 reads as "invalid" and not as a range of
    // zero addresses. The same holds for ranges 4 to 8.
    Add(c.expected, "IPF2", "invalid");
    Add(c.expected, "IPF3", "10.0.0.5");
    for (int n = 4; n <= 8; ++n)
        Add(c.expected, P("IPF%d", n), "invalid");
}

// Port n in block n + 1: destination 1 enabled, destination 2 disabled.
inline void PortOf48(Case &c, int n)
{
    // Port 1 lives in block 2 and port 8 in block 9; block 1 is skipped.
    const uint8_t b = uint8_t(n + 1);
    c.puts.push_back({b, 0, {uint8_t(n)}});
    c.puts.push_back({b, 1, U16(4000 + n)});
    // Byte 7 holds the enable bits and bytes 8 and 9 the two destinations. Byte 9 is deliberately
    // not zero: D2 must still list as "invalid", which proves that the bit decides and not the
    // value.
    c.puts.push_back({
        b, 7, {0x01, 7, 9}
    });
    c.puts.push_back({b, 10, U32(115200)});
    c.puts.push_back({
        b, 14, {8, 1, 2}
    });
    c.puts.push_back({b, 18, Cat(U16(1024), U16(10))});
    // Peer ports are 2 bytes each from offset 32. Only the first is filled, so CLI_PP2 to CLI_PP4
    // list as "0".
    c.puts.push_back({b, 32, U16(502)});
    c.puts.push_back({b, 96, Txt("peer.lan")});
    c.puts.push_back({b, 136, Cat(Ip(10, 0, 0, 7), {0})});
    c.puts.push_back({b, 176, Cat(Cat(Ip(10, 0, 0, 1), Ip(10, 0, 0, 3)), {0})});
    // The patterns are expanded with the port number further down, so one table serves each port.
    // Only OP and PORT have values that depend on n; that makes a mix-up between port blocks
    // visible.
    const std::pair<const char *, std::string> rows[] = {
        {"C%d_OP",        std::to_string(n)       },
        {"C%d_PORT",      std::to_string(4000 + n)},
        {"C%d_IT",        "0"                     },
        {"C%d_TCPAT",     "0"                     },
        {"C%d_D1",        "7"                     },
        {"C%d_D2",        "invalid"               },
        {"C%d_BAUD",      "115200"                },
        {"C%d_DATAB",     "8"                     },
        {"C%d_STOPB",     "1"                     },
        {"C%d_PARITY",    "2"                     },
        {"C%d_SER_C",     "0"                     },
        {"C%d_SER_LEN",   "1024"                  },
        {"C%d_SER_T",     "10"                    },
        {"C%d_BUF_CLS",   "0"                     },
        {"C%d_TCP_TURBO", "0"                     },
        {"C%d_TCP_CLS",   "0"                     },
        {"C%d_LINK_NUM",  "0"                     },
        {"C%d_LINK_P",    "0"                     },
        {"C%d_LINK_S",    "0"                     },
        {"C%d_LINK_T",    "0"                     },
        {"C%d_CLI_PP1",   "502"                   },
        {"C%d_CLI_PP2",   "0"                     },
        {"C%d_CLI_PP3",   "0"                     },
        {"C%d_CLI_PP4",   "0"                     },
        {"C%d_CLI_IP1",   "peer.lan"              },
        {"C%d_CLI_IP2",   "10.0.0.7"              },
        {"C%d_CLI_IP3",   "10.0.0.1-10.0.0.3"     },
        {"C%d_CLI_IP4",   "0.0.0.0"               },
    };
    for (const auto &r : rows)
        Add(c.expected, P(r.first, n), r.second);
}

inline Case SerialServer(const std::string &name, int type, int ports)
{
    // Sets up identity and blocks only; contents come from Block0Of48 and PortOf48. These must run
    // afterwards because the MAC depends on the type and version set here.
    Case c;
    c.name = name;
    c.type = type;
    c.version = 5;
    // Block 0 is followed by one block per port, numbered from 2. Four ports give the ids 0, 2, 3,
    // 4 and 5, each 256 bytes long.
    c.blocks.push_back({0, 256});
    for (int n = 1; n <= ports; ++n)
        c.blocks.push_back({uint8_t(n + 1), 256});
    return c;
}

inline void PortsOf48(Case &c, int ports)
{
    // Appends the ports in ascending order. Callers add the rows of block 0, including those of
    // the model, before this.
    for (int n = 1; n <= ports; ++n)
        PortOf48(c, n);
}

inline Case Type48()
{
    Case c = SerialServer("Type48", 48, 4);
    Block0Of48(c);
    PortsOf48(c, 4);
    c.staged = {
        {"NAME",          "renamed"            },
        {"MARK",          "255.255.0.0"        },
        {"IPF3",          "invalid"            },
        {"C1_D1",         "invalid"            },
        {"C2_D2",         "5"                  },
        {"C2_CLI_IP1",    "10.0.0.50-10.0.0.60"},
        {"C4_BAUD",       "9600"               },
        {"COM9_ENABLEST", "1"                  }
    };
    c.writes = {
        {0, 256},
        {2, 256},
        {3, 256},
        {5, 256}
    };
    c.after = {
        {0, 0, Cat(Txt("renamed"), Zeros(9))},
        {0, 36, Ip(255, 255, 0, 0)},
        {0, 59, {0x01}}, // bit 2 cleared
        {0, 80, Cat(Ip(0, 0, 0, 5), Ip(10, 0, 0, 5))}, // byte 0 of range 3 cleared
        {2, 7, {0x00, 7, 9}}, // D1 disabled, its byte kept
        {3, 7, {0x03, 7, 5}}, // D2 enabled, written
        {3, 96, Cat(Cat(Ip(10, 0, 0, 50), Ip(10, 0, 0, 60)), {0})},
        {5, 10, U32(9600)},
    };
    return c;
}

inline Case Type49()
{
    Case c = SerialServer("Type49", 49, 4);
    Block0Of48(c);
    const std::string key = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    c.puts.push_back({0, 63, {0x0A}});
    c.puts.push_back({0, 128, Txt(key)});
    Add(c.expected, "INITKEY", key);
    Add(c.expected, "C1_ENCRYPT", "0");
    Add(c.expected, "C2_ENCRYPT", "1");
    Add(c.expected, "C3_ENCRYPT", "0");
    Add(c.expected, "C4_ENCRYPT", "1");
    PortsOf48(c, 4);
    c.staged = {
        {"C2_ENCRYPT", "0"  },
        {"C3_ENCRYPT", "1"  },
        {"INITKEY",    "ABC"}
    };
    c.writes = {
        {0, 256}
    };
    c.after = {
        {0, 63, {0x0C}},
        {0, 128, Cat(Txt("ABC"), Bytes(61, '0'))}
    };
    return c;
}

inline Case Type56()
{
    Case c = SerialServer("Type56", 56, 2);
    Block0Of48(c);
    PortsOf48(c, 2);
    // The device has two ports, so C3_BAUD names a port that does not exist. Only block 3, the
    // block of port 2, is sent.
    c.staged = {
        {"C2_BAUD", "19200"},
        {"C3_BAUD", "9600" }
    };
    c.writes = {
        {3, 256}
    };
    c.after = {
        {3, 10, U32(19200)}
    };
    return c;
}

inline Case EightPorts(const std::string &name, int type)
{
    // Eight ports use the blocks 2 to 9. The staged keys touch the first and the last port, which
    // checks both ends of the numbering while the six blocks between them stay unsent.
    Case c = SerialServer(name, type, 8);
    Block0Of48(c);
    PortsOf48(c, 8);
    c.staged = {
        {"C1_OP",     "5"    },
        {"C8_BAUD",   "57600"},
        {"C8_LINK_T", "4"    }
    };
    c.writes = {
        {2, 256},
        {9, 256}
    };
    // LINK_T is a single byte at offset 28, so the last row expects just the 4.
    c.after = {
        {2, 0,  {5}       },
        {9, 10, U32(57600)},
        {9, 28, {4}       }
    };
    return c;
}

// One port (block 2) and the model's block-0 rows after the ranges.
inline Case OnePort(const std::string &name, int type)
{
    Case c = SerialServer(name, type, 1);
    // Stops before the port on purpose: the caller first adds the block-0 rows of its model and
    // then calls PortOf48, which keeps the port rows last.
    Block0Of48(c);
    return c;
}

inline void PppoeRows(Case &c)
{
    // User name and password start 32 bytes apart. The PPPOE switch follows at 208 and its address
    // directly after it at 209.
    c.puts.push_back({0, 144, Txt("ppp-user")});
    c.puts.push_back({0, 176, Txt("ppp-pass")});
    c.puts.push_back({0, 208, Cat({1}, Ip(10, 9, 9, 9))});
    Add(c.expected, "PPPOEUSERNAME", "ppp-user");
    Add(c.expected, "PPPOEPWD", "ppp-pass");
    Add(c.expected, "PPPOE", "1");
    Add(c.expected, "PPPOEIP", "10.9.9.9");
}

inline Case Type34(const std::string &name, int type)
{
    Case c = OnePort(name, type);
    PppoeRows(c);
    PortOf48(c, 1);
    c.staged = {
        {"PPPOEUSERNAME", "newuser"},
        {"PPPOE",         "0"      },
        {"C1_BAUD",       "9600"   }
    };
    c.writes = {
        {0, 256},
        {2, 256}
    };
    c.after = {
        {0, 144, Cat(Txt("newuser"), {0, 0})},
        {0, 208, {0}},
        {2, 10, U32(9600)}
    };
    return c;
}

inline Case Type35()
{
    Case c = OnePort("Type35", 35);
    // One byte is listed under three keys, so the three rows below must show the same value.
    c.puts.push_back({0, 130, {6}});
    Add(c.expected, "FUNCTION_IO", "6");
    Add(c.expected, "IOFUNCTIONRD", "6");
    Add(c.expected, "IOFUNCTIONWR", "6");
    PortOf48(c, 1);
    // Staging through one of the three keys is enough to change the shared byte from 6 to 9.
    c.staged = {
        {"IOFUNCTIONWR", "9"}
    };
    c.writes = {
        {0, 256}
    };
    c.after = {
        {0, 130, {9}}
    };
    return c;
}

inline Case Type32()
{
    Case c = OnePort("Type32", 32);
    c.puts.push_back({0, 130, {1}});
    Add(c.expected, "SEEP_DUPLEX", "1");
    PppoeRows(c);
    c.puts.push_back({0, 213, {2}});
    c.puts.push_back({0, 224, Txt("ddns.host")});
    c.puts.push_back({0, 240, Txt("ddns-pw")});
    Add(c.expected, "DDNSTYPE", "2");
    Add(c.expected, "DDNSNAME", "ddns.host");
    Add(c.expected, "DDNSPWD", "ddns-pw");
    PortOf48(c, 1);
    c.staged = {
        {"DDNSNAME", "a.ddns"},
        {"DDNSTYPE", "3"     }
    };
    c.writes = {
        {0, 256}
    };
    c.after = {
        {0, 213, {3}},
        {0, 224, Cat(Txt("a.ddns"), Zeros(10))}
    };
    return c;
}

// ---- Type 40: block 0 and the single port in block 2.

inline Case Type40()
{
    Case c;
    c.name = "Type40";
    c.type = 40;
    c.version = 5;
    c.blocks = {
        {0, 256},
        {2, 256}
    };
    const sim::Mac mac = DeviceMac(40, 5);
    c.puts = {
        {0, 0, Txt("kr-dev")},
        {0, 16, Txt(kPassword)},
        {0, 32, Ip(10, 0, 0, 2)},
        {0, 36, Ip(255, 255, 255, 0)},
        {0, 40, Ip(10, 0, 0, 1)},
        {0, 48, Bytes(mac.begin(), mac.end())},
        {0, 54, {1}},
        {0, 59, {0x04}},
        {0, 80, Cat(Ip(10, 0, 0, 5), Ip(10, 0, 0, 6))},
        {0, 128, U16(300)},
        {2, 0, {3, 0x80, 0x64}},
        {2, 3, Cat(U16(500), U16(60))},
        {2, 9, U16(502)},
        {2, 11, {4, 2, 1, 5, 0x03}},
        {2, 16, Txt("plc.lan")},
        {2, 48, Cat(U16(502), {1, 10, 0xFF})},
        {2, 64, Cat(Ip(10, 0, 0, 8), {0})},
        {2, 96, U16(503)},
        {2, 208, Cat({7, 1}, Cat(U16(9600), {0x11, 0x22}))},
        {2, 214, {8, 1, 0}},
    };
    c.expected = {
        {"NAME",                    "kr-dev"           },
        {"PASS",                    kPassword          },
        {"IP",                      "10.0.0.2"         },
        {"MASK",                    "255.255.255.0"    },
        {"MARK",                    "255.255.255.0"    },
        {"GATEWAY",                 "10.0.0.1"         },
        {"DNS",                     "0.0.0.0"          },
        {"MAC",                     sim::FormatMac(mac)},
        {"IP_MODE",                 "1"                },
        {"IPF1",                    "invalid"          },
        {"IPF2",                    "invalid"          },
        {"IPF3",                    "10.0.0.5-10.0.0.6"},
        {"IPF4",                    "invalid"          },
        {"IPF5",                    "invalid"          },
        {"IPF6",                    "invalid"          },
        {"IPF7",                    "invalid"          },
        {"IPF8",                    "invalid"          },
        {"DEFAULT_TIMEOUT",         "300"              },
        {"PORT_WORKTYPE",           "3"                },
        {"DEFAULT_TIMEOUT_MIXTURE", "1"                },
        {"CHAR_TIMEOUT_MIXTURE",    "100"              },
        {"MSG_TIMEOUT",             "500"              },
        {"TCP_TIMEOUT",             "60"               },
        {"TCPAT",                   "0"                },
        {"SLAVER_PORT",             "502"              },
        {"SER_MAX_CONNECT",         "4"                },
        {"IP_MAX_CONNECT",          "2"                },
        {"DYNAMIC_ID",              "1"                },
        {"STATIC_ID",               "5"                },
        {"ENABLE_IP1",              "1"                },
        {"DST_IP1",                 "plc.lan"          },
        {"DST_PORT1",               "502"              },
        {"PORT_MIN1",               "1"                },
        {"PORT_MAX1",               "10"               },
        {"ID_OFFSET1",              "-1"               },
        {"ENABLE_IP2",              "1"                },
        {"DST_IP2",                 "10.0.0.8"         },
        {"DST_PORT2",               "503"              },
        {"PORT_MIN2",               "0"                },
        {"PORT_MAX2",               "0"                },
        {"ID_OFFSET2",              "0"                },
        {"ENABLE_IP3",              "0"                },
        {"DST_IP3",                 "0.0.0.0"          },
        {"DST_PORT3",               "0"                },
        {"PORT_MIN3",               "0"                },
        {"PORT_MAX3",               "0"                },
        {"ID_OFFSET3",              "0"                },
        {"ENABLE_IP4",              "0"                },
        {"DST_IP4",                 "0.0.0.0"          },
        {"DST_PORT4",               "0"                },
        {"PORT_MIN4",               "0"                },
        {"PORT_MAX4",               "0"                },
        {"ID_OFFSET4",              "0"                },
        {"STAND_BAUD",              "7"                },
        {"PORT_BAUD",               "1"                },
        {"USER_BAUD",               "9600"             },
        {"DATA_BIT",                "8"                },
        {"STOP_BIT",                "1"                },
        {"PARITY_BIT",              "0"                },
    };
    // The flag is the top bit of the timeout: staged after it, it survives.
    c.staged = {
        {"IPF3",                    "invalid"  },
        {"CHAR_TIMEOUT_MIXTURE",    "200"      },
        {"DEFAULT_TIMEOUT_MIXTURE", "1"        },
        {"ENABLE_IP3",              "1"        },
        {"DST_IP3",                 "scada.lan"},
        {"USER_BAUD",               "19200"    },
        {"ID_OFFSET2",              "-3"       }
    };
    c.writes = {
        {0, 256},
        {2, 256}
    };
    c.after = {
        {0, 59, {0x00}},
        {0, 80, Cat(Ip(0, 0, 0, 5), Ip(10, 0, 0, 6))},
        {2, 1, {0x80, 0xC8}},
        {2, 15, {0x07}},
        {2, 100, {0xFD}},
        {2, 112, Cat(Txt("scada.lan"), Zeros(23))},
        {2, 210, {0x4B, 0x00, 0x11, 0x22}},
    };
    return c;
}

// ---- Type 50 table (50, 58, 59, 60): block 0 and ports with eight remote peers.

inline void Block0Of50(Case &c, size_t length)
{
    // Uses the type and version of the case, so Type50Family sets both before calling this.
    const sim::Mac mac = DeviceMac(c.type, c.version);
    c.puts.push_back({0, 0, Txt("kr-dev")});
    c.puts.push_back({0, 16, Txt(kPassword)});
    c.puts.push_back({0, 32, Ip(10, 0, 0, 2)});
    c.puts.push_back({0, 36, Ip(255, 255, 255, 0)});
    c.puts.push_back({0, 48, Bytes(mac.begin(), mac.end())});
    c.puts.push_back({0, 55, U16(80)});
    // The byte behind the range enable bits is language, followed by so_version and hw_version;
    // the distinct values 1, 2, 3 would reveal a swapped order.
    c.puts.push_back({
        0, 59, {0x05, 1, 2, 3}
    });
    c.puts.push_back({0, 64, Cat(Ip(10, 0, 0, 1), Ip(10, 0, 0, 9))});
    c.puts.push_back({0, 80, Cat(Ip(10, 0, 0, 5), Ip(10, 0, 0, 5))});
    // WEB_CONSOLE_EN at 128 and DNS2 at 129 to 132 are the last fields that fit into a block of
    // 133 bytes.
    c.puts.push_back({0, 128, Cat({1}, Ip(8, 8, 8, 8))});
    // The IPv6 fields run from 133 to 183, so a block needs 184 bytes to hold them. In a shorter
    // block these puts would lie past its end.
    const bool v6 = length >= 184;
    if (v6) {
        c.puts.push_back({
            0, 133, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}
        });
        // The prefix length is at 149 and the gateway takes the 16 bytes from 150 to 165. Only its
        // first two bytes are set here and its last two below, which gives FE80::1.
        c.puts.push_back({
            0, 149, {64, 0xFE, 0x80}
        });
        c.puts.push_back({
            0, 164, {0x00, 0x01}
        });
        // IPV6_MODE at 182 and IPV6_EUI at 183 fill the block to its last byte. The 16 bytes
        // before them belong to IPV6_DNS and stay zero, hence "::".
        c.puts.push_back({
            0, 182, {1, 1}
        });
    }
    // An assignment, not an append: rows added earlier would be lost, so this helper must run
    // before PortOf50. With a short block the IPv6 keys are still listed, but as "::" and "0".
    c.expected = {
        {"NAME",           "kr-dev"                 },
        {"PASS",           kPassword                },
        {"IP",             "10.0.0.2"               },
        {"MASK",           "255.255.255.0"          },
        {"MARK",           "255.255.255.0"          },
        {"GATEWAY",        "0.0.0.0"                },
        {"DNS",            "0.0.0.0"                },
        {"MAC",            sim::FormatMac(mac)      },
        {"IP_MODE",        "0"                      },
        {"WEB_PORT",       "80"                     },
        {"CMD_PORT",       "0"                      },
        {"language",       "1"                      },
        {"so_version",     "2"                      },
        {"hw_version",     "3"                      },
        {"IPF1",           "10.0.0.1-10.0.0.9"      },
        {"IPF2",           "invalid"                },
        {"IPF3",           "10.0.0.5"               },
        {"IPF4",           "invalid"                },
        {"IPF5",           "invalid"                },
        {"IPF6",           "invalid"                },
        {"IPF7",           "invalid"                },
        {"IPF8",           "invalid"                },
        {"WEB_CONSOLE_EN", "1"                      },
        {"DNS2",           "8.8.8.8"                },
        {"IPV6_IP",        v6 ? "2001:DB8::1" : "::"},
        {"IPV6_MASK",      v6 ? "64" : "0"          },
        {"IPV6_GATEWAY",   v6 ? "FE80::1" : "::"    },
        {"IPV6_DNS",       "::"                     },
        {"IPV6_MODE",      v6 ? "1" : "0"           },
        {"IPV6_EUI",       v6 ? "1" : "0"           },
    };
}

inline void PortOf50(Case &c, int n, size_t length)
{
    // Same numbering as in the type 48 table: port n is in block n + 1.
    const uint8_t b = uint8_t(n + 1);
    c.puts.push_back({b, 0, {uint8_t(n)}});
    c.puts.push_back({b, 1, U16(4000 + n)});
    c.puts.push_back({
        b, 7, {0x00, 7, 9}
    }); // no enable bits: DS and DE are shown anyway
    c.puts.push_back({b, 10, U32(115200)});
    c.puts.push_back({
        b, 14, {8, 1, 2}
    });
    c.puts.push_back({b, 32, U16(502)});
    // Peer ports run from 32 in steps of 2, so the eighth is at 32 + 7 * 2 = 46. Filling only the
    // first and the last checks both ends of the row.
    c.puts.push_back({b, 46, U16(508)});
    c.puts.push_back({b, 96, Txt("peer.lan")});
    // Peer names are 64 bytes apart here, compared with 40 in the type 48 table: 96 + 7 * 64 =
    // 544.
    c.puts.push_back({b, 544, Txt("peer8.lan")});
    // Multicast switch at 608, port at 609 and address at 611 to 614. Type59 later expects its new
    // address at 611.
    c.puts.push_back({b, 608, Cat(Cat({1}, U16(5000)), Ip(239, 0, 0, 1))});
    // COM_MODE, PACKE_EN and then one byte for each of the eight TRANS_DIR keys, ending at 624. A
    // port block of 625 bytes is therefore full.
    c.puts.push_back({
        b, 615, {2, 1, 1, 0, 0, 0, 0, 0, 0, 1}
    });
    // NET_MODE is byte 625, so 626 is the smallest block length that has it. For shorter blocks
    // the key is still listed, with the value "0".
    const bool netMode = length > 625;
    if (netMode)
        c.puts.push_back({b, 625, {1}});
    KV rows = {
        {"C%d_OP",              std::to_string(n)       },
        {"C%d_PORT",            std::to_string(4000 + n)},
        {"C%d_IT",              "0"                     },
        {"C%d_TCPAT",           "0"                     },
        {"C%d_DS",              "7"                     },
        {"C%d_DE",              "9"                     },
        {"C%d_BAUD",            "115200"                },
        {"C%d_DATAB",           "8"                     },
        {"C%d_STOPB",           "1"                     },
        {"C%d_PARITY",          "2"                     },
        {"C%d_SER_C",           "0"                     },
        {"C%d_SER_LEN",         "0"                     },
        {"C%d_SER_T",           "0"                     },
        {"C%d_BUF_CLS",         "0"                     },
        {"C%d_TCP_TURBO",       "0"                     },
        {"C%d_TCP_CLS",         "0"                     },
        {"C%d_LINK_NUM",        "0"                     },
        {"C%d_LINK_P",          "0"                     },
        {"C%d_LINK_S",          "0"                     },
        {"C%d_LINK_T",          "0"                     },
        {"C%d_CLI_PP1",         "502"                   },
        {"C%d_CLI_PP2",         "0"                     },
        {"C%d_CLI_PP3",         "0"                     },
        {"C%d_CLI_PP4",         "0"                     },
        {"C%d_CLI_PP5",         "0"                     },
        {"C%d_CLI_PP6",         "0"                     },
        {"C%d_CLI_PP7",         "0"                     },
        {"C%d_CLI_PP8",         "508"                   },
        {"C%d_CLI_IP1",         "peer.lan"              },
        {"C%d_CLI_IP2",         ""                      },
        {"C%d_CLI_IP3",         ""                      },
        {"C%d_CLI_IP4",         ""                      },
        {"C%d_CLI_IP5",         ""                      },
        {"C%d_CLI_IP6",         ""                      },
        {"C%d_CLI_IP7",         ""                      },
        {"C%d_CLI_IP8",         "peer8.lan"             },
        {"C%d_MULTI_CAST_EN",   "1"                     },
        {"C%d_MULTI_CAST_PORT", "5000"                  },
        {"C%d_MULTI_CAST_ADDR", "239.0.0.1"             },
        {"C%d_COM_MODE",        "2"                     },
        {"C%d_PACKE_EN",        "1"                     },
        {"C%d_TRANS_DIR1",      "1"                     },
        {"C%d_TRANS_DIR2",      "0"                     },
        {"C%d_TRANS_DIR3",      "0"                     },
        {"C%d_TRANS_DIR4",      "0"                     },
        {"C%d_TRANS_DIR5",      "0"                     },
        {"C%d_TRANS_DIR6",      "0"                     },
        {"C%d_TRANS_DIR7",      "0"                     },
        {"C%d_TRANS_DIR8",      "1"                     },
        {"C%d_NET_MODE",        netMode ? "1" : "0"     },
    };
    for (const auto &r : rows)
        Add(c.expected, P(r.first.c_str(), n), r.second);
}

// The two block lengths are parameters because they differ between firmware versions, and they
// decide which fields the fixture fills and which values the listing shows.
inline Case Type50Family(const std::string &name, int type, uint8_t version, size_t block0,
                         size_t portBlock, int ports)
{
    Case c;
    c.name = name;
    c.type = type;
    c.version = version;
    c.lengthInHead = true;
    c.blocks.push_back({0, block0});
    // Has to come before the loop, since it replaces the expected rows and the ports append to
    // them.
    Block0Of50(c, block0);
    for (int n = 1; n <= ports; ++n) {
        c.blocks.push_back({uint8_t(n + 1), portBlock});
        PortOf50(c, n, portBlock);
    }
    return c;
}

inline Case Type50V102()
{
    // Block 0 of 133 bytes: the IPv6 settings are neither read nor written back; port blocks
    // of 625 bytes: no NET_MODE byte.
    Case c = Type50Family("Type50V102", 50, 2, 133, 625, 4);
    c.staged = {
        {"NAME",          "n50"},
        {"IPV6_MODE",     "2"  },
        {"C1_TRANS_DIR8", "0"  },
        {"C1_NET_MODE",   "3"  }
    };
    c.writes = {
        {0, 133},
        {2, 625}
    };
    c.after = {
        {0, 0, Cat(Txt("n50"), Zeros(13))},
        {2, 615, {2, 1, 1, 0, 0, 0, 0, 0, 0, 0}}
    };
    return c;
}

inline Case Type50V103()
{
    Case c = Type50Family("Type50V103", 50, 3, 184, 625, 4);
    // The address is staged in lower case although the listing uses capitals, so both spellings
    // have to be accepted. Port 4 puts the other two keys in block 5.
    c.staged = {
        {"IPV6_IP",    "fe80::2" },
        {"IPV6_MODE",  "2"       },
        {"C4_CLI_IP8", "far.host"},
        {"C4_DS",      "1"       },
    };
    c.writes = {
        {0, 184},
        {5, 625}
    };
    // The 16 bytes are 2 from the prefix, 13 zeros and the final 2. In the next row only the mode
    // changes to 2, while IPV6_EUI behind it stays 1.
    c.after.push_back({0, 133, Cat(Cat({0xFE, 0x80}, Zeros(13)), {2})});
    c.after.push_back({
        0, 182, {2, 1}
    });
    c.after.push_back({
        5, 7, {0x00, 1, 9}
    }); // DS is not a destination with an enable bit
    // "far.host" is one character shorter than the "peer8.lan" it replaces, so the zeros check
    // that no letter of the old name is left.
    c.after.push_back({5, 544, Cat(Txt("far.host"), Zeros(8))});
    return c;
}

inline Case Type58(uint8_t version)
{
    const bool v101 = version == 1;
    Case c = Type50Family(v101 ? "Type58V101" : "Type58V105", 58, version, v101 ? 133 : 184,
                          v101 ? 767 : 626, 2);
    c.staged = {
        {"NAME",        "n58"},
        {"C2_NET_MODE", "3"  }
    };
    c.writes = {
        {0, v101 ? size_t(133) : size_t(184)},
        {3, v101 ? size_t(767) : size_t(626)}
    };
    c.after = {
        {0, 0, Cat(Txt("n58"), Zeros(13))},
        {3, 625, {3}}
    };
    return c;
}

inline Case Type59(uint8_t version)
{
    const bool v101 = version == 1;
    Case c = Type50Family(v101 ? "Type59V101" : "Type59V105", 59, version, v101 ? 133 : 184,
                          v101 ? 767 : 626, 1);
    c.staged = {
        {"C1_MULTI_CAST_ADDR", "239.1.1.1"},
        {"C1_NET_MODE",        "2"        }
    };
    c.writes = {
        {2, v101 ? size_t(767) : size_t(626)}
    };
    c.after = {
        {2, 611, Ip(239, 1, 1, 1)},
        {2, 625, {2}}
    };
    return c;
}

inline Case Type60()
{
    Case c = Type50Family("Type60", 60, 5, 133, 767, 1);
    c.puts.push_back({2, 626, Cat({1}, Txt("55AA"))});
    Add(c.expected, "C1_HEAD_ADD", "1");
    Add(c.expected, "C1_HEAD_ADD_STR", "55AA");
    c.staged = {
        {"NAME",            "n60"   },
        {"C1_HEAD_ADD_STR", "A5A5A5"},
        {"C1_HEAD_ADD",     "0"     }
    };
    c.writes = {
        {0, 133},
        {2, 767}
    };
    c.after = {
        {0, 0, Cat(Txt("n60"), Zeros(13))},
        {2, 626, Cat({0}, Cat(Txt("A5A5A5"), {0}))}
    };
    return c;
}

// ---- Type 37 family: blocks 0, 1, 2 of 683 bytes, written in layout B.

enum class Clients { Short, Long };

inline Case Type37Family(const std::string &name, int type, uint8_t version, Clients clients,
                         bool functionIo, bool filterKeys, bool full)
{
    Case c;
    c.name = name;
    c.type = type;
    c.version = version;
    c.layout = Layout::B;
    c.blocks = {
        {0, 683},
        {1, 683},
        {2, 683}
    };
    const sim::Mac mac = DeviceMac(type, version);
    c.puts = {
        {0, 0, Txt("kr-io")},
        {0, 16, Txt(kPassword)},
        {0, 32, {1, 0}},
        {0, 34, Cat(U16(1092), U16(80))},
        {0, 38, U16(0x00AB)},
        {0, 40, Cat(Ip(10, 0, 0, 2), U16(4001))},
        {0, 46, Cat(Cat(Ip(255, 255, 255, 0), Ip(10, 0, 0, 1)), Ip(8, 8, 8, 8))},
        {0, 58, Cat(Bytes(mac.begin(), mac.end()), {2})},
        {1, 0, Cat(Ip(10, 0, 0, 1), Ip(10, 0, 0, 9))},
        {1, 16, Cat(Ip(10, 0, 0, 5), Ip(10, 0, 0, 5))},
        {1, 64, U16(502)},
        {1, 66, Txt("peer.lan")},
        {1, 343, {0x05}},
        {2, 0, {1, 0, 0, 0, 0, 0, 0, 1}},
        {2, 8, Cat(Ip(10, 0, 0, 9), Cat(U16(9000), Cat(U16(0), U16(30))))},
        {2, 18, Txt("hello")},
        {2, 34, Cat(U32(115200), {8, 1, 0})},
        {2, 44, Cat(U16(10), U16(1024))},
        {2, 48, {3, 1, 1}},
        {2, 51, Cat(U16(200), {0, 1})},
        {2, 55, Txt("/data")},
        {2, 155, Txt("X-Key: 1")},
    };
    if (clients == Clients::Short)
        c.puts.push_back({1, 86, Cat(U16(503), Txt("10.0.0.7"))});
    else
        c.puts.push_back({1, 130, Cat(U16(503), Txt("10.0.0.7"))});
    c.expected = {
        {"NAME",                                     "kr-io"                  },
        {"PASS",                                     kPassword                },
        {"IP_MODE",                                  "1"                      },
        {"NET_CFG_SWITCH",                           "0"                      },
        {"CMD_PORT",                                 "1092"                   },
        {"WEB_PORT",                                 "80"                     },
        {functionIo ? "FUNCTION_IO" : "IOSTASETTOE", functionIo ? "171" : "AB"},
        {"IP",                                       "10.0.0.2"               },
        {"C1_PORT",                                  "4001"                   },
        {"MASK",                                     "255.255.255.0"          },
        {"GATEWAY",                                  "10.0.0.1"               },
        {"DNS",                                      "8.8.8.8"                },
    };
    if (full) {
        Add(c.expected, "MAC", sim::FormatMac(mac));
        Add(c.expected, "SPEED_MODE", "2");
    }
    const KV filters = {
        {"IPF1", "10.0.0.1-10.0.0.9"},
        {"IPF2", "invalid"          },
        {"IPF3", "10.0.0.5"         },
        {"IPF4", "invalid"          },
        {"IPF5", "invalid"          },
        {"IPF6", "invalid"          },
        {"IPF7", "invalid"          },
        {"IPF8", "invalid"          }
    };
    c.expected.insert(c.expected.end(), filters.begin(), filters.end());
    const KV clientRows = {
        {"C1_CLI_PP1", "502"     },
        {"C1_CLI_IP1", "peer.lan"},
        {"C1_CLI_PP2", "503"     },
        {"C1_CLI_IP2", "10.0.0.7"},
        {"C1_CLI_PP3", "0"       },
        {"C1_CLI_IP3", ""        },
        {"C1_CLI_PP4", "0"       },
        {"C1_CLI_IP4", ""        }
    };
    c.expected.insert(c.expected.end(), clientRows.begin(), clientRows.end());
    (void)filterKeys; // the enable bits are hidden keys either way
    const KV port = {
        {"C1_OP",                  "1"       },
        {"C1_LINK_P",              "0"       },
        {"C1_LINK_NUM",            "0"       },
        {"C1_TCP_TURBO",           "0"       },
        {"C1_BUF_CLS",             "0"       },
        {"C1_LINK_S",              "0"       },
        {"C1_TCP_CLS",             "0"       },
        {"C1_DB_SWITCH",           "1"       },
        {"C1_DB_IP",               "10.0.0.9"},
        {"C1_DB_PORT",             "9000"    },
        {"C1_TCPAT",               "0"       },
        {"C1_IT",                  "30"      },
        {"C1_CNN_SEND",            "hello"   },
        {"C1_BAUD",                "115200"  },
        {"C1_DATAB",               "8"       },
        {"C1_STOPB",               "1"       },
        {"C1_PARITY",              "0"       },
        {"C1_SER_T",               "10"      },
        {"C1_SER_LEN",             "1024"    },
        {"C1_LINK_C",              "3"       },
        {"C1_MODBUS_SWITCH",       "1"       },
        {"C1_MODBUS_POLL",         "1"       },
        {"C1_MODBUS_POLL_TIMEOUT", "200"     },
        {"C1_HTTPD_OPTION",        "0"       },
        {"C1_TRIP_HEADER",         "1"       },
        {"C1_HTTPD_URL",           "/data"   },
        {"C1_HTTPD_CLIENT_HEADER", "X-Key: 1"},
    };
    c.expected.insert(c.expected.end(), port.begin(), full ? port.end() : port.begin() + 20);
    return c;
}

inline Case Type37Short()
{
    Case c = Type37Family("Type37V119", 37, 19, Clients::Short, false, true, true);
    c.staged = {
        {"C1_CLI_IP2",  "short.peer"},
        {"IPF3",        "invalid"   },
        {"IOSTASETTOE", "1f"        }
    };
    c.writes = {
        {0, 683},
        {1, 683}
    };
    c.after = {
        {0, 38, {0x00, 0x1F}},
        {1, 16, Cat(Ip(0, 0, 0, 5), Ip(10, 0, 0, 5))},
        {1, 86, Cat(U16(503), Cat(Txt("short.peer"), Zeros(10)))},
        {1, 343, {0x01}}
    };
    return c;
}

inline Case Type37Long()
{
    Case c = Type37Family("Type37V120", 37, 20, Clients::Long, false, true, true);
    c.staged = {
        {"C1_CLI_IP2",   "long.peer"},
        {"C1_HTTPD_URL", "/x"       }
    };
    c.writes = {
        {1, 683},
        {2, 683}
    };
    c.after = {
        {1, 130, Cat(U16(503), Cat(Txt("long.peer"), Zeros(55)))},
        {2, 55, Cat(Txt("/x"), Zeros(4))}
    };
    return c;
}

inline Case Type38()
{
    // Short layout without filter enable bits: a disabled range only clears its first byte.
    Case c = Type37Family("Type38V120", 38, 20, Clients::Short, true, false, true);
    // FUNCTION_IO is decimal, in contrast to IOSTASETTOE: "258" becomes 0x01, 0x02.
    c.staged = {
        {"FUNCTION_IO", "258"    },
        {"IPF3",        "invalid"}
    };
    c.writes = {
        {0, 683},
        {1, 683}
    };
    // Byte 343 must keep 0x05, because for this type disabling a range does not touch it. Compare
    // Type37Short, where the same change turns it into 0x01.
    c.after = {
        {0, 38,  {0x01, 0x02}},
        {1, 16,  {0, 0, 0, 5}},
        {1, 343, {0x05}      }
    };
    return c;
}

inline Case Type39()
{
    Case c = Type37Family("Type39V143", 39, 43, Clients::Long, false, true, true);
    // Only the port of the fourth client is staged, which checks the slot spacing at its far end.
    c.staged = {
        {"C1_CLI_PP4", "777"}
    };
    c.writes = {
        {1, 683}
    };
    // The fourth long slot starts at 64 + 3 * 66 = 262 and begins with the port.
    c.after = {
        {1, 262, U16(777)}
    };
    return c;
}

inline Case Type47()
{
    // No MAC row: a staged MAC writes nothing.
    Case c = Type37Family("Type47", 47, 0, Clients::Long, true, false, false);
    const sim::Mac mac = DeviceMac(47, 0);
    c.staged = {
        {"C1_CLI_IP4", "far.host"         },
        {"C1_LINK_C",  "9"                },
        {"MAC",        "02:4B:52:AA:BB:CC"}
    };
    c.writes = {
        {1, 683},
        {2, 683}
    };
    c.after = {
        {0, 58, Bytes(mac.begin(), mac.end())},
        {1, 262, Cat(U16(0), Txt("far.host"))},
        {2, 48, {9}}
    };
    return c;
}

// ---- One-block types.

inline Case Type133()
{
    Case c;
    c.name = "Type133";
    c.type = 133;
    c.blocks = {
        {0, 154}
    };
    const sim::Mac mac = DeviceMac(133, 0);
    c.puts = {
        {0, 0, Txt("kr-133")},
        {0, 16, Txt(kPassword)},
        {0, 26, Bytes(mac.begin(), mac.end())},
        {0, 52, {12, 3}}
    };
    c.expected = {
        {"NAME",    "kr-133"           },
        {"PASS",    kPassword          },
        {"MAC",     sim::FormatMac(mac)},
        {"CAR_NUM", "12"               },
        {"MACHINE", "3"                }
    };
    c.staged = {
        {"MACHINE", "4"           },
        {"PASS",    "abcdefghijkl"}
    };
    c.writes = {
        {0, 154}
    };
    c.after = {
        {0, 16, Cat(Txt("abcdefghi"), {0})},
        {0, 53, {4}}
    };
    return c;
}

// The serial settings of one port of the Wi-Fi servers, from offset base.
inline void WifiPort(Case &c, int n, size_t base, uint32_t baud, unsigned port)
{
    // Offsets are relative to base, so one description serves both ports of type 234: the baud
    // rate is at 313 + 3 = 316 for port 1 and at 465 + 3 = 468 for port 2.
    c.puts.push_back({0, base + 3, Cat(U32(baud), {8, 1, 0, 0})});
    c.puts.push_back({0, base + 11, Cat(U16(512), U16(20))});
    c.puts.push_back({0, base + 15, Cat({2, 0}, U16(60))});
    c.puts.push_back({0, base + 21, Cat(U16(4), U16(port))});
    c.puts.push_back({0, base + 28, Txt("hi")});
    // Destinations are missing here because their number and the place of their ports differ
    // between the two Wi-Fi types; the callers append those rows.
    const KV rows = {
        {"C%d_SERIAL_MODE",           "0"                 },
        {"C%d_BAUD",                  std::to_string(baud)},
        {"C%d_DATAB",                 "8"                 },
        {"C%d_STOPB",                 "1"                 },
        {"C%d_PARITY",                "0"                 },
        {"C%d_PACK_LENGTH",           "512"               },
        {"C%d_GAP_TIME",              "20"                },
        {"C%d_OP",                    "2"                 },
        {"C%d_TCP_CONN_WHEN_NETDOWN", "0"                 },
        {"C%d_TCP_ALIVE_TIME",        "60"                },
        {"C%d_INACTIVITY_TIME_S",     "0"                 },
        {"C%d_MAX_CONNECT",           "4"                 },
        {"C%d_PORT",                  std::to_string(port)},
        {"C%d_BUFF_CLR_MODE",         "0"                 },
        {"C%d_TCP_CONNECT_CTRL",      "0"                 },
        {"C%d_TCP_CONNECT_PASSWORD",  "0"                 },
        {"C%d_TCP_CONNECT_SEND",      "hi"                },
        {"C%d_MULTICAST_EN",          "0"                 },
        {"C%d_MULTICAST_PORT",        "0"                 },
        {"C%d_MULTICAST_ADDR",        "0.0.0.0"           },
    };
    for (const auto &r : rows)
        Add(c.expected, P(r.first.c_str(), n), r.second);
}

inline void WifiBlock0(Case &c)
{
    c.puts.push_back({0, 0, Txt("kr-wifi")});
    c.puts.push_back({0, 16, Txt(kPassword)});
    c.puts.push_back({0, 48, Cat({1, 1}, U16(80))});
    c.puts.push_back({0, 53, Txt("krnb")});
    c.puts.push_back({0, 70, Txt("public")});
    c.puts.push_back({0, 102, Txt("lab")});
    // The Wi-Fi mode is the byte at 135 and the SSID text follows at 136, where Type230 expects
    // its new name.
    c.puts.push_back({0, 135, Cat({2}, Txt("home"))});
    c.puts.push_back({0, 168, Txt("home-pass")});
    c.puts.push_back({0, 200, Cat(U32(4), U32(54))});
    // Address, channel and DHCP switch of the access point; the settings of the station side start
    // at 216.
    c.puts.push_back({0, 208, Cat(Ip(192, 168, 4, 1), {6, 1})});
    c.puts.push_back({0, 216, Cat(Ip(10, 0, 0, 2), Ip(10, 0, 0, 1))});
    c.puts.push_back({0, 224, Cat(Ip(255, 255, 255, 0), Ip(8, 8, 8, 8))});
    c.puts.push_back({0, 236, Txt("kr-ap")});
    c.puts.push_back({0, 272, Txt("ap-pass")});
    c.puts.push_back({
        0, 304, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 1}
    });
    // Replaces the whole list, so it must run before WifiPort appends its rows. The rows do not
    // follow the byte order: the access point address is at 208 but comes near the end.
    c.expected = {
        {"NAME",             "kr-wifi"          },
        {"PASS",             kPassword          },
        {"AT_CMD_CFG_EN",    "1"                },
        {"WEB_CONSOLE_EN",   "1"                },
        {"WEB_PORT",         "80"               },
        {"NETBIOS_EN",       "0"                },
        {"NETBIOS_NAME",     "krnb"             },
        {"SNMP_EN",          "0"                },
        {"SNMP_COMMUNITY",   "public"           },
        {"SNMP_CONTACT",     ""                 },
        {"SNMP_LOCATION",    "lab"              },
        {"WIFI_MODE",        "2"                },
        {"DHCP_EN_STA",      "1"                },
        {"IP_ADDR_STA",      "10.0.0.2"         },
        {"GATEWAY",          "10.0.0.1"         },
        {"MARK",             "255.255.255.0"    },
        {"DNS_SERVER_ADDR0", "8.8.8.8"          },
        {"DNS_SERVER_ADDR1", "0.0.0.0"          },
        {"AP_SSID",          "kr-ap"            },
        {"AP_BSSID",         "AA:BB:CC:DD:EE:FF"},
        {"AP_PASSWORD",      "ap-pass"          },
        {"SSID",             "home"             },
        {"PASSWORD",         "home-pass"        },
        {"SECURITY",         "4"                },
        {"MAX_RATE_M",       "54"               },
        {"CHANNEL",          "6"                },
        {"IP_ADDR_AP",       "192.168.4.1"      },
        {"DHCP_EN_AP",       "1"                },
    };
}

// Everything in block 0 of the given length; port 1 and its first destination.
inline Case WifiServer(const std::string &name, int type, size_t length)
{
    Case c;
    c.name = name;
    c.type = type;
    // Set for both Wi-Fi types, whose single block is 572 or 624 bytes long.
    c.lengthInHead = true;
    c.blocks = {
        {0, length}
    };
    WifiBlock0(c);
    WifiPort(c, 1, 313, 115200, 4001);
    // The first destination is 51 bytes after the base of its port, 313 + 51 = 364. Its port
    // number is left to the caller, as its offset differs by type.
    c.puts.push_back({0, 364, Txt("10.0.0.9")});
    return c;
}

inline Case Type230()
{
    Case c = WifiServer("Type230", 230, 572);
    c.puts.push_back({0, 460, Txt("srv.lan")});
    c.puts.push_back({0, 556, Cat(U16(9001), Cat(U16(0), Cat(U16(9003), U16(0))))});
    c.puts.push_back({0, 564, U16(2003)});
    const KV tail = {
        {"C1_DEST_IP_ADDR_01", "10.0.0.9"},
        {"C1_DEST_PORT_01",    "9001"    },
        {"C1_DEST_IP_ADDR_02", ""        },
        {"C1_DEST_PORT_02",    "0"       },
        {"C1_DEST_IP_ADDR_03", "srv.lan" },
        {"C1_DEST_PORT_03",    "9003"    },
        {"C1_DEST_IP_ADDR_04", ""        },
        {"C1_DEST_PORT_04",    "0"       },
        {"SOFT_VER",           "V2.003"  }
    };
    c.expected.insert(c.expected.end(), tail.begin(), tail.end());
    c.staged = {
        {"SSID",            "office"   },
        {"C1_DEST_PORT_04", "6000"     },
        {"MARK",            "255.0.0.0"}
    };
    c.writes = {
        {0, 572}
    };
    c.after = {
        {0, 136, Cat(Txt("office"), {0})},
        {0, 224, Ip(255, 0, 0, 0)},
        {0, 562, U16(6000)}
    };
    return c;
}

inline Case Type234()
{
    Case c = WifiServer("Type234", 234, 624);
    // With two destinations per port, the destination ports of port 1 start at 460, where type 230
    // keeps its third destination text.
    c.puts.push_back({0, 460, U16(9001)});
    const KV port1Tail = {
        {"C1_DEST_IP_ADDR_01", "10.0.0.9"},
        {"C1_DEST_PORT_01",    "9001"    },
        {"C1_DEST_IP_ADDR_02", ""        },
        {"C1_DEST_PORT_02",    "0"       }
    };
    c.expected.insert(c.expected.end(), port1Tail.begin(), port1Tail.end());
    // Called after the destination rows of port 1, so that the rows of the two ports do not mix.
    WifiPort(c, 2, 465, 9600, 4002);
    c.puts.push_back({0, 516, Txt("10.0.0.10")});
    // Both destination ports of port 2 and the version word directly behind them; 1005 is listed
    // as "V1.005". The second destination has a port but no text, so the two must be listed
    // independently.
    c.puts.push_back({0, 612, Cat(U16(9101), Cat(U16(9102), U16(1005)))});
    const KV port2Tail = {
        {"C2_DEST_IP_ADDR_01", "10.0.0.10"},
        {"C2_DEST_PORT_01",    "9101"     },
        {"C2_DEST_IP_ADDR_02", ""         },
        {"C2_DEST_PORT_02",    "9102"     },
        {"SOFT_VER",           "V1.005"   }
    };
    c.expected.insert(c.expected.end(), port2Tail.begin(), port2Tail.end());
    c.staged = {
        {"C2_DEST_PORT_02", "7000" },
        {"C2_BAUD",         "57600"}
    };
    c.writes = {
        {0, 624}
    };
    // The second destination port of port 2 is at 612 + 2 = 614. Both changes fall into the one
    // block, so there is a single write.
    c.after = {
        {0, 468, U32(57600)},
        {0, 614, U16(7000) }
    };
    return c;
}

inline std::vector<Case> AllCases()
{
    // A case function that is not named here is not part of the result. The list is built anew on
    // each call and returned by value, so a caller may change its copy freely. Names are distinct,
    // with the version added where a type occurs twice.
    return {Type48(),
            Type49(),
            Type56(),
            EightPorts("Type64", 64),
            EightPorts("Type65", 65),
            Type34("Type34", 34),
            Type34("Type36", 36),
            Type35(),
            Type32(),
            Type40(),
            Type50V102(),
            Type50V103(),
            Type58(1),
            Type58(5),
            Type59(1),
            Type59(5),
            Type60(),
            Type37Short(),
            Type37Long(),
            Type38(),
            Type39(),
            Type47(),
            Type133(),
            Type230(),
            Type234()};
}

} // namespace serial_server_cases
