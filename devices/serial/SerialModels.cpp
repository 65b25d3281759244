#include "devices/serial/SerialModels.h"

#include "protocol/VersionText.h"

#include <iterator>

namespace
{

using namespace model;

constexpr char kSerial[] = "serial server";

constexpr WireKind kBlocks = WireKind::MultiPortBlocks;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

// The older codes each current code stands for: older code, second code stored (0: none).
constexpr TypeAlias kAliases50[] = {
    {248, 0}
};
constexpr TypeAlias kAliases58[] = {
    {247, 0}
};
constexpr TypeAlias kAliases59[] = {
    {246, 0},
    {249, 0}
};

// Type 50: block 0 grows with V1.03, the port block with V1.02.
uint32_t Dev50Length(const std::string &v, uint8_t blockId)
{
    if (blockId == 0)
        return VersionAtLeast(v, "V1.03") ? 184 : 133;
    return 617 + (VersionAtLeast(v, "V1.02") ? 8 : 0);
}

// Types 58 and 59: block 0 grows with V1.02; V1.01 has the long port block.
uint32_t Dev58Length(const std::string &v, uint8_t blockId)
{
    if (blockId == 0)
        return VersionAtLeast(v, "V1.02") ? 184 : 133;
    if (VersionIs(v, "V1.01"))
        return 617 + 150;
    return 617 + (VersionAtLeast(v, "V1.02") ? 9 : 0);
}

// Type 60: block 0 and the port block.
uint32_t Dev60Length(const std::string & /*version*/, uint8_t blockId)
{
    return blockId == 0 ? 133 : 767;
}

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow48 = {48, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow50 = {50, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases50, std::size(kAliases50), kCommon, Dev50Length, true, false, nullptr, 0, kFrame};
const ModelRow kRow64 = {64, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow65 = {65, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow56 = {56, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow49 = {49, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow40 = {40, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow58 = {58, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases58, std::size(kAliases58), kCommon, Dev58Length, true, false, nullptr, 0, kFrame};
const ModelRow kRow59 = {59, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases59, std::size(kAliases59), kCommon, Dev58Length, true, false, nullptr, 0, kFrame};
const ModelRow kRow60 = {60, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, Dev60Length, true, false, nullptr, 0, kFrame};
// clang-format on
