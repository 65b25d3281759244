// Multi-port block answers offered to a multi-port protocol object of the registry, as they
// arrive while a read is pending, after a write was built over the stored blocks, and before any
// read (an object never read); the values are then read back through GetConfig and the manager.
//
// Input: byte 0 chooses the circumstances, byte 1 (modulo their count) the protocol object, the
// rest is the datagram. One object an input keeps each run short; the mutations reach them all.
//   bits 0..2  firmware version of the answering device (krfuzz::Versions())
//   bit 3      the read names no MAC: an answer from the read address counts whatever its MAC
//   bit 4      the answer comes over the serial channel (no sender address)
//   bit 5      then a write: the values read are staged again, the write packets are built over
//              the stored blocks (the send fails), and the same answer arrives once more
//   bit 6      the answer's MAC is replaced by the target MAC (gets past the MAC filter)
//   bit 7      the next of the protocol's type codes is used
#include "FuzzRig.h"

#include "catalog/KnownDevices.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

struct Rig {
    krfuzz::Registry reading; // every object is read before the answer
    krfuzz::Registry idle;    // never read: no answer may be taken
};

Rig &TheRig()
{
    static Rig *rig = [] {
        krfuzz::UseTypeTable(krfuzz::ByteOrder::Network);
        return new Rig();
    }();
    return *rig;
}

void StageReadValues(CKRProtocolBase &p)
{
    p.ResetModifyConfig();
    const DeviceRecord current = p.GetCurrent();
    for (size_t i = 0; i < current.keys.size() && i < current.values.size(); ++i)
        p.SetModifyConfig(current.keys[i].c_str(), current.values[i].c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Rig &rig = TheRig();
    const uint8_t control = data[0];
    const std::vector<krfuzz::MultiPort> &protocols = rig.reading.Exchanging();
    if (protocols.empty())
        return 0;
    const size_t chosen = data[1] % protocols.size();
    std::vector<uint8_t> answer(data + 2, data + size);
    const std::string &version = krfuzz::Versions()[control & 7];
    const bool byAddress = (control & 0x08) != 0;
    const uint8_t comm = (control & 0x10) != 0 ? 1 : 0;
    const bool write = (control & 0x20) != 0;
    if ((control & 0x40) != 0 && answer.size() >= 10)
        std::memcpy(answer.data() + 4, krfuzz::kTargetMacBytes, 6);
    const size_t codeStep = (control & 0x80) != 0 ? 1 : 0;

    // The firmware version the search reported for the answering device.
    g_VersionByMac.Set(krfuzz::kTargetMac, version);
    if (answer.size() >= 10) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", answer[4], answer[5],
                      answer[6], answer[7], answer[8], answer[9]);
        g_VersionByMac.Set(mac, version);
    }

    const uint8_t *bytes = answer.empty() ? nullptr : answer.data();
    const int length = static_cast<int>(answer.size());
    const char *sender = comm != 0 ? "" : krfuzz::kDeviceIp;
    {
        const krfuzz::MultiPort &m = protocols[chosen];
        CKRProtocolMultiPortUDP &p = *m.protocol;
        const uint8_t code = m.codes[codeStep % m.codes.size()];
        krfuzz::StartRead(p, code, version, byAddress ? krfuzz::kDeviceIp : "", byAddress, comm);
        // The device's address is known, as a search makes it known.
        g_AddressByMac.Set(krfuzz::kTargetMac, krfuzz::kDeviceIp);
        p.OnReceive(bytes, length, sender);
        // From another address, and a second time (a repeated answer counts again): on the
        // network never the device's answer, whatever MAC it names.
        if (p.OnReceive(bytes, length, krfuzz::kStrangerIp) == 1 && comm == 0)
            std::abort();
        // Cut short: what remains is offered too (it must not be read past its end).
        if (length > 1)
            p.OnReceive(bytes, length / 2, sender);
        p.IsReadComplete();
        p.IsBlockReadComplete();
        krfuzz::ReadBack(p);
        if (write) {
            StageReadValues(p);
            p.SetCommunicateType(1, "");
            p.WriteConfig(code, version, 0);
            p.SetCommunicateType(comm, "");
            p.OnReceive(bytes, length, sender);
            krfuzz::ReadBack(p);
        }
    }
    const std::vector<krfuzz::MultiPort> &idle = rig.idle.MultiPorts();
    if (!idle.empty())
        idle[chosen % idle.size()].protocol->OnReceive(bytes, length, sender);

    // The host's view: the first value of a key across the protocol list, and the list by index.
    CKRProtocolMgr &manager = rig.reading.Manager();
    std::vector<char> value(CKRProtocolMgr::kValueSize);
    for (const char *key : {"NAME", "PASS", "MAC", "C1_D1", "IPF1", ""})
        manager.GetDevConfig(key, value.data());
    std::vector<char> itemKey(64);
    for (uint32_t index : {0u, 7u, 100u})
        manager.GetDevConfigItem(index, itemKey.data(), static_cast<uint32_t>(itemKey.size()),
                                 value.data(), static_cast<uint32_t>(value.size()));
    return 0;
}
