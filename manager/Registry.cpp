// The registration list: one object of every protocol class, created once at load in this
// order. Position matters: position 1 collects the search answers of every family, every flow
// visits the protocols in this order, and FindProtocolIndex returns the first match.
//
// A class joins the list by filling its row's factory (and including its header); a row whose
// factory is still null keeps its position visible and is skipped.
#include "manager/ProtocolMgr.h"

#include "devices/can/CanModels.h"
#include "devices/legacy/ProtocolOld.h"
#include "devices/indexed/IndexedServers.h"
#include "devices/io/IoModels.h"
#include "devices/json/JsonDevices.h"
#include "devices/serial/SerialServer.h"
#include "devices/serial/SerialServerVariants.h"
#include "devices/wifi/WifiSerial.h"
#include "devices/zigbee/ZigbeeModels.h"

namespace
{

template <class T> CKRProtocolBase *Make()
{
    return new T();
}

// The object of a family built from its row by the family's factory.
template <const model::ModelRow *Row, CKRProtocolBase *(*Create)(const model::ModelRow &)>
CKRProtocolBase *FromRow()
{
    return Create(*Row);
}

// Facts about a class's types that the flows need (bits of Registration::facts).
enum : unsigned {
    kNoFacts = 0,
    // The class's read waits for its answers inside ReadConfig: the read flows do not poll.
    kReadCompletesOnSend = 1u << 0,
};

struct Registration {
    int position;
    const char *className;
    CKRProtocolBase *(*create)();
    unsigned facts;
};

// position | class | factory (null: the class has not joined yet) | facts
const Registration kRegistrations[] = {
    {1,  "CKRProtocolOld",               Make<CKRProtocolOld>, kNoFacts},
    {2,  "CKRProtocolSerialServer",      Make<CKRProtocolSerialServer>, kNoFacts},
    {3,  "CKRProtocolDev50",             Make<CKRProtocolDev50>, kNoFacts},
    {4,  "CKRProtocolDev64",             Make<CKRProtocolDev64>, kNoFacts},
    {5,  "CKRProtocolDev65",             Make<CKRProtocolDev65>, kNoFacts},
    {6,  "CKRProtocolDev56",             Make<CKRProtocolDev56>, kNoFacts},
    {7,  "CKRProtocolDev32",             Make<CKRProtocolDev32>, kNoFacts},
    {8,  "CKRProtocolDev34",             Make<CKRProtocolDev34>, kNoFacts},
    {9,  "CKRProtocolDev49",             Make<CKRProtocolDev49>, kNoFacts},
    {10, "CKRProtocolDev40",             Make<CKRProtocolDev40>, kNoFacts},
    {11, "CKRProtocolDev21",             FromRow<&kRow21, CreateCanProtocol>, kNoFacts},
    {12, "CKRProtocolDev20",             FromRow<&kRow20, CreateCanProtocol>, kNoFacts},
    {13, "CKRProtocolDev23",             FromRow<&kRow23, CreateCanProtocol>, kNoFacts},
    {14, "CKRProtocolDev22",             FromRow<&kRow22, CreateCanProtocol>, kNoFacts},
    {15, "CKRProtocolDev128",            FromRow<&kRow128, CreateCanProtocol>, kNoFacts},
    {16, "CKRProtocolDev144",            FromRow<&kRow144, CreateCanProtocol>, kNoFacts},
    {17, "CKRProtocolDev36",             Make<CKRProtocolDev36>, kNoFacts},
    {18, "CKRProtocolDev58",             Make<CKRProtocolDev58>, kNoFacts},
    {19, "CKRProtocolDev236",            FromRow<&kRow236, CreateCanProtocol>, kNoFacts},
    {20, "CKRProtocolDev160",            FromRow<&kRow160, CreateCanProtocol>, kNoFacts},
    {21, "CKRProtocolDev240",            FromRow<&kRow240, CreateCanProtocol>, kNoFacts},
    {22, "CKRProtocolDev35",             Make<CKRProtocolDev35>, kNoFacts},
    {23, "CKRProtocolDev152",            FromRow<&kRow152, CreateCanProtocol>, kNoFacts},
    {24, "CKRProtocolDev151",            FromRow<&kRow151, CreateCanProtocol>, kNoFacts},
    {25, "CKRProtocolDev150",            FromRow<&kRow150, CreateCanProtocol>, kNoFacts},
    {26, "CKRProtocolDev149",            FromRow<&kRow149, CreateCanProtocol>, kNoFacts},
    {27, "CKRProtocolDev37",             Make<CKRProtocolDev37>, kNoFacts},
    {28, "CKRProtocolDev38",             Make<CKRProtocolDev38>, kNoFacts},
    {29, "CKRProtocolDev59",             Make<CKRProtocolDev59>, kNoFacts},
    {30, "CKRProtocolDev230",            Make<CKRProtocolDev230>, kNoFacts},
    {31, "CKRProtocolDev43",             Make<CKRProtocolDev43>, kNoFacts},
    {32, "CKRProtocolDev42",             Make<CKRProtocolDev42>, kNoFacts},
    {33, "CKRProtocolDev41",             Make<CKRProtocolDev41>, kNoFacts},
    {34, "CKRProtocolDev133",            Make<CKRProtocolDev133>, kNoFacts},
    {35, "CKRProtocolDev39",             Make<CKRProtocolDev39>, kNoFacts},
    {36, "CKRProtocolDev164",            Make<CKRProtocolDev164>, kReadCompletesOnSend},
    {37, "CKRProtocolDev161",            Make<CKRProtocolDev161>, kReadCompletesOnSend},
    {38, "CKRProtocolDev162",            Make<CKRProtocolDev162>, kReadCompletesOnSend},
    {39, "CKRProtocolDev234",            Make<CKRProtocolDev234>, kNoFacts},
    {40, "CKRProtocolDev44",             Make<CKRProtocolDev44>, kNoFacts},
    {41, "CKRProtocolDev45",             Make<CKRProtocolDev45>, kNoFacts},
    {42, "CKRProtocolDev46",             Make<CKRProtocolDev46>, kNoFacts},
    {43, "CKRProtocolDev47",             Make<CKRProtocolDev47>, kNoFacts},
    {44, "CKRProtocolDev51",             FromRow<&kRow51, CreateZigbeeProtocol>, kNoFacts},
    {45, "CKRProtocolCanGwEightChannel", FromRow<&kRow136, CreateCanProtocol>, kNoFacts},
    {46, "CKRProtocolDev60",             Make<CKRProtocolDev60>, kNoFacts},
    {47, "CKRProtocolDev97",             Make<CKRProtocolDev97>, kNoFacts},
    {48, "CKRProtocolDev98",             Make<CKRProtocolDev98>, kNoFacts},
    {49, "CKRProtocolDev99",             Make<CKRProtocolDev99>, kNoFacts},
};

static_assert(sizeof kRegistrations / sizeof kRegistrations[0] == 49,
              "the list keeps all 49 positions");

} // namespace

void CKRProtocolMgr::RegisterProtocols()
{
    for (const Registration &r : kRegistrations) {
        if (r.create != nullptr)
            AddProtocol(r.create(), (r.facts & kReadCompletesOnSend) != 0);
    }
}
