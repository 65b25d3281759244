// Which configuration keys hold a secret: the one rule that every host follows to mask values.
#pragma once

namespace secretkeys
{

// True when the key's value is a secret: a name of the families that holds a password or a key
// (PASS, PASSWORD, AP_PASSWORD, WEB_VISITOR_PSW, PPPOEPWD, INITKEY ...), or any name that
// contains one of the spellings the families use for them (PASS, PSW, PWD, KEY, SECRET), in any
// case. The names that hold a setting about a secret and not the secret itself (the one-byte
// switch C1_TCP_CONNECT_PASSWORD) are not secret. A null key is not secret.
bool IsSecretKey(const char *key);

} // namespace secretkeys
