#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace platform
{
namespace
{

// The codeset of the caller's current locale (LC_CTYPE). The library never changes the locale;
// the host does, if it wants anything but "C".
std::string HostCodeset()
{
    const char *cs = nl_langinfo(CODESET);
    return (cs != nullptr && *cs != '\0') ? std::string(cs) : std::string("ANSI_X3.4-1968");
}

bool IsUtf8(const std::string &codeset)
{
    return strcasecmp(codeset.c_str(), "UTF-8") == 0 || strcasecmp(codeset.c_str(), "UTF8") == 0;
}

// Converts with iconv, dropping every input byte that does not convert and an incomplete
// sequence at the end. When the conversion itself is unavailable the text is returned as is.
std::string Convert(const std::string &text, const char *to, const char *from)
{
    if (text.empty()) {
        return text;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return text;
    }
    std::string out;
    std::string input(text);
    char *in = &input[0];
    size_t inLeft = input.size();
    char chunk[256];
    while (inLeft > 0) {
        char *o = chunk;
        size_t oLeft = sizeof(chunk);
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, sizeof(chunk) - oLeft);
        if (rc != static_cast<size_t>(-1)) {
            continue;
        }
        if (errno == E2BIG) {
            continue;
        }
        if (errno == EILSEQ) {
            ++in;
            --inLeft;
            continue;
        }
        break; // EINVAL: an incomplete sequence at the end
    }
    // Flush any shift state.
    char *o = chunk;
    size_t oLeft = sizeof(chunk);
    if (iconv(cd, nullptr, nullptr, &o, &oLeft) != static_cast<size_t>(-1)) {
        out.append(chunk, sizeof(chunk) - oLeft);
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string SystemHostToUtf8(const std::string &host)
{
    const std::string cs = HostCodeset();
    if (IsUtf8(cs)) {
        return host;
    }
    return Convert(host, "UTF-8", cs.c_str());
}

std::string SystemUtf8ToHost(const std::string &utf8)
{
    const std::string cs = HostCodeset();
    if (IsUtf8(cs)) {
        return utf8;
    }
    return Convert(utf8, cs.c_str(), "UTF-8");
}

} // namespace platform
