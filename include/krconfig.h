/*
 * krconfig.h: the C interface of the krconfig device-configuration library.
 *
 * A host loads the library and calls the KR_* functions below to find the maker's networked
 * devices by UDP broadcast, read their configuration as named text values, stage changes and
 * write them back after a password check, send device commands, configure devices over a TCP
 * AT-command dialogue, run a raw TCP client, push firmware over UDP, and carry the
 * configuration packets over a serial port instead of the network.
 *
 * Contract for contributors: this header only grows. A constant's value never changes and an
 * old value is never reused; an export's parameters never change.
 *
 * Text is zero-terminated 8-bit; a null text argument counts as the empty text. Output text is
 * written into the caller's buffers; each function states the size it needs.
 */
#ifndef KRCONFIG_H
#define KRCONFIG_H

#include <stddef.h>
#include <stdint.h>

/* Calling convention of every export and of the function pointers offered to hosts. */
#if defined(_WIN32) && !defined(_WIN64)
#define KR_CALL __stdcall
#else
#define KR_CALL
#endif

#if defined(_WIN32)
#if defined(KR_BUILDING_LIBRARY)
/* The DLL's module-definition file names its exports (undecorated names). */
#define KR_API
#else
#define KR_API __declspec(dllimport)
#endif
#else
#define KR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version: the same as its build's project version; the major number is the
 * shared library's ABI version (libkrconfig.so.MAJOR). */
#define KR_VERSION_MAJOR 0
#define KR_VERSION_MINOR 1
#define KR_VERSION_PATCH 0

/* ---------------------------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------------------------- */
#define KR_FAILED 0           /* failure, or nothing to hand out */
#define KR_OK 1               /* success */
#define KR_UPDATE_REFUSED 2   /* update frame: the device refused; the update socket is closed */
#define KR_UPDATE_RESEND 3    /* update frame: the device asks for the frame again */
#define KR_NOT_FOUND 100      /* the device was not found or did not answer the password read */
#define KR_WRONG_METHOD 101   /* the type is not addressed this way, or not configurable by TCP */
#define KR_WRONG_PASSWORD 102 /* password mismatch */
#define KR_CONNECT_FAILED 103 /* the TCP connection failed */
#define KR_TIMEOUT 104        /* no answer in time over TCP */
#define KR_SEND_FAILED 105    /* TCP send failed, or the device reports that no login took place */
#define KR_BAD_COMMAND 106    /* the device reports an invalid command */
#define KR_BAD_FORMAT 107     /* the device reports a parameter format error */
#define KR_BAD_COUNT 108      /* the device reports a parameter count error */
#define KR_LIST_TOO_SMALL 109 /* the caller's address list is too small */
/* The caller's buffer is too small; the needed size is reported. */
#define KR_BUFFER_TOO_SMALL 110
/* Results of KR_CheckModifyConfigUDP (KR_OK when the value would be stored exactly as given). */
#define KR_INVALID_NUMBER 111  /* not a number where the field takes one */
#define KR_OUT_OF_RANGE 112    /* a number outside the field's range */
#define KR_INVALID_ADDRESS 113 /* not an IPv4 address / MAC where the field takes one */
#define KR_TOO_LONG 114        /* longer than the field's text width */
#define KR_UNKNOWN_KEY 115     /* the device read last has no such key (or nothing was read) */
#define KR_INVALID_VALUE 116   /* any other form the field cannot store as given */
#define KR_PORT_IN_USE 117     /* the search port is in use (KR_GetSearchError tells by whom) */

