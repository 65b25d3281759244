// JSON files a command reads (backups, plans): every problem is bad input whose message names
// the file, the place in it and what is wrong.
#pragma once

#include "Device.h"

#include <string>

namespace cli
{

// The largest backup or plan file read.
constexpr size_t kMaxJsonFileBytes = 16 * 1024 * 1024;

// Parses JSON in time linear in its size, keeping the order of members; a member named twice or
// nesting deeper than kMaxJsonDepth is an InputError, text that is not JSON a Json::parse_error.
Json ParseJsonText(const std::string &text);

class JsonFile
{
  public:
    // Reads and parses the file (a regular file of at most kMaxJsonFileBytes); a file that
    // cannot be read or is not JSON is an InputError naming the line and column.
    explicit JsonFile(std::string path);

    const Json &Root() const { return m_root; }
    const std::string &Path() const { return m_path; }

    // An InputError "FILE: at PLACE: problem"; PLACE is a JSON pointer ("/targets/2/values").
    [[noreturn]] void Fail(const std::string &place, const std::string &problem) const;

    // The member of an object, checked: Fail when it is missing (and required) or of another
    // kind. Null when it is missing and optional.
    const Json *Member(const Json &object, const std::string &place, const std::string &name,
                       Json::value_t kind, bool required) const;

    // A text value of a configuration key: strings as they are, whole numbers as decimal text.
    // Fail for anything else and for a key or text longer than the library takes.
    std::string ValueText(const Json &value, const std::string &place,
                          const std::string &key) const;

  private:
    std::string m_path;
    Json m_root;
};

// Escapes a key for a JSON pointer ("~" and "/").
std::string PointerPart(const std::string &key);

} // namespace cli
