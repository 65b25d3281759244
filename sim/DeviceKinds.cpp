// The device kinds a fleet file may name. A plug-in adds one row with its handler's factory.
#include "sim/AtDevice.h"
#include "sim/Fleet.h"
#include "sim/UpdatePeer.h"
#include "sim/kinds/JsonDevice.h"

namespace sim
{

namespace
{

// name | base behaviour | handler factory
const KindRow kKinds[] = {
    {"legacy",    DeviceKind::Legacy,    nullptr},
    {"multiport", DeviceKind::MultiPort, nullptr},
    {"at",        DeviceKind::Other,     MakeAtHandler},
    {"update",    DeviceKind::Other,     MakeUpdateHandler},
    {"json",      DeviceKind::MultiPort, MakeJsonHandler},
};

} // namespace

const KindRow *FindKind(const std::string &name)
{
    for (const auto &row : kKinds)
        if (name == row.name)
            return &row;
    return nullptr;
}

} // namespace sim
