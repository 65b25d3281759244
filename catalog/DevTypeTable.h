// The device-type table: per-type properties read once from "config.ini", section "DEVTYPE".
// A small leaf module: the engine and the multi-port protocol read it from below.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// One entry: fields 2 to 9 of a table line, flags stored as 0 or 1.
struct DevTypeEntry {
    uint8_t addressedByIP = 0;          // field 2: addressed by IP (else by MAC)
    uint8_t reservedFlag3 = 0;          // field 3: kept, no behaviour
    uint16_t restoreForm = 0;           // field 4: 2 selects the newer restore-defaults command
    uint16_t reservedValue5 = 0;        // field 5: kept, no behaviour
    uint8_t passwordBeforeMacWrite = 0; // field 6: password check before a MAC write
    uint32_t reservedValue7 = 0;        // field 7: kept, no behaviour
    uint32_t reservedValue8 = 0;        // field 8: kept, no behaviour
    uint8_t hostByteOrder = 0;          // field 9: host byte order and the second restart form
};

namespace platform
{
class ProfileFile;
}

class CDevTypeTable
{
  public:
    // The entry of a (normalised) type code, or null. Loads the file at the first call.
    const DevTypeEntry *Lookup(uint8_t code);
    // Loads from a path now (tests); replaces what was loaded.
    void LoadFrom(const std::string &path);
    // The same from the text of such a file (tests, fuzzing).
    void LoadText(const std::string &text);
    // The file the table is read from: $KRCONFIG_INI, else "config.ini" beside the executable.
    static std::string DefaultPath();
    // Parses one entry line: fields separated by '|', field 1 the key.
    static DevTypeEntry ParseEntry(const std::string &line, int &key);

  private:
    void Load(const std::string &path);
    // Builds the table from a read profile.
    void Take(const platform::ProfileFile &file);
    bool m_loaded = false;
    std::map<int, DevTypeEntry> m_entries;
};

extern CDevTypeTable g_DevTypeTable;

// Lookup through g_DevTypeTable; null when the type has no entry.
const DevTypeEntry *DevTypeLookup(uint8_t code);
// The entry or an all-zero entry.
DevTypeEntry DevTypeOrZero(uint8_t code);
// Field 2 of the code's entry; false without an entry. The code is a current one: older codes
// are normalised by the caller first (protocol/ModelIndex.h, from the model rows).
bool IsAddressedByIP(uint8_t type);
