/*
 * Plays devices whose configuration is JSON: types 97 and 98 hold one document that is read whole
 * and written member by member, type 99 holds one document per storage block. Each packet first
 * brings up the device's settings, then passes through restore-defaults, port and address checks
 * before the type picks its handler. A true result ends the packet here, while false leaves it to
 * the core. For type 99 the core serves the blocks, so this code fills them beforehand and only
 * vets writes.
 */
#include "sim/kinds/JsonDevice.h"

#include "sim/core/Simulator.h"
#include "sim/kinds/KindOptions.h"

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

namespace sim
{

namespace
{

using json = nlohmann::json;
// Documents keep their members in the order they were given or written.
using ordered = nlohmann::ordered_json;

// Section blocks of type 99 (the device's own table: key, block).
const std::pair<const char *, uint8_t> kSectionBlocks[] = {
    {"W_SYS",    3},
    {"W_USER",   4},
    {"W_WIFI",   5},
    {"W_STREAM", 6},
    {"W_WEBUI",  7},
};
// Counts the padding too, so a text needs at most 1439 bytes to keep the terminating NUL that
// section writes are checked for.
constexpr size_t kSectionBlockLength = 1440;

// Factory section documents of type 99.
const std::pair<const char *, const char *> kDefaultSections[] = {
    {"W_SYS",    R"({"host":"kr-99","tz":8,"uptime_limit":1234567,"led":true})"                  },
    {"W_USER",   R"({"users":[{"name":"admin","level":1}],"timeout":300})"                       },
    {"W_WIFI",   R"({"wifi":[{"sta":{"ssid":"plant","key":"wpa-secret","chl":[1,6]}}],"mode":1})"},
    {"W_STREAM", R"({"stream":{"port":4001,"proto":"tcp"}})"                                     },
    {"W_WEBUI",  R"({"theme":"light","lang":"en"})"                                              },
};

// Gives the section key kept in a block, or nullptr when the block holds no section, which leaves
// a write to it to the core.
const char *SectionOfBlock(uint8_t block)
{
    for (const auto &s : kSectionBlocks)
        if (s.second == block)
            return s.first;
    return nullptr;
}

// Parses without exceptions. On bad text out is overwritten with a discarded value, so callers
// parse into a scratch object when the old content must survive a failure.
bool ParseJson(const std::string &text, ordered &out)
{
    out = ordered::parse(text, nullptr, false);
    return !out.is_discarded();
}

// An option that is a document: JSON text (its member order kept) or a JSON value.
bool DocumentOption(const json &option, ordered &out)
{
    if (option.is_string())
        return ParseJson(option.get<std::string>(), out);
    // A value given directly has already lost its order, because nlohmann::json sorts keys:
    // {"b":1,"a":2} arrives as a, b, while the same document given as text stays b, a.
    return ParseJson(option.dump(), out);
}

struct JsonSettings {
    // Types 97, 98: the document, or the raw answer text in its place.
    ordered document;
    // Sent as it is, without being parsed, so it can also hold malformed JSON.
    std::string answerText;
    bool rawAnswer = false;
    // Type 99: documents and raw texts of the sections given by the options.
    std::map<std::string, ordered> sections;
    // Takes precedence over a document given for the same section and is not checked as JSON, so a
    // block can start out with broken text.
    std::map<std::string, std::string> sectionTexts;
    bool initialised = false;
};

class JsonHandler : public DeviceHandler
{
  public:
    explicit JsonHandler(JsonSettings settings) : m_settings(std::move(settings)) {}

    bool OnPacket(DeviceContext &ctx, const Packet &pk) override
    {
        // Has to come before the type 99 packets reach the core, because this call puts the
        // section texts into the blocks the core reads.
        JsonSettings &s = Settings(ctx);
        DeviceConfig &cfg = ctx.Config();
        const bool configPort = pk.channel == Channel::Serial || pk.port == 8801;
        // Restore defaults (either form): the factory document comes back; the core records
        // the command and restores the blocks (type 99: the factory sections among them).
        Mac target{};
        MultiPortHead h;
        // Runs ahead of the config port check, so a restore command resets the document whichever
        // port or channel it came by.
        bool defaults = ParseDefaultsItem(pk.data, pk.size, target);
        if (!defaults && ParseMultiPortHead(pk.data, pk.size, h) && h.packetClass == 0x14 &&
            h.command == 0x0004 && pk.size == 16) {
            defaults = true;
            target = h.mac;
        }
        // A zero MAC addresses the receiving device only in a unicast packet; in a broadcast the
        // MAC must match, so one packet does not address the whole fleet.
        const bool forMe = target == cfg.mac || (!pk.broadcast && IsZeroMac(target));
        // The factory document replaces even one given by the options. rawAnswer stays set, so a
        // device with a fixed answer text keeps sending it. Type 99 is left out because its
        // content lives in the blocks.
        if (defaults && forMe && cfg.type != 99)
            ParseJson(DefaultJsonDocument(cfg.type, cfg.name, cfg.password, cfg.ip, cfg.mac),
                      s.document);
        MultiPortHead head;
        if (!configPort || !ParseMultiPortHead(pk.data, pk.size, head))
            return false;
        if (!(head.mac == cfg.mac || (!pk.broadcast && IsZeroMac(head.mac))))
            return false;
        if (cfg.type == 99)
            return Section(ctx, pk, head);
        return Document(ctx, s, pk, head);
    }

