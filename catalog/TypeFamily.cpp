#include "catalog/TypeFamily.h"

#include "catalog/TypeCode.h"

namespace
{

const char kLegacy[] = "legacy";
const char kLegacyCan[] = "legacy CAN";
const char kSerial[] = "serial server";
const char kIndexed[] = "serial server (indexed)";
const char kIoSerial[] = "I/O serial server";
const char kOneBlock[] = "one-block gateway";
const char kWifiSerial[] = "Wi-Fi serial server";
const char kCanGw[] = "CAN gateway";
const char kCanSwitch[] = "CAN switch";
const char kCanRouter[] = "CAN router";
const char kCanWifi[] = "CAN Wi-Fi gateway";
const char kZigBee[] = "ZigBee gateway";
const char kJson[] = "JSON device";

struct FamilyRow {
    uint8_t type;
    const char *family;
};

// The current type codes the library configures, in the order their protocols are registered
// (older codes are normalised first).
// columns: type code | family
constexpr FamilyRow kFamilies[] = {
    {1,   kLegacy    },
    {2,   kLegacy    },
    {3,   kLegacy    },
    {4,   kLegacy    },
    {5,   kLegacy    },
    {6,   kLegacy    },
    {7,   kLegacy    },
    {8,   kLegacy    },
    {9,   kLegacy    },
    {17,  kLegacyCan },
    {18,  kLegacyCan },
    {19,  kLegacyCan },
    {33,  kLegacy    },
    {48,  kSerial    },
    {50,  kSerial    },
    {64,  kSerial    },
    {65,  kSerial    },
    {56,  kSerial    },
    {32,  kSerial    },
    {34,  kSerial    },
    {49,  kSerial    },
    {40,  kSerial    },
    {21,  kCanGw     },
    {20,  kCanGw     },
    {23,  kCanGw     },
    {22,  kCanGw     },
    {128, kCanGw     },
    {144, kCanGw     },
    {36,  kSerial    },
    {58,  kSerial    },
    {236, kCanGw     },
    {160, kCanGw     },
    {240, kCanWifi   },
    {35,  kIoSerial  },
    {152, kCanSwitch },
    {151, kCanRouter },
    {150, kCanSwitch },
    {149, kCanRouter },
    {37,  kIoSerial  },
    {38,  kIoSerial  },
    {59,  kSerial    },
    {230, kWifiSerial},
    {43,  kIndexed   },
    {42,  kIndexed   },
    {41,  kIndexed   },
    {133, kOneBlock  },
    {39,  kIoSerial  },
    {164, kWifiSerial},
    {161, kWifiSerial},
    {162, kWifiSerial},
    {234, kWifiSerial},
    {44,  kIndexed   },
    {45,  kIndexed   },
    {46,  kIndexed   },
    {47,  kIoSerial  },
    {51,  kZigBee    },
    {136, kCanGw     },
    {60,  kSerial    },
    {97,  kJson      },
    {98,  kJson      },
    {99,  kJson      },
};

} // namespace

const char *TypeFamilyName(uint8_t type)
{
    NormalizeTypeCode(&type, nullptr);
    for (const FamilyRow &row : kFamilies)
        if (row.type == type)
            return row.family;
    return nullptr;
}

UpdateForm TypeUpdateForm(uint8_t type)
{
    const char *family = TypeFamilyName(type);
    if (family == nullptr)
        return UpdateForm::Unknown;
    return family == kCanGw || family == kCanWifi ? UpdateForm::Length : UpdateForm::Frame;
}
