// No files: every profile file is missing, so every lookup gives its default.
#include "platform/ProfileFile.h"

namespace platform
{

bool ProfileFile::Load(const std::string &)
{
    LoadText(std::string());
    return false;
}

#include "platform/ProfileTextOnly.inc"

} // namespace platform
