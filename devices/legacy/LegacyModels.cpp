#include "devices/legacy/LegacyModels.h"

#include "devices/legacy/ProtocolOld.h"

using namespace model;
using krlegacy::LegacyModel;

namespace
{

constexpr char kLegacy[] = "legacy";
constexpr char kLegacyCan[] = "legacy CAN";

// CAN channels | Q3R items | Q3R reset
constexpr LegacyModel kSerial = {false, false, false};
constexpr LegacyModel kQ3r = {false, true, false};
constexpr LegacyModel kQ3rReset = {false, true, true};
constexpr LegacyModel kCan = {true, false, false};

// What the legacy types share: tagged items in network order, a read complete when every item
// asked for was answered, the password checked, no block writes.
// The row's columns: code | family | wire kind | byte order | text | read completes | password |
// aliases | write layout | write length | length in command | restart keeps destination |
// detail | layout-C ports | firmware form
// clang-format off
constexpr ModelRow LegacyRow(uint8_t code, const char *family, const LegacyModel &detail)
{
    return {code, family, WireKind::LegacyItems, NumberOrder::Network, TextEncoding::HostCodePage, ReadCompletion::EveryItem, PasswordRule::Checked, nullptr, 0, WriteLayout::Common, nullptr, false, false, &detail, 0, FirmwareForm::Frame};
}
// clang-format on

} // namespace

// code | family | the type's item groups
const ModelRow kRow1 = LegacyRow(1, kLegacy, kSerial);
const ModelRow kRow2 = LegacyRow(2, kLegacy, kSerial);
const ModelRow kRow3 = LegacyRow(3, kLegacy, kQ3r);
const ModelRow kRow4 = LegacyRow(4, kLegacy, kSerial);
const ModelRow kRow5 = LegacyRow(5, kLegacy, kSerial);
const ModelRow kRow6 = LegacyRow(6, kLegacy, kSerial);
const ModelRow kRow7 = LegacyRow(7, kLegacy, kQ3rReset);
const ModelRow kRow8 = LegacyRow(8, kLegacy, kSerial);
const ModelRow kRow9 = LegacyRow(9, kLegacy, kQ3r);
const ModelRow kRow17 = LegacyRow(17, kLegacyCan, kCan);
const ModelRow kRow18 = LegacyRow(18, kLegacyCan, kCan);
const ModelRow kRow19 = LegacyRow(19, kLegacyCan, kCan);
const ModelRow kRow33 = LegacyRow(33, kLegacy, kSerial);

namespace krlegacy
{

const ModelRow *const kLegacyRows[] = {
    &kRow1, &kRow2, &kRow3,  &kRow4,  &kRow5,  &kRow6,  &kRow7,
    &kRow8, &kRow9, &kRow17, &kRow18, &kRow19, &kRow33,
};
const size_t kLegacyRowCount = sizeof kLegacyRows / sizeof kLegacyRows[0];

const LegacyModel *FindLegacyModel(int type)
{
    for (const ModelRow *row : kLegacyRows)
        if (row->code == type)
            return static_cast<const LegacyModel *>(row->detail);
    return nullptr;
}

} // namespace krlegacy

CKRProtocolBase *CreateLegacyProtocol(const ModelRow &row)
{
    if (row.wire != WireKind::LegacyItems)
        return nullptr;
    CKRProtocolBase *protocol = new CKRProtocolOld();
    protocol->SetModelRow(&row);
    return protocol;
}
