// How the page groups a device's keys the way a person thinks of them: the device itself, its
// network, each serial or CAN port, Wi-Fi, ZigBee, I/O. The groups come from the key names
// alone (a table of patterns), so a family that brings new keys shows without a change here;
// a key no pattern knows lands in a group of its own prefix or under "Other settings".
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace serve
{

struct KeyGroup {
    std::string id;    // "device", "network", "serial2", "can1", ... stable for the page
    std::string title; // "Device", "Network", "Serial port 2", "CAN port 1", ...
};

// The group of one key on a device of the given family (as cli::FamilyName names it: on a CAN
// family the numbered C1_, C2_ ... keys belong to its CAN ports).
KeyGroup GroupOf(const std::string &key, const std::string &family);

struct GroupedKeys {
    KeyGroup group;
    std::vector<std::string> keys; // in the device's order
};

// The keys in their groups: device, network, ports by number, radios, I/O, then the rest;
// keys keep the device's order inside a group.
std::vector<GroupedKeys> GroupKeys(const std::vector<std::string> &keys, const std::string &family);

// Keys the page shows but never writes: what the device reports of itself.
bool IsReadOnlyKey(const std::string &key);

} // namespace serve
