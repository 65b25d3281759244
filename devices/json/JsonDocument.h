// The JSON handling of the JSON-configured devices, in one place: bounded parsing of what a
// device sends, texts made safe for a JSON string, the number texts, the compact and indented
// forms, and the flattening of a section document into keys and back. Wire code: it includes
// no socket and no protocol base.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jsondoc
{

// Deepest nesting of objects and arrays taken from a device or the host; a deeper text is
// refused before it is parsed, so no recursion below goes further than this.
constexpr int kMaxDepth = 32;
// Longest text parsed: the receive buffer of one datagram.
constexpr size_t kMaxTextLength = 5120;

struct TreeDeleter {
    void operator()(cJSON *node) const { cJSON_Delete(node); }
};
// An owned JSON tree.
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

// One JSON value from text[0..length): the text ends at its first NUL byte; white space may
// follow the value, nothing else. Null when the text is not valid JSON, is longer than
// kMaxTextLength or nests deeper than kMaxDepth.
Tree Parse(const char *text, size_t length);
inline Tree Parse(const std::string &text)
{
    return Parse(text.data(), text.size());
}
// As Parse, and the value must be an object.
Tree ParseObject(const char *text, size_t length);

// True when the text nests objects and arrays no deeper than maxDepth (strings are skipped).
bool DepthWithin(const char *text, size_t length, int maxDepth);

// The text as valid UTF-8: well-formed sequences stay as they are, every other byte becomes the
// character U+0080..U+00FF of its value (so nothing is lost and the printed document stays
// valid). Control characters stay; the printers escape them.
std::string ValidUtf8(const std::string &text);
bool IsValidUtf8(const std::string &text);

// A string node of ValidUtf8(text); a member added under ValidUtf8(name).
cJSON *MakeString(const std::string &text);
void AddMember(cJSON *object, const std::string &name, cJSON *value);
// A copy of a parsed tree whose strings and member names are valid UTF-8.
Tree SafeCopy(const cJSON *node);

// The compact form (no white space) and the indented form of a node; empty when printing fails.
std::string Compact(const cJSON *node);
std::string Indented(const cJSON *node);

// Number text that reads back to the same number: integral values up to 2^53 in plain decimal
// ("1234567"), others in the shortest of %.15g / %.17g that reads back exactly.
std::string NumberText(double value);
// The whole text as a finite number (leading and trailing white space allowed).
bool ReadNumber(const std::string &text, double &value);
// The whole text as a boolean: an integer (nonzero is true), or "true" / "false".
bool ReadBool(const std::string &text, bool &value);
// The whole text as a list of integers separated by ","; an empty item ends the list. False
// when an item is not an integer.
bool ReadIntList(const std::string &text, std::vector<int> &values);

// One scalar of a flattened document (kinds as JsonLeafInfo::kind).
enum LeafKind : uint32_t { kNumber = 0, kBoolean = 1, kString = 2 };

// Where a flattened value lives in its section document.
struct JsonLeafInfo {
    uint32_t section = 0; // section bit of the document
    std::string key;      // the flattened key
    std::string name;     // member name inside the parent object (empty for array elements)
    cJSON *parent = nullptr;
    uint32_t kind = kString;
    uint32_t inArray = 0;
    uint32_t index = 0; // position inside the parent array (inArray 1)
};

// Flattens a document: every scalar gets the key of its path, member names and array positions
// joined with "_" (an empty name adds nothing); numbers as NumberText, booleans "1"/"0", strings
// as they are; null gives nothing. visit gets each leaf (section left 0) with its value text, in
// document order.
void Flatten(cJSON *root, const std::function<void(JsonLeafInfo &&, std::string &&)> &visit);

// Puts the text into the leaf's place as a value of the leaf's kind. False, and the document
// unchanged, when the text is not a value of that kind or the place no longer holds a member
// of that name or index.
bool ReplaceLeaf(const JsonLeafInfo &leaf, const std::string &text);

} // namespace jsondoc
