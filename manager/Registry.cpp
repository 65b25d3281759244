// The registration list: one object of every protocol class, created once at load in this
// order. Position matters: position 1 collects the search answers of every family, every flow
// visits the protocols in this order, and FindProtocolIndex returns the first match.
//
// A class joins the list by filling its row's factory (and including its header); a row whose
// factory is still null keeps its position visible and is skipped.
#include "manager/ProtocolMgr.h"

#include "devices/can/CanGwModels.h"
#include "devices/can/CanSwitchRouter.h"
#include "devices/can/CanWifiGw.h"
#include "devices/legacy/ProtocolOld.h"
#include "devices/indexed/IndexedModels.h"
#include "devices/io/IoModelRows.h"
#include "devices/json/JsonDevices.h"
#include "devices/serial/SerialServer.h"
#include "devices/serial/SerialModels.h"
#include "devices/wifi/WifiSerial.h"
#include "devices/zigbee/ZigbeeGateway.h"

namespace
{

template <class T> CKRProtocolBase *Make()
{
    return new T();
}

// A position whose object its family builds from the type's model row.
template <CKRProtocolBase *(*Create)(const model::ModelRow &), const model::ModelRow &Row>
CKRProtocolBase *FromRow()
{
    return Create(Row);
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
    {2,  "CKRProtocolSerialServer",      FromRow<CreateSerialProtocol, kRow48>, kNoFacts},
    {3,  "CKRProtocolDev50",             FromRow<CreateSerialProtocol, kRow50>, kNoFacts},
    {4,  "CKRProtocolDev64",             FromRow<CreateSerialProtocol, kRow64>, kNoFacts},
    {5,  "CKRProtocolDev65",             FromRow<CreateSerialProtocol, kRow65>, kNoFacts},
    {6,  "CKRProtocolDev56",             FromRow<CreateSerialProtocol, kRow56>, kNoFacts},
    {7,  "CKRProtocolDev32",             FromRow<CreateIoProtocol, kRow32>, kNoFacts},
    {8,  "CKRProtocolDev34",             FromRow<CreateIoProtocol, kRow34>, kNoFacts},
    {9,  "CKRProtocolDev49",             FromRow<CreateSerialProtocol, kRow49>, kNoFacts},
    {10, "CKRProtocolDev40",             FromRow<CreateSerialProtocol, kRow40>, kNoFacts},
    {11, "CKRProtocolDev21",             Make<CKRProtocolDev21>, kNoFacts},
    {12, "CKRProtocolDev20",             Make<CKRProtocolDev20>, kNoFacts},
    {13, "CKRProtocolDev23",             Make<CKRProtocolDev23>, kNoFacts},
    {14, "CKRProtocolDev22",             Make<CKRProtocolDev22>, kNoFacts},
    {15, "CKRProtocolDev128",            Make<CKRProtocolDev128>, kNoFacts},
    {16, "CKRProtocolDev144",            Make<CKRProtocolDev144>, kNoFacts},
    {17, "CKRProtocolDev36",             FromRow<CreateIoProtocol, kRow36>, kNoFacts},
    {18, "CKRProtocolDev58",             FromRow<CreateSerialProtocol, kRow58>, kNoFacts},
    {19, "CKRProtocolDev236",            Make<CKRProtocolDev236>, kNoFacts},
    {20, "CKRProtocolDev160",            Make<CKRProtocolDev160>, kNoFacts},
    {21, "CKRProtocolDev240",            Make<CKRProtocolDev240>, kNoFacts},
    {22, "CKRProtocolDev35",             FromRow<CreateIoProtocol, kRow35>, kNoFacts},
    {23, "CKRProtocolDev152",            Make<CKRProtocolDev152>, kNoFacts},
    {24, "CKRProtocolDev151",            Make<CKRProtocolDev151>, kNoFacts},
    {25, "CKRProtocolDev150",            Make<CKRProtocolDev150>, kNoFacts},
    {26, "CKRProtocolDev149",            Make<CKRProtocolDev149>, kNoFacts},
    {27, "CKRProtocolDev37",             FromRow<CreateIoProtocol, kRow37>, kNoFacts},
    {28, "CKRProtocolDev38",             FromRow<CreateIoProtocol, kRow38>, kNoFacts},
    {29, "CKRProtocolDev59",             FromRow<CreateSerialProtocol, kRow59>, kNoFacts},
    {30, "CKRProtocolDev230",            FromRow<CreateIoProtocol, kRow230>, kNoFacts},
    {31, "CKRProtocolDev43",             FromRow<CreateIndexedProtocol, kRow43>, kNoFacts},
    {32, "CKRProtocolDev42",             FromRow<CreateIndexedProtocol, kRow42>, kNoFacts},
    {33, "CKRProtocolDev41",             FromRow<CreateIndexedProtocol, kRow41>, kNoFacts},
    {34, "CKRProtocolDev133",            FromRow<CreateIoProtocol, kRow133>, kNoFacts},
    {35, "CKRProtocolDev39",             FromRow<CreateIoProtocol, kRow39>, kNoFacts},
    {36, "CKRProtocolDev164",            Make<CKRProtocolDev164>, kReadCompletesOnSend},
    {37, "CKRProtocolDev161",            Make<CKRProtocolDev161>, kReadCompletesOnSend},
    {38, "CKRProtocolDev162",            Make<CKRProtocolDev162>, kReadCompletesOnSend},
    {39, "CKRProtocolDev234",            FromRow<CreateIoProtocol, kRow234>, kNoFacts},
    {40, "CKRProtocolDev44",             FromRow<CreateIndexedProtocol, kRow44>, kNoFacts},
    {41, "CKRProtocolDev45",             FromRow<CreateIndexedProtocol, kRow45>, kNoFacts},
    {42, "CKRProtocolDev46",             FromRow<CreateIndexedProtocol, kRow46>, kNoFacts},
    {43, "CKRProtocolDev47",             FromRow<CreateIoProtocol, kRow47>, kNoFacts},
    {44, "CKRProtocolDev51",             Make<CKRProtocolDev51>, kNoFacts},
    {45, "CKRProtocolCanGwEightChannel", Make<CKRProtocolCanGwEightChannel>, kNoFacts},
    {46, "CKRProtocolDev60",             FromRow<CreateSerialProtocol, kRow60>, kNoFacts},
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
