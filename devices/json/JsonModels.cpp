#include "devices/json/JsonModels.h"

namespace
{

using namespace model;

constexpr char kJson[] = "JSON device";

constexpr WireKind kMembers = WireKind::JsonMembers;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr ReadCompletion kClosingMember = ReadCompletion::ClosingMember;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr WriteLayout kLayoutB = WriteLayout::B;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow97 = {97, kJson, kMembers, kNet, kHostText, kClosingMember, kChecked, nullptr, 0, kCommon, nullptr, false, true, nullptr, 0, kFrame};
const ModelRow kRow98 = {98, kJson, kMembers, kNet, kHostText, kClosingMember, kChecked, nullptr, 0, kCommon, nullptr, false, true, nullptr, 0, kFrame};
const ModelRow kRow99 = {99, kJson, kMembers, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<1440>, false, true, nullptr, 0, kFrame};
// clang-format on
