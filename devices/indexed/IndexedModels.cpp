#include "devices/indexed/IndexedModels.h"

#include <iterator>

namespace indexed
{
namespace
{

// Block lists in request order.
constexpr uint8_t kBlocks43[] = {0, 1, 2, 2, 2, 2, 3, 3, 3, 3};
constexpr uint8_t kBlocks42[] = {0, 1, 2, 2, 3, 3};
constexpr uint8_t kBlocks41[] = {0, 1, 2, 3};
constexpr uint8_t kBlocks46[] = {0, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4};
constexpr uint8_t kBlocks45[] = {0, 1, 2, 2, 3, 3};
constexpr uint8_t kBlocks44[] = {0, 1, 2, 3};

} // namespace

constexpr model::WireKind kKind = model::WireKind::IndexedBlocks;

// columns: kind, block list, block count, I/O rows, CAN channels
constexpr IndexedModel kModel43 = {kKind, kBlocks43, sizeof kBlocks43, false, 0};
constexpr IndexedModel kModel42 = {kKind, kBlocks42, sizeof kBlocks42, false, 0};
constexpr IndexedModel kModel41 = {kKind, kBlocks41, sizeof kBlocks41, false, 0};
constexpr IndexedModel kModel46 = {kKind, kBlocks46, sizeof kBlocks46, false, 2};
constexpr IndexedModel kModel45 = {kKind, kBlocks45, sizeof kBlocks45, true, 0};
constexpr IndexedModel kModel44 = {kKind, kBlocks44, sizeof kBlocks44, true, 0};

} // namespace indexed

namespace
{

using namespace model;
using namespace model::columns;

// The older codes each current code stands for: older code, second code stored (0: none).
// clang-format off
constexpr TypeAlias kAliases45[] = {{70, 0}};
// clang-format on

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow43 = {43, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, &indexed::kModel43, 4, kFrame};
const ModelRow kRow42 = {42, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, &indexed::kModel42, 2, kFrame};
const ModelRow kRow41 = {41, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, &indexed::kModel41, 1, kFrame};
const ModelRow kRow44 = {44, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<408>, false, true, &indexed::kModel44, 1, kFrame};
const ModelRow kRow45 = {45, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, kAliases45, std::size(kAliases45), kLayoutC, FixedWriteLength<408>, false, true, &indexed::kModel45, 2, kFrame};
const ModelRow kRow46 = {46, "serial server (indexed)", kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, false, &indexed::kModel46, 4, kFrame};
// clang-format on
