/*
 * Loads a whole JSON file in the constructor and gives commands checked access to the parsed tree.
 * Callers walk down from the root, passing along the JSON pointer of the place they have reached;
 * Member and ValueText check one step each and report through Fail, which puts the file and that
 * place in front of the problem. The tree is not changed after construction, so pointers from
 * Member into it hold as long as the JsonFile does.
 */
#include "JsonFile.h"

#include <fstream>
#include <sstream>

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

} // namespace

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
    // Binary mode keeps the bytes as they are in the file, so the parser's byte offset matches the
    // text walked below.
    std::ifstream in(m_path, std::ios::binary);
    if (!in.is_open())
        throw InputError(m_path + ": cannot read the file");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    try {
        m_root = Json::parse(s);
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
        // The library's text starts with its own error id and position; cutting up to "syntax
        // error" avoids giving the position twice.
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
