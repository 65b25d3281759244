// The models of the serial device servers (types 48, 40, 49, 50, 56, 58, 59, 60, 64, 65): their
// block lists and the sections their tables are built from. The type's model row points at its
// model as its detail.
#pragma once

#include "devices/serial/SerialServer.h"

namespace serial
{

// The PPPoE settings some one-port models add to block 0 of the type-48 table.
// columns: key, block, offset, length, bit, type
inline constexpr FieldRow kPppoeRows[] = {
    {"PPPOEUSERNAME", 0, 144, 32, -1, FT_STRING},
    {"PPPOEPWD",      0, 176, 32, -1, FT_STRING},
    {"PPPOE",         0, 208, 1,  -1, FT_U8    },
    {"PPPOEIP",       0, 209, 4,  -1, FT_IPV4  },
};

extern const BlockModel kModel48; // four ports
extern const BlockModel kModel40; // one port in block 2, its own table
extern const BlockModel kModel49; // type 48 with an init key and one encryption bit per port
extern const BlockModel kModel50; // four ports, IPv6 settings and eight remote peers per port
extern const BlockModel kModel56; // the type-48 table for two ports
extern const BlockModel kModel58; // the type-50 table for two ports
extern const BlockModel kModel59; // the type-50 table for one port
extern const BlockModel kModel60; // the type-50 table for one port, with a frame head setting
extern const BlockModel kModel64; // the type-48 table for eight ports
extern const BlockModel kModel65; // the type-48 table for eight ports

} // namespace serial
