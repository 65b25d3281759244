// The simulator with the devices a fleet text declares, for the tests of the plug-in kinds.
#pragma once

#include "sim/core/Fleet.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rig
{

// Parses the fleet, adds its devices and starts the simulator; a fatal failure when any step
// fails (call it inside ASSERT_NO_FATAL_FAILURE).
inline void StartFleet(sim::Simulator &simulator, const char *fleet)
{
    std::vector<sim::DeviceConfig> devices;
    std::string error;
    ASSERT_TRUE(sim::ParseFleet(fleet, devices, &error)) << error;
    for (auto &d : devices)
        simulator.AddDevice(d);
    ASSERT_TRUE(simulator.Start(&error)) << error;
}

} // namespace rig
