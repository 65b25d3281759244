#include "devices/wifi/WifiSerial.h"

#include "krconfig.h"

#include "platform/Clock.h"
#include "protocol/AddressText.h"
#include "protocol/FlowWaits.h"

#include <cstdio>
#include <cstring>

namespace
{

using wifi::Section;

// Pauses of the exchanges, ms.
constexpr uint32_t kAnswerWindowMs = waits::kWifiAnswerWindow; // for each section answer
constexpr uint32_t kSectionGapMs = waits::kWifiSectionGap;     // before the later sections
constexpr uint32_t kClosingGapMs = waits::kWifiClosingGap;     // before each closing request
constexpr uint32_t kAfterRequestMs = waits::kWifiAfterCommand; // after a command's reset request

// The flag byte of every request this family sends: always 0.
constexpr uint8_t kRequestFlag = 0;

// The key groups: one per port record (0..3), one per Ethernet record (4, 5), the Wi-Fi and the
// DHCP section, "MAC" (8), and the group of the keys no group lists (9). The sections' groups
// come before kGroupMac.
constexpr uint32_t kGroupPort1 = 0;
constexpr uint32_t kGroupEthernet0 = 4;
constexpr uint32_t kGroupWifi = 6;
constexpr uint32_t kGroupDhcp = 7;
// Groups below 8 index the dirty flags and belong to a section. "MAC" (8) and unlisted keys (9)
// both fail that one comparison, so a write never patches them into an image.
constexpr uint32_t kGroupMac = 8;
constexpr uint32_t kNoGroup = 9;

constexpr int kEthernetInterfaces = 2;

// The Wi-Fi keys of the models without station names, in place of the Wi-Fi section's
// access-point and station names; they name no field of the section.
const char *const kSsidKeys[] = {"SSID", "PASSWORD", "SECURITY"};

// The Wi-Fi section's access-point and station names ("AP_SSID" ... "STA_ENCRYPT").
bool IsStationKey(const char *key)
{
    return std::strncmp(key, "AP_", 3) == 0 || std::strncmp(key, "STA_", 4) == 0;
}

// The group of a record of a section.
uint32_t GroupOfRecord(Section section, int record)
{
    switch (section) {
    case Section::Port:
        return kGroupPort1 + static_cast<uint32_t>(record);
    case Section::Ethernet:
        return kGroupEthernet0 + static_cast<uint32_t>(record);
    case Section::Wifi:
        return kGroupWifi;
    case Section::Dhcp:
        break;
    }
    return kGroupDhcp;
}

Section SectionOfGroup(uint32_t group)
{
    if (group < kGroupEthernet0)
        return Section::Port;
    if (group < kGroupWifi)
        return Section::Ethernet;
    return group == kGroupWifi ? Section::Wifi : Section::Dhcp;
}

// The record of its section a group's keys are in: the port, the Ethernet interface; 0 for the
// sections without records.
int RecordOfGroup(uint32_t group)
{
    if (group < kGroupEthernet0)
        return static_cast<int>(group - kGroupPort1);
    return group < kGroupWifi ? static_cast<int>(group - kGroupEthernet0) : 0;
}

} // namespace

CKRProtocolWifiSerial::CKRProtocolWifiSerial(const model::ModelRow &row)
    : CKRModelProtocol(row), m_model(*static_cast<const wifi::WifiModel *>(row.detail))
{
    for (auto &image : m_sectionImage)
        image = wifi::EmptyImage();
    AddKeyGroups();
}

CKRProtocolWifiSerial::~CKRProtocolWifiSerial() = default;

