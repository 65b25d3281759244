#include "devices/can/CanModels.h"

#include "devices/can/CanGwBase.h"
#include "devices/can/CanGwModels.h"
#include "devices/can/CanWifiGw.h"

#include "protocol/VersionText.h"

#include <iterator>

namespace
{

using namespace model;

constexpr char kCanGw[] = "CAN gateway";
constexpr char kCanRouter[] = "CAN router";
constexpr char kCanSwitch[] = "CAN switch";
constexpr char kCanWifi[] = "CAN Wi-Fi gateway";

constexpr WireKind kBlocks = WireKind::MultiPortBlocks;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;
constexpr FirmwareForm kLength = FirmwareForm::Length;

// The older codes each current code stands for: older code, second code stored (0: none).
constexpr TypeAlias kAliases128[] = {
    {90,  0},
    {129, 0}
};
constexpr TypeAlias kAliases144[] = {
    {91, 0}
};
constexpr TypeAlias kAliases160[] = {
    {92, 0}
};
constexpr TypeAlias kAliases240[] = {
    {241, 0},
    {242, 0},
    {243, 0},
    {244, 0},
    {245, 0},
    {250, 0},
    {251, 0},
    {252, 0},
    {253, 0}
};

// Type 128: the block grows with V1.01 and again with V1.10.
uint32_t Dev128Length(const std::string &v, uint8_t /*blockId*/)
{
    if (VersionAtLeast(v, "V1.10"))
        return 4508;
    if (VersionAtLeast(v, "V1.01") && VersionBelow(v, "V1.10"))
        return 541;
    return 460;
}

// Types 144, 150 and 152: V1.10 adds the long channel part.
uint32_t CanSwitchLength(const std::string &v, uint8_t /*blockId*/)
{
    return 300 + (VersionAtLeast(v, "V1.10") ? 1984 : 0);
}

// Type 160: V1.10 adds the long channel part.
uint32_t Dev160Length(const std::string &v, uint8_t /*blockId*/)
{
    return 180 + (VersionAtLeast(v, "V1.10") ? 992 : 0);
}

// Type 240: the device part by firmware, then the Wi-Fi part (V1.07: 56 bytes, V1.08 on: 58).
uint32_t Dev240Length(const std::string &v, uint8_t /*blockId*/)
{
    uint32_t base = 367;
    if (VersionAtLeast(v, "V3.01") || VersionIs(v, "V2.12"))
        base = 1098;
    else if (VersionAtLeast(v, "V3.00"))
        base = 1044;
    else if (VersionAtLeast(v, "V2.11"))
        base = 1045;
    else if (VersionAtLeast(v, "V2.03"))
        base = 991;
    if (VersionIs(v, "V1.07"))
        return base + 56;
    return base + (VersionAtLeast(v, "V1.08") ? 58 : 0);
}

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow21 = {21, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &can::kTwoChannelsL1, 0, kLength};
const ModelRow kRow20 = {20, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &can::kOneChannelL1, 0, kLength};
const ModelRow kRow23 = {23, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &can::kTwoChannelsL1, 0, kLength};
const ModelRow kRow22 = {22, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<256>, false, false, &can::kOneChannelL1, 0, kLength};
const ModelRow kRow128 = {128, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases128, std::size(kAliases128), kCommon, Dev128Length, false, false, &can::kFourChannels, 0, kLength};
const ModelRow kRow144 = {144, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases144, std::size(kAliases144), kCommon, CanSwitchLength, false, false, &can::kTwoChannelsL2, 0, kLength};
const ModelRow kRow236 = {236, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<261>, false, false, &can::kTwoChannelsL3, 0, kLength};
const ModelRow kRow160 = {160, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases160, std::size(kAliases160), kCommon, Dev160Length, false, false, &can::kOneChannelL2, 0, kLength};
const ModelRow kRow240 = {240, kCanWifi, kBlocks, kNet, kHostText, kEveryBlock, kChecked, kAliases240, std::size(kAliases240), kCommon, Dev240Length, false, false, &can::kWifiGateway, 0, kLength};
const ModelRow kRow152 = {152, kCanSwitch, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, CanSwitchLength, false, false, &can::kSwitch, 0, kFrame};
const ModelRow kRow151 = {151, kCanRouter, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<184>, false, false, &can::kRouter, 0, kFrame};
const ModelRow kRow150 = {150, kCanSwitch, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, CanSwitchLength, false, false, &can::kSwitch, 0, kFrame};
const ModelRow kRow149 = {149, kCanRouter, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<184>, false, false, &can::kRouter, 0, kFrame};
const ModelRow kRow136 = {136, kCanGw, kBlocks, kNet, kHostText, kEveryBlock, kChecked, nullptr, 0, kCommon, FixedWriteLength<1082>, false, false, &can::kEightChannels, 0, kLength};
// clang-format on

namespace
{

// The models a CAN row's detail may point at.
const can::CanModel *const kCanModels[] = {
    &can::kOneChannelL1, &can::kTwoChannelsL1, &can::kTwoChannelsL2, &can::kOneChannelL2,
    &can::kFourChannels, &can::kTwoChannelsL3, &can::kEightChannels, &can::kSwitch,
    &can::kRouter,       &can::kWifiGateway,
};

} // namespace

CKRProtocolBase *CreateCanProtocol(const model::ModelRow &row)
{
    if (row.wire != model::WireKind::MultiPortBlocks)
        return nullptr;
    for (const can::CanModel *m : kCanModels) {
        if (row.detail == m)
            return new CKRProtocolCanGwNew(row, *m);
    }
    return nullptr;
}
