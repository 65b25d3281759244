// The fleet kind "indexed": serial servers that answer block reads with an index (types 41 to
// 46). A read request names a block and an index (byte 15: the n-th port's block 2 or 3); the
// device answers with the block and the index in front of the bytes of its storage block (the
// block ids of DeviceTypes.cpp, numbered as layout C names them). Type 46 keeps its two CAN
// blocks (block 4, index 0 and 1) on the CAN port: they are read and written there only, and
// every other block only on the config port. Writes of the other blocks, the restart and the
// restore-defaults command are served as for every multi-port device.
//   { "kind": "indexed", "type": 46, "mac": "02:4B:52:00:00:0A" }
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sim
{

class DeviceHandler;

// The CAN port of type 46.
constexpr uint16_t kIndexedCanPort = 8802;

std::shared_ptr<DeviceHandler> MakeIndexedHandler(const nlohmann::json &options,
                                                  std::string *error);

} // namespace sim
