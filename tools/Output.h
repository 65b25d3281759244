// What the host prints: aligned tables for people, result codes by name and number.
#pragma once

#include <nlohmann/json.hpp>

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

// The text with its control characters (which would act on a terminal) shown as \xNN.
std::string Printable(const std::string &text);

// The texts separated by ", ".
std::string Joined(const std::vector<std::string> &texts);

// "102 password mismatch": a library result code with its name.
std::string ResultText(int code);

// The device family a type code belongs to ("serial server", "CAN gateway" ...), as the library
// names it, or "unknown".
std::string FamilyName(uint8_t type);

// What a person should know before a device of this type is read (its read restarts it), or
// null.
const char *ReadNote(uint8_t type);

// The UDP port a device command goes to: 8800 for the oldest devices, 8801 for the others.
uint32_t CommandPort(uint8_t type);

// What a listing shows in place of a secret value: the same for every value, so that not even
// its length shows.
extern const char kSecretMask[];

// Whether a configuration key (or a member of a JSON section value) holds a secret, by the
// library's one rule (KR_IsSecretKey).
bool IsSecretKey(const std::string &key);

// The deepest nesting of objects and lists in a JSON text, counted without parsing it.
size_t NestingDepth(const std::string &text);
// JSON nested deeper than this is refused before it is parsed.
constexpr size_t kMaxJsonDepth = 64;

// Whether a JSON document has a member with a secret's name, at any depth.
bool HasSecretMember(const nlohmann::ordered_json &doc);

// A raw JSON section value ("W_WIFI") with the members of secret names masked, or dropped with
// drop (as a backup holds it); any other value as it is.
std::string SecretsHidden(const std::string &value, bool drop);

// A backup's (or a form's) JSON section value with the device's own secret members put back
// where it left them out or holds the mask: what a restore writes (the device's text when nothing
// else differs).
std::string WithDeviceSecrets(const std::string &backupValue, const std::string &deviceValue);

// The value as a listing shows it: the mask for a secret key, secret members of a JSON section
// masked, unless showSecrets is set.
std::string ShownValue(const std::string &key, const std::string &value, bool showSecrets);

} // namespace cli