  private:
    JsonSettings &Settings(DeviceContext &ctx)
    {
        JsonSettings &s = m_settings.Of(ctx, [](JsonSettings &settings, DeviceConfig &device) {
            if (device.type == 99) {
                // Type 99 never uses the document, so it stays null there; for the other types
                // null means that the options gave none.
                FillSections(settings, device);
            } else if (settings.document.is_null()) {
                ParseJson(DefaultJsonDocument(device.type, device.name, device.password, device.ip,
                                              device.mac),
                          settings.document);
            }
        });
        return s;
    }

    // The section blocks as the device keeps them: each document's compact text, NUL-padded.
    static void FillSections(JsonSettings &settings, DeviceConfig &device)
    {
        // Walks the section table and fills two copies: defaultBlocks gets the factory text,
        // blocks gets the configured one if there is any. A restore therefore drops the configured
        // sections. Keys in the options that are not in the table are never looked up.
        for (const auto &sb : kSectionBlocks) {
            const std::string factory = DefaultSectionText(sb.first);
            for (auto &b : device.defaultBlocks) {
                if (b.id != sb.second)
                    continue;
                // Zeroing the full length first supplies the padding: the 29 bytes of the W_WEBUI
                // factory text are followed by 1411 NULs. The copy below takes the whole text, so
                // each factory row must fit in the block.
                b.bytes.assign(kSectionBlockLength, 0);
                std::memcpy(b.bytes.data(), factory.data(), factory.size());
            }
            std::string text;
            const auto raw = settings.sectionTexts.find(sb.first);
            if (raw != settings.sectionTexts.end())
                text = raw->second;
            else if (settings.sections.count(sb.first) != 0)
                text = settings.sections[sb.first].dump();
            else
                text = DefaultSectionText(sb.first);
            for (auto &b : device.blocks) {
                if (b.id != sb.second)
                    continue;
                b.bytes.assign(kSectionBlockLength, 0);
                // Longer texts are cut at the block length; one of 1440 bytes or more fills the
                // block and leaves no NUL at its end.
                std::memcpy(b.bytes.data(), text.data(), std::min(text.size(), b.bytes.size()));
            }
        }
    }

    // Types 97, 98.
    bool Document(DeviceContext &ctx, JsonSettings &s, const Packet &pk, const MultiPortHead &h)
    {
        const uint8_t *p = pk.data;
        const size_t n = pk.size;
        // The whole document is the answer whatever byte 14 holds, except 0x81, which goes on to
        // the core.
        if (h.packetClass == 0x14 && h.command == 0x0002 && n == 17 && p[14] != 0x81) {
            ctx.Describe("json read " + std::to_string(p[14]));
            const Mac mac = ctx.Config().faults.answerMac.value_or(ctx.Config().mac);
            ctx.Answer(JsonAnswer(mac, Bytes(p + 10, p + 14),
                                  s.rawAnswer ? s.answerText : s.document.dump()));
            return true;
        }
        if (h.packetClass == 0x14 && h.command == 0x0006) {
            // The length test comes first because n - 2 and the text length n - 16 would wrap
            // around below it. A 30-byte packet carries 14 bytes of text; one of exactly 16
            // carries none and is rejected by the parse.
            if (n < 16 || p[n - 2] != 0x00 || p[n - 1] != 0xFF) {
                ctx.Describe("rejected: json write of " + std::to_string(n) +
                             " bytes is not well formed");
                return true;
            }
            ordered object;
            const std::string text(reinterpret_cast<const char *>(p + 14), n - 16);
            if (!ParseJson(text, object) || !object.is_object()) {
                ctx.Describe("rejected: json write is not a JSON object");
                return true;
            }
            std::string names;
            // Merges at the top level only: members not named stay, new ones are appended, and a
            // named one is replaced whole. Writing {"W_WIFI":{"ssid":"x"}} to a type 98 device
            // thus also removes its "chl".
            for (auto it = object.begin(); it != object.end(); ++it) {
                names += (names.empty() ? "" : ",") + it.key();
                s.document[it.key()] = it.value();
            }
            ctx.Describe("json write " + names);
            return true;
        }
        return false; // the restart and restore-defaults commands: the core's
    }

