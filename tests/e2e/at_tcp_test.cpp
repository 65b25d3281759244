// The AT-command exports against the simulated AT device: login, read, write, reset and
// logout, every result code, and the exact bytes the device receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "krconfig.h"
#include "sim/core/Fleet.h"
#include "sim/kinds/AtDevice.h"
#include "support/FleetRig.h"

namespace
{

using sim::AtDevice;
using LoginMode = AtDevice::LoginMode;
using ReplyMode = AtDevice::ReplyMode;

// Every test here that needs a device puts it at this address and port. The fleet text near the
// end spells out the same address, port and password as literals, so a change here must be made
// there too.
const char kDeviceIp[] = "127.0.0.2";
const uint16_t kDevicePort = 9100;
const char kPassword[] = "secret";
// A type the login accepts. The login cases below also show 99 accepted, and 45 and 248 refused
// with KR_WRONG_METHOD.
const uint8_t kTcpType = 20;
// The complete dialogue of a successful login; the bare AT at the end is the probe sent after the
// password. The text of kPassword is written out here and in the reset test, so the three must
// change together.
const char kLoginBytes[] = "AT+YYGU=7\r\nEG+KJDQ=6\r\nUT+SPWEL=ltasrp\r\nPX\r\n";
const int kWaitMs = 3000;

// Measured on the steady clock, so that setting the system time during a test cannot distort the
// result.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A device with known parameters for each test. The exports take no connection handle: the library
// keeps the connection between calls, so a test has to start and end logged out.
class AtTcp : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test goes on against a device
        // that is not listening.
        ASSERT_TRUE(device.Start(kDeviceIp, kDevicePort));
        device.SetPassword(kPassword);
        // These values cover the forms a read has to handle: plain text, a hex byte that comes
        // back as decimal, and a word and an empty value that come back unchanged.
        device.SetParameter("NAME", "dev1");
        device.SetParameter("C1_D1", "0x1F");
        device.SetParameter("C1_D2", "invalid");
        device.SetParameter("C2_D1", "");
    }
    // Without this, a connection left open would be reused by the next test's login. The result is
    // not checked, because a test that never logged in or has already left gets KR_SEND_FAILED
    // here.
    void TearDown() override { KR_ExitTCP(); }

    // Leaves the library logged in and the device's record empty, so that a test can compare
    // Received() with exactly what its own calls sent. A failed ASSERT returns from this helper
    // alone; the calling test carries on.
    void LogIn()
    {
        ASSERT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, kPassword), KR_OK);
        // The whole login must be recorded before the record is cleared, or its last bytes could
        // turn up among those of the command under test.
        ASSERT_TRUE(device.WaitReceived(kLoginBytes, kWaitMs));
        device.ClearReceived();
    }

    // Destroyed after TearDown has run, so the logout still finds the device there.
    AtDevice device;
};

