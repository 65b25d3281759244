// The registration list: one object of every protocol class, created once at load in this
// order. Position matters: position 1 collects the search answers of every family, every flow
// visits the protocols in this order, and FindProtocolIndex returns the first match.
//
// A class joins the list by filling its row's factory (and including its header); a row whose
// factory is still null keeps its position visible and is skipped.
#include "manager/ProtocolMgr.h"

#include "devices/legacy/ProtocolOld.h"
#include "devices/io/IoModels.h"
#include "devices/json/JsonDevices.h"
#include "devices/serial/SerialServer.h"
#include "devices/serial/SerialServerVariants.h"

namespace
{

template <class T> CKRProtocolBase *Make()
{
    return new T();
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
    {11, "CKRProtocolDev21",             nullptr, kNoFacts},
    {12, "CKRProtocolDev20",             nullptr, kNoFacts},
    {13, "CKRProtocolDev23",             nullptr, kNoFacts},
    {14, "CKRProtocolDev22",             nullptr, kNoFacts},
    {15, "CKRProtocolDev128",            nullptr, kNoFacts},
    {16, "CKRProtocolDev144",            nullptr, kNoFacts},
    {17, "CKRProtocolDev36",             Make<CKRProtocolDev36>, kNoFacts},
    {18, "CKRProtocolDev58",             Make<CKRProtocolDev58>, kNoFacts},
    {19, "CKRProtocolDev236",            nullptr, kNoFacts},
    {20, "CKRProtocolDev160",            nullptr, kNoFacts},
    {21, "CKRProtocolDev240",            nullptr, kNoFacts},
    {22, "CKRProtocolDev35",             Make<CKRProtocolDev35>, kNoFacts},
    {23, "CKRProtocolDev152",            nullptr, kNoFacts},
    {24, "CKRProtocolDev151",            nullptr, kNoFacts},
    {25, "CKRProtocolDev150",            nullptr, kNoFacts},
    {26, "CKRProtocolDev149",            nullptr, kNoFacts},
    {27, "CKRProtocolDev37",             Make<CKRProtocolDev37>, kNoFacts},
    {28, "CKRProtocolDev38",             Make<CKRProtocolDev38>, kNoFacts},
    {29, "CKRProtocolDev59",             Make<CKRProtocolDev59>, kNoFacts},
    {30, "CKRProtocolDev230",            Make<CKRProtocolDev230>, kNoFacts},
    {31, "CKRProtocolDev43",             nullptr, kNoFacts},
    {32, "CKRProtocolDev42",             nullptr, kNoFacts},
    {33, "CKRProtocolDev41",             nullptr, kNoFacts},
    {34, "CKRProtocolDev133",            Make<CKRProtocolDev133>, kNoFacts},
    {35, "CKRProtocolDev39",             Make<CKRProtocolDev39>, kNoFacts},
    {36, "CKRProtocolDev164",            nullptr, kReadCompletesOnSend},
    {37, "CKRProtocolDev161",            nullptr, kReadCompletesOnSend},
    {38, "CKRProtocolDev162",            nullptr, kReadCompletesOnSend},
    {39, "CKRProtocolDev234",            Make<CKRProtocolDev234>, kNoFacts},
    {40, "CKRProtocolDev44",             nullptr, kNoFacts},
    {41, "CKRProtocolDev45",             nullptr, kNoFacts},
    {42, "CKRProtocolDev46",             nullptr, kNoFacts},
    {43, "CKRProtocolDev47",             Make<CKRProtocolDev47>, kNoFacts},
    {44, "CKRProtocolDev51",             nullptr, kNoFacts},
    {45, "CKRProtocolCanGwEightChannel", nullptr, kNoFacts},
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
