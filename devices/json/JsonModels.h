// The model rows of the JSON-configured devices:
// one row per current type code, in registry order.
#pragma once

#include "protocol/ModelRow.h"

#include <cstddef>

class CKRProtocolBase;

namespace jsonmembers
{

// How a model carries its JSON.
enum class JsonForm : uint8_t {
    Members,       // the members of the answers' root object are the keys (97, 98)
    SectionBlocks, // type-37 blocks plus blocks that each hold one JSON section document (99)
};

// What differs between the JSON models: the detail of their rows.
struct JsonModel {
    JsonForm form;
    // Members: members whose values are objects or arrays read as their compact JSON text;
    // otherwise they read as the empty text.
    bool nestedAsJson;
    // Members: keys whose staged values are JSON texts, each written alone in its own packet.
    const char *const *sectionKeys;
    size_t sectionKeyCount;
    // Members: write objects are printed compact; otherwise indented.
    bool compactObjects;
};

} // namespace jsonmembers

// The rows, in registry order.
extern const model::ModelRow kRow97, kRow98, kRow99;

// The object of a row of the family (its detail a jsonmembers::JsonModel); null for a row of
// another wire kind or without its detail.
CKRProtocolBase *CreateJsonProtocol(const model::ModelRow &row);
