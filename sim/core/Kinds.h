// What the core asks of the device kinds (kinds/Registry.cpp holds the rows): the kinds a fleet
// file may name, and the base exchanges the core runs itself for a device of a base behaviour
// after its plug-in, if any, left a packet alone.
#pragma once

#include "sim/core/Simulator.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sim
{

// A kind of a fleet file: its base behaviour and the factory of its handler (none for the kinds
// the core serves alone).
using HandlerFactory = std::shared_ptr<DeviceHandler> (*)(const nlohmann::json &options,
                                                          std::string *error);
struct KindRow {
    const char *name;
    DeviceKind base;
    HandlerFactory factory;
};
const KindRow *FindKind(const std::string &name);

struct Reply;

// The exchange of a base behaviour: served on the search port or on the config port (a serial
// line counts as both), on the serving thread with the simulator state locked.
enum class BasePort { Search, Config };
using BaseServe = void (*)(Simulator::Impl &sim, size_t device, const Packet &packet, Exchange &ex,
                           const Reply &reply);
struct BaseExchange {
    DeviceKind base;
    BasePort port;
    BaseServe serve;
};
// Nullptr for a base behaviour without an exchange of its own (DeviceKind::Other).
const BaseExchange *FindBaseExchange(DeviceKind base);

} // namespace sim
