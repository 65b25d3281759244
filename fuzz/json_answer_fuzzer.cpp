// JSON answers of the JSON-configured devices: the JSON text of a type-97 or type-98 answer,
// and the text of a type-99 section block, taken while a read is pending; then, on request,
// every value read is staged again (for type 99 with a change to each leaf and the channel
// list) and the write is built (its send fails on a serial channel that cannot be opened).
//
// Input: byte 0 chooses the circumstances, the rest is the text (or the whole datagram).
//   bits 0..1  0 type 97, 1 type 98, 2 type 99, 3 all three
//   bit 2      then the write
//   bit 3      the rest is the whole datagram as it arrives (97, 98), not only its JSON text
//   bits 4..6  type 99: the section whose block brings the text (0..4; 5..7: every section)
//   bit 7      the read names no MAC (an answer from the read address counts whatever its MAC)
#include "FuzzRig.h"

#include "catalog/KnownDevices.h"
#include "devices/json/JsonDevices.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr size_t kSectionLength = 1440;
constexpr uint8_t kFirstSectionBlock = 3;
constexpr size_t kSections = 5;

std::vector<uint8_t> JsonAnswer(const uint8_t *text, size_t size)
{
    std::vector<uint8_t> d = {0x00, 0x02, 0x00, 0x02};
    d.insert(d.end(), krfuzz::kTargetMacBytes, krfuzz::kTargetMacBytes + 6);
    d.insert(d.end(), {0xA1, 0x14, 0x00, 0x02});
    d.insert(d.end(), text, text + size);
    d.insert(d.end(), {0x00, 0xFF});
    return d;
}

void Stage(CKRProtocolBase &p, bool changeLeaves)
{
    p.ResetModifyConfig();
    const DeviceRecord current = p.GetCurrent();
    for (size_t i = 0; i < current.keys.size() && i < current.values.size(); ++i) {
        std::string value = current.values[i];
        if (changeLeaves && !value.empty())
            value += value[0] == '-' || (value[0] >= '0' && value[0] <= '9') ? "1" : "\xFF\x01";
        p.SetModifyConfig(current.keys[i].c_str(), value.c_str());
    }
    p.SetModifyConfig("wifi_0_sta_ch_list", changeLeaves ? "1,6,11" : "");
    p.SetModifyConfig("W_SYS", "{\"x\":[1,{\"y\":\"\\u00e9\"}]}");
}

void Take(CKRProtocolBase &p, uint8_t code, const std::vector<uint8_t> &datagram, bool byAddress,
          bool write)
{
    krfuzz::StartRead(p, code, "", byAddress ? krfuzz::kDeviceIp : "", byAddress, 0);
    // The device's address is known, as a search makes it known: the same answer from another
    // address is never the device's, whatever MAC it names (or none).
    g_AddressByMac.Set(krfuzz::kTargetMac, krfuzz::kDeviceIp);
    const int length = static_cast<int>(datagram.size());
    const uint8_t *bytes = datagram.empty() ? nullptr : datagram.data();
    if (p.OnReceive(bytes, length, krfuzz::kStrangerIp) == 1)
        std::abort();
    // Cut short, then whole.
    if (length > 1)
        p.OnReceive(bytes, length / 2, krfuzz::kDeviceIp);
    p.ClearReadData();
    p.OnReceive(bytes, length, krfuzz::kDeviceIp);
    p.IsReadComplete();
    p.IsBlockReadComplete();
    krfuzz::ReadBack(p);
    if (!write)
        return;
    Stage(p, code == 99);
    p.SetCommunicateType(1, "");
    p.WriteConfig(code, "", 1);
    p.SetCommunicateType(0, "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static CKRProtocolJsonMembers dev97(kRow97);
    static CKRProtocolJsonMembers dev98(kRow98);
    static CKRProtocolDev99 dev99;
    const uint8_t control = data[0];
    const uint8_t *text = data + 1;
    const size_t length = size - 1;
    const unsigned which = control & 3;
    const bool write = (control & 0x04) != 0;
    const bool whole = (control & 0x08) != 0;
    const unsigned section = (control >> 4) & 7;
    const bool byAddress = (control & 0x80) != 0;

    const std::vector<uint8_t> answer =
        whole ? std::vector<uint8_t>(text, text + length) : JsonAnswer(text, length);
    if (which == 0 || which == 3)
        Take(dev97, 97, answer, byAddress, write);
    if (which == 1 || which == 3)
        Take(dev98, 98, answer, byAddress, write);
    if (which == 2 || which == 3) {
        krfuzz::StartRead(dev99, 99, "", byAddress ? krfuzz::kDeviceIp : "", byAddress, 0);
        std::vector<uint8_t> block(kSectionLength, 0);
        std::memcpy(block.data(), text, std::min(length, kSectionLength));
        for (size_t s = 0; s < kSections; ++s) {
            if (section < kSections && s != section)
                continue;
            const std::vector<uint8_t> d = krfuzz::BlockAnswer(
                krfuzz::kTargetMacBytes, static_cast<uint8_t>(kFirstSectionBlock + s), block.data(),
                block.size());
            dev99.OnReceive(d.data(), static_cast<int>(d.size()), krfuzz::kDeviceIp);
        }
        krfuzz::ReadBack(dev99);
        if (write) {
            Stage(dev99, true);
            dev99.SetCommunicateType(1, "");
            dev99.WriteConfig(99, "", 1);
            dev99.SetCommunicateType(0, "");
        }
    }
    return 0;
}
