// CKRProtocolTCP: configuration of one device over a TCP text dialogue of AT commands: login
// with the device password, read and write of single parameters, reset and logout. One
// connection exists at a time; the host calls these operations from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/Transfer.h"

class CKRProtocolTCP
{
  public:
    CKRProtocolTCP();
    virtual ~CKRProtocolTCP();
    CKRProtocolTCP(const CKRProtocolTCP &) = delete;
    CKRProtocolTCP &operator=(const CKRProtocolTCP &) = delete;

    // Whether the device type may be configured over TCP (the code as given, not normalised).
    virtual int IsTcpType(uint8_t type);

    // 1 logged in; 101 type not configurable over TCP, 102 login refused, 103 no connection,
    // 104 no answer in time; 0 a password holding a control character (nothing sent).
    int Login(uint8_t type, const char *ip, uint32_t port, const char *password);
    // Reads one parameter into value (at least 201 bytes; the host gives KR_VALUE_SIZE).
    // 1, or the ReadReply codes; 105 when nothing could be sent; 0 (nothing sent) for a key
    // that is not a plain parameter name (letters, digits, '_').
    int GetConfigTcp(const char *key, char *value);
    // Writes one parameter. For the "_D1"/"_D2" keys a decimal byte value is rewritten in the
    // caller's buffer to its "0x%02X" form before it is sent. 0 (nothing sent) for a key that
    // is not a plain parameter name or a value holding a control character.
    int ModifyConfigTcp(const char *key, char *value);
    // Sends the reset command with the password of the last login: 1 sent, 105 not.
    int ResetTcp();
    // Logs out and closes the connection: 1, or 105 when nothing could be sent.
    int ExitTcp();

    // Discards what the connection has received, then sends text: the result of Send.
    int SendAtCommand(const char *text);
    // Waits for the answer to a read or write: 1 "\r\nOK\r\n" (the quoted value copied into
    // value when given), 104 nothing in time, 106/105/102/107/108 the device's error texts,
    // 0 anything else.
    int ReadReply(char *value);

    CKRTransfer &Connection() { return m_connection; }

    // Capacity of one read of a read or write answer.
    static constexpr int kReplyCapacity = 200;

  private:
    void ForgetPassword();
    void CloseConnection();

    // The password of the last successful login, kept for the reset command only; wiped when
    // the connection ends.
    char *m_password = nullptr;
    size_t m_passwordSize = 0;
    CKRTransfer m_connection;
};