struct LoginCase {
    const char *name;
    LoginMode mode;
    uint8_t type;
    const char *password;
    int expected;
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const LoginCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtTcpLogin : public AtTcp, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(AtTcpLogin, ResultAndBytes)
{
    const LoginCase &c = GetParam();
    // Set before the login, since it decides how the device answers it.
    device.SetLoginMode(c.mode);
    EXPECT_EQ(KR_LoginTCP(c.type, kDeviceIp, kDevicePort, c.password), c.expected);
    // An unlisted type is refused before connecting, so the device sees no connection and there
    // are no bytes to compare.
    if (c.expected == KR_WRONG_METHOD) {
        EXPECT_EQ(device.ConnectionCount(), 0);
        return;
    }
    // Failed logins stop at different points, some before the probe, so just the commands up to
    // the password are compared for all cases. A shorter record makes compare() return non-zero
    // and fails the check.
    std::string login = std::string("AT+MODE=0\r\nAT+ECHO=0\r\nAT+LOGIN=") + c.password + "\r\n";
    EXPECT_EQ(device.Received().compare(0, login.size(), login), 0) << device.Received();
    if (c.expected == KR_OK) {
        // KR_OK needs the answer to the probe, so the probe has been received by now and the
        // record can be compared exactly without waiting.
        EXPECT_EQ(device.Received(), login + "AT\r\n");
        EXPECT_TRUE(device.HasConnection());
    } else {
        // Every failed login closes the connection.
        EXPECT_TRUE(device.WaitDisconnected(kWaitMs));
    }
}

// A refused probe after the password counts as a wrong password, while a device that refuses
// everything gives a timeout. An OK that arrives in two pieces is not joined and also ends as a
// timeout. Type 248 is looked up as given, not mapped to another type first.
const LoginCase kLoginCases[] = {
    // name             mode                    type  password   expected
    {"Accepted",                LoginMode::Normal,      kTcpType, kPassword, KR_OK            },
    {"LastListedType",          LoginMode::Normal,      99,       kPassword, KR_OK            },
    {"WrongPassword",           LoginMode::Normal,      kTcpType, "guess",   KR_WRONG_PASSWORD},
    {"ProbeRefused",            LoginMode::ProbeError,  kTcpType, kPassword, KR_WRONG_PASSWORD},
    {"LoginRefused",            LoginMode::RefuseAll,   kTcpType, kPassword, KR_TIMEOUT       },
    {"LoginSilent",             LoginMode::Silent,      kTcpType, kPassword, KR_TIMEOUT       },
    {"ProbeSilent",             LoginMode::ProbeSilent, kTcpType, kPassword, KR_TIMEOUT       },
    {"OkSplitAcrossReads",      LoginMode::SplitOk,     kTcpType, kPassword, KR_TIMEOUT       },
    {"ClosedDuringLogin",       LoginMode::Close,       kTcpType, kPassword, KR_TIMEOUT       },
    {"TypeNotListed",           LoginMode::Normal,      45,       kPassword, KR_WRONG_METHOD  },
    {"LegacyCodeNotNormalised", LoginMode::Normal,      248,      kPassword, KR_WRONG_METHOD  },
};

// The names become part of the test names, so they must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AtTcpLogin, ::testing::ValuesIn(kLoginCases),
                         [](const auto &p) { return std::string(p.param.name); });

// Uses no fixture, so that nothing listens on the port. The time limit is wide: it catches a
// connect that hangs, not a slow machine.
TEST(AtTcpConnect, NoListenerGivesConnectFailed)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, kPassword), KR_CONNECT_FAILED);
    EXPECT_LT(SecondsSince(start), 10.0);
}

