// The flows behind the modify exports and the read by MAC and IP: the password check before a
// write, and the chain of addressings tried when the host gives both the MAC and the address.
//
// Password check. The device's password is read first (with the whole configuration for a type
// addressed by IP, with block 0 alone by MAC), cut to its 19 characters that count and compared
// exactly with the host's, case included; only then is anything written.
//
// By MAC and IP (ModifyByMACAndIPChecked), in this order, the first that settles it wins:
//   1. the write by MAC with its password check (types addressed by MAC; a type addressed by IP
//      goes on), which settles it when it wrote or the password was wrong;
//   2. for a type addressed by IP: the read by IP, the password check and the write by IP;
//   3. otherwise, for a type whose table row asks for it, the password check by MAC; then the
//      write by MAC;
//   4. the password read by MAC and IP, its check and the write by MAC and IP.
// The read by MAC and IP (ReadByMACAndIP): for a type addressed by IP the read by IP, once more
// when the first gave no answer; then the read by MAC and IP; last the read by MAC.
#include "manager/ProtocolMgr.h"

#include "catalog/DevTypeTable.h"

#include <cstring>

namespace
{

// How many reads by IP the read by MAC and IP tries before it turns to the MAC.
constexpr int kReadsByIPFirst = 2;

// The password read from a device: at most 19 characters count.
struct PasswordBuffer {
    char text[KR_VALUE_SIZE] = {};
    const char *Cut()
    {
        text[19] = '\0';
        return text;
    }
};

// The exact, case-sensitive password comparison.
bool SamePassword(PasswordBuffer &stored, const char *given)
{
    return std::strcmp(stored.Cut(), given != nullptr ? given : "") == 0;
}

} // namespace

int CKRProtocolMgr::ReadByMACAndIP(const char *mac, const char *ip, uint8_t type)
{
    if (IsAddressedByIP(type)) {
        for (int attempt = 0; attempt < kReadsByIPFirst; ++attempt)
            if (GetDevInfoByIP(ip, KR_METHOD_UDP, type) == 1)
                return 1;
    }
    if (GetDevInfoByMACAndIP(mac, ip, KR_METHOD_UDP, type) == 1)
        return 1;
    return GetDevInfoByMAC(mac, KR_METHOD_UDP, type);
}

int CKRProtocolMgr::ModifyByIPChecked(const char *ip, const char *password, uint8_t type)
{
    if (GetDevInfoByIP(ip, KR_METHOD_UDP, type) != 1)
        return KR_NOT_FOUND;
    PasswordBuffer stored;
    GetDevConfig("PASS", stored.text);
    if (!SamePassword(stored, password))
        return KR_WRONG_PASSWORD;
    return ModifyDevByIP(ip, KR_METHOD_UDP, type);
}

int CKRProtocolMgr::ModifyByMACChecked(const char *mac, const char *password, uint8_t type)
{
    PasswordBuffer stored;
    if (ReadPasswordByMAC(mac, stored.text, type) == 0)
        return KR_NOT_FOUND;
    if (!SamePassword(stored, password))
        return KR_WRONG_PASSWORD;
    return ModifyDevByMAC(mac, KR_METHOD_UDP, type);
}

int CKRProtocolMgr::ModifyByMACAndIPSingleChecked(const char *mac, const char *ip,
                                                  const char *password, uint8_t type)
{
    PasswordBuffer stored;
    if (ReadPasswordByMACAndIP(mac, ip, stored.text, type) == 0)
        return KR_NOT_FOUND;
    if (!SamePassword(stored, password))
        return KR_WRONG_PASSWORD;
    return ModifyDevByMACAndIP(mac, ip, KR_METHOD_UDP, type);
}

int CKRProtocolMgr::ModifyByMACAndIPOneWay(const char *mac, const char *ip, const char *password,
                                           uint8_t type)
{
    m_currentType = type;
    m_stage = kStageModifying;
    return ModifyByMACAndIPSingleChecked(mac, ip, password, type);
}

int CKRProtocolMgr::ModifyByMACAndIPChecked(const char *mac, const char *ip, const char *password,
                                            uint8_t type)
{
    if (!IsAddressedByIP(type)) {
        const int r = ModifyByMACChecked(mac, password, type);
        if (r == KR_OK || r == KR_WRONG_PASSWORD)
            return r;
    }
    if (IsAddressedByIP(type))
        return ModifyByIPChecked(ip, password, type);
    if (DevTypeOrZero(type).passwordBeforeMacWrite) {
        PasswordBuffer stored;
        if (ReadPasswordByMAC(mac, stored.text, type) == 0)
            return KR_NOT_FOUND;
        if (!SamePassword(stored, password))
            return KR_WRONG_PASSWORD;
    }
    if (ModifyDevByMAC(mac, KR_METHOD_UDP, type) == 1)
        return KR_OK;
    return ModifyByMACAndIPSingleChecked(mac, ip, password, type);
}
