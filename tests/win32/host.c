/*
 * A Windows host of krconfig.dll, run under Wine against krsim (scripts/windows-test): it loads
 * the DLL, resolves every export, creates a window with a message loop, and runs the search, a
 * read by MAC, a write with the right and a wrong password, an AT login and read, the raw TCP
 * client with its data posted to the window (and to a window that is gone), a firmware-update
 * exchange, a read over the serial port named by the first argument, the exports of the
 * library's version, family names, secret keys, the sized getter and the value check, and cJSON
 * through the DLL.
 * The devices are those of tests/win32/fleet.json; config.ini lies beside the executable.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "krconfig.h"
#include <cjson/cJSON.h>

static const char *const kExports[] = {
#include "krconfig-exports.inc"
};

/* The fleet's devices. */
static const char kServerMac[] = "02:4B:52:00:00:03";
static const uint8_t kServerType = 48;
static const char kServerPassword[] = "belt-9";
static const char kAtIp[] = "127.0.0.9";
static const uint8_t kAtType = 20;
static const char kAtPassword[] = "hub-at";
static const uint32_t kAtPort = 9100;
static const char kUpdateIp[] = "127.0.0.10";
static const unsigned char kUpdateMac[6] = {0x02, 0x4B, 0x52, 0x00, 0x00, 0x0A};
static const uint32_t kUpdatePort = 9200;

/* The raw TCP client's data message, and one of the host's own; both in the range the connect
 * wait dispatches (1026 to 1538). */
#define DATA_MESSAGE (WM_USER + 200)
#define HOST_MESSAGE (WM_USER + 101)

static HMODULE g_dll;
static int g_passed, g_failed;
static char g_received[4096];
static size_t g_receivedLength;
static int g_messages, g_badMessages;
static int g_hostMessages; /* the host's own messages, see ConnectWaitDispatches */

#define CHECK(what, cond)                                                                          \
    do {                                                                                           \
        if (cond) {                                                                                \
            ++g_passed;                                                                            \
        } else {                                                                                   \
            ++g_failed;                                                                            \
            printf("FAILED: %s (%s:%d)\n", what, __FILE__, __LINE__);                              \
        }                                                                                          \
    } while (0)

static FARPROC Find(const char *name)
{
    return GetProcAddress(g_dll, name);
}

/* A typed pointer to an export, in the calling convention the header declares. */
#define EXPORT(fn) ((__typeof__(&fn))(void (*)(void))Find(#fn))
#define CJSON(fn, bytes) ((__typeof__(&fn))(void (*)(void))Find("_" #fn "@" #bytes))

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == DATA_MESSAGE) {
        const char *copy = (const char *)wParam;
        size_t n = (size_t)lParam;
        ++g_messages;
        if (copy == NULL || n == 0 || n > 1023 || copy[n] != '\0') {
            ++g_badMessages;
        } else if (g_receivedLength + n < sizeof g_received) {
            memcpy(g_received + g_receivedLength, copy, n);
            g_receivedLength += n;
            g_received[g_receivedLength] = '\0';
        }
        EXPORT(KR_FreeMessageData)((void *)copy);
        return 0;
    }
    if (message == HOST_MESSAGE) {
        ++g_hostMessages;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

/* Runs the message loop until text (or, with text null, length bytes) has arrived or ms have
 * passed. */
static int PumpUntilData(const char *text, size_t length, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (text != NULL ? strstr(g_received, text) != NULL
                         : length > 0 && g_receivedLength >= length)
            return 1;
        DWORD spent = GetTickCount() - start;
        if (spent >= ms)
            return 0;
        MsgWaitForMultipleObjects(0, NULL, FALSE, ms - spent, QS_ALLINPUT);
    }
}

static int PumpUntil(const char *text, DWORD ms)
{
    return PumpUntilData(text, 0, ms);
}

static void ResolvesEveryExport(void)
{
    size_t missing = 0;
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (Find(kExports[i]) == NULL) {
            printf("not exported: %s\n", kExports[i]);
            ++missing;
        }
    }
    CHECK("every export resolves", missing == 0);
    /* The decorated cJSON names only: no plain alias, no Name@N form. */
    CHECK("no undecorated cJSON name",
          Find("cJSON_Parse") == NULL && Find("cJSON_Parse@4") == NULL);
    CHECK("no decorated KR_ name",
          Find("KR_SearchAll@0") == NULL && Find("_KR_SearchAll@0") == NULL);
}

