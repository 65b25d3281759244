// The unit tests build protocol objects and call the write geometry without a manager: the
// index of the rows reads the registry's list from the start, as it does in the library.
#include "protocol/ModelIndex.h"

namespace
{

const bool kRowsInUse = (model::UseModelRows(model::kModelRows, model::kModelRowCount), true);

} // namespace