    // Type 99: the section writes are checked before the core stores them.
    bool Section(DeviceContext &ctx, const Packet &pk, const MultiPortHead &h)
    {
        const uint8_t *p = pk.data;
        const size_t n = pk.size;
        // 1456 bytes: 14 of head, the block id, the 1440-byte block and one closing byte. Reads
        // and writes of other sizes are the core's.
        if (!(h.packetClass == 0x14 && h.command == 0x0006 && n == kSectionBlockLength + 16))
            return false;
        const char *section = SectionOfBlock(p[14]);
        if (section == nullptr)
            return false;
        const char *text = reinterpret_cast<const char *>(p + 15);
        // The search is bounded by the block, so an unterminated text is rejected instead of being
        // read past its end.
        const void *nul = std::memchr(text, 0, kSectionBlockLength);
        if (nul == nullptr) {
            ctx.Describe(std::string("rejected: section ") + section + " has no terminator");
            return true;
        }
        ordered doc;
        // Only the part before the first NUL is parsed; bytes after it are not looked at. An empty
        // text fails the parse, and a bare number or string is refused although it is valid JSON.
        if (!ParseJson(std::string(text, static_cast<const char *>(nul)), doc) ||
            !(doc.is_object() || doc.is_array())) {
            ctx.Describe(std::string("rejected: section ") + section + " is not a JSON document");
            return true;
        }
        // A valid section is not stored here: false hands the packet on to the core, whereas the
        // rejections above return true to keep the old block.
        return false;
    }

    PerDeviceSettings<JsonSettings> m_settings{JsonSettings()};
};

} // namespace

// Sizes the buffer once and then moves p forward by each part's length, so the sum in the
// constructor must match the parts copied. With a 4-byte command and 29 bytes of text, 35 bytes
// follow the MAC.
Bytes JsonAnswer(const Mac &mac, const Bytes &command, const std::string &text)
{
    // Header, MAC, the request's bytes 10..13, the text, 00 FF.
    Bytes answer(kHeader.size() + mac.size() + command.size() + text.size() + 2);
    uint8_t *p = answer.data();
    std::memcpy(p, kHeader.data(), kHeader.size());
    p += kHeader.size();
    std::memcpy(p, mac.data(), mac.size());
    p += mac.size();
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!command.empty())
        std::memcpy(p, command.data(), command.size());
    p += command.size();
    if (!text.empty())
        std::memcpy(p, text.data(), text.size());
    p += text.size();
    p[0] = 0x00;
    p[1] = 0xFF;
    return answer;
}

// Builds the factory document as compact text, which callers parse again. The members appear in
// the order of the assignments, and type 98 additionally gets two nested objects.
std::string DefaultJsonDocument(uint8_t type, const std::string &name, const std::string &password,
                                const std::string &ip, const Mac &mac)
{
    ordered doc = ordered::object();
    doc["NAME"] = name;
    doc["PASS"] = password;
    doc["IP"] = ip;
    doc["MAC"] = FormatMac(mac);
    doc["IO_FUNC_S"] = "1";
    doc["UPTIME"] = 42;
    if (type == 98) {
        doc["W_SYS"] = ordered::parse(R"({"host":"kr-98","ntp":["pool.ntp.org"]})");
        doc["W_WIFI"] = ordered::parse(R"({"ssid":"plant","chl":[1,6]})");
    }
    return doc.dump();
}

std::string DefaultSectionText(const std::string &section)
{
    for (const auto &s : kDefaultSections)
        if (section == s.first)
            return s.second;
    // An unknown key still yields a valid, empty document.
    return "{}";
}

// Checks the options and fails on the first bad one, so a handler exists only with settings of the
// right form. Options left out are filled with factory content later, once a packet shows which
// device it is.
std::shared_ptr<DeviceHandler> MakeJsonHandler(const nlohmann::json &options, std::string *error)
{
    if (!options.is_object())
        return KindFailure(error, "must be an object");
    JsonSettings settings;
    // Each key is tested with contains first, because operator[] on a const object requires the
    // key to exist.
    if (options.contains("document")) {
        if (!DocumentOption(options["document"], settings.document) ||
            !settings.document.is_object())
            return KindFailure(error, "\"document\" must be an object or its JSON text");
    }
    if (options.contains("answer_text")) {
        if (!options["answer_text"].is_string())
            return KindFailure(error, "\"answer_text\" must be a text");
        settings.answerText = options["answer_text"].get<std::string>();
        settings.rawAnswer = true;
    }
    if (options.contains("sections")) {
        const auto &sections = options["sections"];
        if (!sections.is_object())
            return KindFailure(error, "\"sections\" must be an object of documents");
        for (auto it = sections.begin(); it != sections.end(); ++it) {
            // Any JSON value passes here, even a bare number, unlike a section write over the
            // wire, which must be an object or array.
            if (!DocumentOption(it.value(), settings.sections[it.key()]))
                return KindFailure(error, "section \"" + it.key() + "\" is not JSON");
        }
    }
    if (options.contains("section_texts")) {
        const auto &texts = options["section_texts"];
        if (!texts.is_object())
            return KindFailure(error, "\"section_texts\" must be an object of texts");
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            if (!it.value().is_string())
                return KindFailure(error, "section text \"" + it.key() + "\" must be a text");
            settings.sectionTexts[it.key()] = it.value().get<std::string>();
        }
    }
    return std::make_shared<JsonHandler>(std::move(settings));
}

} // namespace sim
