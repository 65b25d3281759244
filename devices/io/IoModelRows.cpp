#include "devices/io/IoModelRows.h"

#include <iterator>

namespace
{

using namespace model;

constexpr char kIoSerial[] = "I/O serial server";
constexpr char kOneBlock[] = "one-block gateway";
constexpr char kSerial[] = "serial server";
constexpr char kWifiSerial[] = "Wi-Fi serial server";

constexpr WireKind kBlocks = WireKind::MultiPortBlocks;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr TextEncoding kUtf8 = TextEncoding::Utf8;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr WriteLayout kLayoutB = WriteLayout::B;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

// The older codes each current code stands for: older code, second code stored (0: none).
constexpr TypeAlias kAliases230[] = {
    {231, 231},
    {232, 232}
};
constexpr TypeAlias kAliases234[] = {
    {235, 235}
};

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow32 = {32, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow34 = {34, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow36 = {36, kSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow35 = {35, kIoSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
const ModelRow kRow37 = {37, kIoSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, nullptr, 0, kFrame};
const ModelRow kRow38 = {38, kIoSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, nullptr, 0, kFrame};
const ModelRow kRow230 = {230, kWifiSerial, kBlocks, kNet, kUtf8, kEveryBlock, kChecked, kAliases230, std::size(kAliases230), kCommon, FixedWriteLength<572>, true, false, nullptr, 0, kFrame};
const ModelRow kRow133 = {133, kOneBlock, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<154>, false, false, nullptr, 0, kFrame};
const ModelRow kRow39 = {39, kIoSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, nullptr, 0, kFrame};
const ModelRow kRow234 = {234, kWifiSerial, kBlocks, kNet, kUtf8, kEveryBlock, kChecked, kAliases234, std::size(kAliases234), kCommon, FixedWriteLength<624>, true, false, nullptr, 0, kFrame};
const ModelRow kRow47 = {47, kIoSerial, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<683>, false, true, nullptr, 0, kFrame};
// clang-format on
