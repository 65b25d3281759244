// The registration list: one object of every protocol class, created once at load in this
// order. Position matters: position 1 collects the search answers of every family, every flow
// visits the protocols in this order, and FindProtocolIndex returns the first match.
//
// A class joins the list by filling its row's factory (and including its header); a row whose
// factory is still null keeps its position visible and is skipped.
#include "manager/ProtocolMgr.h"

#include "devices/legacy/ProtocolOld.h"
#include "protocol/IoModels.h"
#include "protocol/SerialServer.h"
#include "protocol/SerialServerVariants.h"

namespace
{

template <class T> CKRProtocolBase *Make()
{
    return new T();
}

struct Registration {
    int position;
    const char *className;
    CKRProtocolBase *(*create)();
};

// position | class | factory (null: the class has not joined yet)
const Registration kRegistrations[] = {
    {1,  "CKRProtocolOld",               Make<CKRProtocolOld>         },
    {2,  "CKRProtocolSerialServer",      Make<CKRProtocolSerialServer>},
    {3,  "CKRProtocolDev50",             Make<CKRProtocolDev50>       },
    {4,  "CKRProtocolDev64",             Make<CKRProtocolDev64>       },
    {5,  "CKRProtocolDev65",             Make<CKRProtocolDev65>       },
    {6,  "CKRProtocolDev56",             Make<CKRProtocolDev56>       },
    {7,  "CKRProtocolDev32",             Make<CKRProtocolDev32>       },
    {8,  "CKRProtocolDev34",             Make<CKRProtocolDev34>       },
    {9,  "CKRProtocolDev49",             Make<CKRProtocolDev49>       },
    {10, "CKRProtocolDev40",             Make<CKRProtocolDev40>       },
    {11, "CKRProtocolDev21",             nullptr                      },
    {12, "CKRProtocolDev20",             nullptr                      },
    {13, "CKRProtocolDev23",             nullptr                      },
    {14, "CKRProtocolDev22",             nullptr                      },
    {15, "CKRProtocolDev128",            nullptr                      },
    {16, "CKRProtocolDev144",            nullptr                      },
    {17, "CKRProtocolDev36",             Make<CKRProtocolDev36>       },
    {18, "CKRProtocolDev58",             Make<CKRProtocolDev58>       },
    {19, "CKRProtocolDev236",            nullptr                      },
    {20, "CKRProtocolDev160",            nullptr                      },
    {21, "CKRProtocolDev240",            nullptr                      },
    {22, "CKRProtocolDev35",             Make<CKRProtocolDev35>       },
    {23, "CKRProtocolDev152",            nullptr                      },
    {24, "CKRProtocolDev151",            nullptr                      },
    {25, "CKRProtocolDev150",            nullptr                      },
    {26, "CKRProtocolDev149",            nullptr                      },
    {27, "CKRProtocolDev37",             Make<CKRProtocolDev37>       },
    {28, "CKRProtocolDev38",             Make<CKRProtocolDev38>       },
    {29, "CKRProtocolDev59",             Make<CKRProtocolDev59>       },
    {30, "CKRProtocolDev230",            Make<CKRProtocolDev230>      },
    {31, "CKRProtocolDev43",             nullptr                      },
    {32, "CKRProtocolDev42",             nullptr                      },
    {33, "CKRProtocolDev41",             nullptr                      },
    {34, "CKRProtocolDev133",            Make<CKRProtocolDev133>      },
    {35, "CKRProtocolDev39",             Make<CKRProtocolDev39>       },
    {36, "CKRProtocolDev164",            nullptr                      },
    {37, "CKRProtocolDev161",            nullptr                      },
    {38, "CKRProtocolDev162",            nullptr                      },
    {39, "CKRProtocolDev234",            Make<CKRProtocolDev234>      },
    {40, "CKRProtocolDev44",             nullptr                      },
    {41, "CKRProtocolDev45",             nullptr                      },
    {42, "CKRProtocolDev46",             nullptr                      },
    {43, "CKRProtocolDev47",             Make<CKRProtocolDev47>       },
    {44, "CKRProtocolDev51",             nullptr                      },
    {45, "CKRProtocolCanGwEightChannel", nullptr                      },
    {46, "CKRProtocolDev60",             Make<CKRProtocolDev60>       },
    {47, "CKRProtocolDev97",             nullptr                      },
    {48, "CKRProtocolDev98",             nullptr                      },
    {49, "CKRProtocolDev99",             nullptr                      },
};

static_assert(sizeof kRegistrations / sizeof kRegistrations[0] == 49,
              "the list keeps all 49 positions");

} // namespace

void CKRProtocolMgr::RegisterProtocols()
{
    for (const Registration &r : kRegistrations) {
        if (r.create != nullptr)
            AddProtocol(r.create());
    }
}
