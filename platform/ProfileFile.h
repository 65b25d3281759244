// Reader for private profile files: "[section]" headers and "key=value" lines, with the rules
// of the Windows profile functions. Section and key names compare case-insensitively, names
// (those asked for too) and values are trimmed of white space, a value enclosed in one pair of
// quotes loses them, and only the first of duplicate sections or keys counts (a repeated
// section's lines are not read). A header's name ends at the line's last ']'; a line starting
// with '[' without one is an ordinary line. Lines before the first header form a section with
// an empty name. Lines without "=" are ignored. A line starting with ';' is a comment by
// convention only: its key can be looked up but is not listed.
//
// On Windows a file loaded by path is read by the system's own profile functions
// (GetPrivateProfileString, GetPrivateProfileInt); elsewhere, and for LoadText, by the rules
// above, which follow them.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform
{

class ProfileFile
{
  public:
    // Loads the file (per system); a missing or unreadable file gives an empty profile (false).
    bool Load(const std::string &path);
    void LoadText(const std::string &text);

    // The value of key in section, cut to size - 1 characters; def when absent.
    std::string GetString(const std::string &section, const std::string &key,
                          const std::string &def, size_t size) const;
    // The value read as an integer (leading white space and sign, a base prefix 0x, 0o or 0b,
    // then digits; anything else ends the number; 32 bits, wrapping); def when the key is absent
    // or its value empty.
    int GetInt(const std::string &section, const std::string &key, int def) const;
    // Keys of a section in file order, first occurrence only.
    std::vector<std::string> Keys(const std::string &section) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, size_t> first; // lower-case key -> first entry
    };
    const std::string *Value(const std::string &section, const std::string &key) const;
    const Section *Find(const std::string &section) const;
    // Per system: the lookups of a file that the system's profile functions read (Windows, the
    // file of m_systemPath). False when the lookup is left to the rules above.
    bool SystemGetString(const std::string &section, const std::string &key, const std::string &def,
                         size_t size, std::string &value) const;
    bool SystemGetInt(const std::string &section, const std::string &key, int def,
                      int &value) const;
    bool SystemKeys(const std::string &section, std::vector<std::string> &keys) const;
    std::vector<Section> m_sections;
    std::string m_systemPath;
};

// Whether two section or key names are the same name: equal but for letter case.
bool SameProfileName(const std::string &a, const std::string &b);

// atoi with C semantics, clamped to the int range instead of overflowing.
int ParseInt(const std::string &text);

} // namespace platform
