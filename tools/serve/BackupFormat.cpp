/*
 * Turns a Backup into its JSON document and back, and supplies the timestamp stored in it.
 * FromJson checks the members in turn and throws at the first bad one, so a caller gets a complete
 * Backup or none. Both directions keep secret keys out: ToJson skips them, FromJson refuses a file
 * that has one.
 */
#include "BackupFormat.h"

#include "../Input.h"
#include "../Output.h"

#include <ctime>

namespace backup
{

namespace
{

// The result refers into object, so it is valid only while that JSON lives unchanged. A missing
// member and one that is not a string give the same error.
const std::string &Text(const Json &object, const char *name, const char *where)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        throw cli::InputError(std::string("backup: ") + where + " has no text member \"" + name +
                              "\"");
    return it->get_ref<const std::string &>();
}

} // namespace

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
    // Set even when no value follows: without it, a device with only secret keys would give null
    // here, and FromJson accepts nothing but an object.
    j["values"] = Json::object();
    for (const auto &[key, value] : b.values)
        if (!cli::IsSecretKey(key))
            j["values"][key] = value;
    return j;
}

Backup FromJson(const Json &j)
{
    // The object test must come first, because value() throws the JSON library's own type error on
    // anything else.
    if (!j.is_object() || j.value("format", std::string()) != kFormatName)
        throw cli::InputError(std::string("not a backup file (no \"format\": \"") + kFormatName +
                              "\")");
    const auto version = j.find("formatVersion");
    if (version == j.end() || !version->is_number_integer() || *version != kFormatVersion)
        throw cli::InputError("backup: formatVersion must be " + std::to_string(kFormatVersion));
    Backup b;
    b.time = Text(j, "time", "the file");
    const auto device = j.find("device");
    if (device == j.end() || !device->is_object())
        throw cli::InputError("backup: no \"device\" object");
    const auto type = device->find("type");
    // The range is tested before the conversion to uint8_t, where 256 would become 0. A negative
    // number or 48.0 is not an unsigned integer and fails as well.
    if (type == device->end() || !type->is_number_unsigned() || *type > 255)
        throw cli::InputError("backup: device type must be a number from 0 to 255");
    b.type = type->get<uint8_t>();
    b.mac = cli::RequireMac(Text(*device, "mac", "the device"), "backup: device mac");
    b.ip = Text(*device, "ip", "the device");
    // An empty address is allowed, as DeviceApi::Backup clears one it cannot normalise.
    if (!b.ip.empty())
        b.ip = cli::RequireIp(b.ip, "backup: device ip");
    b.version = Text(*device, "version", "the device");
    b.family = device->value("family", std::string());
    const auto values = j.find("values");
    if (values == j.end() || !values->is_object())
        throw cli::InputError("backup: no \"values\" object");
    for (const auto &[key, value] : values->items()) {
        cli::CheckKeys({key});
        if (!value.is_string())
            throw cli::InputError("backup: the value of " + key + " is not text");
        const std::string &text = value.get_ref<const std::string &>();
        // size() counts bytes, so a letter that takes two bytes in UTF-8 counts twice. A text of
        // exactly the limit passes.
        if (text.size() > cli::kMaxValueLength)
            throw cli::InputError("backup: the value of " + key + " is longer than " +
                                  std::to_string(cli::kMaxValueLength) + " characters");
        if (cli::IsSecretKey(key))
            throw cli::InputError("backup: " + key +
                                  " holds a secret, which a backup never "
                                  "contains");
        b.values.emplace_back(key, text);
    }
    return b;
}

std::string NowUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, so concurrent calls share no buffer, and it gives
    // UTC, which the literal Z in the format promises.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace backup
