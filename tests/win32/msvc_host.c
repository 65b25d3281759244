/* A host built as Microsoft's toolchain builds one: compiled with clang for the MSVC target and
 * linked by lld-link against the SDK's krconfig.lib, without a C runtime (freestanding: the
 * only other library is kernel32). It searches, reads a device by MAC and calls cJSON through
 * the DLL, so that the import library's names (Name@N to the plain KR_* exports, the decorated
 * cJSON exports) are proved against the DLL itself. */
#include "krconfig.h"
#include <cjson/cJSON.h>

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static void say(const char *text)
{
    unsigned long n = 0, written;
    while (text[n])
        ++n;
    WriteFile(GetStdHandle((unsigned long)-11), text, n, &written, 0);
}

/* Appends the decimal digits of value at text; gives the end. */
static char *put_number(char *text, unsigned int value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *text++ = digits[--n];
    *text = '\0';
    return text;
}

static int same(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

static unsigned int passed, failed;

static void check(int ok, const char *what)
{
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    say("FAILED: ");
    say(what);
    say("\r\n");
}

void start(void)
{
    static const char server[] = "02:4B:52:00:00:03"; /* the serial server of type 48 */
    char ip[KR_IP_SIZE], firmware[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    char value[KR_VALUE_SIZE], version[16], *end;
    uint8_t type, sub;
    uint32_t extra;
    unsigned int devices = 0, listed = 0;
    cJSON *doc;

    KR_SearchAll();
    Sleep(500);
    while (KR_GetSearchDev(ip, firmware, mac, &type, &sub, &extra) == KR_OK) {
        ++devices;
        if (same(mac, server) && same(ip, "127.0.0.4") && type == 48)
            listed = 1;
    }
    check(devices >= 8, "the search found the simulated devices");
    check(listed, "the search lists the serial server with its MAC, address and type");
    check(KR_GetDevInfoUDPbyMAC(server, 48) == KR_OK, "KR_GetDevInfoUDPbyMAC");
    value[0] = '\0';
    /* krhost.exe, run before, may have renamed it. */
    check(KR_GetDevConfigUDP("NAME", value) == KR_OK &&
              (same(value, "line-1") || same(value, "win-line")),
          "KR_GetDevConfigUDP gives the device's NAME");
    check(same(KR_ResultName(KR_WRONG_PASSWORD), "password mismatch"), "KR_ResultName");
    /* The DLL's version is the header's. */
    end = put_number(version, KR_VERSION_MAJOR);
    *end++ = '.';
    end = put_number(end, KR_VERSION_MINOR);
    *end++ = '.';
    put_number(end, KR_VERSION_PATCH);
    check(KR_GetLibraryVersion(value, sizeof value) == KR_OK && same(value, version),
          "KR_GetLibraryVersion gives the header's version");
    doc = cJSON_Parse("[1,2,3]");
    check(doc != 0 && cJSON_GetArraySize(doc) == 3, "cJSON through krconfig.lib");
    cJSON_Delete(doc);

    say("msvc_host: ");
    put_number(value, devices);
    say(value);
    say(" devices; ");
    put_number(value, passed);
    say(value);
    say(" passed, ");
    put_number(value, failed);
    say(value);
    say(" failed\r\n");
    ExitProcess(failed != 0);
}
