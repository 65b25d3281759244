// The device family each configured type code belongs to, by the name hosts show for it.
#pragma once

#include <cstdint>

// The family of a type code ("serial server", "CAN gateway" ...); older codes give the family of
// the code they are treated as. Null when the library configures no such type.
const char *TypeFamilyName(uint8_t type);

// The firmware frame form a type's devices take: the CAN gateways (also over Wi-Fi) the frames
// with a length field and resend requests, every other family the frames without one.
enum class UpdateForm { Unknown = 0, Frame = 1, Length = 2 };
UpdateForm TypeUpdateForm(uint8_t type);