struct ReadCase {
    const char *name;
    ReplyMode mode;
    const char *key;
    int expected;
    // Null in the failing cases, where the test does not look at it.
    const char *value; // expected value on success
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtTcpRead : public AtTcp, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(AtTcpRead, ResultAndValue)
{
    const ReadCase &c = GetParam();
    LogIn();
    // Set after LogIn, so that the login itself runs in the device's initial reply mode.
    device.SetReplyMode(c.mode);
    char value[KR_VALUE_SIZE];
    // The filler shows whether a failed read leaves the caller's buffer alone. The last byte is
    // zero so that the buffer can still be compared as a string.
    std::memset(value, '#', sizeof value);
    value[sizeof value - 1] = '\0';
    EXPECT_EQ(KR_GetDevConfigTCP(c.key, value), c.expected);
    // One command and nothing else, also after a timeout or an error: a read is not repeated.
    EXPECT_EQ(device.Received(), std::string("AT+") + c.key + "?\r\n");
    if (c.expected == KR_OK) {
        EXPECT_STREQ(value, c.value);
    } else {
        EXPECT_EQ(std::string(value), std::string(KR_VALUE_SIZE - 1, '#'));
    }
}

// "0x1F" is read as 1 * 16 + 15 = 31, while "invalid" and the empty value pass through. An answer
// without quotes succeeds with an empty value. The device's own "not logged in" answer gives
// KR_SEND_FAILED, the same code as a call without a connection.
const ReadCase kReadCases[] = {
    // name              mode                         key      expected           value
    {"Plain",                ReplyMode::Normal,         "NAME",  KR_OK,             "dev1"   },
    {"PortByteHex",          ReplyMode::Normal,         "C1_D1", KR_OK,             "31"     },
    {"PortByteInvalid",      ReplyMode::Normal,         "C1_D2", KR_OK,             "invalid"},
    {"PortByteEmpty",        ReplyMode::Normal,         "C2_D1", KR_OK,             ""       },
    {"Unquoted",             ReplyMode::Unquoted,       "NAME",  KR_OK,             ""       },
    {"UnknownKey",           ReplyMode::Normal,         "NOPE",  KR_BAD_COMMAND,    nullptr  },
    {"CommandInvalid",       ReplyMode::CommandInvalid, "NAME",  KR_BAD_COMMAND,    nullptr  },
    {"NoLogin",              ReplyMode::NoLogin,        "NAME",  KR_SEND_FAILED,    nullptr  },
    {"PasswordError",        ReplyMode::PasswordError,  "NAME",  KR_WRONG_PASSWORD, nullptr  },
    {"FormatError",          ReplyMode::FormatError,    "NAME",  KR_BAD_FORMAT,     nullptr  },
    {"NumberError",          ReplyMode::NumberError,    "NAME",  KR_BAD_COUNT,      nullptr  },
    {"Unrecognised",         ReplyMode::Unrecognised,   "NAME",  KR_FAILED,         nullptr  },
    {"Silent",               ReplyMode::Silent,         "NAME",  KR_TIMEOUT,        nullptr  },
    {"SplitAcrossReads",     ReplyMode::Split,          "NAME",  KR_FAILED,         nullptr  },
    {"LongerThanReadBuffer", ReplyMode::Oversized,      "NAME",  KR_FAILED,         nullptr  },
    {"ClosedByDevice",       ReplyMode::Close,          "NAME",  KR_TIMEOUT,        nullptr  },
};

INSTANTIATE_TEST_SUITE_P(Cases, AtTcpRead, ::testing::ValuesIn(kReadCases),
                         [](const auto &p) { return std::string(p.param.name); });

struct WriteCase {
    const char *name;
    ReplyMode mode;
    const char *key;
    const char *value;
    const char *sent; // value as the device receives it and as the buffer holds it after
    int expected;
    // Needed for 300: the device is sent "0x12C" but the buffer still holds "300". Null means that
    // the buffer holds what was sent.
    const char *kept = nullptr; // the buffer after, where it differs from what was sent
};

void PrintTo(const WriteCase &c, std::ostream *os)
{
    *os << c.name;
}

class AtTcpWrite : public AtTcp, public ::testing::WithParamInterface<WriteCase>
{
};

TEST_P(AtTcpWrite, ResultAndBytes)
{
    const WriteCase &c = GetParam();
    LogIn();
    device.SetReplyMode(c.mode);
    // The call rewrites its argument in place, turning "200" into "0xC8", so it needs a writable
    // buffer and not the literal of the case.
    char value[KR_VALUE_SIZE] = {};
    std::strcpy(value, c.value);
    EXPECT_EQ(KR_ModifyDevConfigTCP(c.key, value), c.expected);
    // Checked for failures too: in the FormatError case the device rejects the command, yet the
    // buffer already holds the converted "0xC8".
    EXPECT_STREQ(value, c.kept ? c.kept : c.sent);
    EXPECT_EQ(device.Received(), std::string("AT+") + c.key + "=" + c.sent + "\r\n");
    if (c.expected == KR_OK) {
        EXPECT_EQ(device.Parameter(c.key), c.sent);
    }
}

// Port bytes go out as hex with at least two digits: 200 = 12 * 16 + 8 gives "0xC8" and 5 gives
// "0x05". Text already in hex and the word "invalid" are sent as they are, and NAME is not
// converted.
const WriteCase kWriteCases[] = {
    // name            mode                      key       value      sent       expected
    {"Plain", ReplyMode::Normal, "NAME", "abc", "abc", KR_OK},
    {"PortByteToHex", ReplyMode::Normal, "C1_D2", "200", "0xC8", KR_OK},
    {"PortByteSmall", ReplyMode::Normal, "C1_D1", "5", "0x05", KR_OK},
    {"PortByteAlreadyHex", ReplyMode::Normal, "C1_D2", "0x10", "0x10", KR_OK},
    {"PortByteInvalid", ReplyMode::Normal, "C1_D1", "invalid", "invalid", KR_OK},
    {"PortByteOutOfRange", ReplyMode::Normal, "C1_D1", "300", "0x12C", KR_OK, "300"},
    {"FormatError", ReplyMode::FormatError, "C1_D1", "200", "0xC8", KR_BAD_FORMAT},
    {"NumberError", ReplyMode::NumberError, "NAME", "a", "a", KR_BAD_COUNT},
    {"NoLogin", ReplyMode::NoLogin, "NAME", "a", "a", KR_SEND_FAILED},
    {"Silent", ReplyMode::Silent, "NAME", "a", "a", KR_TIMEOUT},
};

INSTANTIATE_TEST_SUITE_P(Cases, AtTcpWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto &p) { return std::string(p.param.name); });

