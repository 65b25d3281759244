#include "sim/core/Fleet.h"
#include "sim/kinds/UpdatePeer.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim
{

namespace
{

using nlohmann::json;

// Every check below reports where in the file it failed ("device 2: fields[1]: ...").
struct Context {
    // Already ends in a colon and a space, so the reason is simply appended; empty at the top
    // level.
    std::string where;
    std::string *error;
    // The result is always false, which lets a check report and leave in one return statement. The
    // caller may pass no error string.
    bool Fail(const std::string &why) const
    {
        if (error)
            *error = where + why;
        return false;
    }
};

// Makes the JSON number 5 and the text "5" equal for the encoders, and turns true into "1".
// Fractions, null, lists and objects are refused.
bool GetText(const json &value, std::string &out)
{
    if (value.is_string())
        out = value.get<std::string>();
    else if (value.is_number_unsigned() || value.is_number_integer())
        out = std::to_string(value.get<long long>());
    else if (value.is_boolean())
        out = value.get<bool>() ? "1" : "0";
    else
        return false;
    return true;
}

// The range check against max is what makes the later casts to 8, 16 or 32 bits lossless. A
// missing key leaves out unchanged, which callers use for defaults and, with a preset above max,
// to detect that the key is missing.
bool GetUnsigned(const json &obj, const char *key, uint64_t max, uint64_t &out, const Context &cx)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    // Whole numbers from 0 pass in either integer form; 5.0 is a floating-point value in JSON and
    // is refused.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<long long>() >= 0))
        return cx.Fail(std::string("\"") + key + "\" must be a number from 0");
    uint64_t v = it->get<uint64_t>();
    if (v > max)
        return cx.Fail(std::string("\"") + key + "\" is above " + std::to_string(max));
    out = v;
    return true;
}

bool GetString(const json &obj, const char *key, std::string &out, const Context &cx)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    if (!it->is_string())
        return cx.Fail(std::string("\"") + key + "\" must be text");
    out = it->get<std::string>();
    return true;
}

bool GetBool(const json &obj, const char *key, bool &out, const Context &cx)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return true;
    if (!it->is_boolean())
        return cx.Fail(std::string("\"") + key + "\" must be true or false");
    out = it->get<bool>();
    return true;
}

// Text is matched by trying the VersionText of each of the 256 values, so it must be spelled
// exactly as VersionText writes it.
bool ParseVersion(const json &value, uint8_t &out)
{
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 255) {
        out = static_cast<uint8_t>(value.get<uint64_t>());
        return true;
    }
    if (!value.is_string())
        return false;
    // The counter must be wider than a byte: a uint8_t would wrap from 255 to 0 and the loop would
    // not end for unmatched text.
    for (unsigned v = 0; v <= 255; ++v) {
        if (VersionText(static_cast<uint8_t>(v)) == value.get<std::string>()) {
            out = static_cast<uint8_t>(v);
            return true;
        }
    }
    return false;
}

// Applies the entries in list order directly to items. After an error the earlier entries remain
// applied, which does no harm because ParseDevice then drops the whole configuration.
bool ApplyItems(const json &list, const DeviceIdentity &id, std::vector<Item> &items,
                const Context &outer)
{
    if (!list.is_array())
        return outer.Fail("\"items\" must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
        Context cx{outer.where + "items[" + std::to_string(i) + "]: ", outer.error};
        const json &e = list[i];
        if (!e.is_object())
            return cx.Fail("must be an object");
        // 256 cannot come from the file, as GetUnsigned stops at 255, so it still being there
        // means that the key is missing.
        uint64_t tag = 256, length = 0;
        if (!GetUnsigned(e, "tag", 255, tag, cx) || !GetUnsigned(e, "length", 255, length, cx))
            return false;
        if (tag > 255)
            return cx.Fail("\"tag\" is missing");
        Bytes data;
        std::string why;
        // If an entry has both "hex" and "encode", "hex" wins and the other is not looked at.
        if (e.contains("hex")) {
            std::string hex;
            if (!GetString(e, "hex", hex, cx))
                return false;
            // The hex text is passed on as written; only the "encode" branch replaces values such
            // as "$ip" through ResolveValue.
            if (!EncodeValue("hex", hex, length, data, &why))
                return cx.Fail(why);
        } else {
            std::string encoding, value;
            if (!GetString(e, "encode", encoding, cx))
                return false;
            if (encoding.empty())
                return cx.Fail("needs \"hex\" or \"encode\" and \"value\"");
            if (!e.contains("value") || !GetText(e["value"], value))
                return cx.Fail("\"value\" is missing or not text or a number");
            if (!EncodeValue(encoding, ResolveValue(value, id), length, data, &why))
                return cx.Fail(why);
        }
        PutItem(items, static_cast<uint8_t>(tag), data);
    }
    return true;
}

