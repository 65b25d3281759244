// No files: every profile file is missing, so every lookup gives its default.
#include "platform/ProfileFile.h"

namespace platform
{

bool ProfileFile::Load(const std::string &)
{
    LoadText(std::string());
    return false;
}

bool ProfileFile::SystemGetString(const std::string &, const std::string &, const std::string &,
                                  size_t, std::string &) const
{
    return false;
}

bool ProfileFile::SystemGetInt(const std::string &, const std::string &, int, int &) const
{
    return false;
}

bool ProfileFile::SystemKeys(const std::string &, std::vector<std::string> &) const
{
    return false;
}

} // namespace platform
