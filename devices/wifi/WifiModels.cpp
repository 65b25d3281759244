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
constexpr ModelRow WifiRow(uint8_t code, const wifi::WifiModel &detail)
{
    return {code, "Wi-Fi serial server", WireKind::WifiSections, NumberOrder::Network,
            TextEncoding::HostCodePage, ReadCompletion::InsideRead, PasswordRule::None,
            nullptr, 0, WriteLayout::Common, nullptr, false, false, &detail, 0,
            FirmwareForm::Frame};
}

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
