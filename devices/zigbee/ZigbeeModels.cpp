#include "devices/zigbee/ZigbeeModels.h"

#include "devices/zigbee/ZigbeeGateway.h"

namespace
{

using namespace model;

constexpr char kZigBee[] = "ZigBee gateway";

constexpr WireKind kZigbee = WireKind::ZigbeeModule;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow51 = {51, kZigBee, kZigbee, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, nullptr, 0, kFrame};
// clang-format on

CKRProtocolBase *CreateZigbeeProtocol(const model::ModelRow &row)
{
    return row.wire == model::WireKind::ZigbeeModule ? new CKRProtocolDev51(row) : nullptr;
}