bool ApplyBlocks(const json &list, std::vector<Block> &blocks, const Context &outer)
{
    if (!list.is_array())
        return outer.Fail("\"blocks\" must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
        Context cx{outer.where + "blocks[" + std::to_string(i) + "]: ", outer.error};
        const json &e = list[i];
        if (!e.is_object())
            return cx.Fail("must be an object");
        // 256 again marks a missing key, while a length of 0 means that none was given.
        uint64_t id = 256, length = 0;
        if (!GetUnsigned(e, "id", 255, id, cx) || !GetUnsigned(e, "length", 5105, length, cx))
            return false;
        if (id > 255)
            return cx.Fail("\"id\" is missing");
        Bytes bytes;
        if (e.contains("hex")) {
            std::string hex;
            if (!GetString(e, "hex", hex, cx))
                return false;
            auto parsed = ParseHex(hex);
            if (!parsed)
                return cx.Fail("\"hex\" is not hex");
            bytes = *parsed;
            // Without "length" the block is as long as its hex data. With it, shorter data is
            // filled up below and longer data is an error.
            if (length > 0 && bytes.size() > length)
                return cx.Fail("\"hex\" holds more than \"length\" bytes");
        } else if (length == 0) {
            return cx.Fail("needs \"hex\" or \"length\"");
        }
        // Needed for hex data without a "length", whose size has not been checked up to here.
        if (bytes.size() > 5105)
            return cx.Fail("a block holds at most 5105 bytes");
        // Fills up with zeros: hex "0102" with length 4 becomes 01 02 00 00, and a length without
        // hex gives a block of zeros.
        if (length > bytes.size())
            bytes.resize(length, 0);
        bool replaced = false;
        // A block with the same id is replaced as a whole; none of its old bytes are kept. To
        // change part of a block, use "fields".
        for (auto &b : blocks) {
            if (b.id == id) {
                b.bytes = bytes;
                replaced = true;
            }
        }
        if (!replaced)
            blocks.push_back(Block{static_cast<uint8_t>(id), bytes});
    }
    return true;
}

// Writes single encoded values into blocks through PutField, whose reason for a refusal is passed
// on with the entry's position.
bool ApplyFields(const json &list, const DeviceIdentity &id, std::vector<Block> &blocks,
                 const Context &outer)
{
    if (!list.is_array())
        return outer.Fail("\"fields\" must be a list");
    for (size_t i = 0; i < list.size(); ++i) {
        Context cx{outer.where + "fields[" + std::to_string(i) + "]: ", outer.error};
        const json &e = list[i];
        if (!e.is_object())
            return cx.Fail("must be an object");
        // 256 marks a missing block number. The highest offset, 5104, is the last byte of a block
        // of the full 5105 bytes.
        uint64_t block = 256, offset = 0, length = 0;
        if (!GetUnsigned(e, "block", 255, block, cx) ||
            !GetUnsigned(e, "offset", 5104, offset, cx) ||
            !GetUnsigned(e, "length", 5105, length, cx))
            return false;
        if (block > 255)
            return cx.Fail("\"block\" is missing");
        std::string encoding, value, why;
        if (!GetString(e, "encode", encoding, cx))
            return false;
        if (encoding.empty())
            return cx.Fail("\"encode\" is missing");
        if (!e.contains("value") || !GetText(e["value"], value))
            return cx.Fail("\"value\" is missing or not text or a number");
        if (!PutField(blocks, static_cast<uint8_t>(block), offset, length, encoding,
                      ResolveValue(value, id), &why))
            return cx.Fail(why);
    }
    return true;
}

