// KR_GetCardIP: the local IPv4 addresses for the host to choose a card from. No lock.
#include "krconfig.h"
#include "platform/NetInfo.h"

#include <cstdio>

extern "C" KR_API int KR_CALL KR_GetCardIP(char *list, uint32_t maxCount, uint32_t stride,
                                           uint32_t *count)
{
    try {
        uint32_t listed = 0;
        if (count)
            *count = 0;
        if (!list && maxCount)
            return KR_FAILED;
        for (const std::string &ip : platform::LocalIPv4Addresses()) {
            if (listed >= maxCount)
                return KR_LIST_TOO_SMALL;
            // A slot holds a dotted address of at most 15 characters and its terminator.
            std::snprintf(list + static_cast<size_t>(listed) * stride,
                          stride < KR_IP_SIZE ? stride : KR_IP_SIZE, "%s", ip.c_str());
            ++listed;
            if (count)
                *count = listed;
        }
        return KR_OK;
    } catch (...) {
        return KR_FAILED;
    }
}
