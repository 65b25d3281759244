// The registration list: one object for every position, created once at load in this order,
// each built from its model row(s). Position matters: position 1 collects the search
// answers of every family, every flow visits the protocols in this order, and
// FindProtocolIndex returns the first match.
//
// model::kModelRows holds every row of the library in this order; each position takes the
// next rows of it (the legacy position its thirteen, every other position one). The layers
// below read the rows through the index (protocol/ModelIndex.h), which the manager gives this
// list when it is constructed.
//
// A family joins with its rows in kModelRows and its factory in its positions (its rows header
// included); a position whose factory is null keeps its place visible and is skipped.
#include "manager/ProtocolMgr.h"

#include "devices/can/CanModels.h"
#include "devices/indexed/IndexedModels.h"
#include "devices/io/IoModelRows.h"
#include "devices/json/JsonModels.h"
#include "devices/legacy/LegacyModels.h"
#include "devices/serial/SerialModels.h"
#include "devices/wifi/WifiModels.h"
#include "devices/zigbee/ZigbeeModels.h"
#include "protocol/ModelIndex.h"
#include "protocol/ProtocolBase.h"

// Every row of the library, in registry order: the rows of each position on its line.
// clang-format off
const model::ModelRow *const model::kModelRows[] = {
    &kRow1, &kRow2, &kRow3, &kRow4, &kRow5, &kRow6, &kRow7, &kRow8,
    &kRow9, &kRow17, &kRow18, &kRow19, &kRow33, // 1
    &kRow48,   // 2
    &kRow50,   // 3
    &kRow64,   // 4
    &kRow65,   // 5
    &kRow56,   // 6
    &kRow32,   // 7
    &kRow34,   // 8
    &kRow49,   // 9
    &kRow40,   // 10
    &kRow21,   // 11
    &kRow20,   // 12
    &kRow23,   // 13
    &kRow22,   // 14
    &kRow128,  // 15
    &kRow144,  // 16
    &kRow36,   // 17
    &kRow58,   // 18
    &kRow236,  // 19
    &kRow160,  // 20
    &kRow240,  // 21
    &kRow35,   // 22
    &kRow152,  // 23
    &kRow151,  // 24
    &kRow150,  // 25
    &kRow149,  // 26
    &kRow37,   // 27
    &kRow38,   // 28
    &kRow59,   // 29
    &kRow230,  // 30
    &kRow43,   // 31
    &kRow42,   // 32
    &kRow41,   // 33
    &kRow133,  // 34
    &kRow39,   // 35
    &kRow164,  // 36
    &kRow161,  // 37
    &kRow162,  // 38
    &kRow234,  // 39
    &kRow44,   // 40
    &kRow45,   // 41
    &kRow46,   // 42
    &kRow47,   // 43
    &kRow51,   // 44
    &kRow136,  // 45
    &kRow60,   // 46
    &kRow97,   // 47
    &kRow98,   // 48
    &kRow99,   // 49
};
// clang-format on
const size_t model::kModelRowCount = sizeof model::kModelRows / sizeof model::kModelRows[0];

