// Datagrams offered to the legacy protocol in each of its states, and the control-frame search
// over the same bytes. The first input byte picks the state and whether the read went to one
// address or to every device; the rest is the datagram.
#include "devices/legacy/LegacyControl.h"
#include "devices/legacy/LegacyPackets.h"
#include "devices/legacy/ProtocolOld.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

class Target : public CKRProtocolOld
{
  public:
    void Prepare(uint8_t selector)
    {
        m_state = selector % 3;
        m_address = (selector & 0x80) ? "" : "127.0.0.2";
        m_targetMac = "01:02:03:04:05:06";
        m_current.ClearPairs();
        m_current.typeCode = static_cast<uint8_t>((selector >> 2) & 0x1F);
        m_searchResults.clear();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Target target;
    if (size == 0)
        return 0;
    target.Prepare(data[0]);
    // A copy of exactly the datagram's length, so that a read past it is caught.
    std::vector<uint8_t> datagram(data + 1, data + size);
    target.OnReceive(datagram.data(), static_cast<int>(datagram.size()), "127.0.0.2");
    uint8_t length = 0;
    krlegacy::FindControlFrame(datagram.data(), datagram.size(), data[0], length);
    return 0;
}
