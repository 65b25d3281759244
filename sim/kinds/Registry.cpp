// The device kinds. Extension points:
//  - A block-configured family (blocks on the config port, written in layout common, B or C):
//    rows in the device tables of DeviceTypes.cpp, by type code: kBlockLists (its block ids),
//    kLengths (block lengths by firmware; 256 bytes without a row), kWriteForms (its layout),
//    kDefaultFields or kDefaultsLike (its factory values). Its devices are of kind "multiport";
//    nothing here changes.
//  - A family with an exchange of its own (TCP dialogue, other ports, other frames): one file
//    under kinds/ with a DeviceHandler and its factory (see AtDevice.cpp), and one row in kKinds
//    naming the kind for fleet files. The core still answers the search for its devices.
//  - A new base behaviour the core serves without a plug-in (rare): a DeviceKind, a row in
//    kBaseExchanges and its serving function in a file of its own (see LegacyDevice.cpp).
#include "sim/core/Kinds.h"
#include "sim/kinds/AtDevice.h"
#include "sim/kinds/IndexedDevice.h"
#include "sim/kinds/JsonDevice.h"
#include "sim/kinds/LegacyDevice.h"
#include "sim/kinds/MultiPortDevice.h"
#include "sim/kinds/UpdatePeer.h"
#include "sim/kinds/WifiDevice.h"
#include "sim/kinds/ZigbeeDevice.h"

namespace sim
{

namespace
{

// name | base behaviour | handler factory
const KindRow kKinds[] = {
    {"legacy",    DeviceKind::Legacy,    nullptr           },
    {"multiport", DeviceKind::MultiPort, nullptr           },
    {"at",        DeviceKind::MultiPort, MakeAtHandler     },
    {"update",    DeviceKind::Other,     MakeUpdateHandler },
    {"wifi",      DeviceKind::Other,     MakeWifiHandler   },
    {"zigbee",    DeviceKind::MultiPort, MakeZigbeeHandler },
    {"indexed",   DeviceKind::MultiPort, MakeIndexedHandler},
    {"json",      DeviceKind::MultiPort, MakeJsonHandler   },
};

// base behaviour | port it is served on | exchange
const BaseExchange kBaseExchanges[] = {
    {DeviceKind::Legacy,    BasePort::Search, ServeLegacy   },
    {DeviceKind::MultiPort, BasePort::Config, ServeMultiPort},
};

} // namespace

const KindRow *FindKind(const std::string &name)
{
    for (const auto &row : kKinds)
        if (name == row.name)
            return &row;
    return nullptr;
}

const BaseExchange *FindBaseExchange(DeviceKind base)
{
    for (const auto &row : kBaseExchanges)
        if (row.base == base)
            return &row;
    return nullptr;
}

} // namespace sim
