/*
 * Reads a profile file whole and passes its text to LoadText; the System lookups answer false and
 * leave their output arguments untouched.
 */
#include "platform/ProfileFile.h"

#include <fstream>
#include <sstream>

namespace platform
{

bool ProfileFile::Load(const std::string &path)
{
    // Done before the open, so a failed one leaves what LoadText makes of empty text.
    LoadText(std::string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    LoadText(text.str());
    return true;
}

// The file is read as text by the rules of ProfileFile.cpp.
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
