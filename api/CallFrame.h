// The parts of an export's call frame that every export group shares.
#pragma once

namespace frame
{

// A null text argument counts as the empty text.
inline const char *Text(const char *s)
{
    return s ? s : "";
}

// Runs an export's body; nothing thrown crosses the boundary: the export's own failure result
// is returned instead.
template <typename F> int Guard(int failure, F &&body)
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

} // namespace frame
