// What the host prints: aligned tables for people, result codes by name and number.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace cli
{

// A plain text table: a header line, then one line per row, columns padded to their widest
// cell and two spaces apart.
class Table
{
  public:
    explicit Table(std::vector<std::string> header);
    void AddRow(std::vector<std::string> row);
    void Print(std::ostream &out) const;
    bool Empty() const { return m_rows.empty(); }

  private:
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
};

// The texts separated by ", ".
std::string Joined(const std::vector<std::string> &texts);

// "102 password mismatch": a library result code with its name.
std::string ResultText(int code);

// The device family a type code belongs to ("serial server", "CAN gateway" ...), as the library
// names it, or "unknown".
std::string FamilyName(uint8_t type);

// The UDP port a device command goes to: 8800 for the oldest devices, 8801 for the others.
uint32_t CommandPort(uint8_t type);

// What a listing shows in place of a secret value: the same for every value, so that not even
// its length shows.
extern const char kSecretMask[];

// Whether a configuration key holds a secret, by the library's one rule (KR_IsSecretKey).
bool IsSecretKey(const std::string &key);

// The value as a listing shows it: the mask for a secret key unless showSecrets is set.
std::string ShownValue(const std::string &key, const std::string &value, bool showSecrets);

} // namespace cli
