// The configuration exports: search, device list, read, stage, modify, command, adapter choice.
// Each takes g_ConfigLock (after the addressing-method check where there is one), normalises
// the type code and forwards to one operation of the manager.
#include "api/CallFrame.h"
#include "api/Global.h"
#include "catalog/DevTypeTable.h"
#include "krconfig.h"
#include "protocol/ModelIndex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using frame::Guard;
using frame::Text;

uint8_t Normalized(uint8_t type)
{
    model::NormalizeTypeCode(&type, nullptr);
    return type;
}

// "VERSION" and "SOFT_VER" are reformatted from the stored decimal value.
void FormatVersion(const char *key, int found, char *value)
{
    // The stored values are small device numbers; the range is bounded so that + 100 cannot
    // overflow whatever text a value holds.
    auto stored = [&] {
        long long n = std::strtoll(value, nullptr, 10);
        return std::max(-1000000000LL, std::min(n, 1000000000LL));
    };
    // A stored 5 becomes 105 and prints as V1.05; with nothing found, 100 prints as V1.00. The
    // buffer must have room for 32 bytes.
    if (std::strcmp(key, "VERSION") == 0) {
        long long n = found ? stored() + 100 : 100;
        std::snprintf(value, 32, "V%lld.%02lld", n / 100, n % 100);
    } else if (std::strcmp(key, "SOFT_VER") == 0) {
        // Thousands here, with no offset: a stored 1234 prints as V1.234, and nothing found gives
        // V1.000.
        long long n = found ? stored() : 1000;
        std::snprintf(value, 32, "V%lld.%03lld", n / 1000, n % 1000);
    }
}

// Must name the same keys as FormatVersion: a key accepted here but unknown there would be
// reported as found with its value left unformatted.
bool IsVersionKey(const char *key)
{
    return std::strcmp(key, "VERSION") == 0 || std::strcmp(key, "SOFT_VER") == 0;
}

} // namespace

extern "C" {

KR_API int KR_CALL KR_OneCard(const char *ip)
{
    // The lock is taken inside the body, so an exception releases it before Guard returns the
    // failure value.
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.SetLocalCard(Text(ip));
    });
}

KR_API int KR_CALL KR_GetCard(char *ip)
{
    return Guard(0, [&] {
        // A null buffer is refused before the lock, so such a call does not wait for a running
        // operation.
        if (!ip)
            return 0;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.GetLocalCard(ip);
    });
}

KR_API int KR_CALL KR_SearchAll(void)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.SearchAll();
    });
}

KR_API int KR_CALL KR_Search(const char *ip)
{
    return Guard(1, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.Search(Text(ip));
    });
}

KR_API int KR_CALL KR_GetSearchError(char *text, uint32_t size)
{
    return Guard(0, [&] {
        if (!text || size == 0)
            return 0;
        const std::string problem = g_Global.Manager.GetSearchProblem();
        const size_t n = problem.size() < size - 1 ? problem.size() : size - 1;
        problem.copy(text, n);
        text[n] = '\0';
        return problem.empty() ? 0 : KR_OK;
    });
}

KR_API int KR_CALL KR_GetSearchDev(char *ip, char *version, char *mac, uint8_t *type,
                                   uint8_t *subCode, uint32_t *extraValue)
{
    return Guard(0, [&] {
        if (!ip || !version || !mac || !type || !subCode || !extraValue)
            return 0;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.GetSearchDev(ip, version, mac, type, subCode, extraValue);
    });
}

KR_API int KR_CALL KR_GetDevInfoUDPbyIP(const char *ip, uint8_t type)
{
    return Guard(0, [&] {
        if (!IsAddressedByIP(Normalized(type)))
            return KR_WRONG_METHOD;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.GetDevInfoByIP(Text(ip), KR_METHOD_UDP, Normalized(type));
    });
}

KR_API int KR_CALL KR_GetDevInfoUDPbyMAC(const char *mac, uint8_t type)
{
    return Guard(0, [&] {
        if (IsAddressedByIP(Normalized(type)))
            return KR_WRONG_METHOD;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.GetDevInfoByMAC(Text(mac), KR_METHOD_UDP, Normalized(type));
    });
}

KR_API int KR_CALL KR_GetDevInfoUDPbyMACAndIP(const char *mac, const char *ip, uint8_t type)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ReadByMACAndIP(Text(mac), Text(ip), Normalized(type));
    });
}

KR_API int KR_CALL KR_GetDevConfigWidthUDP(const char *key, uint32_t *width)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.GetDevConfigWidth(key, width);
    });
}

KR_API int KR_CALL KR_GetDevConfigUDP(const char *key, char *value)
{
    return Guard(0, [&] {
        if (!value)
            return 0;
        key = Text(key);
        CAutoLockCritical lock(g_ConfigLock);
        int found = g_Global.Manager.GetDevConfig(key, value);
        // For a version key the answer is 1 even when the manager found nothing, since
        // FormatVersion then writes the default text. Other keys return found unchanged.
        if (!IsVersionKey(key))
            return found;
        FormatVersion(key, found, value);
        return 1;
    });
}