// The reset call takes no password, so the one in the command must be remembered from the login.
TEST_F(AtTcp, ResetSendsTheLoginPassword)
{
    LogIn();
    EXPECT_EQ(KR_ResetDevTCP(), KR_OK);
    ASSERT_TRUE(device.WaitReceived("AT+RESET=secret\r\n", kWaitMs));
    EXPECT_EQ(device.Received(), "AT+RESET=secret\r\n");
}

TEST_F(AtTcp, ExitClosesAndLaterCallsFailToSend)
{
    LogIn();
    EXPECT_EQ(KR_ExitTCP(), KR_OK);
    EXPECT_EQ(device.Received(), "AT+EXIT\r\n");
    EXPECT_TRUE(device.WaitDisconnected(kWaitMs));
    char value[KR_VALUE_SIZE] = "x";
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_SEND_FAILED);
    EXPECT_EQ(KR_ModifyDevConfigTCP("NAME", value), KR_SEND_FAILED);
    EXPECT_EQ(KR_ResetDevTCP(), KR_SEND_FAILED);
    EXPECT_EQ(KR_ExitTCP(), KR_SEND_FAILED);
    // Still the connection of LogIn: none of the failed calls opened a new one.
    EXPECT_EQ(device.ConnectionCount(), 1);
}

TEST_F(AtTcp, CallsWithoutLoginFailToSend)
{
    char value[KR_VALUE_SIZE] = "";
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_SEND_FAILED);
    EXPECT_EQ(KR_ResetDevTCP(), KR_SEND_FAILED);
    EXPECT_EQ(device.ConnectionCount(), 0);
}

// The call during which the device closes gets a timeout, as no answer comes; the calls after it
// fail at sending. The wait between them makes sure that the closing has happened.
TEST_F(AtTcp, DeviceClosingMidDialogueFailsTheNextCalls)
{
    LogIn();
    device.SetReplyMode(ReplyMode::Close);
    char value[KR_VALUE_SIZE] = "";
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_TIMEOUT);
    ASSERT_TRUE(device.WaitDisconnected(kWaitMs));
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_SEND_FAILED);
    EXPECT_EQ(KR_ResetDevTCP(), KR_SEND_FAILED);
}

// The first read takes in just part of the oversized answer. If the rest stayed in the socket, the
// second read would take it for its own answer and not return "dev1".
TEST_F(AtTcp, LeftoverOfALongAnswerIsDiscardedBeforeTheNextCommand)
{
    LogIn();
    device.SetReplyMode(ReplyMode::Oversized);
    char value[KR_VALUE_SIZE] = "";
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_FAILED);
    device.SetReplyMode(ReplyMode::Normal);
    EXPECT_EQ(KR_GetDevConfigTCP("NAME", value), KR_OK);
    EXPECT_STREQ(value, "dev1");
}

TEST_F(AtTcp, LoginWhileConnectedReusesTheConnection)
{
    LogIn();
    EXPECT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, kPassword), KR_OK);
    // LogIn cleared the record, so these are the bytes of the second login alone: the full
    // dialogue runs again, over the connection already open.
    EXPECT_EQ(device.Received(), kLoginBytes);
    EXPECT_EQ(device.ConnectionCount(), 1);
}

TEST_F(AtTcp, NullValueCountsAsEmptyAndNullKeyIsRefused)
{
    LogIn();
    EXPECT_EQ(KR_ModifyDevConfigTCP("NAME", nullptr), KR_OK);
    EXPECT_EQ(device.Received(), "AT+NAME=\r\n");
    // Cleared so that the empty record below proves that the null key sent nothing.
    device.ClearReceived();
    char value[KR_VALUE_SIZE] = "";
    EXPECT_EQ(KR_GetDevConfigTCP(nullptr, value), KR_FAILED);
    EXPECT_EQ(device.Received(), "");
}

