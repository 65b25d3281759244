// The Wi-Fi serial servers (types 164, 161, 162): one, two or four serial ports, a Wi-Fi
// interface, Ethernet interfaces and a DHCP server, configured in four sections (ports,
// Ethernet, Wi-Fi, DHCP) that are read by one request each and written back whole. One
// exchange class serves the three models; what differs between them (the number of ports, the
// names of the Wi-Fi keys) is the model's description. The section layouts are in
// WifiPackets.h.
#pragma once

#include "devices/wifi/WifiModels.h"
#include "devices/wifi/WifiPackets.h"
#include "protocol/ModelProtocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CKRProtocolWifiSerial : public CKRModelProtocol
{
  public:
    // A row of the family: its detail is the model's wifi::WifiModel (CreateWifiProtocol checks
    // that before building).
    explicit CKRProtocolWifiSerial(const model::ModelRow &row);
    ~CKRProtocolWifiSerial() override;

    // ---- The section exchanges.
    // The four section exchanges, each waiting for its answer; 1 when all four were answered
    // by the target. Every read starts from empty section images.
    int ReadConfig() override;
    // The last read got all four sections (the read waits for them inside ReadConfig).
    int IsReadComplete() override { return m_readComplete ? 1 : 0; }
    int IsBlockReadComplete() override { return m_readComplete ? 1 : 0; }
    // The sections are read together: any block read is the whole read.
    int ReadBlock(int /*blockId*/) override { return ReadConfig(); }
    void ResetReadProgress() override { m_readComplete = false; }
    // The answer of the section an exchange waits for; nothing else is taken.
    int OnReceive(const uint8_t *data, int length, const char *sender) override;
    // Patches the staged values into the section images of their groups, sends every changed
    // section, then the two closing requests. 0, with nothing sent, when a changed section was
    // not read from the target by the last read.
    int WriteConfig(uint8_t typeCode, std::string version, int flag) override;
    // By the form of the key's section field (wifi::CheckField); "MAC" and keys of no group are
    // not written (KR_INVALID_VALUE).
    int CheckValue(const char *key, const char *value) override;
    // "RESETDEV": the reset request; 1 when it was sent. Other commands 0.
    int SendCommand(int typeCode, const char *command, const char *mac) override;

    // Group of a key (0..3 port 1..4, 4 and 5 Ethernet record 0 and 1, 6 Wi-Fi, 7 DHCP, 8
    // "MAC"), 9 when no key group lists it.
    uint32_t GroupOf(const std::string &key) const;
    const std::vector<std::pair<std::string, uint32_t>> &GetKeyGroups() const
    {
        return m_keyGroups;
    }
    const std::vector<uint8_t> &SectionImage(wifi::Section section) const
    {
        return m_sectionImage[static_cast<size_t>(section)];
    }

  private:
    // The key groups of the model, in registration order (the constructor).
    void AddKeyGroups();
    // One section exchange of a read: the request, then the answer within the window.
    bool ReadSection(wifi::Section section);
    // The section image holds what the target answered in the last read.
    bool SectionFromTarget(wifi::Section section) const;
    // A request of the family (the reset request, the closing requests); bytes sent.
    int SendRequest(uint8_t code);
    // Sends one packet of the family on its channel; bytes sent.
    int Send(const std::vector<uint8_t> &packet);
    // The MAC bytes a packet carries: the target's, or while the target is unknown (all zero,
    // a flow by address), that of the device the section came from.
    void PacketMac(wifi::Section section, uint8_t mac[6]) const;

    const wifi::WifiModel &m_model; // the row's detail
    std::vector<std::pair<std::string, uint32_t>> m_keyGroups;
    std::array<std::vector<uint8_t>, wifi::kSectionCount> m_sectionImage;
    // The device each section image came from in the last read (MAC text and sender address);
    // empty MAC: not read.
    std::array<std::string, wifi::kSectionCount> m_sectionMac;
    std::array<std::string, wifi::kSectionCount> m_sectionAddress;
    // The section whose answer an exchange waits for (-1 none), and whether it came.
    int m_awaited = -1;
    bool m_answered = false;
    bool m_readComplete = false; // the last read got every section
};
