#include "devices/wifi/WifiModels.h"

#include "devices/wifi/WifiSerial.h"

namespace
{

using namespace model;

constexpr char kWifiSerial[] = "Wi-Fi serial server";

constexpr WireKind kSections = WireKind::WifiSections;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr ReadCompletion kInsideRead = ReadCompletion::InsideRead;
constexpr PasswordRule kNoPassword = PasswordRule::None;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;

// ports | station keys
constexpr wifi::WifiModel kFourPorts = {4, true};
constexpr wifi::WifiModel kOnePort = {1, false};
constexpr wifi::WifiModel kTwoPorts = {2, false};

} // namespace

// code | family | wire kind | byte order | text | read completes | password | aliases |
// write layout | write length | length in command | restart keeps destination | detail |
// layout-C ports | firmware form
// clang-format off
const ModelRow kRow164 = {164, kWifiSerial, kSections, kNet, kHostText, kInsideRead, kNoPassword, nullptr, 0, kCommon, nullptr, false, false, &kFourPorts, 0, kFrame};
const ModelRow kRow161 = {161, kWifiSerial, kSections, kNet, kHostText, kInsideRead, kNoPassword, nullptr, 0, kCommon, nullptr, false, false, &kOnePort, 0, kFrame};
const ModelRow kRow162 = {162, kWifiSerial, kSections, kNet, kHostText, kInsideRead, kNoPassword, nullptr, 0, kCommon, nullptr, false, false, &kTwoPorts, 0, kFrame};
// clang-format on

CKRProtocolBase *CreateWifiProtocol(const ModelRow &row)
{
    if (row.wire != WireKind::WifiSections || row.detail == nullptr)
        return nullptr;
    return new CKRProtocolWifiSerial(row);
}