/** @return a short English name for a result code ("password mismatch"), or "unknown". */
static inline const char *KR_ResultName(int code)
{
    switch (code) {
    case KR_FAILED:
        return "failed";
    case KR_OK:
        return "ok";
    case KR_UPDATE_REFUSED:
        return "update refused";
    case KR_UPDATE_RESEND:
        return "resend requested";
    case KR_NOT_FOUND:
        return "device not found";
    case KR_WRONG_METHOD:
        return "wrong addressing method";
    case KR_WRONG_PASSWORD:
        return "password mismatch";
    case KR_CONNECT_FAILED:
        return "connection failed";
    case KR_TIMEOUT:
        return "no answer in time";
    case KR_SEND_FAILED:
        return "send failed or not logged in";
    case KR_BAD_COMMAND:
        return "invalid command";
    case KR_BAD_FORMAT:
        return "parameter format error";
    case KR_BAD_COUNT:
        return "parameter count error";
    case KR_LIST_TOO_SMALL:
        return "list too small";
    case KR_BUFFER_TOO_SMALL:
        return "buffer too small";
    case KR_INVALID_NUMBER:
        return "not a number";
    case KR_OUT_OF_RANGE:
        return "number out of range";
    case KR_INVALID_ADDRESS:
        return "not an address";
    case KR_TOO_LONG:
        return "value too long";
    case KR_UNKNOWN_KEY:
        return "unknown key";
    case KR_INVALID_VALUE:
        return "value not storable as given";
    case KR_PORT_IN_USE:
        return "search port in use";
    default:
        return "unknown";
    }
}

/* Buffer sizes the host provides for output text. */
#define KR_IP_SIZE 16      /* dotted IPv4 address */
#define KR_MAC_SIZE 18     /* "00:11:22:33:44:55" */
#define KR_VERSION_SIZE 32 /* firmware version text of a search answer */
#define KR_CARD_SIZE 50    /* the chosen local card (KR_GetCard) */
/* One configuration value: holds the longest value any field of any device type yields
 * (a full CAN timed-transmission list, the JSON devices' section texts), terminator included.
 * KR_GetDevConfigSizedUDP serves hosts that bring a buffer of their own size. */
#define KR_VALUE_SIZE 2048

/**
 * Copies the library's version, "MAJOR.MINOR.PATCH" of the KR_VERSION_* macros, into text
 * (size bytes). @return KR_OK; KR_BUFFER_TOO_SMALL when it does not fit (cut and terminated,
 * nothing written when size is 0); 0 when text is null.
 */
KR_API int KR_CALL KR_GetLibraryVersion(char *text, uint32_t size);

/* ---------------------------------------------------------------------------------------------
 * Network adapter
 * ------------------------------------------------------------------------------------------- */

/**
 * Lists the local IPv4 addresses: those of the network interfaces that are up (loopback
 * devices excluded), in the order the system lists them; when there is none, the addresses the
 * local host name resolves to; when neither yields any (the host name cannot be resolved), the
 * list is empty, count is 0 and the result is KR_OK.
 * @param[out] list     maxCount slots of stride bytes (stride at least 16); each gets one
 *                      dotted address, cut to the slot when stride is smaller.
 * @param[out] count    the number of slots written.
 * @return KR_OK when every address was listed, KR_LIST_TOO_SMALL when there were more than
 *         maxCount (the first maxCount slots are filled), 0 when list is null and maxCount
 *         is not 0.
 */
KR_API int KR_CALL KR_GetCardIP(char *list, uint32_t maxCount, uint32_t stride, uint32_t *count);

/**
 * Chooses the local address that the device protocols' sockets bind to (empty or null: any).
 * The sockets are recreated at their next use. A socket bound to a card is also tied to the
 * interface that owns the address (on Linux SO_BINDTODEVICE, which needs CAP_NET_RAW; without
 * it the socket is only bound to the address), so that the search and configuration broadcasts
 * to 255.255.255.255 leave through that card and its answers come in through it. The raw TCP
 * client, the AT-command connection and the update socket are not affected. @return KR_OK.
 */
KR_API int KR_CALL KR_OneCard(const char *ip);

/** Copies the chosen local address (KR_CARD_SIZE bytes) into ip. @return KR_OK; 0 when ip is
 *  null. */
KR_API int KR_CALL KR_GetCard(char *ip);

/* ---------------------------------------------------------------------------------------------
 * Search and device list
 * ------------------------------------------------------------------------------------------- */

/**
 * Broadcasts the device search. The answers are collected by KR_GetSearchDev. The search is
 * sent from the search port (UDP 8800), which the programs of one user take in turns: while
 * another program's search holds it the call waits (about 11 s at the most). The port is held
 * until the host's next flow or search, or until it has stopped collecting (at least 1 s after
 * the search, 10 s at the most).
 * @return 0; KR_PORT_IN_USE when the search port could not be had (nothing was sent;
 *         KR_GetSearchError tells why).
 */