// Starts from the values already in out, so a key that is left out keeps its setting. An empty
// "answer_mac" counts as left out.
bool ParseFaults(const json &f, Faults &out, const Context &outer)
{
    Context cx{outer.where + "faults: ", outer.error};
    if (!f.is_object())
        return cx.Fail("must be an object");
    uint64_t delay = out.answerDelayMs, nth = out.dropNth;
    std::string mac;
    if (!GetBool(f, "silent", out.silent, cx) || !GetBool(f, "answer_twice", out.answerTwice, cx) ||
        !GetUnsigned(f, "delay_ms", 600000, delay, cx) ||
        !GetUnsigned(f, "drop_nth", UINT32_MAX, nth, cx) || !GetString(f, "answer_mac", mac, cx))
        return false;
    out.answerDelayMs = static_cast<uint32_t>(delay);
    out.dropNth = static_cast<uint32_t>(nth);
    if (!mac.empty()) {
        auto parsed = ParseMac(mac);
        if (!parsed)
            return cx.Fail("\"answer_mac\" is not a MAC address");
        out.answerMac = *parsed;
    }
    return true;
}

// Counts in the low three bytes and leaves the first three alone: 02:4B:52:00:00:FF plus 1 is
// 02:4B:52:00:01:00. A carry out of the fourth byte is dropped, so FF:FF:FF plus 1 goes back to
// 00:00:00.
Mac AddToMac(Mac mac, size_t n)
{
    uint32_t low = uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    low += static_cast<uint32_t>(n);
    mac[3] = static_cast<uint8_t>(low >> 16);
    mac[4] = static_cast<uint8_t>(low >> 8);
    mac[5] = static_cast<uint8_t>(low);
    return mac;
}

std::string AddToAddress(const std::string &ip, size_t n)
{
    unsigned a, b, c, d;
    if (std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
        return ip;
    uint32_t v = (a << 24 | b << 16 | c << 8 | d) + static_cast<uint32_t>(n);
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 255) + "." +
           std::to_string(v >> 8 & 255) + "." + std::to_string(v & 255);
}

