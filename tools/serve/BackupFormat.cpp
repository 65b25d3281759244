/*
 * Turns a device backup into JSON and reads one back, applying the secret-key rule on both sides:
 * writing moves a secret key's name to leftOut, while reading refuses a file that carries one
 * under values. Writing produces the current layout only. Reading first settles which of two
 * layouts it has, then checks the device, the values and leftOut in that order and ends at the
 * first problem. MAC and IP are normalised on the way in, so callers can compare them as plain
 * strings.
 */
#include "BackupFormat.h"

#include "../Input.h"
#include "../Output.h"
#include "../Write.h"

#include <ctime>

namespace backup
{

// Works on a copy of leftOut and leaves b as it was, so a caller may pass values straight from a
// read. With PASS among b.values and b.leftOut empty, the result has no PASS under values and
// leftOut is ["PASS"].
Json ToJson(const Backup &b)
{
    Json j;
    j["format"] = kFormatName;
    j["formatVersion"] = kFormatVersion;
    j["time"] = b.time;
    j["device"] = {
        {"type",    b.type   },
        {"mac",     b.mac    },
        {"ip",      b.ip     },
        {"version", b.version},
        {"family",  b.family }
    };
    // Built in order without a lookup per key: a device's keys are distinct.
    Json values = Json::object();
    std::vector<std::string> leftOut = b.leftOut;
    // ordered_json keeps its members in a vector of pairs and walks it to find a key; appending
    // directly keeps a long list linear. It also skips the duplicate test, so a repeated key would
    // appear twice in the output.
    auto &members = *values.get_ptr<Json::object_t *>();
    for (const auto &[key, value] : b.values) {
        if (cli::IsSecretKey(key))
            leftOut.push_back(key);
        else
            members.emplace_back(key, cli::SecretsHidden(value, true));
    }
    j["values"] = std::move(values);
    j["leftOut"] = leftOut;
    return j;
}

namespace
{

// Builds a JSON pointer, where ~ is written ~0 and / is written ~1. Each character is replaced
// once, so the ~ of an inserted ~1 is not escaped again: the key a/b~c gives /values/a~1b~0c.
std::string Place(const std::string &key)
{
    std::string out = "/values/";
    for (char c : key)
        out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
}

// Keeps a very long bad value from filling the message; the 40 counts bytes of the input, and
// shorter text is taken whole.
std::string Shown(const std::string &text)
{
    return cli::Printable(text.substr(0, 40));
}

} // namespace

Backup FromJson(const Json &j, const Fail &failWith)
{
    const Fail fail =
        failWith ? failWith : [](const std::string &place, const std::string &problem) {
            throw cli::InputError("backup: at " + (place.empty() ? std::string("/") : place) +
                                  ": " + problem);
        };
    // fail does not return; the throw after it keeps the compiler and the reader sure of that.
    const auto stop = [&fail](const std::string &place, const std::string &problem) {
        fail(place, problem);
        throw cli::InputError(problem);
    };
    if (!j.is_object())
        stop("", "a backup is an object with \"device\" and \"values\"");
    // The one format, or the command line's first shape.
    const bool current =
        j.contains("formatVersion") || (j.contains("format") && j["format"].is_string());
    // The first shape carries format as the number 1, the current one as a string, so a string
    // there or any formatVersion selects this branch. A file with the right format string but no
    // formatVersion therefore fails below as version missing.
    if (current) {
        if (j.value("format", Json()) != kFormatName)
            stop("/format", std::string("not a backup of krconfig (\"format\" must be \"") +
                                kFormatName + "\")");
        const auto version = j.find("formatVersion");
        if (version == j.end() || !version->is_number_integer() || *version != kFormatVersion)
            stop("/formatVersion",
                 "format version " +
                     (version == j.end() ? std::string("missing") : version->dump()) +
                     " is not known here (this krconfig reads " + std::to_string(kFormatVersion) +
                     ")");
    } else {
        const auto kind = j.find("kind");
        if (kind == j.end() || *kind != "krconfig backup")
            stop("/format",
                 std::string("not a backup of krconfig (no \"format\": \"") + kFormatName + "\")");
        const auto format = j.find("format");
        if (format == j.end() || !format->is_number_integer() || *format != 1)
            stop("/format", "format " +
                                (format == j.end() ? std::string("missing") : format->dump()) +
                                " is not known here (this krconfig reads 1)");
    }
    const auto text = [&](const Json &object, const std::string &place, const char *name,
                          bool required) -> std::string {
        const auto it = object.find(name);
        if (it == object.end() || it->is_null()) {
            if (required)
                stop(place, std::string("\"") + name + "\" is missing");
            return {};
        }
        if (!it->is_string())
            stop(place + "/" + name, "must be a text");
        const std::string &t = it->get_ref<const std::string &>();
        if (cli::ControlCharacterAt(t) != std::string::npos)
            stop(place + "/" + name, "a control character in \"" + Shown(t) + "\"");
        return t;
    };
    Backup b;
    b.time = text(j, "", "time", false);
    const auto device = j.find("device");
    if (device == j.end() || !device->is_object())
        stop("/device", "the \"device\" object is missing");
    const auto type = device->find("type");
    // The range is tested on the JSON number, before it is narrowed to uint8_t; 256 would
    // otherwise become 0.
    if (type == device->end() || !type->is_number_integer() || *type < 0 || *type > 255)
        stop("/device/type", "a type code is 0 to 255");
    b.type = type->get<uint8_t>();
    // Only the current layout must name its MAC; a first-shape file may leave it out, and b.mac
    // then stays empty.
    const std::string mac = text(*device, "/device", "mac", current);
    if (!mac.empty()) {
        const auto normal = cli::NormalizeMac(mac);
        if (!normal)
            stop("/device/mac", "malformed MAC address '" + Shown(mac) + "'");
        b.mac = *normal;
    }
    b.ip = text(*device, "/device", "ip", false);
    if (!b.ip.empty()) {
        const auto normal = cli::NormalizeIp(b.ip);
        if (!normal)
            stop("/device/ip", "malformed IPv4 address '" + Shown(b.ip) + "'");
        b.ip = *normal;
    }
    b.version = text(*device, "/device", "version", false);
    b.family = text(*device, "/device", "family", false);
    const auto values = j.find("values");
    if (values == j.end() || !values->is_object())
        stop("/values", "must be an object of keys and values");
    b.values.reserve(values->size());
    for (const auto &[key, value] : values->items()) {
        const std::string place = Place(key);
        if (key.empty() || key.size() > cli::kMaxKeyLength)
            stop(place, "a key is 1 to " + std::to_string(cli::kMaxKeyLength) + " characters");
        if (cli::ControlCharacterAt(key) != std::string::npos)
            stop(place, "a control character in the key \"" + Shown(key) + "\"");
        // A whole number is taken as its decimal text, so 80 and "80" give the same value;
        // fractions, booleans and null are refused.
        std::string v;
        if (value.is_string())
            v = value.get<std::string>();
        else if (value.is_number_integer())
            v = value.dump();
        else
            stop(place, "the value of " + Shown(key) + " must be a text");
        if (v.size() > cli::kMaxValueLength)
            stop(place, "the value of " + key + " is " + std::to_string(v.size()) +
                            " characters long; a field holds at most " +
                            std::to_string(cli::kMaxValueLength));
        if (const size_t at = cli::ControlCharacterAt(v); at != std::string::npos)
            stop(place, std::string(v[at] == '\0' ? "a NUL" : "a control character") +
                            " in the value of " + key + " at character " + std::to_string(at + 1));
        if (cli::IsSecretKey(key))
            stop(place, "a backup holds no secret: " + key + " does not belong in it");
        b.values.emplace_back(key, std::move(v));
    }
    if (const auto left = j.find("leftOut"); left != j.end()) {
        if (!left->is_array())
            stop("/leftOut", "must be a list of key names");
        for (size_t i = 0; i < left->size(); ++i) {
            const Json &k = (*left)[i];
            // The type is tested first because get<std::string> throws the JSON library's own
            // error on anything else, which would bypass stop.
            if (!k.is_string() ||
                cli::ControlCharacterAt(k.get<std::string>()) != std::string::npos)
                stop("/leftOut/" + std::to_string(i), "must be a key name");
            b.leftOut.push_back(k.get<std::string>());
        }
    }
    return b;
}

std::string NowUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the local struct, so concurrent calls share no buffer; the text takes 20
    // characters and a NUL.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace backup