KR_API int KR_CALL KR_GetDevConfigSizedUDP(const char *key, char *value, uint32_t size,
                                           uint32_t *needed)
{
    return Guard(0, [&] {
        if (needed)
            *needed = 0;
        if (!value && size != 0)
            return 0;
        key = Text(key);
        std::string whole;
        {
            CAutoLockCritical lock(g_ConfigLock);
            int found = g_Global.Manager.GetDevConfigText(key, whole);
            if (IsVersionKey(key)) {
                char formatted[32];
                std::snprintf(formatted, sizeof formatted, "%s", whole.c_str());
                FormatVersion(key, found, formatted);
                whole = formatted;
            } else if (!found) {
                if (size != 0)
                    value[0] = '\0';
                return 0;
            }
        }
        if (needed)
            *needed = static_cast<uint32_t>(whole.size() + 1);
        if (size == 0)
            return KR_BUFFER_TOO_SMALL;
        const size_t n = std::min<size_t>(whole.size(), size - 1);
        std::memcpy(value, whole.data(), n);
        value[n] = '\0';
        return n == whole.size() ? KR_OK : KR_BUFFER_TOO_SMALL;
    });
}

KR_API int KR_CALL KR_CheckModifyConfigUDP(const char *key, const char *value)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.CheckModifyConfig(Text(key), Text(value));
    });
}

KR_API int KR_CALL KR_GetDevConfigItemUDP(uint32_t index, char *key, uint32_t keySize, char *value,
                                          uint32_t valueSize)
{
    return Guard(0, [&] {
        if (!key || !value || keySize == 0 || valueSize == 0)
            return 0;
        CAutoLockCritical lock(g_ConfigLock);
        // Read at full size first, because FormatVersion may write up to 32 bytes, more than the
        // host's buffer may hold.
        char fullKey[KR_VALUE_SIZE] = {};
        char fullValue[KR_VALUE_SIZE] = {};
        if (!g_Global.Manager.GetDevConfigItem(index, fullKey, sizeof fullKey, fullValue,
                                               sizeof fullValue))
            return 0;
        if (IsVersionKey(fullKey))
            FormatVersion(fullKey, 1, fullValue);
        // snprintf cuts to the host's sizes and still terminates: with keySize 4, VERSION arrives
        // as VER. The result stays 1, so the host is not told of the cut.
        std::snprintf(key, keySize, "%s", fullKey);
        std::snprintf(value, valueSize, "%s", fullValue);
        return 1;
    });
}

KR_API int KR_CALL KR_SetModifyConfigUDP(const char *key, const char *value)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.SetModifyConfig(Text(key), Text(value));
    });
}

KR_API int KR_CALL KR_ResetModifyConfigUDP(void)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ResetModifyConfig();
    });
}

KR_API int KR_CALL KR_ModifyDevUDPbyIP(const char *ip, const char *password, uint8_t type)
{
    return Guard(0, [&] {
        if (!IsAddressedByIP(Normalized(type)))
            return KR_WRONG_METHOD;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ModifyByIPChecked(Text(ip), password, Normalized(type));
    });
}

KR_API int KR_CALL KR_ModifyDevUDPbyMAC(const char *mac, const char *password, uint8_t type)
{
    return Guard(0, [&] {
        if (IsAddressedByIP(Normalized(type)))
            return KR_WRONG_METHOD;
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ModifyByMACChecked(Text(mac), password, Normalized(type));
    });
}

KR_API int KR_CALL KR_ModifyDevUDPbyMACAndIP(const char *mac, const char *ip, const char *password,
                                             uint8_t type)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ModifyByMACAndIPChecked(Text(mac), Text(ip), password,
                                                        Normalized(type));
    });
}

KR_API int KR_CALL KR_ModifyDevUDPbyMACAndIPSingle(const char *mac, const char *ip,
                                                   const char *password, uint8_t type)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        return g_Global.Manager.ModifyByMACAndIPOneWay(Text(mac), Text(ip), password,
                                                       Normalized(type));
    });
}

KR_API int KR_CALL KR_SendCmd(uint8_t type, const char *ip, uint32_t param, const char *cmd,
                              char *mac, uint8_t method)
{
    return Guard(0, [&] {
        CAutoLockCritical lock(g_ConfigLock);
        // Commands that answer ("GETADC", "GETIOSTAT") write their text into this buffer.
        char empty[KR_VALUE_SIZE] = {0};
        // With a null mac, any answer text lands in the local buffer and is gone on return.
        return g_Global.Manager.SendCmd(Normalized(type), Text(ip), param, Text(cmd),
                                        mac ? mac : empty, method);
    });
}

} // extern "C"