// Key, value and password go into the command text: nothing that could end the command or
// start another one is sent.
TEST_F(AtTcp, CommandTextsThatCouldInjectAreRefusedUnsent)
{
    struct Case {
        const char *name, *key, *value;
    } cases[] = {
        {"CRLF in the value", "NAME",               "\r\nAT+RESET\r\n"},
        {"LF in the value",   "NAME",               "a\nAT+RESET"     },
        {"tab in the value",  "NAME",               "a\tb"            },
        {"DEL in the value",  "NAME",               "a\x7f"           },
        {"CRLF in the key",   "NAME=x\r\nAT+RESET", "1"               },
        {"key with '='",      "NAME=x",             "1"               },
        {"key with '?'",      "NAME?",              "1"               },
        {"key with a space",  "NA ME",              "1"               },
        {"empty key",         "",                   "1"               },
    };
    // One login serves all the cases, so a refusal comes from the check of the text and not from a
    // missing connection.
    LogIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char value[KR_VALUE_SIZE] = {};
        std::strcpy(value, c.value);
        EXPECT_EQ(KR_ModifyDevConfigTCP(c.key, value), KR_FAILED);
        // NAME is a valid key to read, so the read is tried just where the key itself is the bad
        // part.
        if (std::strcmp(c.key, "NAME") != 0) {
            EXPECT_EQ(KR_GetDevConfigTCP(c.key, value), KR_FAILED);
        }
    }
    EXPECT_EQ(device.Received().find("RESET"), std::string::npos);
    // Covers the values without RESET in them, such as the tab: no write has changed the
    // parameter.
    EXPECT_EQ(device.Parameter("NAME"), "dev1");
    // Login reuses an open connection, which would leave the count unchanged whatever was sent.
    // Logging out first makes the count below meaningful.
    KR_ExitTCP();
    // A password holding a line end is refused before anything is sent.
    const int connections = device.ConnectionCount();
    EXPECT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, "secret\r\nAT+RESET"), KR_FAILED);
    EXPECT_EQ(device.ConnectionCount(), connections);
}

} // namespace

namespace
{

// The same dialogue with a device that a fleet file declares inside the simulator.
TEST(AtTcpFleet, DeclaredDeviceServesTheDialogue)
{
    const char fleet[] = R"({ "devices": [ {
        "kind": "at", "ip": "127.0.0.2", "password": "secret",
        "options": { "port": 9100, "parameters": { "NAME": "dev1", "C1_D1": "0x1F" } } } ] })";
    sim::Simulator simulator;
    // A fatal failure inside StartFleet would just return from it; the macro stops this test as
    // well.
    ASSERT_NO_FATAL_FAILURE(rig::StartFleet(simulator, fleet));

    ASSERT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, kPassword), KR_OK);
    char value[KR_VALUE_SIZE] = "";
    EXPECT_EQ(KR_GetDevConfigTCP("C1_D1", value), KR_OK);
    EXPECT_STREQ(value, "31");
    std::strcpy(value, "200");
    EXPECT_EQ(KR_ModifyDevConfigTCP("C1_D1", value), KR_OK);
    EXPECT_EQ(KR_GetDevConfigTCP("C1_D1", value), KR_OK);
    // The write left "0xC8" in the buffer, so "200" here shows that the read fetched the stored
    // value and converted it back to decimal.
    EXPECT_STREQ(value, "200");
    EXPECT_EQ(KR_ExitTCP(), KR_OK);
    // There is no fixture to log out at the end, but a failed login closes its connection, so
    // nothing is left open for the next test.
    EXPECT_EQ(KR_LoginTCP(kTcpType, kDeviceIp, kDevicePort, "guess"), KR_WRONG_PASSWORD);
}

TEST(AtTcpFleet, BadOptionsAreRefused)
{
    // One bad option each: an unknown login word, a number for the reply mode, a port above 65535,
    // and a parameter whose value is not a string.
    const char *fleets[] = {
        R"({ "devices": [ { "kind": "at", "options": { "login": "sometimes" } } ] })",
        R"({ "devices": [ { "kind": "at", "options": { "reply": 3 } } ] })",
        R"({ "devices": [ { "kind": "at", "options": { "port": 70000 } } ] })",
        R"({ "devices": [ { "kind": "at", "options": { "parameters": { "NAME": 1 } } } ] })",
    };
    for (const char *fleet : fleets) {
        // Fresh for each text, so that a message left by an earlier one cannot satisfy the check
        // that an error was reported.
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        EXPECT_FALSE(sim::ParseFleet(fleet, devices, &error)) << fleet;
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
