/*
 * Maps a device type code, and for lengths also the firmware version and block id, to the shape of
 * a block write. Everything here is a stateless lookup over fixed tables. BuildWritePacket takes
 * the layout from LayoutOf and the byte count from BlockLength, then asks LayoutCPorts for layout
 * C or LengthInCommand for the common layout.
 */
#include "protocol/multiport/WriteGeometry.h"

#include "protocol/VersionText.h"

#include <initializer_list>

namespace multiport
{

namespace
{

bool IsOneOf(int code, std::initializer_list<int> codes)
{
    for (int c : codes)
        if (c == code)
            return true;
    return false;
}

} // namespace

WriteLayout LayoutOf(uint8_t type)
{
    if (IsOneOf(type, {99, 37, 38, 39, 47}))
        return WriteLayout::B;
    if (type >= 41 && type <= 46)
        return WriteLayout::C;
    return WriteLayout::Common;
}

uint32_t LayoutCPorts(uint8_t type)
{
    switch (type) {
    case 41:
    case 44:
        return 1;
    case 42:
    case 45:
        return 2;
    default: // 43, 46
        return 4;
    }
}

// BuildWritePacket copies this many bytes out of the block buffer, so a length added here must not
// exceed KR_BLOCK_SIZE.
uint32_t BlockLength(uint8_t type, const std::string &v, uint8_t blockId)
{
    switch (type) {
    case 41:
    case 42:
    case 43:
    case 46:
        return 400;
    case 44:
    case 45:
        return 408;
    case 50:
        if (blockId == 0)
            return VersionAtLeast(v, "V1.03") ? 184 : 133;
        return 617 + (VersionAtLeast(v, "V1.02") ? 8 : 0);
    case 58:
    case 59:
        if (blockId == 0)
            return VersionAtLeast(v, "V1.02") ? 184 : 133;
        // The exact match comes first because V1.01 has the longest block: 767 bytes, against 617
        // before it and 626 from V1.02.
        if (VersionIs(v, "V1.01"))
            return 617 + 150;
        return 617 + (VersionAtLeast(v, "V1.02") ? 9 : 0);
    case 60:
        return blockId == 0 ? 133 : 767;
    case 128:
        if (VersionAtLeast(v, "V1.10"))
            return 4508;
        if (VersionAtLeast(v, "V1.01") && VersionBelow(v, "V1.10"))
            return 541;
        return 460;
    case 133:
        return 154;
    case 136:
        return 1082;
    case 144:
    case 150:
    case 152:
        return 300 + (VersionAtLeast(v, "V1.10") ? 1984 : 0);
    case 149:
    case 151:
        return 184;
    case 160:
        return 180 + (VersionAtLeast(v, "V1.10") ? 992 : 0);
    case 230:
        return 572;
    case 234:
        return 624;
    case 236:
        return 261;
    case 240: {
        // The base length and the addition below are chosen separately. V2.12 is matched exactly
        // ahead of the V2.11 step, giving 1098 + 58 = 1156; V1.07 gives 367 + 56 = 423.
        uint32_t base = 367;
        if (VersionAtLeast(v, "V3.01") || VersionIs(v, "V2.12"))
            base = 1098;
        else if (VersionAtLeast(v, "V3.00"))
            base = 1044;
        else if (VersionAtLeast(v, "V2.11"))
            base = 1045;
        else if (VersionAtLeast(v, "V2.03"))
            base = 991;
        if (VersionIs(v, "V1.07"))
            return base + 56;
        return base + (VersionAtLeast(v, "V1.08") ? 58 : 0);
    }
    case 37:
    case 38:
    case 39:
    case 47:
        return 683;
    case 99:
        return 1440;
    default:
        return 256;
    }
}

bool LengthInCommand(uint8_t type)
{
    return IsOneOf(type, {50, 58, 59, 60, 230, 234});
}

bool RestartKeepsDestination(uint8_t type)
{
    return IsOneOf(type, {37, 38, 39, 41, 42, 43, 44, 45, 47, 97, 98, 99});
}

} // namespace multiport
