#include "devices/can/CanModels.h"

#include "devices/can/CanGwBase.h"
#include "devices/can/CanGwModels.h"

#include "protocol/VersionText.h"

#include <iterator>

namespace
{

using namespace model;
using namespace model::columns;

constexpr char kCanGw[] = "CAN gateway";
constexpr char kCanRouter[] = "CAN router";
constexpr char kCanSwitch[] = "CAN switch";
constexpr char kCanWifi[] = "CAN Wi-Fi gateway";

// What every CAN type shares: the multi-port blocks in network order, texts in the host's code
// page, a read complete when every block of it answered, a checked password, and writes in the
// common layout without the length in the command. The rest is the type's own.
constexpr ModelRow CanRow(uint8_t code, const char *family, const TypeAlias *aliases,
                          size_t aliasCount, WriteLengthFn writeLength, const can::CanModel &table,
                          FirmwareForm firmware)
{
    return {code,
            family,
            WireKind::MultiPortBlocks,
            NumberOrder::Network,
            TextEncoding::HostCodePage,
            ReadCompletion::EveryBlock,
            PasswordRule::Checked,
            aliases,
            aliasCount,
            WriteLayout::Common,
            writeLength,
            false, // the length is not in the command
            false, // the restart goes to the device addressed
            &table,
            0, // no layout-C ports
            firmware};
}

// The older codes each current code stands for: older code, second code stored (0: none).
// clang-format off
constexpr TypeAlias kAliases128[] = {{90, 0}, {129, 0}};
constexpr TypeAlias kAliases144[] = {{91, 0}};
constexpr TypeAlias kAliases160[] = {{92, 0}};
constexpr TypeAlias kAliases240[] = {{241, 0}, {242, 0}, {243, 0}, {244, 0}, {245, 0}, {250, 0}, {251, 0}, {252, 0}, {253, 0}};
// clang-format on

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

// code | family | aliases | write length | table (detail) | firmware form
// clang-format off
const ModelRow kRow21 = CanRow(21, kCanGw, nullptr, 0, FixedWriteLength<256>, can::kTwoChannelsL1, kLength);
const ModelRow kRow20 = CanRow(20, kCanGw, nullptr, 0, FixedWriteLength<256>, can::kOneChannelL1, kLength);
const ModelRow kRow23 = CanRow(23, kCanGw, nullptr, 0, FixedWriteLength<256>, can::kTwoChannelsL1, kLength);
const ModelRow kRow22 = CanRow(22, kCanGw, nullptr, 0, FixedWriteLength<256>, can::kOneChannelL1, kLength);
const ModelRow kRow128 = CanRow(128, kCanGw, kAliases128, std::size(kAliases128), Dev128Length, can::kFourChannels, kLength);
const ModelRow kRow144 = CanRow(144, kCanGw, kAliases144, std::size(kAliases144), CanSwitchLength, can::kTwoChannelsL2, kLength);
const ModelRow kRow236 = CanRow(236, kCanGw, nullptr, 0, FixedWriteLength<261>, can::kTwoChannelsL3, kLength);
const ModelRow kRow160 = CanRow(160, kCanGw, kAliases160, std::size(kAliases160), Dev160Length, can::kOneChannelL2, kLength);
const ModelRow kRow240 = CanRow(240, kCanWifi, kAliases240, std::size(kAliases240), Dev240Length, can::kWifiGateway, kLength);
const ModelRow kRow152 = CanRow(152, kCanSwitch, nullptr, 0, CanSwitchLength, can::kSwitch, kFrame);
const ModelRow kRow151 = CanRow(151, kCanRouter, nullptr, 0, FixedWriteLength<184>, can::kRouter, kFrame);
const ModelRow kRow150 = CanRow(150, kCanSwitch, nullptr, 0, CanSwitchLength, can::kSwitch, kFrame);
const ModelRow kRow149 = CanRow(149, kCanRouter, nullptr, 0, FixedWriteLength<184>, can::kRouter, kFrame);
const ModelRow kRow136 = CanRow(136, kCanGw, nullptr, 0, FixedWriteLength<1082>, can::kEightChannels, kLength);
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
