// Which configuration keys hold a secret: the one rule that every host follows to mask values.
#pragma once

namespace secretkeys
{

// True when the key's value is a secret: a name that contains one of the spellings the families
// use for a password or a key (PASS, PSW, PWD, KEY, SECRET), in any case (PASS, PASSWORD,
// AP_PASSWORD, WEB_VISITOR_PSW, PPPOEPWD, INITKEY ...), or a known name that holds one without
// saying so (W_WIFI, the type-99 Wi-Fi section with the station's key). The names that hold a
// setting about a secret and not the secret itself (the one-byte switch C1_TCP_CONNECT_PASSWORD)
// are not secret. A null key is not secret.
bool IsSecretKey(const char *key);

} // namespace secretkeys