void CKRProtocolWifiSerial::AddKeyGroups()
{
    // Every key of the sections' rows that the model has, in its record's group.
    const auto addRecord = [this](Section section, int record) {
        const wifi::SectionInfo &info = wifi::Info(section);
        const uint32_t group = GroupOfRecord(section, record);
        for (size_t i = 0; i < info.rowCount; ++i) {
            const char *pattern = info.rows[i].key;
            if (section == Section::Wifi && !m_model.stationKeys && IsStationKey(pattern))
                continue;
            char key[96];
            std::snprintf(key, sizeof key, pattern, record + info.firstRecordNumber);
            m_keyGroups.emplace_back(key, group);
        }
    };
    m_keyGroups.emplace_back("MAC", kGroupMac);
    addRecord(Section::Wifi, 0);
    if (!m_model.stationKeys) {
        for (const char *key : kSsidKeys)
            m_keyGroups.emplace_back(key, GroupOfRecord(Section::Wifi, 0));
    }
    for (int i = 0; i < kEthernetInterfaces; ++i)
        addRecord(Section::Ethernet, i);
    addRecord(Section::Dhcp, 0);
    for (int port = 0; port < m_model.ports; ++port)
        addRecord(Section::Port, port);
}

uint32_t CKRProtocolWifiSerial::GroupOf(const std::string &key) const
{
    for (const auto &entry : m_keyGroups)
        if (entry.first == key)
            return entry.second;
    return kNoGroup;
}

int CKRProtocolWifiSerial::ReadConfig()
{
    m_current.ClearPairs();
    // Every read starts from empty images: what another device answered is never a template.
    for (size_t s = 0; s < wifi::kSectionCount; ++s) {
        m_sectionImage[s] = wifi::EmptyImage();
        m_sectionMac[s].clear();
        m_sectionAddress[s].clear();
    }
    m_state = kStateRead;
    m_readComplete = false;
    BeginDeviceExchange();
    for (Section s : {Section::Port, Section::Ethernet, Section::Wifi, Section::Dhcp}) {
        if (!ReadSection(s))
            return 0;
    }
    m_readComplete = true;
    return 1;
}

bool CKRProtocolWifiSerial::ReadSection(Section section)
{
    uint8_t mac[6];
    addrtext::ParseMac(m_targetMac.c_str(), mac);
    const std::vector<uint8_t> request =
        wifi::BuildRequest(wifi::Info(section).request, mac, kRequestFlag);
    if (Send(request) <= 0)
        return false;
    m_awaited = static_cast<int>(section);
    m_answered = false;
    TakeAnswersUntil(
        kAnswerWindowMs, [this] { return m_answered; }, static_cast<uint32_t>(wifi::kSectionSize));
    m_awaited = -1;
    return m_answered;
}

int CKRProtocolWifiSerial::OnReceive(const uint8_t *data, int length, const char *sender)
{
    if (m_awaited < 0 || m_answered || data == nullptr || length <= 0)
        return 0;
    const Section section = static_cast<Section>(m_awaited);
    const size_t size = static_cast<size_t>(length);
    if (!wifi::IsAnswer(section, data, size))
        return 0;
    // Only the addressed device's answer, long enough for what is taken from it (protocol
    // base); a flow by MAC takes the all-zero MAC from the device's own address only.
    const uint8_t *mac = wifi::AnswerMac(data, size);
    if (!IsAddressedDevicesAnswer(sender, mac, size, wifi::NeededAnswerLength(section, data, size)))
        return 0;
    const std::string answerMac = addrtext::MacText(mac);
    const bool zeroMac = addrtext::IsZeroMac(mac);
    const std::string from = sender != nullptr ? sender : "";
    NoteAnswerOf(sender, answerMac);
    const size_t s = static_cast<size_t>(section);
    wifi::TakeAnswer(section, data, size, m_sectionImage[s].data());
    m_sectionMac[s] = zeroMac ? m_targetMac : answerMac;
    m_sectionAddress[s] = from.empty() ? m_address : from;
    wifi::AppendSectionPairs(section, m_sectionImage[s].data(), m_current);
    m_answered = true;
    return 1;
}

bool CKRProtocolWifiSerial::SectionFromTarget(Section section) const
{
    const size_t s = static_cast<size_t>(section);
    if (m_sectionMac[s].empty())
        return false;
    if (m_sectionMac[s] == m_targetMac)
        return true;
    // A flow by address: the device that answered from that address.
    return m_macFromAddress && !m_address.empty() && m_sectionAddress[s] == m_address;
}

void CKRProtocolWifiSerial::PacketMac(Section section, uint8_t mac[6]) const
{
    addrtext::ParseMac(m_targetMac.c_str(), mac);
    const std::string &from = m_sectionMac[static_cast<size_t>(section)];
    if (addrtext::IsZeroMac(mac) && !from.empty())
        addrtext::ParseMac(from.c_str(), mac);
}