KR_API int KR_CALL KR_SearchAll(void);

/** Sends the device search to one address, as KR_SearchAll. @return KR_OK; KR_PORT_IN_USE. */
KR_API int KR_CALL KR_Search(const char *ip);

/**
 * Why the last search was not made: its port in use, and by whom when the system tells ("UDP
 * port 8800 is in use by user nobody (uid 65534)"). The text is cut to size bytes and always
 * terminated.
 * @return KR_OK with the text; 0 when the last search was made (text empty) or text is null.
 */
KR_API int KR_CALL KR_GetSearchError(char *text, uint32_t size);

/** The most answers one search takes: a network flooded with forged answers ends the listing
 *  loop after this many devices (a search lists at least 5000 real devices). */
#define KR_SEARCH_ANSWERS_MAX 20000

/**
 * Hands out one found device, oldest answer first; call until it returns 0. One search hands
 * out at most KR_SEARCH_ANSWERS_MAX devices.
 * @param[out] ip       KR_IP_SIZE bytes
 * @param[out] version  KR_VERSION_SIZE bytes
 * @param[out] mac      KR_MAC_SIZE bytes
 * @return KR_OK when a device was handed out, 0 when none is left (or an output is null).
 */
KR_API int KR_CALL KR_GetSearchDev(char *ip, char *version, char *mac, uint8_t *type,
                                   uint8_t *subCode, uint32_t *extraValue);

/* ---------------------------------------------------------------------------------------------
 * Reading, staging and writing configuration
 * ------------------------------------------------------------------------------------------- */

/** Reads a device addressed by IP. @return KR_OK, 0 no answer, KR_WRONG_METHOD. */
KR_API int KR_CALL KR_GetDevInfoUDPbyIP(const char *ip, uint8_t type);

/** Reads a device addressed by MAC. @return KR_OK, 0 no answer, KR_WRONG_METHOD. */
KR_API int KR_CALL KR_GetDevInfoUDPbyMAC(const char *mac, uint8_t type);

/** Reads a device by MAC and IP, trying the ways that fit its type. @return KR_OK or 0. */
KR_API int KR_CALL KR_GetDevInfoUDPbyMACAndIP(const char *mac, const char *ip, uint8_t type);

/**
 * Copies one value of the last read into value (KR_VALUE_SIZE bytes). "VERSION" and
 * "SOFT_VER" come as "V1.05" and "V2.003" and always succeed (V1.00 and V1.000 when no
 * device value holds them).
 * @return KR_OK found, 0 not found or value null.
 */
KR_API int KR_CALL KR_GetDevConfigUDP(const char *key, char *value);

/**
 * Copies one value of the last read into the caller's buffer of size bytes, as
 * KR_GetDevConfigUDP gives it ("VERSION" and "SOFT_VER" included), and never writes past size.
 * @param[out] needed   when not null, the bytes the whole value takes, terminator included
 *                      (set with KR_OK and with KR_BUFFER_TOO_SMALL; 0 when not found).
 * @return KR_OK the whole value was copied; 0 the key is not in the last read (value is then
 *         the empty text when size is not 0), or value is null with a nonzero size;
 *         KR_BUFFER_TOO_SMALL the value does not fit: value holds as much as fits, terminated
 *         (nothing when size is 0), and needed the size to ask for.
 */
KR_API int KR_CALL KR_GetDevConfigSizedUDP(const char *key, char *value, uint32_t size,
                                           uint32_t *needed);

/**
 * Tells whether value, staged for key and written to the device read last, would be stored
 * exactly as given: read back it gives the same text, up to the field's canonical form (a
 * number's leading zeros, the case of hexadecimal digits and of a MAC). Stages nothing and
 * sends nothing. Every family by its own rules: the field-table families by the field's type
 * and width, the others (legacy, Wi-Fi, ZigBee, JSON) by their own value forms.
 * @return KR_OK; KR_UNKNOWN_KEY the last read has no such key (or nothing was read);
 *         KR_INVALID_NUMBER, KR_OUT_OF_RANGE, KR_INVALID_ADDRESS, KR_TOO_LONG, KR_INVALID_VALUE
 *         why it would not be stored as given.
 */
