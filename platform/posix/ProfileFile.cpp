/*
 * Reads a profile file whole, then passes its text on in one piece.
 */
#include "platform/ProfileFile.h"

#include <fstream>
#include <sstream>

namespace platform
{

bool ProfileFile::Load(const std::string &path)
{
    // Replaces earlier text even when the open below fails.
    LoadText(std::string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    LoadText(text.str());
    return true;
}

#include "platform/ProfileTextOnly.inc"

} // namespace platform
