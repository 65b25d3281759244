#include "devices/legacy/LegacyModels.h"

namespace
{

using namespace model;

constexpr char kLegacy[] = "legacy";
constexpr char kLegacyCan[] = "legacy CAN";

constexpr WireKind kItems = WireKind::LegacyItems;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kEveryItem = ReadCompletion::EveryItem;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow1 = {1, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow2 = {2, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow3 = {3, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow4 = {4, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow5 = {5, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow6 = {6, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow7 = {7, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow8 = {8, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow9 = {9, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow17 = {17, kLegacyCan, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow18 = {18, kLegacyCan, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow19 = {19, kLegacyCan, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
const ModelRow kRow33 = {33, kLegacy, kItems, kNet, kHostText, kEveryItem, kChecked, nullptr, 0, kCommon, nullptr, false, false, nullptr, 0, kFrame};
// clang-format on