namespace
{

// A position's object, built from the first of its rows.
using Factory = CKRProtocolBase *(*)(const model::ModelRow &row);

struct Registration {
    int position;
    // The position's name: the class that held it before the types became rows, kept so that
    // the list reads by the names it is known by (the object is its wire kind's class).
    const char *name;
    Factory create;
    size_t rows; // how many rows of kModelRows, in order, the position takes
};

// position | name | factory (null: the position has no object yet) | rows
constexpr Registration kRegistrations[] = {
    {1,  "CKRProtocolOld",               CreateLegacyProtocol,  13},
    {2,  "CKRProtocolSerialServer",      CreateSerialProtocol,  1 },
    {3,  "CKRProtocolDev50",             CreateSerialProtocol,  1 },
    {4,  "CKRProtocolDev64",             CreateSerialProtocol,  1 },
    {5,  "CKRProtocolDev65",             CreateSerialProtocol,  1 },
    {6,  "CKRProtocolDev56",             CreateSerialProtocol,  1 },
    {7,  "CKRProtocolDev32",             CreateIoProtocol,      1 },
    {8,  "CKRProtocolDev34",             CreateIoProtocol,      1 },
    {9,  "CKRProtocolDev49",             CreateSerialProtocol,  1 },
    {10, "CKRProtocolDev40",             CreateSerialProtocol,  1 },
    {11, "CKRProtocolDev21",             CreateCanProtocol,     1 },
    {12, "CKRProtocolDev20",             CreateCanProtocol,     1 },
    {13, "CKRProtocolDev23",             CreateCanProtocol,     1 },
    {14, "CKRProtocolDev22",             CreateCanProtocol,     1 },
    {15, "CKRProtocolDev128",            CreateCanProtocol,     1 },
    {16, "CKRProtocolDev144",            CreateCanProtocol,     1 },
    {17, "CKRProtocolDev36",             CreateIoProtocol,      1 },
    {18, "CKRProtocolDev58",             CreateSerialProtocol,  1 },
    {19, "CKRProtocolDev236",            CreateCanProtocol,     1 },
    {20, "CKRProtocolDev160",            CreateCanProtocol,     1 },
    {21, "CKRProtocolDev240",            CreateCanProtocol,     1 },
    {22, "CKRProtocolDev35",             CreateIoProtocol,      1 },
    {23, "CKRProtocolDev152",            CreateCanProtocol,     1 },
    {24, "CKRProtocolDev151",            CreateCanProtocol,     1 },
    {25, "CKRProtocolDev150",            CreateCanProtocol,     1 },
    {26, "CKRProtocolDev149",            CreateCanProtocol,     1 },
    {27, "CKRProtocolDev37",             CreateIoProtocol,      1 },
    {28, "CKRProtocolDev38",             CreateIoProtocol,      1 },
    {29, "CKRProtocolDev59",             CreateSerialProtocol,  1 },
    {30, "CKRProtocolDev230",            CreateIoProtocol,      1 },
    {31, "CKRProtocolDev43",             CreateIndexedProtocol, 1 },
    {32, "CKRProtocolDev42",             CreateIndexedProtocol, 1 },
    {33, "CKRProtocolDev41",             CreateIndexedProtocol, 1 },
    {34, "CKRProtocolDev133",            CreateIoProtocol,      1 },
    {35, "CKRProtocolDev39",             CreateIoProtocol,      1 },
    {36, "CKRProtocolDev164",            CreateWifiProtocol,    1 },
    {37, "CKRProtocolDev161",            CreateWifiProtocol,    1 },
    {38, "CKRProtocolDev162",            CreateWifiProtocol,    1 },
    {39, "CKRProtocolDev234",            CreateIoProtocol,      1 },
    {40, "CKRProtocolDev44",             CreateIndexedProtocol, 1 },
    {41, "CKRProtocolDev45",             CreateIndexedProtocol, 1 },
    {42, "CKRProtocolDev46",             CreateIndexedProtocol, 1 },
    {43, "CKRProtocolDev47",             CreateIoProtocol,      1 },
    {44, "CKRProtocolDev51",             CreateZigbeeProtocol,  1 },
    {45, "CKRProtocolCanGwEightChannel", CreateCanProtocol,     1 },
    {46, "CKRProtocolDev60",             CreateSerialProtocol,  1 },
    {47, "CKRProtocolDev97",             CreateJsonProtocol,    1 },
    {48, "CKRProtocolDev98",             CreateJsonProtocol,    1 },
    {49, "CKRProtocolDev99",             CreateJsonProtocol,    1 },
};

constexpr size_t RowsTaken()
{
    size_t n = 0;
    for (const Registration &r : kRegistrations)
        n += r.rows;
    return n;
}

static_assert(sizeof kRegistrations / sizeof kRegistrations[0] == 49,
              "the list keeps all 49 positions");

} // namespace

static_assert(RowsTaken() == sizeof model::kModelRows / sizeof model::kModelRows[0],
              "the positions take every row once");

void CKRProtocolMgr::RegisterProtocols()
{
    size_t next = 0;
    for (const Registration &r : kRegistrations) {
        const model::ModelRow &row = *model::kModelRows[next];
        next += r.rows;
        if (r.create == nullptr)
            continue;
        CKRProtocolBase *protocol = r.create(row);
        if (protocol == nullptr)
            continue; // a row its factory does not build: the position stays empty
        protocol->SetModelRow(&row);
        AddProtocol(protocol, row.completion == model::ReadCompletion::InsideRead);
    }
}