int CKRProtocolWifiSerial::SendRequest(uint8_t code)
{
    uint8_t mac[6];
    addrtext::ParseMac(m_targetMac.c_str(), mac);
    return Send(wifi::BuildRequest(code, mac, kRequestFlag));
}

int CKRProtocolWifiSerial::Send(const std::vector<uint8_t> &packet)
{
    if (!OnSerialChannel()) {
        // The MAC in the packet picks the device: every packet goes to the limited broadcast
        // address, so that a module with a wrong address is reached too. Only a packet that
        // names no MAC (a flow by IP that has not seen the device's MAC yet) goes to the address.
        uint8_t mac[6] = {};
        if (packet.size() >= 10)
            std::memcpy(mac, packet.data() + 4, 6);
        const char *to = addrtext::IsZeroMac(mac) ? m_address.c_str() : "";
        m_configSocket.Open(KR_MODE_UDP, to, KR_CONFIG_PORT);
    }
    return SendPacket(packet);
}

int CKRProtocolWifiSerial::CheckValue(const char *key, const char *value)
{
    const std::string k = key != nullptr ? key : "";
    const uint32_t g = GroupOf(k);
    if (g >= kGroupMac)
        return KR_INVALID_VALUE;
    return wifi::CheckField(SectionOfGroup(g), RecordOfGroup(g), k, value != nullptr ? value : "");
}

int CKRProtocolWifiSerial::WriteConfig(uint8_t /*typeCode*/, std::string /*version*/, int /*flag*/)
{
    uint8_t changed[kGroupMac] = {};
    std::vector<uint32_t> groups;
    for (const std::string &key : m_staged.keys) {
        groups.push_back(GroupOf(key));
        if (groups.back() < kGroupMac)
            changed[groups.back()] = 1;
    }
    // A section is written back only over what this device answered: an image that another
    // device filled, or that the last read did not get, would overwrite its settings.
    for (uint32_t g = kGroupPort1; g < kGroupMac; ++g) {
        if (changed[g] != 0 && !SectionFromTarget(SectionOfGroup(g)))
            return 0;
    }
    for (size_t i = 0; i < groups.size() && i < m_staged.values.size(); ++i) {
        const uint32_t g = groups[i];
        if (g >= kGroupMac)
            continue;
        const Section section = SectionOfGroup(g);
        wifi::PatchField(section, RecordOfGroup(g), m_staged.keys[i], m_staged.values[i],
                         m_sectionImage[static_cast<size_t>(section)].data());
    }

    BeginDeviceExchange();
    bool allSent = true;
    auto sendImage = [&](Section section) {
        std::vector<uint8_t> &image = m_sectionImage[static_cast<size_t>(section)];
        PacketMac(section, image.data() + 4);
        if (Send(image) <= 0)
            allSent = false;
    };
    if (changed[0] || changed[1] || changed[2] || changed[3]) {
        m_sectionImage[static_cast<size_t>(Section::Port)][3] = 0;
        sendImage(Section::Port);
    }
    const struct {
        bool dirty;
        Section section;
    } later[] = {
        {changed[4] || changed[5], Section::Ethernet},
        {changed[6] != 0,          Section::Wifi    },
        {changed[7] != 0,          Section::Dhcp    },
    };
    for (const auto &step : later) {
        if (!step.dirty)
            continue;
        platform::SleepMs(kSectionGapMs);
        sendImage(step.section);
    }
    platform::SleepMs(kClosingGapMs);
    SendRequest(wifi::kApplyRequest);
    platform::SleepMs(kClosingGapMs);
    SendRequest(wifi::kResetRequest);
    return allSent ? 1 : 0;
}

int CKRProtocolWifiSerial::SendCommand(int /*typeCode*/, const char *command, const char * /*mac*/)
{
    if (command == nullptr || std::strcmp(command, "RESETDEV") != 0)
        return 0;
    BeginDeviceExchange();
    const int sent = SendRequest(wifi::kResetRequest);
    platform::SleepMs(kAfterRequestMs);
    return sent > 0 ? 1 : 0;
}
