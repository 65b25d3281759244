/*
 * Maps older type codes to current ones through a fixed table, scanned until the first match.
 */
#include "catalog/TypeCode.h"

#include <cstddef>

namespace
{

// input code | code stored in place | second code (0: none)
struct TypeCodeRow {
    uint8_t input;
    uint8_t current;
    uint8_t second;
};

constexpr TypeCodeRow kTypeCodeRows[] = {
    {70,  45,  0  },
    {90,  128, 0  },
    {91,  144, 0  },
    {92,  160, 0  },
    {129, 128, 0  },
    {231, 230, 231},
    {232, 230, 232},
    {235, 234, 235},
    {241, 240, 0  },
    {242, 240, 0  },
    {243, 240, 0  },
    {244, 240, 0  },
    {245, 240, 0  },
    {250, 240, 0  },
    {251, 240, 0  },
    {252, 240, 0  },
    {253, 240, 0  },
    {246, 59,  0  },
    {249, 59,  0  },
    {247, 58,  0  },
    {248, 50,  0  },
};

} // namespace

// 231 becomes 230 with second code 231. Without a second code *second keeps its value, so callers
// preset it. No result is itself an input, so normalising twice changes nothing.
void NormalizeTypeCode(uint8_t *code, uint8_t *second)
{
    if (!code)
        return;
    for (const auto &row : kTypeCodeRows) {
        if (row.input != *code)
            continue;
        *code = row.current;
        if (second && row.second)
            *second = row.second;
        return;
    }
}
