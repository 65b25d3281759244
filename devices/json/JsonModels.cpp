#include "devices/json/JsonModels.h"

#include "devices/json/JsonDevices.h"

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

using jsonmembers::JsonForm;
using jsonmembers::JsonModel;

// The section keys type 98 writes as raw JSON values.
const char *const kRawSections98[] = {"W_SYS", "W_USER", "W_WIFI", "W_STREAM"};

// form | nested values as JSON | section keys written alone | compact write objects
constexpr JsonModel kIndentedMembers = {JsonForm::Members, false, nullptr, 0, false};
constexpr JsonModel kCompactMembers = {JsonForm::Members, true, kRawSections98, 4, true};
constexpr JsonModel kSectionBlocks = {JsonForm::SectionBlocks, false, nullptr, 0, false};
static_assert(sizeof kRawSections98 / sizeof kRawSections98[0] == 4, "four raw sections");

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow97 = {97, kJson, kMembers, kNet, kHostText, kClosingMember, kChecked, nullptr, 0, kCommon, nullptr, false, true, &kIndentedMembers, 0, kFrame};
const ModelRow kRow98 = {98, kJson, kMembers, kNet, kHostText, kClosingMember, kChecked, nullptr, 0, kCommon, nullptr, false, true, &kCompactMembers, 0, kFrame};
const ModelRow kRow99 = {99, kJson, kMembers, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kLayoutB, FixedWriteLength<1440>, false, true, &kSectionBlocks, 0, kFrame};
// clang-format on

CKRProtocolBase *CreateJsonProtocol(const ModelRow &row)
{
    if (row.wire != WireKind::JsonMembers || row.detail == nullptr)
        return nullptr;
    switch (static_cast<const JsonModel *>(row.detail)->form) {
    case JsonForm::Members:
        return new CKRProtocolJsonMembers(row);
    case JsonForm::SectionBlocks:
        return new CKRProtocolDev99();
    }
    return nullptr;
}
