// The exports that describe the library itself and the rules every host shares: its version,
// which keys hold secrets, the family name of a type code. They take no lock: they read
// constant tables only.
#include "api/CallFrame.h"
#include "krconfig.h"
#include "protocol/ModelIndex.h"
#include "protocol/SecretKeys.h"

#include <cstdio>
#include <cstring>

namespace
{

#define KR_STRINGIFY2(x) #x
#define KR_STRINGIFY(x) KR_STRINGIFY2(x)
constexpr char kLibraryVersion[] = KR_STRINGIFY(KR_VERSION_MAJOR) "." KR_STRINGIFY(
    KR_VERSION_MINOR) "." KR_STRINGIFY(KR_VERSION_PATCH);

// Copies text into the caller's buffer of size bytes, cut and terminated: KR_OK when it fits
// whole, KR_BUFFER_TOO_SMALL otherwise (nothing written when size is 0).
int CopyText(const char *text, char *out, uint32_t size)
{
    const size_t length = std::strlen(text);
    if (size == 0)
        return KR_BUFFER_TOO_SMALL;
    const size_t n = length < size ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return n == length ? KR_OK : KR_BUFFER_TOO_SMALL;
}

} // namespace

extern "C" {

KR_API int KR_CALL KR_GetLibraryVersion(char *text, uint32_t size)
{
    return frame::Guard(0, [&] {
        if (text == nullptr)
            return 0;
        return CopyText(kLibraryVersion, text, size);
    });
}

KR_API int KR_CALL KR_IsSecretKey(const char *key)
{
    return frame::Guard(0, [&] { return secretkeys::IsSecretKey(key) ? 1 : 0; });
}

KR_API int KR_CALL KR_GetTypeFamilyName(uint8_t type, char *name, uint32_t size)
{
    return frame::Guard(0, [&] {
        if (name == nullptr)
            return 0;
        const char *family = model::TypeFamilyName(type);
        if (family == nullptr) {
            if (size != 0)
                name[0] = '\0';
            return 0;
        }
        return CopyText(family, name, size);
    });
}

KR_API int KR_CALL KR_GetTypeUpdateForm(uint8_t type)
{
    return frame::Guard(0, [&] {
        switch (model::TypeUpdateForm(type)) {
        case model::UpdateForm::Frame:
            return KR_UPDATE_FORM_FRAME;
        case model::UpdateForm::Length:
            return KR_UPDATE_FORM_LENGTH;
        case model::UpdateForm::Unknown:
            break;
        }
        return 0;
    });
}

KR_API int KR_CALL KR_GetTypePasswordRule(uint8_t type)
{
    return frame::Guard(0, [&] {
        const model::ModelRow *row = model::FindModelRow(type);
        if (row == nullptr)
            return 0;
        return row->password == model::PasswordRule::None ? KR_PASSWORD_NONE : KR_PASSWORD_CHECKED;
    });
}

} // extern "C"
