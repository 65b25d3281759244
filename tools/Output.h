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

// "102 password mismatch": a library result code with its name.
std::string ResultText(int code);

// The device family a type code belongs to ("serial server", "CAN gateway" ...), or "unknown".
const char *FamilyName(uint8_t type);

// Whether the type is one of the oldest devices, whose commands go to UDP port 8800.
bool IsLegacyType(uint8_t type);

} // namespace cli
