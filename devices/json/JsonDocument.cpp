#include "devices/json/JsonDocument.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jsondoc
{

namespace
{

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string Trimmed(const std::string &text)
{
    // The kept range is [b, e); a text of blanks alone ends with b equal to e and gives the empty
    // string.
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b]))
        ++b;
    while (e > b && IsSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// The well-formed UTF-8 sequences by their first byte: their length and the range of their
// second byte (the later bytes are 80..BF). No overlong forms, no surrogates, nothing above
// U+10FFFF.
struct Utf8Lead {
    unsigned char first, last; // range of the first byte
    size_t length;
    unsigned char low, high; // range of the second byte
};
// columns: first byte from, to; length; second byte from, to
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 when there is none.
size_t SequenceLength(const unsigned char *p, size_t n)
{
    if (p[0] < 0x80)
        return 1;
    for (const Utf8Lead &lead : kUtf8Leads) {
        if (p[0] < lead.first || p[0] > lead.last)
            continue;
        if (n < lead.length || p[1] < lead.low || p[1] > lead.high)
            return 0;
        for (size_t i = 2; i < lead.length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return 0;
        return lead.length;
    }
    return 0;
}

// cJSON allocates the printed text, so it is copied and released with cJSON_free. A failed print
// (null) becomes the empty string.
std::string PrintAndFree(char *printed)
{
    if (printed == nullptr)
        return std::string();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

// Keys are not unique: {"a_b":1} and {"a":{"b":1}} both give "a_b", so users of the keys must
// decide which leaf counts.
std::string Join(const std::string &prefix, const char *name)
{
    if (name == nullptr || *name == '\0')
        return prefix;
    if (prefix.empty())
        return name;
    return prefix + "_" + name;
}

// Visits depth first, in document order; a JSON null gives no leaf. Array elements come with the
// index already joined into the prefix and no name: {"wifi":[{"sta":{"chl":[1,6]}}]} gives
// "wifi_0_sta_chl_0" = "1" and "wifi_0_sta_chl_1" = "6".
void FlattenNode(cJSON *node, const std::string &prefix, const char *name, cJSON *parent,
                 bool inArray, uint32_t index, int depth,
                 const std::function<void(JsonLeafInfo &&, std::string &&)> &visit)
{
    const std::string key = Join(prefix, name);
    JsonLeafInfo leaf;
    leaf.key = key;
    // ReplaceLeaf looks the member up by this bare name, as the joined key cannot be split back
    // into its path.
    leaf.name = inArray || name == nullptr ? std::string() : std::string(name);
    leaf.parent = parent;
    leaf.inArray = inArray ? 1 : 0;
    leaf.index = index;
    if (cJSON_IsString(node)) {
        leaf.kind = kString;
        visit(std::move(leaf), std::string(node->valuestring != nullptr ? node->valuestring : ""));
    } else if (cJSON_IsNumber(node)) {
        leaf.kind = kNumber;
        visit(std::move(leaf), NumberText(node->valuedouble));
    } else if (cJSON_IsBool(node)) {
        leaf.kind = kBoolean;
        visit(std::move(leaf), cJSON_IsTrue(node) ? "1" : "0");
    } else if (depth >= kMaxDepth) {
        // A tree deeper than the parser takes cannot come from it; nothing below is visited.
        return;
    } else if (cJSON_IsObject(node)) {
        for (cJSON *child = node->child; child != nullptr; child = child->next)
            FlattenNode(child, key, child->string, node, false, 0, depth + 1, visit);
    } else if (cJSON_IsArray(node)) {
        uint32_t i = 0;
        for (cJSON *child = node->child; child != nullptr; child = child->next, ++i)
            FlattenNode(child, Join(key, std::to_string(i).c_str()), nullptr, node, true, i,
                        depth + 1, visit);
    }
}

Tree SafeCopyAt(const cJSON *node, int depth)
{
    // The root has depth 0, so values inside the deepest container Parse admits sit at exactly
    // kMaxDepth and must still pass.
    if (node == nullptr || depth > kMaxDepth)
        return nullptr;
    if (cJSON_IsString(node))
        return Tree(MakeString(node->valuestring != nullptr ? node->valuestring : ""));
    if (cJSON_IsNumber(node))
        return Tree(cJSON_CreateNumber(node->valuedouble));
    if (cJSON_IsTrue(node))
        return Tree(cJSON_CreateTrue());
    if (cJSON_IsFalse(node))
        return Tree(cJSON_CreateFalse());
    if (cJSON_IsNull(node))
        return Tree(cJSON_CreateNull());
    const bool object = cJSON_IsObject(node);
    if (!object && !cJSON_IsArray(node))
        return nullptr;
    Tree copy(object ? cJSON_CreateObject() : cJSON_CreateArray());
    if (!copy)
        return nullptr;
    // All or nothing: when one child cannot be copied, the partial copy is freed and null
    // returned, so a value is never written back with parts left out.
    for (const cJSON *child = node->child; child != nullptr; child = child->next) {
        Tree c = SafeCopyAt(child, depth + 1);
        if (!c)
            return nullptr;
        if (object)
            AddMember(copy.get(), child->string != nullptr ? child->string : "", c.release());
        else
            cJSON_AddItemToArray(copy.get(), c.release());
    }
    return copy;
}

} // namespace

// Brackets inside strings do not count: {"a":"[["} has depth 1. Whether brackets match is left to
// the parser; a stray closing one just leaves the depth at 0.
bool DepthWithin(const char *text, size_t length, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Tree Parse(const char *text, size_t length)
{
    if (text == nullptr)
        return nullptr;
    // Text in a zero-padded buffer ends at its first NUL, so the padding is not taken for trailing
    // characters.
    const void *nul = std::memchr(text, 0, length);
    if (nul != nullptr)
        length = static_cast<size_t>(static_cast<const char *>(nul) - text);
    if (length == 0 || length > kMaxTextLength || !DepthWithin(text, length, kMaxDepth))
        return nullptr;
    const char *end = nullptr;
    // With the last argument 0, cJSON stops after the first complete value and reports where. The
    // loop below then accepts {"a":1} followed by a line break but refuses {"a":1}x.
    Tree tree(cJSON_ParseWithLengthOpts(text, length, &end, 0));
    if (!tree || end == nullptr)
        return nullptr;
    for (const char *p = end; p < text + length; ++p)
        if (!IsSpace(*p))
            return nullptr;
    return tree;
}

Tree ParseObject(const char *text, size_t length)
{
    Tree tree = Parse(text, length);
    if (!tree || !cJSON_IsObject(tree.get()))
        return nullptr;
    return tree;
}

bool IsValidUtf8(const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const size_t len = SequenceLength(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string ValidUtf8(const std::string &text)
{
    if (IsValidUtf8(text))
        return text;
    std::string out;
    out.reserve(text.size() * 2);
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const size_t len = SequenceLength(p + i, n - i);
        if (len > 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        // A byte outside any valid sequence is taken as the Latin-1 character of that value: E9
        // becomes C3 A9. Such a byte is at least 0x80, so two bytes hold it, and the reserve above
        // covers the worst case.
        out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
        out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
        ++i;
    }
    return out;
}

cJSON *MakeString(const std::string &text)
{
    return cJSON_CreateString(ValidUtf8(text).c_str());
}

// Takes ownership of value in either case: it is freed here when there is no object to hold it.
void AddMember(cJSON *object, const std::string &name, cJSON *value)
{
    if (object == nullptr || value == nullptr) {
        cJSON_Delete(value);
        return;
    }
    cJSON_AddItemToObject(object, ValidUtf8(name).c_str(), value);
}

Tree SafeCopy(const cJSON *node)
{
    return SafeCopyAt(node, 0);
}

std::string Compact(const cJSON *node)
{
    return node != nullptr ? PrintAndFree(cJSON_PrintUnformatted(node)) : std::string();
}

std::string Indented(const cJSON *node)
{
    return node != nullptr ? PrintAndFree(cJSON_Print(node)) : std::string();
}

std::string NumberText(double value)
{
    // Whole numbers up to 2^53 print without point or exponent, 1e6 as "1000000"; the limit also
    // keeps the cast within long long.
    if (std::isfinite(value) && value == std::floor(value) &&
        std::fabs(value) <= 9007199254740992.0)
        return std::to_string(static_cast<long long>(value)); // -0 is 0, the same number
    char text[40];
    // Fifteen digits keep 0.1 as "0.1"; seventeen are used only when the shorter text does not
    // read back as the same double.
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::strtod(text, nullptr) != value)
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool ReadNumber(const std::string &text, double &value)
{
    const std::string t = Trimmed(text);
    if (t.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The whole text must be used up, so "12 V" is refused, as is "1e999", which overflows to
    // infinity. The output is left untouched on failure.
    if (end != t.c_str() + t.size() || !std::isfinite(v))
        return false;
    // strtod also takes "0x1p3", "inf" and "nan"; only decimal texts are numbers here.
    for (char c : t)
        if (!(std::strchr("0123456789+-.eE", c) != nullptr))
            return false;
    value = v;
    return true;
}

bool ReadBool(const std::string &text, bool &value)
{
    const std::string t = Trimmed(text);
    if (t == "true" || t == "false") {
        value = t == "true";
        return true;
    }
    if (t.empty())
        return false;
    // Any whole number is accepted, non-zero meaning true: "2" is true, while "1.0" and "True" are
    // refused.
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size() || errno == ERANGE)
        return false;
    value = v != 0;
    return true;
}

// The first empty item ends the list without an error: "1,6,,11" gives 1 and 6, and an empty text
// gives an empty list. On false, values may already hold the items before the bad one.
bool ReadIntList(const std::string &text, std::vector<int> &values)
{
    values.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string item = Trimmed(text.substr(start, comma - start));
        if (item.empty())
            break;
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(item.c_str(), &end, 10);
        // Where long is wider than int, strtol accepts values an int cannot hold, hence the range
        // test beside ERANGE.
        if (end != item.c_str() + item.size() || errno == ERANGE || v < INT_MIN || v > INT_MAX)
            return false;
        values.push_back(static_cast<int>(v));
        start = comma + 1;
    }
    return true;
}

void Flatten(cJSON *root, const std::function<void(JsonLeafInfo &&, std::string &&)> &visit)
{
    // A root that is itself a plain value is visited with an empty key and no parent, and
    // ReplaceLeaf refuses such a leaf.
    if (root != nullptr)
        FlattenNode(root, std::string(), nullptr, nullptr, false, 0, 0, visit);
}

bool ReplaceLeaf(const JsonLeafInfo &leaf, const std::string &text)
{
    if (leaf.parent == nullptr)
        return false;
    cJSON *value = nullptr;
    // The new text must suit the kind the leaf was read as, so a number stays a number in the
    // document; "abc" for one returns false and leaves the tree as it was.
    switch (leaf.kind) {
    case kNumber: {
        double number = 0;
        if (!ReadNumber(text, number))
            return false;
        value = cJSON_CreateNumber(number);
        break;
    }
    case kBoolean: {
        bool flag = false;
        if (!ReadBool(text, flag))
            return false;
        value = cJSON_CreateBool(flag ? 1 : 0);
        break;
    }
    default:
        value = MakeString(text);
        break;
    }
    if (value == nullptr)
        return false;
    cJSON_bool done = 0;
    // The place is looked up again because the parent may have changed since Flatten. The old node
    // is freed by the replacement, but parent, name and index still fit, so the same leaf can be
    // replaced again.
    if (leaf.inArray != 0) {
        if (cJSON_IsArray(leaf.parent) &&
            leaf.index < static_cast<uint32_t>(cJSON_GetArraySize(leaf.parent)))
            done = cJSON_ReplaceItemInArray(leaf.parent, static_cast<int>(leaf.index), value);
    } else if (cJSON_IsObject(leaf.parent) &&
               cJSON_GetObjectItemCaseSensitive(leaf.parent, leaf.name.c_str()) != nullptr) {
        done = cJSON_ReplaceItemInObjectCaseSensitive(leaf.parent, leaf.name.c_str(), value);
    }
    // Reached also when no place was found; the new node has then not been handed over and is
    // still owned here.
    if (!done) {
        cJSON_Delete(value);
        return false;
    }
    return true;
}

} // namespace jsondoc
