#include "protocol/SecretKeys.h"

#include <cctype>
#include <cstring>
#include <string>

namespace secretkeys
{

namespace
{

// Parts of a key name that mark its value as a secret, in the spellings of the families.
const char *const kSecretParts[] = {"PASS", "PSW", "PWD", "KEY", "SECRET"};

// Names that say nothing of a secret but hold one: the Wi-Fi section document of type 99
// carries the station's key.
const char *const kKnownSecrets[] = {"W_WIFI"};

// Endings of the names that contain a secret's spelling but hold a one-byte setting:
// "C1_TCP_CONNECT_PASSWORD" and its siblings switch the connect password on or off.
const char *const kSettingSuffixes[] = {"_TCP_CONNECT_PASSWORD"};

bool EndsWith(const std::string &text, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

bool IsSecretKey(const char *key)
{
    if (key == nullptr)
        return false;
    std::string upper = key;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *known : kKnownSecrets)
        if (upper == known)
            return true;
    for (const char *suffix : kSettingSuffixes)
        if (EndsWith(upper, suffix))
            return false;
    for (const char *part : kSecretParts)
        if (upper.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace secretkeys
