// The input as the text of the host's "config.ini": read by the profile-file reader (every
// section's keys and values, cut as the table reads them), every line through the device-type
// table's entry parser, and the text taken as the device-type table with a lookup of every
// type code.
//
// Input: the file's text.
#include "catalog/DevTypeTable.h"
#include "platform/ProfileFile.h"

#include <cstdint>
#include <string>

namespace
{

// An entry line holds at most 99 characters in the table's reading.
constexpr size_t kEntrySize = 100;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    platform::ProfileFile profile;
    profile.LoadText(text);
    int key = 0;
    for (const char *section : {"DEVTYPE", "devtype", ""}) {
        profile.GetInt(section, "Count", 0);
        for (const std::string &k : profile.Keys(section)) {
            CDevTypeTable::ParseEntry(profile.GetString(section, k, "", kEntrySize), key);
            profile.GetString(section, k, "", 0);
        }
    }

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        CDevTypeTable::ParseEntry(text.substr(start, end - start), key);
        start = end + 1;
    }

    CDevTypeTable table;
    table.LoadText(text);
    for (int code = 0; code < 256; ++code)
        table.Lookup(static_cast<uint8_t>(code));
    return 0;
}
