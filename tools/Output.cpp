#include "Output.h"

#include "krconfig.h"

#include <algorithm>
#include <cctype>

namespace cli
{

// The header fixes the number of columns for all rows added later.
Table::Table(std::vector<std::string> header) : m_header(std::move(header)) {}

namespace
{

// Control characters from a device would act on the terminal: they are shown as \xNN.
std::string Printable(const std::string &text)
{
    std::string out;
    // Unsigned, so bytes from 0x80 up, as in UTF-8 text, are not taken for negative values below
    // 0x20; they pass unchanged. Escape, 0x1B, is split into 1 and 11 and becomes "\x1B".
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

void Table::AddRow(std::vector<std::string> row)
{
    // Short rows are filled with empty cells and extra cells are dropped. Print indexes each row
    // by the header's columns and depends on this.
    row.resize(m_header.size());
    // Escaping happens before the row is stored, so the widths are measured on the text that is
    // really printed, and a newline in a cell cannot split the row.
    for (std::string &cell : row)
        cell = Printable(cell);
    m_rows.push_back(std::move(row));
}

void Table::Print(std::ostream &out) const
{
    // Each column is as wide as its longest cell, header included, so the subtraction in the
    // padding below cannot wrap.
    std::vector<size_t> width(m_header.size());
    for (size_t c = 0; c < m_header.size(); ++c) {
        width[c] = m_header[c].size();
        for (const auto &row : m_rows)
            width[c] = std::max(width[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            // Two spaces separate the columns: a 3-character cell in a column 6 wide is followed
            // by 5. The last column is not padded, so it adds no trailing spaces.
            if (c + 1 < cells.size())
                text += std::string(width[c] - cells[c].size() + 2, ' ');
        }
        out << text << '\n';
    };
    line(m_header);
    for (const auto &row : m_rows)
        line(row);
}

std::string ResultText(int code)
{
    return std::to_string(code) + " " + KR_ResultName(code);
}

// The separator depends on whether anything has been written yet: "a" and "b" give "a, b", while
// an empty list gives empty text.
std::string Joined(const std::vector<std::string> &texts)
{
    std::string joined;
    for (const std::string &t : texts)
        joined += (joined.empty() ? "" : ", ") + t;
    return joined;
}

std::string FamilyName(uint8_t type)
{
    char name[64] = {};
    return KR_GetTypeFamilyName(type, name, sizeof name) == KR_OK ? name : "unknown";
}

uint32_t CommandPort(uint8_t type)
{
    const std::string family = FamilyName(type);
    return family == "legacy" || family == "legacy CAN" ? 8800 : 8801;
}

const char kSecretMask[] = "********";

bool IsSecretKey(const std::string &key)
{
    return KR_IsSecretKey(key.c_str()) == 1;
}

// The mask has a fixed length, so it does not show how long the secret is; an empty secret is
// masked as well.
std::string ShownValue(const std::string &key, const std::string &value, bool showSecrets)
{
    return showSecrets || !IsSecretKey(key) ? value : std::string(kSecretMask);
}

} // namespace cli
