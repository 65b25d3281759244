// The detail of a model row as the description its wire kind reads. A family's description
// struct starts with the wire kind it describes (a member `model::WireKind wire` first), so that
// a row whose detail belongs to another kind is refused rather than read as the wrong struct.
#pragma once

#include "protocol/ModelRow.h"

#include <cstddef>
#include <type_traits>

namespace model
{

// The row's detail as a T; null unless the row is of `kind` and its detail describes `kind`.
// T is standard-layout with `model::WireKind wire` as its first member.
template <class T> const T *DetailOf(const ModelRow &row, WireKind kind)
{
    static_assert(std::is_standard_layout<T>::value && offsetof(T, wire) == 0,
                  "a description starts with the wire kind it describes");
    if (row.wire != kind || row.detail == nullptr)
        return nullptr;
    // Read as the first member of whichever description the row points at.
    if (*static_cast<const WireKind *>(row.detail) != kind)
        return nullptr;
    return static_cast<const T *>(row.detail);
}

} // namespace model
