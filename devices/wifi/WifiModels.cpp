#include "devices/wifi/WifiModels.h"

#include "devices/wifi/WifiSerial.h"

using namespace model;

namespace
{

// ports | station keys
constexpr wifi::WifiModel kFourPorts = {4, true};
constexpr wifi::WifiModel kOnePort = {1, false};
constexpr wifi::WifiModel kTwoPorts = {2, false};

// What the models share: the four sections are read inside ReadConfig, network order, no
// password, no block writes.
// The row's columns: code | family | wire kind | byte order | text | read completes | password |
// aliases | write layout | write length | length in command | restart keeps destination |
// detail | layout-C ports | firmware form
// clang-format off
constexpr ModelRow WifiRow(uint8_t code, const wifi::WifiModel &detail)
{
    return {code, "Wi-Fi serial server", WireKind::WifiSections, NumberOrder::Network, TextEncoding::HostCodePage, ReadCompletion::InsideRead, PasswordRule::None, nullptr, 0, WriteLayout::Common, nullptr, false, false, &detail, 0, FirmwareForm::Frame};
}
// clang-format on

} // namespace

// code | the model's description
const ModelRow kRow164 = WifiRow(164, kFourPorts);
const ModelRow kRow161 = WifiRow(161, kOnePort);
const ModelRow kRow162 = WifiRow(162, kTwoPorts);

CKRProtocolBase *CreateWifiProtocol(const ModelRow &row)
{
    if (row.wire != WireKind::WifiSections || row.detail == nullptr)
        return nullptr;
    return new CKRProtocolWifiSerial(row);
}