KR_API int KR_CALL KR_CheckModifyConfigUDP(const char *key, const char *value);

/**
 * The one rule for which configuration keys hold a secret (a password, a key, a passphrase),
 * that every host follows to mask values: names that contain PASS, PSW, PWD, KEY or SECRET in
 * any case, and the known names that hold a secret without saying so ("W_WIFI", a section
 * document with the Wi-Fi key); except the known names that hold a setting about a secret
 * rather than the secret itself ("C1_TCP_CONNECT_PASSWORD" is a one-byte switch).
 * @return 1 the key's value is a secret, 0 not (also for a null key).
 */
KR_API int KR_CALL KR_IsSecretKey(const char *key);

/**
 * The name of the device family a type code belongs to, as hosts show it ("serial server",
 * "CAN gateway", "Wi-Fi serial server", ...); older codes name the family of the code they are
 * treated as. Copies it into name (size bytes).
 * @return KR_OK; 0 the library configures no such type (name then empty when size is not 0),
 *         or name is null; KR_BUFFER_TOO_SMALL the name does not fit (cut and terminated).
 */
KR_API int KR_CALL KR_GetTypeFamilyName(uint8_t type, char *name, uint32_t size);

/* The firmware frame forms (KR_GetTypeUpdateForm). */
#define KR_UPDATE_FORM_FRAME 1  /* KR_SendUDPUpdateFrame: 1030-byte frames, no length field */
#define KR_UPDATE_FORM_LENGTH 2 /* KR_SendUDPUpdateFirmeCanGwNew: 1032 bytes, a length field */

/**
 * The firmware frame form the devices of a type take: the CAN gateways (also over Wi-Fi) the
 * form with a length field and resend requests, every other family the form without one.
 * @return KR_UPDATE_FORM_FRAME or KR_UPDATE_FORM_LENGTH; 0 the library configures no such type.
 */
KR_API int KR_CALL KR_GetTypeUpdateForm(uint8_t type);

/* The password rules of a type (KR_GetTypePasswordRule): a write is checked against the
 * password the device keeps; the type keeps none, and a write must give the empty password
 * (any other is KR_WRONG_PASSWORD). */
#define KR_PASSWORD_CHECKED 1
#define KR_PASSWORD_NONE 2

/**
 * Whether a write to the devices of a type is checked against the password they keep ("PASS"),
 * so that a host knows whether to ask for one: every type but the Wi-Fi serial servers read in
 * section images (161, 162, 164).
 * @return KR_PASSWORD_CHECKED or KR_PASSWORD_NONE; 0 the library configures no such type.
 */
KR_API int KR_CALL KR_GetTypePasswordRule(uint8_t type);

/**
 * The most characters (bytes of the host's text) a value of key may have when it is written to
 * the device read last: the width of the key's text field, less the terminator the device keeps.
 * A longer value would be cut by the write. For the keys of the field-table families.
 * @return KR_OK and width set; 0 when the key has no text field of a fixed width (numbers,
 * addresses, keys of other families), or an argument is null.
 */
KR_API int KR_CALL KR_GetDevConfigWidthUDP(const char *key, uint32_t *width);

/**
 * Enumerates the last read: copies the index-th visible key and its value (as
 * KR_GetDevConfigUDP gives it) into the caller's buffers, cut to their sizes and always
 * terminated. @return KR_OK, or 0 past the end.
 */
KR_API int KR_CALL KR_GetDevConfigItemUDP(uint32_t index, char *key, uint32_t keySize, char *value,
                                          uint32_t valueSize);

/** Stages a changed value for the next write. @return KR_OK. */
KR_API int KR_CALL KR_SetModifyConfigUDP(const char *key, const char *value);

/** Discards every staged value. @return KR_OK. */
KR_API int KR_CALL KR_ResetModifyConfigUDP(void);

