/*
 * Holds a dialogue of text commands with one device, from login to logout, over a single
 * connection. Login opens the connection, proves the password and keeps a copy of it; reads and
 * writes then build one command each, send it through SendAtCommand and judge the answer through
 * ReadReply. When a read, write, reset or logout cannot be sent, the connection is closed and the
 * password wiped, so the host has to log in again. The calls share the connection and the password
 * without a lock and must not overlap.
 */
#include "at/ProtocolTCP.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at/AtText.h"
#include "platform/Clock.h"

namespace
{

// Device types that accept the AT-command dialogue (compared as given).
const uint8_t kTcpTypes[] = {20, 21, 22, 23, 32, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                             44, 46, 47, 48, 49, 50, 51, 56, 58, 64, 65, 97, 98, 99};

const char kLoginCommand[] = "AT+MODE=0\r\nAT+ECHO=0\r\nAT+LOGIN=";
const char kProbeCommand[] = "AT\r\n";
const char kExitCommand[] = "AT+EXIT\r\n";

const int kLoginWaitMs = 4000;
const uint32_t kLoginSettleMs = 500;
const uint32_t kReplyWaitMs = 2000;
const uint32_t kExitPauseMs = 100;

// Overwrites memory that held a password; the volatile access keeps it from being elided.
void Wipe(void *data, size_t size)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size--)
        *p++ = 0;
}

void WipeString(std::string &text)
{
    if (!text.empty())
        Wipe(&text[0], text.size());
    text.clear();
}

} // namespace

CKRProtocolTCP::CKRProtocolTCP() = default;

CKRProtocolTCP::~CKRProtocolTCP()
{
    ForgetPassword();
}

int CKRProtocolTCP::IsTcpType(uint8_t type)
{
    for (uint8_t code : kTcpTypes) {
        if (code == type)
            return 1;
    }
    return 0;
}

void CKRProtocolTCP::ForgetPassword()
{
    if (m_password) {
        Wipe(m_password, m_passwordSize);
        delete[] m_password;
    }
    m_password = nullptr;
    m_passwordSize = 0;
}

void CKRProtocolTCP::CloseConnection()
{
    m_connection.Close();
    // Without a connection the reset command cannot be sent: the password is of no more use.
    ForgetPassword();
}

int CKRProtocolTCP::SendAtCommand(const char *text)
{
    // Drops late answers to an earlier command, which ReadReply would otherwise take for the
    // answer to this one.
    m_connection.Drain(0);
    return m_connection.Send(text, static_cast<uint32_t>(std::strlen(text)));
}

int CKRProtocolTCP::ReadReply(char *value)
{
    char reply[kReplyCapacity + 1];
    // Goes in as the capacity and comes back as the byte count; the extra byte of reply leaves
    // room for the terminator at index 200.
    int32_t length = kReplyCapacity;
    int got = m_connection.Receive(reply, length, nullptr, kReplyWaitMs);
    if (got <= 0 || length <= 0)
        return 104;
    if (length > kReplyCapacity)
        length = kReplyCapacity;
    reply[length] = '\0';

    return atdialogue::ParseReply(reply, value);
}

int CKRProtocolTCP::Login(uint8_t type, const char *ip, uint32_t port, const char *password)
{
    if (!IsTcpType(type))
        return 101;
    if (!password)
        password = "";
    if (!atdialogue::IsCommandText(password))
        return 0;
    if (!m_connection.Open(KR_MODE_TCP, ip ? ip : "", port))
        return 103;

    std::string command = kLoginCommand;
    command += password;
    command += "\r\n";
    // The send result is not looked at: a failed send is left to the wait below, where anything
    // but 1 ends in 104.
    SendAtCommand(command.c_str());
    WipeString(command);

    if (m_connection.WaitOkOrError(kLoginWaitMs) != 1) {
        CloseConnection();
        return 104;
    }

    platform::SleepMs(kLoginSettleMs);
    SendAtCommand(kProbeCommand);
    // The answer to this probe settles the login: 1 keeps the password, 2 means refused, anything
    // else counts as no answer.
    switch (m_connection.WaitOkOrError(kLoginWaitMs)) {
    case 1: {
        ForgetPassword();
        m_passwordSize = std::strlen(password) + 1;
        m_password = new char[m_passwordSize];
        std::memcpy(m_password, password, m_passwordSize);
        return 1;
    }
    case 2:
        CloseConnection();
        return 102;
    default:
        CloseConnection();
        return 104;
    }
}

int CKRProtocolTCP::GetConfigTcp(const char *key, char *value)
{
    if (!atdialogue::IsParameterName(key))
        return 0;
    std::string command = "AT+";
    command += key;
    command += "?\r\n";
    if (SendAtCommand(command.c_str()) <= 0) {
        CloseConnection();
        return 105;
    }

    char local[kReplyCapacity + 1];
    char *out = value ? value : local;
    int result = ReadReply(out);
    // The result is tested first because out is filled only on 1; without a host buffer it is
    // otherwise uninitialised. 0x1F becomes 31, while the text invalid stays.
    if (result == 1 && atdialogue::IsPortByteKey(key) && std::strcmp(out, "invalid") != 0)
        atdialogue::PortByteToDecimal(out);
    return result;
}

int CKRProtocolTCP::ModifyConfigTcp(const char *key, char *value)
{
    if (!atdialogue::IsParameterName(key) || !atdialogue::IsCommandText(value))
        return 0;
    std::string sent = value ? value : "";
    // Decimal 31 is sent as 0x1F and the host's buffer changes with it; 300 is sent as 0x12C but
    // the buffer keeps 300.
    if (value && atdialogue::IsPortByteKey(key) && std::strncmp(value, "0x", 2) != 0 &&
        std::strcmp(value, "invalid") != 0)
        sent = atdialogue::PortByteToHex(value);

    std::string command = "AT+";
    command += key;
    command += '=';
    command += sent;
    command += "\r\n";
    if (SendAtCommand(command.c_str()) <= 0) {
        CloseConnection();
        return 105;
    }
    return ReadReply(nullptr);
}

int CKRProtocolTCP::ResetTcp()
{
    std::string command = "AT+RESET=";
    if (m_password)
        command += m_password;
    command += "\r\n";
    int sent = SendAtCommand(command.c_str());
    WipeString(command);
    if (sent <= 0) {
        CloseConnection();
        return 105;
    }
    // Means sent, not carried out: no answer is read, and the connection and password stay.
    return 1;
}

int CKRProtocolTCP::ExitTcp()
{
    if (SendAtCommand(kExitCommand) <= 0) {
        CloseConnection();
        return 105;
    }
    // Leaves time between sending the command and closing the connection under it.
    platform::SleepMs(kExitPauseMs);
    CloseConnection();
    return 1;
}
