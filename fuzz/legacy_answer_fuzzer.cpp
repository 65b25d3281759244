// Datagrams offered to the legacy protocol through its public operations, in each state: as a
// search answer, as the answer to a read by address (and from another address), as the answer
// to a read by MAC, and during a write. The values of a read are read back, staged again
// through the key hooks and written (to a loopback port nobody serves). The same bytes are
// searched for the answer frame of every TCP control command, and, when they hold the frame of
// the chosen command, played back by a loopback TCP peer as the device's answer.
//
// Input: byte 0 chooses the circumstances, the rest is the datagram.
//   bits 0..1  state: 0 search, 1 read by address, 2 read by MAC, 3 write
//   bits 2..4  type code a read of the same device left in the record before this answer
//              (kPriorTypes: the device group the items are read for until TYPE arrives)
//   bit 5      an item with the target MAC is appended (the read by MAC takes the answer)
//   bits 6..7  TCP command whose answer the datagram may hold (kTcpCommands)
#include "FuzzRig.h"

#include "devices/legacy/LegacyControl.h"
#include "devices/legacy/LegacyPackets.h"
#include "devices/legacy/ProtocolOld.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

const uint8_t kPriorTypes[8] = {0, 1, 3, 5, 7, 17, 18, 19};
const char *const kTcpCommands[4] = {"GETADC", "GETIOSTAT", "SETIODIR", "RESETDEV"};
const char *const kAllControlCommands[] = {"RESETDEV", "GETADC", "GETIOSTAT", "SETIODIR",
                                           "SETIOLEVEL"};
// Receive capacity of a control-frame answer.
constexpr size_t kControlAnswerCapacity = 256;
// What a command writes into its parameter: "65535,65535" and the terminator.
constexpr size_t kParameterSize = 12;

void Offer(CKRProtocolOld &p, const std::vector<uint8_t> &datagram, const char *sender)
{
    p.OnReceive(datagram.empty() ? nullptr : datagram.data(), static_cast<int>(datagram.size()),
                sender);
}

// A read by address whose answer sets the record's type code, so that the next answer is read
// for that device group.
void Prime(CKRProtocolOld &p, uint8_t type)
{
    p.SetAddressing(1, krfuzz::kDeviceIp, 0);
    if (type != 0) {
        p.ReadConfig();
        Offer(p, {0xA1, 0x01, 0x01, type, 0xFF}, krfuzz::kDeviceIp);
    }
    p.ReadConfig();
}

// The values read, staged again through the key hooks, and the write packet built and sent.
void RoundTrip(CKRProtocolOld &p)
{
    krfuzz::ReadBack(p);
    const DeviceRecord current = p.GetCurrent();
    p.ResetModifyConfig();
    for (size_t i = 0; i < current.keys.size() && i < current.values.size(); ++i) {
        std::string shown;
        if (p.TranslateValue(current.keys[i].c_str(), current.values[i].c_str(), shown) == 0)
            shown = current.values[i];
        p.SetModifyConfig(current.keys[i].c_str(), shown.c_str());
    }
    p.SetAddressing(1, krfuzz::kDeviceIp, 0);
    p.WriteConfig(0, std::string(), 0);
}

void SearchControlFrames(const std::vector<uint8_t> &datagram)
{
    const size_t length = std::min(datagram.size(), kControlAnswerCapacity);
    for (const char *name : kAllControlCommands) {
        const krlegacy::ControlCommand *command = krlegacy::FindControlCommand(name);
        if (command == nullptr)
            continue;
        uint8_t dataLength = 0;
        const int offset =
            krlegacy::FindControlFrame(datagram.data(), length, command->code, dataLength);
        if (offset < 0)
            continue;
        std::string text;
        krlegacy::ControlAnswerText(*command, datagram.data() + offset, dataLength, text);
    }
}

// The TCP exchange of one command against the loopback peer. Only for an answer that holds the
// command's frame: any other answer keeps the command waiting for the whole answer window.
void TcpCommand(const std::vector<uint8_t> &datagram, const char *name)
{
    static krfuzz::ReplyPeer *peer = new krfuzz::ReplyPeer();
    const krlegacy::ControlCommand *command = krlegacy::FindControlCommand(name);
    if (command == nullptr || datagram.empty())
        return;
    uint8_t dataLength = 0;
    if (krlegacy::FindControlFrame(datagram.data(),
                                   std::min(datagram.size(), kControlAnswerCapacity), command->code,
                                   dataLength) < 0)
        return;
    peer->SetReply(datagram.data(), datagram.size());
    CKRProtocolOld p;
    p.SetAddressing(0, krfuzz::kDeviceIp, peer->Port());
    p.SetTargetMAC(krfuzz::kTargetMac);
    // Exactly the room the command may write into, so that a longer text is caught.
    std::unique_ptr<char[]> parameter(new char[kParameterSize]());
    parameter[0] = '3';
    p.SendCommand(1, name, parameter.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    std::vector<uint8_t> datagram(data + 1, data + size);
    if ((control & 0x20) != 0) {
        datagram.insert(datagram.end(), {0xA1, 0x04, 0x06});
        datagram.insert(datagram.end(), krfuzz::kTargetMacBytes, krfuzz::kTargetMacBytes + 6);
        datagram.push_back(0xFF);
    }
    const uint8_t priorType = kPriorTypes[(control >> 2) & 7];

    CKRProtocolOld p;
    p.SetTargetMAC(krfuzz::kTargetMac);
    switch (control & 3) {
    case 0: {
        // A new object searches.
        Offer(p, datagram, krfuzz::kDeviceIp);
        Offer(p, datagram, "");
        std::string ip, version, mac;
        uint8_t type = 0, subCode = 0;
        uint32_t extraValue = 0;
        while (p.PopSearchResult(ip, version, mac, type, subCode, extraValue) != 0) {
        }
        break;
    }
    case 1:
        Prime(p, priorType);
        Offer(p, datagram, krfuzz::kStrangerIp);
        Offer(p, datagram, krfuzz::kDeviceIp);
        RoundTrip(p);
        break;
    case 2:
        Prime(p, priorType);
        // The read went to every device: no address, the answer names its MAC.
        p.SetAddressing(1, "", 0);
        Offer(p, datagram, krfuzz::kStrangerIp);
        RoundTrip(p);
        break;
    case 3:
        Prime(p, priorType);
        p.SetModifyConfig("NAME", "fuzz");
        p.WriteConfig(0, std::string(), 0);
        Offer(p, datagram, krfuzz::kDeviceIp);
        break;
    }

    SearchControlFrames(datagram);
    TcpCommand(datagram, kTcpCommands[(control >> 6) & 3]);
    return 0;
}
