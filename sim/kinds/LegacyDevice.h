#pragma once

#include "sim/core/Kinds.h"

namespace sim
{

// The base exchange of DeviceKind::Legacy (a BaseServe of the registry).
void ServeLegacy(Simulator::Impl &sim, size_t device, const Packet &pk, Exchange &ex,
                 const Reply &reply);

} // namespace sim
