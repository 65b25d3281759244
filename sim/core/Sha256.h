// SHA-256 of a byte string, as 64 lowercase hexadecimal digits: what the simulator shows of an
// image it assembled, for comparison with the file the host sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim
{

std::string Sha256Hex(const uint8_t *data, size_t size);

} // namespace sim
