#include "at/AtText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace atdialogue
{

namespace
{

const char kReplyOk[] = "\r\nOK\r\n";

// The device's error texts, in the order they are tested.
struct ErrorAnswer {
    const char *text;
    int result;
};
const ErrorAnswer kErrorAnswers[] = {
    // text                        result
    {"0_Command Invalid",        106},
    {"1_No Lgin",                105},
    {"2_Password Error",         102},
    {"3_Parameter Format Error", 107},
    {"4_Parameter Number Error", 108},
};

} // namespace

// A parameter name goes into the command as it stands: letters, digits and '_' only, so that no
// key can end the command or add another ("NAME=x\r\nAT+RESET").
bool IsParameterName(const char *key)
{
    if (key == nullptr || *key == '\0')
        return false;
    for (const char *p = key; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// A value or password holds no control character (CR and LF end a command on the device).
bool IsCommandText(const char *text)
{
    if (text == nullptr)
        return true;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool IsPortByteKey(const char *key)
{
    return std::strstr(key, "_D1") != nullptr || std::strstr(key, "_D2") != nullptr;
}

// Device form "0x1F" of a port byte to the host's decimal text. Whatever follows the first
// two characters is read as hexadecimal, as far as it goes; a text too short to hold the prefix
// is no number and stays as it is.
void PortByteToDecimal(char *value)
{
    if (std::strlen(value) < 2)
        return;
    unsigned long number = std::strtoul(value + 2, nullptr, 16);
    char text[24];
    std::snprintf(text, sizeof text, "%lu", number);
    std::strcpy(value, text);
}

// Host's decimal text of a port byte in the device form "0x%02X". The caller's buffer holds at
// least 5 bytes, which every byte value fits; it is rewritten only then. A number outside the
// byte range still goes to the device in the hexadecimal form, but the caller's text stays.
std::string PortByteToHex(char *value)
{
    const long number = std::strtol(value, nullptr, 10);
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(number));
    if (number >= 0 && number <= 255)
        std::memcpy(value, text, std::strlen(text) + 1);
    return text;
}

int ParseReply(const char *reply, char *value)
{
    if (std::strstr(reply, kReplyOk)) {
        if (value) {
            value[0] = '\0';
            const char *first = std::strchr(reply, '"');
            const char *last = std::strrchr(reply, '"');
            if (first && last > first) {
                size_t n = static_cast<size_t>(last - first - 1);
                std::memcpy(value, first + 1, n);
                value[n] = '\0';
            }
        }
        return 1;
    }
    for (const ErrorAnswer &answer : kErrorAnswers) {
        if (std::strstr(reply, answer.text))
            return answer.result;
    }
    return 0;
}

} // namespace atdialogue
