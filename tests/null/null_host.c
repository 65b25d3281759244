/* A host of the library built on the null platform, which has no sockets, serial lines, files
 * or timers: every call that needs one of them must fail with its documented result, and the
 * library must write nothing. This program prints nothing either when every check
 * holds (tests/null/null-build checks that the whole output is empty); otherwise one line per
 * failed check on stderr. */
#include "krconfig.h"

#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    char list[4 * KR_IP_SIZE];
    char text[256];
    char ip[KR_IP_SIZE], version[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    uint8_t type = 0, subCode = 0;
    uint32_t count = 99, extra = 0;

    check(KR_GetCardIP(list, 4, KR_IP_SIZE, &count) == KR_OK && count == 0,
          "the card list is empty");

    /* The search port cannot be bound: the search is not made, and the reason names the
     * system's refusal. */
    check(KR_SearchAll() == KR_PORT_IN_USE, "the search reports its port could not be had");
    check(KR_GetSearchError(text, sizeof text) == KR_OK && strstr(text, "cannot be bound") != NULL,
          "the search error tells why");
    check(KR_GetSearchDev(ip, version, mac, &type, &subCode, &extra) == 0, "no device is found");

    check(KR_GetDevInfoUDPbyIP("127.0.0.2", 48) != KR_OK, "a read by IP fails");
    check(KR_TCPConnect("127.0.0.2", 5000) == 0, "a TCP connect fails");

    KR_SetCommunicateType(KR_CHANNEL_SERIAL, "/dev/null");
    check(KR_OpenCom() == 0, "the serial port does not open");
    check(KR_CloseCom() == KR_OK, "closing the port that is not open");
    KR_SetCommunicateType(KR_CHANNEL_NETWORK, "");

    /* What needs no system still works. */
    check(KR_GetLibraryVersion(text, sizeof text) == KR_OK && text[0] != '\0',
          "the library version");
    check(KR_GetTypeFamilyName(48, text, sizeof text) == KR_OK && text[0] != '\0',
          "a type's family name");
    return failures != 0;
}