/** Writes the staged values to a device addressed by IP after the password check.
 *  @return KR_OK, KR_NOT_FOUND, KR_WRONG_METHOD, KR_WRONG_PASSWORD; 0 when the write was
 *  refused before anything was sent (nothing staged, too long) or could not be sent. */
KR_API int KR_CALL KR_ModifyDevUDPbyIP(const char *ip, const char *password, uint8_t type);

/** Writes the staged values to a device addressed by MAC after the password check.
 *  @return KR_OK, 0, KR_NOT_FOUND, KR_WRONG_METHOD, KR_WRONG_PASSWORD. */
KR_API int KR_CALL KR_ModifyDevUDPbyMAC(const char *mac, const char *password, uint8_t type);

/** Writes by MAC and IP, trying the ways that fit its type.
 *  @return KR_OK, 0, KR_NOT_FOUND, KR_WRONG_PASSWORD. */
KR_API int KR_CALL KR_ModifyDevUDPbyMACAndIP(const char *mac, const char *ip, const char *password,
                                             uint8_t type);

/** Writes by MAC and IP in one way only. @return KR_OK, 0, KR_NOT_FOUND, KR_WRONG_PASSWORD. */
KR_API int KR_CALL KR_ModifyDevUDPbyMACAndIPSingle(const char *mac, const char *ip,
                                                   const char *password, uint8_t type);

/** The methods of KR_SendCmd. */
#define KR_METHOD_TCP 0
#define KR_METHOD_UDP 1

/**
 * Sends a device command ("RESETDEV", "RESETDEVDEFAULT", and the legacy I/O, ADC and file
 * commands). mac is the target MAC and the command's parameter text; commands that answer
 * with text write it back into mac (give at least KR_VALUE_SIZE bytes for those).
 * method: KR_METHOD_UDP, or KR_METHOD_TCP for the TCP control frames (legacy devices).
 * @return KR_OK when a protocol accepted the command, 0 otherwise.
 */
KR_API int KR_CALL KR_SendCmd(uint8_t type, const char *ip, uint32_t param, const char *cmd,
                              char *mac, uint8_t method);

/* ---------------------------------------------------------------------------------------------
 * TCP AT-command configuration
 * ------------------------------------------------------------------------------------------- */

/** Connects and logs in. @return KR_OK, KR_WRONG_METHOD, KR_WRONG_PASSWORD,
 *  KR_CONNECT_FAILED, KR_TIMEOUT. */
KR_API int KR_CALL KR_LoginTCP(uint8_t type, const char *ip, uint32_t port, const char *password);

/** Reads one parameter into value (KR_VALUE_SIZE bytes). @return KR_OK, 0, 102, 104 to 108. */
KR_API int KR_CALL KR_GetDevConfigTCP(const char *key, char *value);

/** Writes one parameter. For keys with "_D1"/"_D2" the decimal value goes to the device as
 *  "0x%02X", and a byte value (0 to 255) is rewritten so in value, which must then be writable
 *  and hold at least 5 bytes; "invalid" and values already in the 0x form pass unchanged.
 *  @return KR_OK, 0, 102, 104 to 108. */
KR_API int KR_CALL KR_ModifyDevConfigTCP(const char *key, char *value);

/** Restarts the logged-in device. @return KR_OK, KR_SEND_FAILED. */
KR_API int KR_CALL KR_ResetDevTCP(void);

/** Logs out and closes the connection. @return KR_OK, KR_SEND_FAILED. */
KR_API int KR_CALL KR_ExitTCP(void);

/* ---------------------------------------------------------------------------------------------
 * Raw TCP client
 * ------------------------------------------------------------------------------------------- */

/** Connects (about 3 s at most). While connected, returns KR_OK at once for any address.
 *  @return KR_OK connected, 0 not. */
KR_API int KR_CALL KR_TCPConnect(const char *ip, uint32_t port);

/** Sends bytes. @return bytes sent (0 for a length of 0), 0 would block, -1 error (the
 *  connection is then closed; also -1 for null data with a nonzero length). */
KR_API int KR_CALL KR_TCPSend(const unsigned char *data, uint32_t length);