bool ParseDevice(const json &e, size_t first, std::vector<DeviceConfig> &out, const Context &cx)
{
    if (!e.is_object())
        return cx.Fail("must be an object");
    std::string kindName;
    if (!GetString(e, "kind", kindName, cx))
        return false;
    const KindRow *kind = FindKind(kindName);
    if (!kind)
        return cx.Fail("unknown kind \"" + kindName + "\"");
    uint64_t type = kind->base == DeviceKind::Legacy ? 1 : 48, sub = 0, word = 0, count = 1;
    if (!GetUnsigned(e, "type", 255, type, cx) || !GetUnsigned(e, "sub_code", 255, sub, cx) ||
        !GetUnsigned(e, "word", 65535, word, cx) || !GetUnsigned(e, "count", 65000, count, cx))
        return false;
    uint8_t version = 0;
    if (e.contains("version") && !ParseVersion(e["version"], version))
        return cx.Fail("\"version\" must be a number up to 255 or a text such as \"V1.05\"");
    std::string macText, ip, password, name, form = "A";
    if (!GetString(e, "mac", macText, cx) || !GetString(e, "ip", ip, cx) ||
        !GetString(e, "password", password, cx) || !GetString(e, "name", name, cx) ||
        !GetString(e, "search_form", form, cx))
        return false;
    if (form != "A" && form != "B")
        return cx.Fail("\"search_form\" must be \"A\" or \"B\"");
    std::optional<Mac> mac;
    if (!macText.empty() && !(mac = ParseMac(macText)))
        return cx.Fail("\"mac\" is not a MAC address");
    std::shared_ptr<DeviceHandler> handler;
    if (kind->factory) {
        std::string why;
        handler = kind->factory(e.contains("options") ? e["options"] : json::object(), &why);
        if (!handler)
            return cx.Fail("options: " + why);
    }
    if (e.contains("update")) {
        std::string why;
        handler = WithUpdate(e["update"], handler, &why);
        if (!handler)
            return cx.Fail("update: " + why);
    }

    for (size_t i = 0; i < count; ++i) {
        size_t index = first + i;
        Context dcx = cx;
        if (count > 1)
            dcx.where += "copy " + std::to_string(i) + ": ";
        Mac m = mac ? AddToMac(*mac, i) : DeviceMac(index);
        std::string addr = ip.empty() ? DeviceAddress(index) : AddToAddress(ip, i);
        DeviceConfig cfg =
            MakeDevice(kind->base, static_cast<uint8_t>(type), m, addr, version, password);
        cfg.kindName = kind->name;
        if (!name.empty()) {
            cfg.name = count > 1 ? name + "-" + std::to_string(i + 1) : name;
            // The factory values may use the name: build them again with it.
            DeviceIdentity id = cfg.Identity();
            if (cfg.kind == DeviceKind::Legacy)
                DefaultItems(id, cfg.defaultItems, nullptr);
            else if (cfg.kind == DeviceKind::MultiPort)
                DefaultBlocks(id, cfg.defaultBlocks, nullptr);
        }
        cfg.searchForm = form == "B" ? SearchForm::B : SearchForm::A;
        cfg.subCode = static_cast<uint8_t>(sub);
        cfg.word = static_cast<uint16_t>(word);
        cfg.handler = handler;
        DeviceIdentity id = cfg.Identity();
        if (e.contains("defaults")) {
            const json &d = e["defaults"];
            Context ccx{dcx.where + "defaults: ", dcx.error};
            if (!d.is_object())
                return ccx.Fail("must be an object");
            if (d.contains("items") && !ApplyItems(d["items"], id, cfg.defaultItems, ccx))
                return false;
            if (d.contains("blocks") && !ApplyBlocks(d["blocks"], cfg.defaultBlocks, ccx))
                return false;
            if (d.contains("fields") && !ApplyFields(d["fields"], id, cfg.defaultBlocks, ccx))
                return false;
        }
        cfg.items = cfg.defaultItems;
        cfg.blocks = cfg.defaultBlocks;
        if (e.contains("items") && !ApplyItems(e["items"], id, cfg.items, dcx))
            return false;
        if (e.contains("blocks") && !ApplyBlocks(e["blocks"], cfg.blocks, dcx))
            return false;
        if (e.contains("fields") && !ApplyFields(e["fields"], id, cfg.blocks, dcx))
            return false;
        if (e.contains("faults") && !ParseFaults(e["faults"], cfg.faults, dcx))
            return false;
        out.push_back(std::move(cfg));
    }
    return true;
}

} // namespace

// Replaces whatever devices held. On an error the list is left empty, never half filled.
bool ParseFleet(const std::string &text, std::vector<DeviceConfig> &devices, std::string *error)
{
    devices.clear();
    // With exceptions switched off, bad JSON comes back as a discarded value, which is tested
    // below.
    json doc = json::parse(text, nullptr, false);
    Context cx{"", error};
    if (doc.is_discarded())
        return cx.Fail("the fleet is not valid JSON");
    if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array())
        return cx.Fail("the fleet needs a \"devices\" list");
    const json &list = doc["devices"];
    for (size_t i = 0; i < list.size(); ++i) {
        Context dcx{"device " + std::to_string(i) + ": ", error};
        // The position passed on is the number of devices built so far and not i, because one
        // entry may stand for several devices or none.
        if (!ParseDevice(list[i], devices.size(), devices, dcx)) {
            devices.clear();
            return false;
        }
    }
    return true;
}

// A file that cannot be opened leaves devices as it was, unlike an error in the text, after which
// ParseFleet leaves it empty.
bool LoadFleet(const std::string &path, std::vector<DeviceConfig> &devices, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ParseFleet(text.str(), devices, error);
}

} // namespace sim