static void SearchFindsTheFleet(void)
{
    char ip[KR_IP_SIZE], version[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    uint8_t type = 0, sub = 0;
    uint32_t extra = 0;
    int count = 0, server = 0;
    CHECK("KR_SearchAll returns 0", EXPORT(KR_SearchAll)() == 0);
    PumpUntil(NULL, 1000);
    while (EXPORT(KR_GetSearchDev)(ip, version, mac, &type, &sub, &extra) == KR_OK && count < 64) {
        ++count;
        if (strcmp(mac, kServerMac) == 0 && type == kServerType && strcmp(ip, "127.0.0.4") == 0)
            server = 1;
    }
    printf("search: %d devices\n", count);
    CHECK("the search lists the fleet", count == 9);
    CHECK("the search lists the serial server", server);
}

/* The legacy device is addressed by IP: config.ini beside the executable says so (without it the
 * type has no entry and a read by IP is refused with 101). */
static void ConfigIniBesideTheExecutable(void)
{
    char value[KR_VALUE_SIZE] = "";
    CHECK("config.ini is read beside the executable",
          EXPORT(KR_GetDevInfoUDPbyIP)("127.0.0.2", 5) == KR_OK &&
              EXPORT(KR_GetDevConfigUDP)("NAME", value) == KR_OK &&
              strcmp(value, "boiler-room") == 0);
}

static int ReadName(char *value)
{
    value[0] = '\0';
    return EXPORT(KR_GetDevInfoUDPbyMAC)(kServerMac, kServerType) == KR_OK &&
           EXPORT(KR_GetDevConfigUDP)("NAME", value) == KR_OK;
}

static void ReadAndModifyByMac(void)
{
    char value[KR_VALUE_SIZE];
    CHECK("read by MAC", ReadName(value) && strcmp(value, "line-1") == 0);

    EXPORT(KR_ResetModifyConfigUDP)();
    EXPORT(KR_SetModifyConfigUDP)("NAME", "win-line");
    int r = EXPORT(KR_ModifyDevUDPbyMAC)(kServerMac, kServerPassword, kServerType);
    CHECK("modify with the right password gives 1", r == KR_OK);
    CHECK("the device took the new name", ReadName(value) && strcmp(value, "win-line") == 0);

    EXPORT(KR_ResetModifyConfigUDP)();
    EXPORT(KR_SetModifyConfigUDP)("NAME", "intruder");
    r = EXPORT(KR_ModifyDevUDPbyMAC)(kServerMac, "wrong", kServerType);
    CHECK("modify with a wrong password gives 102", r == KR_WRONG_PASSWORD);
    CHECK("the device kept its name", ReadName(value) && strcmp(value, "win-line") == 0);
}

static void ContractExports(void)
{
    char text[64] = "";
    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d", KR_VERSION_MAJOR, KR_VERSION_MINOR,
             KR_VERSION_PATCH);
    CHECK("KR_GetLibraryVersion",
          EXPORT(KR_GetLibraryVersion)(text, sizeof text) == KR_OK && strcmp(text, expected) == 0);
    CHECK("KR_GetLibraryVersion, small buffer",
          EXPORT(KR_GetLibraryVersion)(text, 2) == KR_BUFFER_TOO_SMALL);
    CHECK("KR_GetTypeFamilyName",
          EXPORT(KR_GetTypeFamilyName)(kServerType, text, sizeof text) == KR_OK &&
              strcmp(text, "serial server") == 0);
    CHECK("KR_GetTypeFamilyName, unknown type", EXPORT(KR_GetTypeFamilyName)(200, text, 8) == 0);
    CHECK("KR_GetTypePasswordRule",
          EXPORT(KR_GetTypePasswordRule)(kServerType) == KR_PASSWORD_CHECKED &&
              EXPORT(KR_GetTypePasswordRule)(164) == KR_PASSWORD_NONE &&
              EXPORT(KR_GetTypePasswordRule)(200) == 0);
    CHECK("KR_GetTypeUpdateForm",
          EXPORT(KR_GetTypeUpdateForm)(kServerType) == KR_UPDATE_FORM_FRAME &&
              EXPORT(KR_GetTypeUpdateForm)(128) == KR_UPDATE_FORM_LENGTH &&
              EXPORT(KR_GetTypeUpdateForm)(200) == 0);
    CHECK("KR_IsSecretKey", EXPORT(KR_IsSecretKey)("PASS") == 1 &&
                                EXPORT(KR_IsSecretKey)("WEB_VISITOR_PSW") == 1 &&
                                EXPORT(KR_IsSecretKey)("C1_TCP_CONNECT_PASSWORD") == 0 &&
                                EXPORT(KR_IsSecretKey)("NAME") == 0);

    /* On the serial server read last (ReadAndModifyByMac). */
    char value[KR_VALUE_SIZE];
    uint32_t needed = 0;
    CHECK("read for the sized getter", ReadName(value));
    CHECK("KR_GetDevConfigSizedUDP",
          EXPORT(KR_GetDevConfigSizedUDP)("NAME", text, sizeof text, &needed) == KR_OK &&
              strcmp(text, value) == 0 && needed == strlen(value) + 1);
    CHECK("KR_GetDevConfigSizedUDP, small buffer",
          EXPORT(KR_GetDevConfigSizedUDP)("NAME", text, 2, &needed) == KR_BUFFER_TOO_SMALL &&
              strlen(text) == 1 && needed == strlen(value) + 1);
    CHECK("KR_CheckModifyConfigUDP",
          EXPORT(KR_CheckModifyConfigUDP)("C1_BAUD", "9600") == KR_OK &&
              EXPORT(KR_CheckModifyConfigUDP)("C1_BAUD", "abc") == KR_INVALID_NUMBER &&
              EXPORT(KR_CheckModifyConfigUDP)("IP", "999.1.1.1") == KR_INVALID_ADDRESS &&
              EXPORT(KR_CheckModifyConfigUDP)("NO_SUCH_KEY", "1") == KR_UNKNOWN_KEY);
}