/**
 * Names the window that receives the client's data: the handle is read once through window.
 * While the handle is not null and a message sink is installed, each chunk (at most 1023
 * bytes) reaches the sink as (window, message, copy, count); the copy is zero-terminated and
 * is released with KR_FreeMessageData. On Windows, without a sink, each chunk is posted to the
 * window (PostMessage: wParam the copy, lParam the count); a window that is gone loses it and
 * the library releases the copy. Otherwise the data stays queued. @return KR_OK.
 */
KR_API int KR_CALL KR_TCPSetRecHWnd(void *const *window, uint32_t message);

/** Closes the raw TCP client. @return 0. */
KR_API int KR_CALL KR_TCPExit(void);

/** Receives posted window messages: window, message number, wParam, lParam. */
typedef void(KR_CALL *KR_MessageSink)(void *window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam);

/**
 * Installs the delivery function for window messages (null removes it). It is called on the
 * library's notification thread. With no sink installed the client's data is not read
 * (on Windows it is posted to the window instead).
 * @return KR_OK.
 */
KR_API int KR_CALL KR_SetMessageSink(KR_MessageSink sink);

/** Releases the data copy of a posted message (wParam). Null is ignored. */
KR_API void KR_CALL KR_FreeMessageData(void *data);

/* ---------------------------------------------------------------------------------------------
 * Firmware update over UDP
 * ------------------------------------------------------------------------------------------- */

/** Opens the update socket towards ip:port, bound to the same local port. @return KR_OK. */
KR_API int KR_CALL KR_InitSendUDP(const char *ip, uint32_t port);

/**
 * Sends the update-mode command: the device's 6 MAC bytes followed by the 6 guard bytes
 * AA 55 A5 5A C3 3C, which the devices require before they enter update mode. With port 8801
 * it goes through a socket of its own to ip:8801; with any other port through the update
 * socket to the address of KR_InitSendUDP (ip and port are then not used).
 * @return KR_OK sent, 0 not.
 */
KR_API int KR_CALL KR_SendUpdateCmdCanGwNew(const unsigned char *mac, const char *ip, int32_t port);

/** Asks the device whether it is ready for frames: waits up to 1 s for its ready reply on
 *  the update socket. @return KR_OK ready, 0 not; the arguments do not matter. */
KR_API int KR_CALL KR_IsReadySendUDP(uint8_t type, uint32_t a, uint32_t b, uint32_t c);

/** Sends one firmware frame (at most 1024 bytes; a longer one is not sent and gives 0) and
 *  waits for its acknowledgement. @return KR_OK, 0, KR_UPDATE_REFUSED. */
KR_API int KR_CALL KR_SendUDPUpdateFrame(uint32_t address, const unsigned char *data,
                                         uint32_t length, uint32_t *replyValue);

/** Sends one firmware frame of the newer form. @return KR_OK, 0, KR_UPDATE_REFUSED,
 *  KR_UPDATE_RESEND. */
KR_API int KR_CALL KR_SendUDPUpdateFirmeCanGwNew(uint32_t address, const unsigned char *data,
                                                 uint32_t length, uint32_t *replyValue);

/** Closes the update socket. @return KR_OK. */
KR_API int KR_CALL KR_CloseReadSendUDP(void);

/* ---------------------------------------------------------------------------------------------
 * Serial channel
 * ------------------------------------------------------------------------------------------- */

/** The channels of KR_SetCommunicateType. */
#define KR_CHANNEL_NETWORK 0
#define KR_CHANNEL_SERIAL 1

/** Chooses the channel of the configuration packets: kind KR_CHANNEL_NETWORK the network,
 *  KR_CHANNEL_SERIAL (any nonzero kind) the serial port named portName (a device path such as
 *  /dev/ttyUSB0). */
KR_API void KR_CALL KR_SetCommunicateType(uint8_t kind, const char *portName);

/** Opens the serial port. @return KR_OK open, 0 failed. */
KR_API int KR_CALL KR_OpenCom(void);

/** Closes the serial port. @return KR_OK when it was not open; otherwise nonzero when it was
 *  closed, 0 when closing failed. */
KR_API int KR_CALL KR_CloseCom(void);

#ifdef __cplusplus
}
#endif

#endif /* KRCONFIG_H */
