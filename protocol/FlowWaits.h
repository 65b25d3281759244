// Every fixed pause and idle window of the configuration flows, ms: the one place the code takes
// them from. The reference's table of waits (docs/exports.md) lists these names and numbers, and
// the performance driver (bench/perf.py) computes each flow's mandated figure from this file.
//
// A pause is always waited; a window ends early when what it waits for arrives (an answering
// device ends it at once, so a window counts 0 in a mandated figure).
#pragma once

#include <cstdint>

namespace waits
{

// Search: the pause after the search request is sent (KR_SearchAll, KR_Search).
constexpr uint32_t kSearchPause = 5;

// The read, password and modify flows of the manager.
constexpr uint32_t kAfterRequests = 200;   // pause after a read's requests (read and password)
constexpr uint32_t kPollSleep = 10;        // between two polls of the answers
constexpr uint32_t kByIpRounds = 200;      // read by IP: polls at most (window kByIpRounds x 10)
constexpr uint32_t kReadWindow = 500;      // window of a read by MAC (and IP) after the last answer
constexpr uint32_t kPasswordWindow = 1500; // window of a password read after the last answer
constexpr uint32_t kAfterWrites = 500;     // pause after a write
constexpr uint32_t kReadAttemptsBeforeWrite = 5; // reads a write by MAC tries before it gives up

// The block exchanges of the multi-port protocol (the field-table families).
constexpr uint32_t kRequestGap = 100;   // pause after each block read request, the last included
constexpr uint32_t kWriteGap = 180;     // pause after each block write, the last included
constexpr uint32_t kRestartDelay = 120; // pause after that, before the restart command

// The JSON devices (types 97, 98): their write objects go out back to back, then this pause and
// the restart command.
constexpr uint32_t kJsonRestartDelay = 120;

// The Wi-Fi serial servers (types 161, 162, 164).
constexpr uint32_t kWifiAnswerWindow = 150; // window for each of the four section answers
constexpr uint32_t kWifiSectionGap = 2000;  // pause before the Ethernet, Wi-Fi and DHCP writes
constexpr uint32_t kWifiClosingGap = 1000;  // pause before each of the two closing requests
constexpr uint32_t kWifiAfterCommand = 100; // pause after the reset request of "RESETDEV"

// The ZigBee gateway (type 51): the module exchanges through serial port 1.
constexpr uint32_t kZigbeeAfterSwitch = 5000; // pause after port 1 is switched (the restart)
constexpr uint32_t kZigbeeReadWindow = 5000;  // window for the module's read answer
constexpr uint32_t kZigbeeAckWindow = 1000;   // window for the module's write acknowledgement

} // namespace waits