static void AtLoginAndRead(void)
{
    char value[KR_VALUE_SIZE] = "";
    CHECK("AT login", EXPORT(KR_LoginTCP)(kAtType, kAtIp, kAtPort, kAtPassword) == KR_OK);
    CHECK("AT read",
          EXPORT(KR_GetDevConfigTCP)("C1_BAUD", value) == KR_OK && strcmp(value, "115200") == 0);
    CHECK("AT logout", EXPORT(KR_ExitTCP)() == KR_OK);
}

static void RawClientPostsToTheWindow(HWND window)
{
    static const unsigned char kLine[] = "AT+MODE=0\r\n";
    g_receivedLength = 0;
    g_received[0] = '\0';
    g_messages = g_badMessages = 0;
    CHECK("raw TCP connect", EXPORT(KR_TCPConnect)(kAtIp, kAtPort) == KR_OK);
    CHECK("window set", EXPORT(KR_TCPSetRecHWnd)((void *const *)&window, DATA_MESSAGE) == KR_OK);
    CHECK("raw TCP send", EXPORT(KR_TCPSend)(kLine, sizeof kLine - 1) == (int)(sizeof kLine - 1));
    CHECK("the answer arrives as window messages", PumpUntil("OK\r\n", 3000));
    CHECK("each message carries a zero-terminated copy and its count",
          g_messages > 0 && g_badMessages == 0);

    /* A burst: 300 answers, 1200 bytes, arrive whole, in copies of at most 1023 bytes. */
    static unsigned char burst[300 * (sizeof kLine - 1)];
    for (size_t i = 0; i < 300; ++i)
        memcpy(burst + i * (sizeof kLine - 1), kLine, sizeof kLine - 1);
    g_receivedLength = 0;
    g_received[0] = '\0';
    g_messages = g_badMessages = 0;
    CHECK("raw TCP send of a burst", EXPORT(KR_TCPSend)(burst, sizeof burst) == (int)sizeof burst);
    PumpUntilData(NULL, 1200, 5000);
    PumpUntil(NULL, 200); /* nothing more may follow */
    CHECK("every byte of the burst's answers arrives once", g_receivedLength == 1200);
    CHECK("the burst's copies are zero-terminated and counted", g_badMessages == 0);
    printf("burst: %d messages\n", g_messages);
    EXPORT(KR_TCPExit)();
}

/* A connect that fails (nothing listens) waits its 300 rounds of 10 ms and dispatches the
 * calling thread's messages meanwhile. */
static void ConnectWaitDispatches(HWND window)
{
    g_hostMessages = 0;
    PostMessageA(window, HOST_MESSAGE, 0, 0);
    DWORD start = GetTickCount();
    int r = EXPORT(KR_TCPConnect)("127.0.0.1", 9);
    DWORD spent = GetTickCount() - start;
    CHECK("a connect nobody answers fails", r == KR_FAILED);
    CHECK("after about 3 s", spent >= 2500 && spent < 6000);
    CHECK("the host's message was dispatched during the wait", g_hostMessages == 1);
}

