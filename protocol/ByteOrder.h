// Multi-byte numbers in network order (most significant byte first), as the devices' packets
// carry them. Socket-free, for the packet code of every family.
#pragma once

#include <cstddef>
#include <cstdint>

// How a model's blocks hold multi-byte numbers: big-endian (network order) or little-endian
// (host order). Each model declares it in its row; its reads and writes both follow it.
enum class NumberOrder : uint8_t { Network, Host };

namespace byteorder
{

// The n bytes at p (n at most 4) as a number.
inline uint32_t ReadBigEndian(const uint8_t *p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The low n bytes of v (n at most 8) into p, the most significant first.
inline void WriteBigEndian(uint8_t *p, size_t n, uint64_t v)
{
    for (size_t i = 0; i < n; ++i)
        p[n - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace byteorder
