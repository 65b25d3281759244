#include "devices/json/JsonModels.h"

#include "devices/json/JsonDevices.h"

using namespace model;
using jsonmembers::JsonForm;
using jsonmembers::JsonModel;

namespace
{

// The section keys type 98 writes as raw JSON values.
const char *const kRawSections98[] = {"W_SYS", "W_USER", "W_WIFI", "W_STREAM"};

// form | nested values as JSON | section keys written alone | compact write objects
constexpr JsonModel kIndentedMembers = {JsonForm::Members, false, nullptr, 0, false};
constexpr JsonModel kCompactMembers = {JsonForm::Members, true, kRawSections98, 4, true};
constexpr JsonModel kSectionBlocks = {JsonForm::SectionBlocks, false, nullptr, 0, false};
static_assert(sizeof kRawSections98 / sizeof kRawSections98[0] == 4, "four raw sections");

// What the JSON types share: network order, the password checked, the restart sent where the
// last exchange went. The members (97, 98) are written as JSON objects, not blocks.
// The row's columns: code | family | wire kind | byte order | text | read completes | password |
// aliases | write layout | write length | length in command | restart keeps destination |
// detail | layout-C ports | firmware form
// clang-format off
constexpr ModelRow JsonRow(uint8_t code, ReadCompletion completion, WriteLayout layout, WriteLengthFn writeLength, const JsonModel &detail)
{
    return {code, "JSON device", WireKind::JsonMembers, NumberOrder::Network, TextEncoding::HostCodePage, completion, PasswordRule::Checked, nullptr, 0, layout, writeLength, false, true, &detail, 0, FirmwareForm::Frame};
}
// clang-format on

} // namespace

// code | read completes | write layout | write length | the model's description
// clang-format off
const ModelRow kRow97 = JsonRow(97, ReadCompletion::ClosingMember, WriteLayout::Common, nullptr, kIndentedMembers);
const ModelRow kRow98 = JsonRow(98, ReadCompletion::ClosingMember, WriteLayout::Common, nullptr, kCompactMembers);
const ModelRow kRow99 = JsonRow(99, ReadCompletion::EveryBlock, WriteLayout::B, FixedWriteLength<1440>, kSectionBlocks);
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