static void FirmwareUpdate(void)
{
    unsigned char frame[512];
    uint32_t value = 12345;
    for (size_t i = 0; i < sizeof frame; ++i)
        frame[i] = (unsigned char)i;
    EXPORT(KR_InitSendUDP)(kUpdateIp, kUpdatePort);
    CHECK("update-mode command",
          EXPORT(KR_SendUpdateCmdCanGwNew)(kUpdateMac, kUpdateIp, 8801) == KR_OK);
    CHECK("device ready", EXPORT(KR_IsReadySendUDP)(0, 0, 0, 0) == KR_OK);
    CHECK("frame accepted",
          EXPORT(KR_SendUDPUpdateFrame)(1024, frame, sizeof frame, &value) == KR_OK &&
              value == 1024);
    EXPORT(KR_CloseReadSendUDP)();
}

/* The configuration packets over a serial port: krsim's pseudo-terminal, a COM port to Wine. */
static void ReadOverTheSerialPort(const char *port)
{
    char value[KR_VALUE_SIZE] = "";
    EXPORT(KR_SetCommunicateType)(1, "\\\\.\\KRNOPORT"); /* no such device */
    CHECK("a missing serial port does not open", EXPORT(KR_OpenCom)() == KR_FAILED);
    EXPORT(KR_SetCommunicateType)(1, port);
    CHECK("serial port opens", EXPORT(KR_OpenCom)() == KR_OK);
    CHECK("read by MAC over the serial port",
          EXPORT(KR_GetDevInfoUDPbyMAC)(kServerMac, kServerType) == KR_OK &&
              EXPORT(KR_GetDevConfigUDP)("NAME", value) == KR_OK && strcmp(value, "win-line") == 0);
    CHECK("serial port closes", EXPORT(KR_CloseCom)() != 0);
    EXPORT(KR_SetCommunicateType)(0, "");
}

/* A window that is gone when the data arrives: the message is lost, the host goes on. */
static void RawClientWithAGoneWindow(void)
{
    static const unsigned char kLine[] = "AT+MODE=0\r\n";
    HWND gone = CreateWindowExA(0, "krhost window", "gone", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, NULL,
                                NULL, GetModuleHandleA(NULL), NULL);
    g_receivedLength = 0;
    g_received[0] = '\0';
    g_messages = 0;
    CHECK("raw TCP connect again", EXPORT(KR_TCPConnect)(kAtIp, kAtPort) == KR_OK);
    EXPORT(KR_TCPSetRecHWnd)((void *const *)&gone, DATA_MESSAGE);
    DestroyWindow(gone);
    CHECK("send to a gone window",
          EXPORT(KR_TCPSend)(kLine, sizeof kLine - 1) == (int)(sizeof kLine - 1));
    PumpUntil(NULL, 500);
    CHECK("nothing reaches another window", g_messages == 0);
    EXPORT(KR_TCPExit)();
}

static void CjsonThroughTheDll(void)
{
    cJSON *doc = CJSON(cJSON_Parse, 4)("{\"ports\": [1, 2, 3], \"name\": \"x\"}");
    CHECK("cJSON_Parse", doc != NULL);
    if (doc == NULL)
        return;
    cJSON *ports = CJSON(cJSON_GetObjectItem, 8)(doc, "ports");
    CHECK("cJSON_GetArraySize", ports != NULL && CJSON(cJSON_GetArraySize, 4)(ports) == 3);
    cJSON *number = CJSON(cJSON_CreateNumber, 8)(2.5); /* a double: 8 bytes of arguments */
    CHECK("cJSON_CreateNumber", number != NULL && number->valuedouble == 2.5);
    CJSON(cJSON_Delete, 4)(number);
    CJSON(cJSON_Delete, 4)(doc);
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    g_dll = LoadLibraryA("krconfig.dll");
    if (g_dll == NULL) {
        printf("FAILED: LoadLibrary krconfig.dll (error %lu)\n0 passed, 1 failed\n",
               GetLastError());
        return 1;
    }
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "krhost window";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "krhost", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                  100, NULL, NULL, wc.hInstance, NULL);
    CHECK("host window", window != NULL);

    ResolvesEveryExport();
    SearchFindsTheFleet();
    ConfigIniBesideTheExecutable();
    ReadAndModifyByMac();
    ContractExports();
    AtLoginAndRead();
    if (window != NULL)
        RawClientPostsToTheWindow(window);
    RawClientWithAGoneWindow();
    if (window != NULL)
        ConnectWaitDispatches(window);
    FirmwareUpdate();
    if (argc > 1)
        ReadOverTheSerialPort(argv[1]);
    else
        CHECK("a serial port name is given", 0);
    CjsonThroughTheDll();

    if (window != NULL)
        DestroyWindow(window);
    CHECK("FreeLibrary", FreeLibrary(g_dll));
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed != 0;
}
