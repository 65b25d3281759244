#include "JsonFile.h"

#include "Output.h"

#include <unordered_set>

namespace cli
{

namespace
{

const char *KindName(Json::value_t kind)
{
    switch (kind) {
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "a list";
    case Json::value_t::string:
        return "a text";
    case Json::value_t::boolean:
        return "true or false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "a whole number";
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::null:
        return "null";
    default:
        return "a value";
    }
}

// The parser stores 5 as unsigned and -5 as signed, so the two integer kinds are treated as one.
// Asking for either accepts both signs, and a caller that needs a range has to test it. 5.0 is a
// float and does not match.
bool IsKind(const Json &j, Json::value_t kind)
{
    if (kind == Json::value_t::number_integer || kind == Json::value_t::number_unsigned)
        return j.is_number_integer();
    return j.type() == kind;
}

// Builds the document as the parser reads it, in linear time (a member is appended, its name
// checked against a set, not against every member before it), refusing nesting deeper than
// kMaxJsonDepth before going deeper and a member named twice.
class Builder : public nlohmann::json_sax<Json>
{
  public:
    explicit Builder(Json &root) : m_root(root) {}

    bool null() override { return Put(nullptr); }
    bool boolean(bool v) override { return Put(v); }
    bool number_integer(number_integer_t v) override { return Put(v); }
    bool number_unsigned(number_unsigned_t v) override { return Put(v); }
    bool number_float(number_float_t v, const string_t &) override { return Put(v); }
    bool string(string_t &v) override { return Put(std::move(v)); }
    bool binary(binary_t &) override { return Put(nullptr); }
    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(string_t &name) override
    {
        Level &top = m_open.back();
        if (!top.names.insert(name).second)
            throw InputError("the member \"" + name.substr(0, 64) + "\" is given twice");
        m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &e) override
    {
        throw static_cast<const Json::parse_error &>(e);
    }

  private:
    struct Level {
        Json *value;
        std::unordered_set<std::string> names;
    };

    // The place the next value goes: the root, the end of the open list, or the member named.
    Json *Slot()
    {
        if (m_open.empty())
            return &m_root;
        Json &top = *m_open.back().value;
        if (top.is_array()) {
            top.get_ptr<Json::array_t *>()->emplace_back();
            return &top.get_ptr<Json::array_t *>()->back();
        }
        Json::object_t &members = *top.get_ptr<Json::object_t *>();
        members.emplace_back(std::move(m_key), nullptr);
        return &members.back().second;
    }
    template <typename T> bool Put(T &&v)
    {
        *Slot() = Json(std::forward<T>(v));
        return true;
    }
    bool Open(Json container)
    {
        if (m_open.size() >= kMaxJsonDepth)
            throw InputError("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        Json *slot = Slot();
        *slot = std::move(container);
        m_open.push_back({slot, {}});
        return true;
    }
    bool Close()
    {
        m_open.pop_back();
        return true;
    }

    Json &m_root;
    std::vector<Level> m_open;
    std::string m_key;
};

} // namespace

Json ParseJsonText(const std::string &text)
{
    Json root;
    Builder builder(root);
    Json::sax_parse(text, &builder);
    return root;
}

// Works in one pass, so the '~' it writes is not escaped again: "a/b~c" becomes "a~1b~0c".
std::string PointerPart(const std::string &key)
{
    std::string out;
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

JsonFile::JsonFile(std::string path) : m_path(std::move(path))
{
    const std::string s = ReadBoundedFile(m_path, kMaxJsonFileBytes);
    try {
        m_root = ParseJsonText(s);
    } catch (const InputError &e) {
        throw InputError(m_path + ": " + e.what());
    } catch (const Json::parse_error &e) {
        // The place of the fault as a person finds it in an editor.
        size_t line = 1, column = 1;
        for (size_t i = 0; i + 1 < e.byte && i < s.size(); ++i) {
            if (s[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string what = e.what();
        const auto colon = what.find("syntax error");
        if (colon != std::string::npos)
            what = what.substr(colon);
        throw InputError(m_path + ": line " + std::to_string(line) + ", column " +
                         std::to_string(column) + ": not valid JSON (" + what + ")");
    }
}

void JsonFile::Fail(const std::string &place, const std::string &problem) const
{
    // The root's place is the empty string, which lets Member append "/name" to any place; it is
    // shown as "/".
    throw InputError(m_path + ": at " + (place.empty() ? "/" : place) + ": " + problem);
}

const Json *JsonFile::Member(const Json &object, const std::string &place, const std::string &name,
                             Json::value_t kind, bool required) const
{
    const auto it = object.find(name);
    if (it == object.end()) {
        if (required)
            Fail(place, "\"" + name + "\" is missing");
        return nullptr;
    }
    // A member written as null is present, so it fails here even when optional, unless null is the
    // kind asked for. The place now names the member, while a missing one is reported at its
    // parent.
    if (!IsKind(*it, kind))
        Fail(place + "/" + PointerPart(name),
             std::string("must be ") + KindName(kind) + ", not " + KindName(it->type()));
    return &*it;
}

std::string JsonFile::ValueText(const Json &value, const std::string &place,
                                const std::string &key) const
{
    if (key.empty())
        Fail(place, "empty configuration key");
    if (key.size() > kMaxKeyLength)
        Fail(place,
             "configuration key longer than " + std::to_string(kMaxKeyLength) + " characters");
    std::string text;
    // Fractions, booleans, null, lists and objects are refused, as is 1e3, which the parser stores
    // as a float. Fail does not return, so text is set once the length is checked.
    if (value.is_string())
        text = value.get<std::string>();
    else if (value.is_number_integer())
        text = value.dump();
    else
        Fail(place, std::string("the value of ") + key + " must be a text or a whole number, not " +
                        KindName(value.type()));
    if (text.size() > kMaxValueLength)
        Fail(place, "the value of " + key + " is " + std::to_string(text.size()) +
                        " characters long; a field holds at most " +
                        std::to_string(kMaxValueLength));
    return text;
}

} // namespace cli
