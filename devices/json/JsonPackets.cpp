/*
 * Frames JSON text for sending and finds the text inside a received answer. Both directions share
 * the 14-byte head and two-byte tail from the header, and the answer text stays in the caller's
 * buffer, without a terminator.
 */
#include "devices/json/JsonPackets.h"

#include <cstring>

namespace jsonwire
{

KRPacket BuildWrite(const std::string &text)
{
    static const uint8_t kHead[kTextOffset] = {0x00, 0x02, 0x00, 0x02, 0,    0,    0,
                                               0,    0,    0,    0xA1, 0x14, 0x00, 0x06};
    KRPacket packet(kTextOffset + text.size() + kTrailerLength);
    std::memcpy(packet.data(), kHead, kTextOffset);
    // An empty text is allowed and gives a 16-byte packet.
    if (!text.empty())
        std::memcpy(packet.data() + kTextOffset, text.data(), text.size());
    packet[kTextOffset + text.size()] = 0x00;
    packet[kTextOffset + text.size() + 1] = 0xFF;
    return packet;
}

bool AnswerText(const uint8_t *data, size_t length, const char *&text, size_t &textLength)
{
    if (data == nullptr || length <= kTextOffset + kTrailerLength)
        return false;
    text = reinterpret_cast<const char *>(data + kTextOffset);
    textLength = length - kTextOffset - kTrailerLength;
    return true;
}

} // namespace jsonwire
