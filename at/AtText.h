// The texts of the AT-command dialogue, as pure functions: which keys and values may go into a
// command, the port-byte value forms, and what an answer to a read or write means. They need no
// connection, so they can be tested and fuzzed alone.
#pragma once

#include <string>

namespace atdialogue
{

// A parameter name goes into the command as it stands: letters, digits and '_' only, so that no
// key can end the command or add another ("NAME=x\r\nAT+RESET"). Null and empty are no name.
bool IsParameterName(const char *key);
// A value or password holds no control character (CR and LF end a command on the device).
// Null counts as empty.
bool IsCommandText(const char *text);

// Keys containing "_D1" or "_D2" carry a port byte, written "0x%02X" on the device.
bool IsPortByteKey(const char *key);
// Device form "0x1F" of a port byte to the host's decimal text, in place. Whatever follows the
// first two characters is read as hexadecimal, as far as it goes; a text too short to hold the
// prefix is no number and stays as it is. The buffer holds the answer's whole text.
void PortByteToDecimal(char *value);
// Host's decimal text of a port byte in the device form "0x%02X". The caller's buffer holds at
// least 5 bytes, which every byte value fits; it is rewritten only then. A number outside the
// byte range still goes to the device in the hexadecimal form, but the caller's text stays.
std::string PortByteToHex(char *value);

// The answer to a read or write, a terminated text: 1 when it contains "\r\nOK\r\n" (the text
// between its first and last double quote copied into value when given: value holds at least
// as many bytes as the answer), else the device's error text: 106, 105, 102, 107, 108 in that
// order of testing, 0 for anything else.
int ParseReply(const char *reply, char *value);

} // namespace atdialogue
