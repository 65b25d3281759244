#include "devices/indexed/IndexedModels.h"

#include <iterator>

namespace
{

using namespace model;

constexpr char kIndexed[] = "serial server (indexed)";

constexpr WireKind kIndexedBlocks = WireKind::IndexedBlocks;
constexpr NumberOrder kHost = NumberOrder::Host;
constexpr TextEncoding kByDevice = TextEncoding::ByDevice;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kLayoutC = WriteLayout::C;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

// The older codes each current code stands for: older code, second code stored (0: none).
constexpr TypeAlias kAliases45[] = {
    {70, 0}
};

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow43 = {43, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, nullptr, 4, kFrame};
const ModelRow kRow42 = {42, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, nullptr, 2, kFrame};
const ModelRow kRow41 = {41, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, true, nullptr, 1, kFrame};
const ModelRow kRow44 = {44, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<408>, false, true, nullptr, 1, kFrame};
const ModelRow kRow45 = {45, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, kAliases45, std::size(kAliases45), kLayoutC, FixedWriteLength<408>, false, true, nullptr, 2, kFrame};
const ModelRow kRow46 = {46, kIndexed, kIndexedBlocks, kHost, kByDevice, kEveryBlock, kChecked, nullptr, 0, kLayoutC, FixedWriteLength<400>, false, false, nullptr, 4, kFrame};
// clang-format on
