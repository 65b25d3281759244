// Firmware version tests. Versions are texts "V%d.%02d"; every rule compares them with a
// literal character by character as C strings ("V1.10" >= "V1.09"), as the devices' own tools
// do.
#pragma once

#include <cstring>
#include <string>

inline bool VersionAtLeast(const std::string &version, const char *literal)
{
    return std::strcmp(version.c_str(), literal) >= 0;
}

inline bool VersionBelow(const std::string &version, const char *literal)
{
    return std::strcmp(version.c_str(), literal) < 0;
}

inline bool VersionIs(const std::string &version, const char *literal)
{
    return version == literal;
}
