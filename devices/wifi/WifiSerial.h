// The Wi-Fi serial servers (types 164, 161, 162): one, two or four serial ports, a Wi-Fi
// interface, Ethernet interfaces and a DHCP server, configured in four sections (ports,
// Ethernet, Wi-Fi, DHCP) that are read by one request each and written back whole. They keep
// the serial-server state but use none of its field table: the section layouts are in
// WifiPackets.h.
#pragma once

#include "devices/serial/SerialServer.h"
#include "devices/wifi/WifiPackets.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Type 164: four serial ports; the base of the family.
class CKRProtocolDev164 : public CKRProtocolSerialServer
{
  public:
    CKRProtocolDev164();
    ~CKRProtocolDev164() override;

    // Builds the key groups once; no field descriptors.
    void InitFieldTable() override;
    // The four section exchanges, each waiting for its answer; 1 when all four were answered
    // by the target. Every read starts from empty section images.
    int ReadConfig() override;
    // Section answers while an exchange waits for one; everything else as the multi-port base.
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

  protected:
    // The models: serial ports, and whether the Wi-Fi keys are the access-point and station
    // names (164) or "SSID", "PASSWORD", "SECURITY" (161, 162).
    void SetModel(uint8_t type, int ports, bool stationKeys)
    {
        SetModelType(type);
        m_ports = ports;
        m_stationKeys = stationKeys;
    }

  private:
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

    std::vector<std::pair<std::string, uint32_t>> m_keyGroups;
    std::array<std::vector<uint8_t>, wifi::kSectionCount> m_sectionImage;
    uint8_t m_sectionDirty[9] = {};
    uint32_t m_portKeyCount = 77;
    // The device each section image came from in the last read (MAC text and sender address);
    // empty MAC: not read.
    std::array<std::string, wifi::kSectionCount> m_sectionMac;
    std::array<std::string, wifi::kSectionCount> m_sectionAddress;
    int m_ports = 4;
    bool m_stationKeys = true;
    // The section whose answer an exchange waits for (-1 none), and whether it came.
    int m_awaited = -1;
    bool m_answered = false;
};

// Type 161: one serial port.
class CKRProtocolDev161 : public CKRProtocolDev164
{
  public:
    CKRProtocolDev161();
};

// Type 162: two serial ports.
class CKRProtocolDev162 : public CKRProtocolDev164
{
  public:
    CKRProtocolDev162();
};
