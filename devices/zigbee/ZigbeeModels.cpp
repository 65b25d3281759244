#include "devices/zigbee/ZigbeeModels.h"

#include "devices/zigbee/ZigbeeGateway.h"

using model::ModelRow;

namespace
{

constexpr char kZigBee[] = "ZigBee gateway";

} // namespace

// The one ZigBee type: its blocks are a serial server's (network order, the common write
// layout, 256 bytes a block), its module settings travel through the module exchange.
// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow51 = {51, kZigBee, model::WireKind::ZigbeeModule, NumberOrder::Network, model::TextEncoding::HostCodePage, model::ReadCompletion::EveryBlock, model::PasswordRule::Checked, nullptr, 0, model::WriteLayout::Common, model::FixedWriteLength<256>, false, false, nullptr, 0, model::FirmwareForm::Frame};
// clang-format on

CKRProtocolBase *CreateZigbeeProtocol(const model::ModelRow &row)
{
    return row.wire == model::WireKind::ZigbeeModule ? new CKRProtocolDev51(row) : nullptr;
}
