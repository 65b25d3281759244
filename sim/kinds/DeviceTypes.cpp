#include "sim/kinds/DeviceTypes.h"

#include <cstring>

namespace sim
{

namespace
{

// ---- Multi-port block lists

struct BlockListRow {
    // The reported type code, matched without any redirect. The ids need not be consecutive: type
    // 48 has no block 1.
    uint8_t type;
    std::vector<uint8_t> ids;
};

// type | block ids
const BlockListRow kBlockLists[] = {
    {48,  {0, 2, 3, 4, 5}                       },
    {40,  {0, 2}                                },
    {49,  {0, 2, 3, 4, 5}                       },
    {50,  {0, 2, 3, 4, 5}                       },
    {56,  {0, 2, 3}                             },
    {58,  {0, 2, 3}                             },
    {59,  {0, 2}                                },
    {60,  {0, 2}                                },
    {64,  {0, 2, 3, 4, 5, 6, 7, 8, 9}           },
    {65,  {0, 2, 3, 4, 5, 6, 7, 8, 9}           },
    {32,  {0, 2}                                },
    {34,  {0, 2}                                },
    {35,  {0, 2}                                },
    {36,  {0, 2}                                },
    {51,  {0, 2}                                },
    {37,  {0, 1, 2}                             },
    {38,  {0, 1, 2}                             },
    {39,  {0, 1, 2}                             },
    {47,  {0, 1, 2}                             },
    {133, {0}                                   },
    {230, {0}                                   },
    {234, {0}                                   },
    {43,  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}        },
    {42,  {0, 1, 2, 3, 4, 5}                    },
    {41,  {0, 1, 2, 3}                          },
    {46,  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {45,  {0, 1, 2, 3, 4, 5}                    },
    {44,  {0, 1, 2, 3}                          },
    {99,  {0, 1, 2, 3, 4, 5, 6, 7}              },
};

// ---- Block lengths by firmware version

enum BlockSel : uint8_t { kAnyBlock, kBlock0, kOtherBlocks };

// The first row that matches type, block and version gives the length. A version bound is a
// version text compared as the device's own text is; nullptr means unbounded. Types without a
// row have 256-byte blocks.
struct LengthRow {
    // Order matters within a type: a row without bounds matches every version, so it must come
    // after the bounded rows for the same blocks, or those would never be reached.
    uint8_t type;
    BlockSel blocks;
    // Inclusive, while the next bound is exclusive, so a row below "V1.02" and one from "V1.02" on
    // meet without gap or overlap.
    const char *atLeast;
    const char *below;
    uint16_t length;
};

// type | blocks | at least | below | length
const LengthRow kLengths[] = {
    {41,  kAnyBlock,    nullptr, nullptr, 400 },
    {42,  kAnyBlock,    nullptr, nullptr, 400 },
    {43,  kAnyBlock,    nullptr, nullptr, 400 },
    {46,  kAnyBlock,    nullptr, nullptr, 400 },
    {44,  kAnyBlock,    nullptr, nullptr, 408 },
    {45,  kAnyBlock,    nullptr, nullptr, 408 },
    {50,  kBlock0,      "V1.03", nullptr, 184 },
    {50,  kBlock0,      nullptr, nullptr, 133 },
    {50,  kOtherBlocks, "V1.02", nullptr, 625 },
    {50,  kOtherBlocks, nullptr, nullptr, 617 },
    {58,  kBlock0,      "V1.02", nullptr, 184 },
    {58,  kBlock0,      nullptr, nullptr, 133 },
    {58,  kOtherBlocks, "V1.01", "V1.02", 767 },
    {58,  kOtherBlocks, "V1.02", nullptr, 626 },
    {58,  kOtherBlocks, nullptr, nullptr, 617 },
    {59,  kBlock0,      "V1.02", nullptr, 184 },
    {59,  kBlock0,      nullptr, nullptr, 133 },
    {59,  kOtherBlocks, "V1.01", "V1.02", 767 },
    {59,  kOtherBlocks, "V1.02", nullptr, 626 },
    {59,  kOtherBlocks, nullptr, nullptr, 617 },
    {60,  kBlock0,      nullptr, nullptr, 133 },
    {60,  kOtherBlocks, nullptr, nullptr, 767 },
    {128, kAnyBlock,    "V1.10", nullptr, 4508},
    {128, kAnyBlock,    "V1.01", "V1.10", 541 },
    {128, kAnyBlock,    nullptr, nullptr, 460 },
    {133, kAnyBlock,    nullptr, nullptr, 154 },
    {136, kAnyBlock,    nullptr, nullptr, 1082},
    {144, kAnyBlock,    "V1.10", nullptr, 2284},
    {144, kAnyBlock,    nullptr, nullptr, 300 },
    {150, kAnyBlock,    "V1.10", nullptr, 2284},
    {150, kAnyBlock,    nullptr, nullptr, 300 },
    {152, kAnyBlock,    "V1.10", nullptr, 2284},
    {152, kAnyBlock,    nullptr, nullptr, 300 },
    {149, kAnyBlock,    nullptr, nullptr, 184 },
    {151, kAnyBlock,    nullptr, nullptr, 184 },
    {160, kAnyBlock,    "V1.10", nullptr, 1172},
    {160, kAnyBlock,    nullptr, nullptr, 180 },
    {230, kAnyBlock,    nullptr, nullptr, 572 },
    {234, kAnyBlock,    nullptr, nullptr, 624 },
    {236, kAnyBlock,    nullptr, nullptr, 261 },
    // 240: a base by version plus 56 for exactly V1.07 or 58 from V1.08 on.
    {240, kAnyBlock,    nullptr, "V1.07", 367 },
    {240, kAnyBlock,    "V1.07", "V1.08", 423 },
    {240, kAnyBlock,    "V1.08", "V2.03", 425 },
    {240, kAnyBlock,    "V2.03", "V2.11", 1049},
    {240, kAnyBlock,    "V2.11", "V2.12", 1103},
    {240, kAnyBlock,    "V2.12", "V2.13", 1156},
    {240, kAnyBlock,    "V2.13", "V3.00", 1103},
    {240, kAnyBlock,    "V3.00", "V3.01", 1102},
    {240, kAnyBlock,    "V3.01", nullptr, 1156},
    {37,  kAnyBlock,    nullptr, nullptr, 683 },
    {38,  kAnyBlock,    nullptr, nullptr, 683 },
    {39,  kAnyBlock,    nullptr, nullptr, 683 },
    {47,  kAnyBlock,    nullptr, nullptr, 683 },
    {99,  kAnyBlock,    nullptr, nullptr, 1440},
};

// Reported type codes whose blocks are those of another type.
struct LengthsLikeRow {
    uint8_t type;
    uint8_t like;
};

// type | blocks as
const LengthsLikeRow kLengthsLike[] = {
    {90,  128},
    {91,  144},
    {92,  160},
    {129, 128},
    {241, 240},
    {242, 240},
    {243, 240},
    {244, 240},
    {245, 240},
    {250, 240},
    {251, 240},
    {252, 240},
    {253, 240},
};

// ---- Write layouts

struct WriteFormRow {
    uint8_t type;
    WriteLayout layout;
    bool lengthInHead;
    // The block ranges of a layout-C device follow from this number, so it has to agree with the
    // type's row in kBlockLists: 4 ports need the ids 0 to 9 before any CAN block.
    uint8_t ports;
};

// type | layout | length in bytes 12, 13 | ports (layout C). Other types: common, 01 03.
const WriteFormRow kWriteForms[] = {
    {50,  WriteLayout::Common, true,  0},
    {58,  WriteLayout::Common, true,  0},
    {59,  WriteLayout::Common, true,  0},
    {60,  WriteLayout::Common, true,  0},
    {230, WriteLayout::Common, true,  0},
    {234, WriteLayout::Common, true,  0},
    {99,  WriteLayout::B,      false, 0},
    {37,  WriteLayout::B,      false, 0},
    {38,  WriteLayout::B,      false, 0},
    {39,  WriteLayout::B,      false, 0},
    {47,  WriteLayout::B,      false, 0},
    {41,  WriteLayout::C,      false, 1},
    {44,  WriteLayout::C,      false, 1},
    {42,  WriteLayout::C,      false, 2},
    {45,  WriteLayout::C,      false, 2},
    {43,  WriteLayout::C,      false, 4},
    {46,  WriteLayout::C,      false, 4},
};

// ---- Factory values of multi-port blocks

constexpr int kPortBlocks = -1; // every block but block 0
// Layout-C devices (P ports): their serial blocks 2 .. P + 1, network blocks P + 2 .. 2P + 1
// and CAN blocks from 2P + 2 on.
constexpr int kSerialBlocks = -2;
// With 4 ports the serial blocks are 2 to 5, the network blocks 6 to 9, and CAN starts at 10; type
// 46 has two CAN blocks, 10 and 11.
constexpr int kNetworkBlocks = -3;
constexpr int kCanBlocks = -4;

struct DefaultFieldRow {
    uint8_t type;
    // An int rather than a uint8_t, so that the negative group markers cannot collide with an id
    // from 0 to 255.
    int block;
    // Counted from the start of the block. A row shared through kDefaultsLike must fit the block
    // of every type that borrows it, or DefaultBlocks fails for that type; block 0 of type 60, for
    // example, has just 133 bytes.
    uint16_t offset;
    uint16_t length;
    const char *encoding;
    const char *value;
};

// type | block | offset | length | encoding | value
const DefaultFieldRow kDefaultFields[] = {
    {48,  0,              0,   16, "text",  "$name"    },
    {48,  0,              16,  16, "text",  "$password"},
    {48,  0,              32,  4,  "ipv4",  "$ip"      },
    {48,  0,              36,  4,  "ipv4",  "255.0.0.0"},
    {48,  0,              40,  4,  "ipv4",  "127.0.0.1"},
    {48,  0,              48,  6,  "mac",   "$mac"     },
    {48,  0,              55,  2,  "u16",   "80"       },
    {48,  kPortBlocks,    1,   2,  "u16",   "4001"     },
    {48,  kPortBlocks,    7,   1,  "u8",    "3"        },
    {48,  kPortBlocks,    10,  4,  "u32",   "115200"   },
    {48,  kPortBlocks,    14,  1,  "u8",    "8"        },
    {40,  0,              0,   16, "text",  "$name"    },
    {40,  0,              16,  16, "text",  "$password"},
    {40,  0,              32,  4,  "ipv4",  "$ip"      },
    {40,  0,              36,  4,  "ipv4",  "255.0.0.0"},
    {40,  0,              48,  6,  "mac",   "$mac"     },
    {40,  2,              9,   2,  "u16",   "4001"     },
    {40,  2,              214, 1,  "u8",    "8"        },
    {37,  0,              0,   16, "text",  "$name"    },
    {37,  0,              16,  16, "text",  "$password"},
    {37,  0,              34,  2,  "u16",   "1092"     },
    {37,  0,              36,  2,  "u16",   "80"       },
    {37,  0,              40,  4,  "ipv4",  "$ip"      },
    {37,  0,              44,  2,  "u16",   "4001"     },
    {37,  0,              46,  4,  "ipv4",  "255.0.0.0"},
    {37,  0,              58,  6,  "mac",   "$mac"     },
    {37,  2,              34,  4,  "u32",   "115200"   },
    {37,  2,              38,  1,  "u8",    "8"        },
    {133, 0,              0,   16, "text",  "$name"    },
    {133, 0,              16,  10, "text",  "$password"},
    {133, 0,              26,  6,  "mac",   "$mac"     },
    {230, 0,              0,   16, "text",  "$name"    },
    {230, 0,              16,  16, "text",  "$password"},
    {230, 0,              50,  2,  "u16",   "80"       },
    {230, 0,              216, 4,  "ipv4",  "$ip"      },
    {230, 0,              224, 4,  "ipv4",  "255.0.0.0"},
    {230, 0,              316, 4,  "u32",   "115200"   },
    {230, 0,              336, 2,  "u16",   "4001"     },
    {234, 0,              0,   16, "text",  "$name"    },
    {234, 0,              16,  16, "text",  "$password"},
    {234, 0,              50,  2,  "u16",   "80"       },
    {234, 0,              216, 4,  "ipv4",  "$ip"      },
    {234, 0,              224, 4,  "ipv4",  "255.0.0.0"},
    {234, 0,              316, 4,  "u32",   "115200"   },
    {234, 0,              336, 2,  "u16",   "4001"     },
    {234, 0,              468, 4,  "u32",   "115200"   },
    {234, 0,              488, 2,  "u16",   "4002"     },
    {43,  0,              0,   16, "text",  "UTF-8"    },
    {43,  0,              16,  16, "text",  "$name"    },
    {43,  0,              32,  16, "text",  "$password"},
    {43,  0,              66,  2,  "u16le", "1092"     },
    {43,  0,              68,  2,  "u16le", "80"       },
    {43,  1,              1,   4,  "ipv4",  "$ip"      },
    {43,  1,              5,   4,  "ipv4",  "255.0.0.0"},
    {43,  1,              9,   4,  "ipv4",  "127.0.0.1"},
    {43,  1,              21,  6,  "mac",   "$mac"     },
    {43,  kSerialBlocks,  4,   1,  "u8",    "8"        },
    {43,  kSerialBlocks,  5,   1,  "u8",    "1"        },
    {43,  kSerialBlocks,  8,   4,  "u32le", "115200"   },
    {43,  kNetworkBlocks, 0,   1,  "u8",    "1"        },
    {43,  kNetworkBlocks, 16,  2,  "u16le", "4001"     },
    {43,  kCanBlocks,     0,   1,  "u8",    "1"        },
    {43,  kCanBlocks,     4,   4,  "u32le", "4001"     },
    {43,  kCanBlocks,     16,  4,  "u32le", "250000"   },
    {128, 0,              0,   16, "text",  "$name"    },
    {128, 0,              16,  12, "text",  "$password"},
    {128, 0,              28,  4,  "ipv4",  "$ip"      },
    {128, 0,              32,  4,  "ipv4",  "255.0.0.0"},
    {128, 0,              44,  6,  "mac",   "$mac"     },
    {128, 0,              62,  2,  "u16",   "4001"     },
    {128, 0,              68,  4,  "u32",   "250000"   },
    {20,  0,              0,   16, "text",  "$name"    },
    {20,  0,              16,  12, "text",  "$password"},
    {20,  0,              28,  4,  "ipv4",  "$ip"      },
    {20,  0,              32,  4,  "ipv4",  "255.0.0.0"},
    {20,  0,              44,  6,  "mac",   "$mac"     },
    {20,  0,              66,  2,  "u16",   "4001"     },
    {20,  0,              72,  4,  "u32",   "250000"   },
    {240, 0,              0,   16, "text",  "$name"    },
    {240, 0,              16,  12, "text",  "$password"},
    {240, 0,              28,  4,  "ipv4",  "$ip"      },
    {240, 0,              32,  4,  "ipv4",  "255.0.0.0"},
    {240, 0,              44,  6,  "mac",   "$mac"     },
    {240, 0,              52,  2,  "u16",   "80"       },
    {240, 0,              62,  32, "text",  "$name"    },
};

// Types whose factory values are those of another type.
struct DefaultsLikeRow {
    uint8_t type;
    uint8_t like;
};

// type | takes the factory values of
const DefaultsLikeRow kDefaultsLike[] = {
    {49,  48 },
    {50,  48 },
    {56,  48 },
    {58,  48 },
    {59,  48 },
    {60,  48 },
    {64,  48 },
    {65,  48 },
    {32,  48 },
    {34,  48 },
    {35,  48 },
    {36,  48 },
    {51,  48 },
    {38,  37 },
    {39,  37 },
    {47,  37 },
    {41,  43 },
    {42,  43 },
    {44,  43 },
    {45,  43 },
    {46,  43 },
    {21,  20 },
    {22,  20 },
    {23,  20 },
    {136, 128},
    {144, 128},
    {149, 128},
    {150, 128},
    {151, 128},
    {152, 128},
    {160, 128},
    {236, 128},
    {90,  128},
    {91,  128},
    {92,  128},
    {129, 128},
    {241, 240},
    {242, 240},
    {243, 240},
    {244, 240},
    {245, 240},
    {250, 240},
    {251, 240},
    {252, 240},
    {253, 240},
    {99,  37 },
};

// ---- Factory items of legacy devices

enum LegacyGroup : uint8_t {
    // The groups overlap. Type 3 is in kAll, kQ3 and kSerial; type 17 is in kAll, kNotQ3 and kCan.
    kAll,    // every legacy device
    kNotQ3,  // every type but 3, 7, 9
    kQ3,     // types 3, 7, 9
    kSerial, // every type but 17, 18, 19
    kCan,    // types 17, 18, 19
};

struct DefaultItemRow {
    LegacyGroup group;
    // A tag can differ in width between groups: tag 12 has one byte in kSerial and four in kCan.
    // For any one type a tag should match a single row, since PutItem lets a later row replace the
    // data of an earlier one.
    uint8_t tag;
    const char *encoding;
    uint8_t length;
    const char *value;
};

// group | tag | encoding | length | value. In the order a device sends them: TYPE first, so the
// reader knows the group before the items whose meaning depends on it.
const DefaultItemRow kDefaultItems[] = {
    {kAll,    1,  "u8",   1,  "$type"    },
    {kAll,    8,  "u8",   1,  "1"        },
    {kAll,    19, "u8",   1,  "0"        },
    {kAll,    9,  "u16",  2,  "4001"     },
    {kAll,    2,  "text", 16, "$name"    },
    {kAll,    3,  "text", 10, "$password"},
    {kAll,    5,  "ipv4", 4,  "$ip"      },
    {kAll,    6,  "ipv4", 4,  "255.0.0.0"},
    {kAll,    7,  "ipv4", 4,  "127.0.0.1"},
    {kAll,    4,  "mac",  6,  "$mac"     },
    {kNotQ3,  34, "u16",  2,  "80"       },
    {kNotQ3,  30, "u8",   1,  "0"        },
    {kQ3,     34, "u8",   1,  "0"        },
    {kQ3,     30, "u16",  2,  "10"       },
    {kSerial, 12, "u8",   1,  "3"        },
    {kSerial, 13, "u8",   1,  "0"        },
    {kSerial, 14, "u8",   1,  "0"        },
    {kSerial, 15, "u8",   1,  "7"        },
    {kSerial, 17, "u8",   1,  "0"        },
    {kSerial, 18, "u8",   1,  "0"        },
    {kSerial, 23, "ipv4", 4,  "0.0.0.0"  },
    {kSerial, 10, "u16",  2,  "0"        },
    {kSerial, 16, "u8",   1,  "8"        },
    {kSerial, 24, "u16",  2,  "0"        },
    {kSerial, 32, "u8",   1,  "$version" },
    {kCan,    11, "u32",  4,  "0"        },
    {kCan,    12, "u32",  4,  "0"        },
    {kCan,    13, "u32",  4,  "0"        },
    {kCan,    14, "u32",  4,  "0"        },
    {kCan,    15, "u32",  4,  "250000"   },
    {kCan,    17, "ipv4", 4,  "0.0.0.0"  },
    {kCan,    18, "u16",  2,  "4001"     },
    {kCan,    23, "u8",   1,  "0"        },
    {kCan,    10, "u16",  2,  "4002"     },
    {kCan,    16, "u32",  4,  "250000"   },
    {kCan,    24, "u8",   1,  "0"        },
    {kCan,    25, "ipv4", 4,  "0.0.0.0"  },
    {kCan,    32, "u8",   1,  "$version" },
};

// Compares character by character, which agrees with version order only while the numbers have
// equal width: "V1.10" sorts after "V1.02" but would sort before "V1.9". A new bound in kLengths
// therefore needs two digits after the dot.
bool VersionAtLeast(uint8_t version, const char *text)
{
    return std::strcmp(VersionText(version).c_str(), text) >= 0;
}

// Decides by the type number alone and does not ask whether the type is a legacy one; any number
// outside 17 to 19 counts as serial.
bool InGroup(LegacyGroup group, uint8_t type)
{
    bool q3 = type == 3 || type == 7 || type == 9;
    switch (group) {
    case kAll:
        return true;
    case kNotQ3:
        return !q3;
    case kQ3:
        return q3;
    case kSerial:
        return !IsLegacyCanType(type);
    case kCan:
        return IsLegacyCanType(type);
    }
    return false;
}

} // namespace

bool DescribesType(uint8_t type)
{
    const auto names = [type](const auto &table) {
        for (const auto &row : table)
            if (row.type == type)
                return true;
        return false;
    };
    return names(kBlockLists) || names(kLengths) || names(kLengthsLike) || names(kWriteForms) ||
           names(kDefaultFields) || names(kDefaultsLike);
}

// DefaultBlocks creates the blocks in the order of this list. A type without a row, such as 128,
// has block 0 alone.
std::vector<uint8_t> BlockIds(uint8_t type)
{
    for (const auto &row : kBlockLists)
        if (row.type == type)
            return row.ids;
    return {0};
}

// Takes the first row whose type, block and version all fit. For block 2 of type 58, "V1.01" gives
// 767; "V1.02" fails that row's upper bound and gets 626 from the next; "V1.00" is below both and
// gets 617.
size_t BlockLength(uint8_t type, uint8_t version, uint8_t id)
{
    // Overwrites the parameter, so the search below sees the lender's code: 241 becomes 240 and
    // gets its version rows. No lender is itself redirected, so one pass is enough.
    for (const auto &like : kLengthsLike)
        if (like.type == type)
            type = like.like;
    for (const auto &row : kLengths) {
        if (row.type != type)
            continue;
        // Block 0 can have a length of its own: for type 50 it is 133 or 184 bytes, the other
        // blocks 617 or 625.
        if ((row.blocks == kBlock0 && id != 0) || (row.blocks == kOtherBlocks && id == 0))
            continue;
        if (row.atLeast && !VersionAtLeast(version, row.atLeast))
            continue;
        if (row.below && VersionAtLeast(version, row.below))
            continue;
        return row.length;
    }
    // Reached by types without a row, such as 48. The rows of a listed type together cover every
    // version and block, and a change to them should keep it that way.
    return 256;
}

// Goes by the reported code without a redirect, so a new type that is written like a listed one
// needs a row of its own. Without one it gets the default-constructed form.
WriteForm WriteFormOf(uint8_t type)
{
    for (const auto &row : kWriteForms)
        if (row.type == type)
            return WriteForm{row.layout, row.lengthInHead, row.ports};
    return WriteForm{};
}

// Turns the two address bytes of a layout-C write into a block id, or -1 when they address
// nothing. The first picks the group, the second counts within it from zero. With 2 ports, (2, 1)
// is serial block 3, (3, 0) network block 4 and (4, 0) CAN block 6. The ranges must stay the same
// as those in DefaultBlocks.
int LayoutCBlockId(uint8_t byte14, uint8_t byte15, uint8_t ports)
{
    switch (byte14) {
    case 0:
    case 1:
        // Blocks 0 and 1 exist once each, so an index other than zero is refused.
        return byte15 == 0 ? byte14 : -1;
    case 2:
        return byte15 < ports ? 2 + byte15 : -1;
    case 3:
        return byte15 < ports ? 2 + ports + byte15 : -1;
    case 4:
        // The port count sets no upper limit for CAN, so the id does not prove that the block
        // exists: type 42 with index 0 gives 6, while its ids end at 5.
        return 2 + 2 * ports + byte15;
    default:
        return -1;
    }
}

bool IsLegacyCanType(uint8_t type)
{
    return type == 17 || type == 18 || type == 19;
}

// Replaces a value only when the whole string is one of the names; an unknown "$" text or a name
// inside a longer text stays as it is. The result is not resolved again, so a device whose own
// name is "$ip" keeps that name.
std::string ResolveValue(const std::string &value, const DeviceIdentity &id)
{
    if (value == "$ip")
        return id.ip;
    if (value == "$mac")
        return FormatMac(id.mac);
    if (value == "$type")
        return std::to_string(id.type);
    // The plain number in decimal, which the one-byte version item can encode, not the "V" text
    // that the length table compares.
    if (value == "$version")
        return std::to_string(id.version);
    if (value == "$password")
        return id.password;
    if (value == "$name")
        return id.name;
    return value;
}

// Encodes the value and copies it into the block with the given id. All checks come before the
// copy, so a false return leaves the blocks unchanged. The messages composed here are left out
// when error is null.
bool PutField(std::vector<Block> &blocks, uint8_t block, size_t offset, size_t length,
              const std::string &encoding, const std::string &value, std::string *error)
{
    Block *target = nullptr;
    // There is no early exit: if an id occurred twice, the last block would be taken.
    for (auto &b : blocks)
        if (b.id == block)
            target = &b;
    if (!target) {
        if (error)
            *error = "no block " + std::to_string(block);
        return false;
    }
    Bytes bytes;
    if (!EncodeValue(encoding, value, length, bytes, error))
        return false;
    // The offset is tested first so that the subtraction cannot wrap around. In a 256-byte block,
    // four bytes at 254 are refused because only two remain; at 252 they just fit.
    if (offset > target->bytes.size() || bytes.size() > target->bytes.size() - offset) {
        if (error)
            *error = "field at " + std::to_string(offset) + " (" + std::to_string(bytes.size()) +
                     " bytes) lies outside block " + std::to_string(block) + " of " +
                     std::to_string(target->bytes.size()) + " bytes";
        return false;
    }
    std::memcpy(target->bytes.data() + offset, bytes.data(), bytes.size());
    return true;
}

// Keeps one item per tag: a known tag gets new data and keeps its place in the sending order, a
// new one goes to the end.
void PutItem(std::vector<Item> &items, uint8_t tag, const Bytes &data)
{
    for (auto &item : items) {
        if (item.tag == tag) {
            item.data = data;
            return;
        }
    }
    items.push_back(Item{tag, data});
}

// Builds the complete factory state from the identity. Bytes without a default row stay zero. On
// failure the vector keeps the blocks made so far, so the caller must not use it after false.
bool DefaultBlocks(const DeviceIdentity &id, std::vector<Block> &blocks, std::string *error)
{
    blocks.clear();
    // Each block gets its own length: type 58 at "V1.01" has block 0 with 133 bytes and blocks 2
    // and 3 with 767 each.
    for (uint8_t b : BlockIds(id.type))
        blocks.push_back(Block{b, Bytes(BlockLength(id.type, id.version, b), 0)});
    // Only the choice of default rows follows this code. Ids, lengths and port count still come
    // from the real type.
    uint8_t like = id.type;
    for (const auto &row : kDefaultsLike)
        if (row.type == id.type)
            like = row.like;
    for (const auto &row : kDefaultFields) {
        if (row.type != like)
            continue;
        // Taken from the real type, not from the lender: type 41 borrows the rows of type 43 but
        // has 1 port, so its serial block is 2 and its network block 3, where 43 has four of each.
        const uint32_t ports = WriteFormOf(id.type).ports;
        for (auto &b : blocks) {
            // A negative marker never equals an id, so group rows depend on the tests below. A row
            // that fits no block is passed over without an error, as the CAN rows are for type 43,
            // whose ids end at 9.
            bool wanted = b.id == row.block;
            if (row.block == kPortBlocks)
                wanted = b.id != 0;
            else if (row.block == kSerialBlocks)
                wanted = b.id >= 2 && b.id < ports + 2;
            else if (row.block == kNetworkBlocks)
                wanted = b.id >= ports + 2 && b.id < 2 * ports + 2;
            else if (row.block == kCanBlocks)
                wanted = b.id >= 2 * ports + 2;
            if (!wanted)
                continue;
            std::string why;
            // PutField looks the block up again by its id and changes bytes in place. It adds no
            // block, so the loop over the same vector stays valid.
            if (!PutField(blocks, b.id, row.offset, row.length, row.encoding,
                          ResolveValue(row.value, id), &why)) {
                if (error)
                    *error = "type " + std::to_string(id.type) + " default: " + why;
                return false;
            }
        }
    }
    return true;
}

// Fills the items in table order, which is also the sending order. A value that cannot be encoded
// ends the run with false and leaves the items made before it in the vector.
bool DefaultItems(const DeviceIdentity &id, std::vector<Item> &items, std::string *error)
{
    items.clear();
    for (const auto &row : kDefaultItems) {
        // Picks the right variant of a tag: type 7 gets tag 34 as one byte with 0, type 17 gets it
        // as two bytes with 80.
        if (!InGroup(row.group, id.type))
            continue;
        Bytes data;
        if (!EncodeValue(row.encoding, ResolveValue(row.value, id), row.length, data, error))
            return false;
        PutItem(items, row.tag, data);
    }
    return true;
}

} // namespace sim
