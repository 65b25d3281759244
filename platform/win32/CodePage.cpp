#include "platform/CodePage.h"

#include <windows.h>

#include <vector>

namespace platform
{
namespace
{

// UTF-16 of text in the code page; a byte that does not convert becomes U+FFFD, which is then
// dropped.
std::wstring ToWide(const std::string &text, UINT codePage)
{
    if (text.empty() || text.size() > 0x7fffffff) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    std::wstring kept;
    kept.reserve(wide.size());
    for (wchar_t c : wide) {
        if (c != 0xFFFD) {
            kept.push_back(c);
        }
    }
    return kept;
}

// The text in the ANSI code page, one character (or surrogate pair) at a time so that a
// character the code page lacks is dropped instead of becoming a default character.
std::string WideToAnsi(const std::wstring &wide)
{
    std::string out;
    char bytes[8];
    for (size_t i = 0; i < wide.size();) {
        size_t units = 1;
        if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
            wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            units = 2;
        }
        BOOL usedDefault = FALSE;
        const int n =
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &wide[i], static_cast<int>(units),
                                bytes, sizeof bytes, nullptr, &usedDefault);
        if (n > 0 && !usedDefault) {
            out.append(bytes, static_cast<size_t>(n));
        }
        i += units;
    }
    return out;
}

std::string WideToUtf8(const std::wstring &wide)
{
    if (wide.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

} // namespace

std::string SystemHostToUtf8(const std::string &host)
{
    if (GetACP() == CP_UTF8) {
        return host;
    }
    return WideToUtf8(ToWide(host, CP_ACP));
}

std::string SystemUtf8ToHost(const std::string &utf8)
{
    if (GetACP() == CP_UTF8) {
        return utf8;
    }
    return WideToAnsi(ToWide(utf8, CP_UTF8));
}

} // namespace platform
