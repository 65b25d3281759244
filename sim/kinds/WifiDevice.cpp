#include "sim/kinds/WifiDevice.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "sim/core/Simulator.h"
#include "sim/kinds/KindOptions.h"

namespace sim
{

namespace
{

const uint16_t kConfigPort = 8801;
const size_t kRecordsAt = 12;
const size_t kCountAt = 11;

// The values index kSectionRows and bound the loop in RespondToWifi. A new section needs its row
// at the same position, and the limit of 4 in SectionByName raised with it.
enum SectionId { kPort, kEthernet, kWifi, kDhcp };

struct SectionRow {
    const char *name;
    uint8_t request, answer, write;
};
// name | request | answer | write
const SectionRow kSectionRows[] = {
    {"port",     4,  5,  6 },
    {"ethernet", 7,  8,  9 },
    {"wifi",     10, 11, 12},
    {"dhcp",     13, 14, 15},
};
const uint8_t kApply = 16;
const uint8_t kReset = 3;

// Factory values: section | record (-1 every record) | offset | encoding | value
struct DefaultRow {
    SectionId section;
    int record;
    // Port and Ethernet offsets count from the start of the record; Wi-Fi and DHCP offsets count
    // from the start of the packet, so they begin at 12.
    uint16_t offset;
    uint16_t length;
    const char *encoding;
    const char *value;
};
const DefaultRow kDefaults[] = {
    {kPort,     -1, 33,  1,  "u8",   "1"            },
    {kPort,     -1, 269, 4,  "u32",  "115200"       },
    {kPort,     -1, 274, 1,  "u8",   "1"            },
    {kPort,     -1, 275, 1,  "u8",   "8"            },
    {kEthernet, 0,  48,  4,  "ipv4", "$ip"          },
    {kEthernet, 0,  52,  4,  "ipv4", "255.0.0.0"    },
    {kWifi,     -1, 42,  8,  "text", "AP"           },
    {kWifi,     -1, 50,  32, "text", "$name"        },
    {kWifi,     -1, 114, 16, "text", "WPA2"         },
    {kWifi,     -1, 130, 1,  "u8",   "6"            },
    {kWifi,     -1, 132, 4,  "ipv4", "192.168.4.1"  },
    {kDhcp,     -1, 42,  1,  "u8",   "1"            },
    {kDhcp,     -1, 60,  4,  "ipv4", "192.168.4.100"},
    {kDhcp,     -1, 64,  4,  "ipv4", "192.168.4.200"},
    {kDhcp,     -1, 68,  4,  "ipv4", "255.255.255.0"},
    {kDhcp,     -1, 84,  4,  "u32",  "86400"        },
};

// The match is exact and case-sensitive. The index returned doubles as the SectionId; -1 means no
// such section.
int SectionByName(const std::string &name)
{
    for (size_t i = 0; i < 4; ++i)
        if (name == kSectionRows[i].name)
            return static_cast<int>(i);
    return -1;
}

// Bytes other than 0..2 and the MAC at 4..9 stay zero. size must be at least 10, or copying the
// MAC would overrun the buffer.
Bytes Head(uint8_t code, const Mac &mac, size_t size)
{
    Bytes p(size, 0);
    p[0] = 0x00;
    p[1] = 0xEC;
    p[2] = code;
    std::memcpy(p.data() + 4, mac.data(), 6);
    return p;
}

// Lays the records end to end from byte 12 and pads with zeros to at least 240 bytes: one port
// record gives 12 + 287 = 299 bytes, while two Ethernet records need only 148 and are padded to
// 240.
Bytes Records(uint8_t code, const Mac &mac, const std::vector<Bytes> &records, size_t size,
              int count)
{
    Bytes p = Head(code, mac, std::max(kWifiSectionFields, kRecordsAt + size * records.size()));
    // A count of zero or more changes only this byte, not the records copied: with 255 and two
    // records, byte 11 says 255 and two records follow. A negative count sends the real number.
    p[kCountAt] = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(records.size()));
    for (size_t i = 0; i < records.size(); ++i)
        std::memcpy(p.data() + kRecordsAt + i * size, records[i].data(), size);
    return p;
}

// Copies as many records as the packet claims, but no more than the device has. With 4 ports, a
// count of 9 updates all 4 and a count of 1 leaves the other 3 as they were; the number of records
// does not change. The caller must have checked the packet's length.
void TakeRecords(const uint8_t *p, std::vector<Bytes> &records, size_t size)
{
    const size_t count = std::min<size_t>(p[kCountAt], records.size());
    for (size_t i = 0; i < count; ++i)
        std::memcpy(records[i].data(), p + kRecordsAt + i * size, size);
}

// The bytes a field of the settings lives in: a record's, or a section's.
Bytes *FieldBytes(WifiSettings &s, int section, int record)
{
    // The record number plays no part for Wi-Fi and DHCP, as each is a single buffer. The pointer
    // leads into the settings, so it must not be kept across a reassignment of the record vectors.
    switch (section) {
    case kPort:
        return record >= 0 && static_cast<size_t>(record) < s.ports.size() ? &s.ports[record]
                                                                           : nullptr;
    case kEthernet:
        return record >= 0 && static_cast<size_t>(record) < s.interfaces.size()
                   ? &s.interfaces[record]
                   : nullptr;
    case kWifi:
        return &s.wifi;
    case kDhcp:
        return &s.dhcp;
    }
    return nullptr;
}

bool Put(WifiSettings &s, int section, int record, size_t offset, size_t length,
         const std::string &encoding, const std::string &value, std::string *why)
{
    Bytes *target = FieldBytes(s, section, record);
    if (!target) {
        const bool known = section >= 0 && static_cast<size_t>(section) <
                                               sizeof kSectionRows / sizeof kSectionRows[0];
        *why = "no record " + std::to_string(record) + " in section " +
               (known ? kSectionRows[section].name : std::to_string(section));
        return false;
    }
    Bytes bytes;
    if (!EncodeValue(encoding, value, length, bytes, why))
        return false;
    if (offset > target->size() || bytes.size() > target->size() - offset) {
        *why = "field at " + std::to_string(offset) + " lies outside its record or section";
        return false;
    }
    std::memcpy(target->data() + offset, bytes.data(), bytes.size());
    return true;
}

} // namespace

// Checks the header, then the MAC, then the code. what stays empty only when one of these does not
// match; a known code with the wrong size gets a "rejected" text, no answer and no change to the
// settings.
WifiOutcome RespondToWifi(const uint8_t *p, size_t n, bool broadcast, const Mac &answerMac,
                          WifiSettings &s)
{
    WifiOutcome out;
    // Ten bytes are the least that hold the MAC in bytes 4..9, which is read before the exact
    // message size is checked.
    if (n < 10 || p[0] != 0x00 || p[1] != 0xEC)
        return out;
    Mac named;
    std::memcpy(named.data(), p + 4, 6);
    // A zero MAC counts only in a datagram that was not broadcast, where the destination address
    // already singles out the device.
    const bool mine = named == s.mac || (IsZeroMac(named) && !broadcast) || s.answerAny;
    if (!mine)
        return out;
    const uint8_t code = p[2];
    if (code == kApply || code == kReset) {
        if (n != kWifiRequestSize) {
            out.what = "rejected: request of " + std::to_string(n) + " bytes";
            return out;
        }
        out.what = code == kApply ? "request 16" : "reset";
        if (code == kReset)
            out.command = "restart";
        return out;
    }
    for (int id = kPort; id <= kDhcp; ++id) {
        const SectionRow &row = kSectionRows[id];
        if (code == row.request) {
            if (n != kWifiRequestSize) {
                out.what = "rejected: request of " + std::to_string(n) + " bytes";
                return out;
            }
            out.what = std::string("read ") + row.name;
            // Tested after what is set, so a silenced read is still described. Section writes do
            // not consult silent and are applied regardless.
            if (s.silent.count(row.name))
                return out;
            if (id == kPort)
                out.answer =
                    Records(row.answer, answerMac, s.ports, kWifiPortRecordSize, s.recordCount);
            else if (id == kEthernet)
                out.answer = Records(row.answer, answerMac, s.interfaces, kWifiEthernetRecordSize,
                                     s.recordCount);
            else {
                // The stored buffer is laid out like the packet, so one offset serves both sides.
                // Its first 12 bytes are never sent; the header comes from Head.
                out.answer = Head(row.answer, answerMac, kWifiSectionFields);
                const Bytes &fields = id == kWifi ? s.wifi : s.dhcp;
                std::memcpy(out.answer.data() + kRecordsAt, fields.data() + kRecordsAt,
                            kWifiSectionFields - kRecordsAt);
            }
            return out;
        }
        if (code == row.write) {
            // The exact size keeps the copies below inside the packet: 57 port records end at 12 +
            // 57 * 287 = 16371 and 240 Ethernet records at 12 + 240 * 68 = 16332.
            if (n != kWifiWriteSize) {
                out.what = "rejected: section write of " + std::to_string(n) + " bytes";
                return out;
            }
            out.what = std::string("write ") + row.name;
            if (id == kPort)
                TakeRecords(p, s.ports, kWifiPortRecordSize);
            else if (id == kEthernet)
                TakeRecords(p, s.interfaces, kWifiEthernetRecordSize);
            else {
                Bytes &fields = id == kWifi ? s.wifi : s.dhcp;
                std::memcpy(fields.data() + kRecordsAt, p + kRecordsAt,
                            kWifiSectionFields - kRecordsAt);
            }
            return out;
        }
    }
    return out;
}

namespace
{

// One entry of the "fields" option. Section and encoding are checked while the options are read,
// record and offset only in Put, because the number of ports can depend on the device type.
struct FieldSpec {
    int section, record;
    size_t offset, length;
    std::string encoding, value;
};

class WifiHandler : public DeviceHandler
{
  public:
    WifiHandler(int ports, int interfaces, WifiSettings kindTemplate, std::vector<FieldSpec> fields)
        : m_ports(ports), m_interfaces(interfaces), m_fields(std::move(fields)),
          m_settings(std::move(kindTemplate))
    {
    }

    // Returns false for a packet that is not this protocol's. A rejected or silenced request still
    // counts as handled and returns true.
    bool OnPacket(DeviceContext &ctx, const Packet &packet) override
    {
        if (packet.channel == Channel::Tcp ||
            (packet.channel == Channel::Udp && packet.port != kConfigPort))
            return false;
        WifiSettings &s = Settings(ctx);
        const Faults &faults = ctx.Config().faults;
        // A configured fault changes only the MAC in the answers; requests are still matched
        // against s.mac.
        const Mac answerMac = faults.answerMac ? *faults.answerMac : s.mac;
        WifiOutcome out = RespondToWifi(packet.data, packet.size, packet.broadcast, answerMac, s);
        if (out.what.empty())
            return false;
        ctx.Describe(out.what);
        if (!out.command.empty())
            ctx.RecordCommand(out.command, Bytes(packet.data, packet.data + packet.size));
        if (!out.answer.empty())
            ctx.Answer(out.answer);
        return true;
    }

  private:
    // The callback completes the template for one device. The record vectors must be sized first,
    // since Put finds its target in them; later steps overwrite earlier ones.
    WifiSettings &Settings(DeviceContext &ctx)
    {
        return m_settings.Of(ctx, [this](WifiSettings &s, const DeviceConfig &device) {
            s.mac = device.mac;
            int ports = m_ports;
            // A negative number means the option was left out, so the type decides: 161 gives 1
            // port, 162 gives 2, other types 4. An explicit 0 is kept and gives no port records.
            if (ports < 0)
                ports = device.type == 161 ? 1 : device.type == 162 ? 2 : 4;
            s.ports.assign(static_cast<size_t>(ports), Bytes(kWifiPortRecordSize, 0));
            s.interfaces.assign(static_cast<size_t>(m_interfaces),
                                Bytes(kWifiEthernetRecordSize, 0));
            const DeviceIdentity id = device.Identity();
            std::string why;
            for (const DefaultRow &row : kDefaults) {
                // Wi-Fi and DHCP count as one record so that their rows run once. With 4 ports, a
                // port row marked -1 runs for r = 0..3, while the Ethernet rows marked 0 skip the
                // second interface.
                const size_t records = row.section == kPort       ? s.ports.size()
                                       : row.section == kEthernet ? s.interfaces.size()
                                                                  : 1;
                for (size_t r = 0; r < records; ++r) {
                    if (row.record >= 0 && static_cast<size_t>(row.record) != r)
                        continue;
                    Put(s, row.section, static_cast<int>(r), row.offset, row.length, row.encoding,
                        ResolveValue(row.value, id), &why);
                }
            }
            // Each port its own data port.
            for (size_t r = 0; r < s.ports.size(); ++r)
                Put(s, kPort, static_cast<int>(r), 39, 2, "u16", std::to_string(4001 + r), &why);
            // Applied last so that configured fields win over the defaults and over the data port
            // numbers at offset 39.
            for (const FieldSpec &f : m_fields)
                Put(s, f.section, f.record, f.offset, f.length, f.encoding,
                    ResolveValue(f.value, id), &why);
        });
    }

    int m_ports;
    int m_interfaces;
    std::vector<FieldSpec> m_fields;
    PerDeviceSettings<WifiSettings> m_settings;
};

// Lets a value be written as a number or a string: 9600 and "9600" give the same text. Dumping a
// string would keep its quotes.
std::string TextOf(const nlohmann::json &v)
{
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

} // namespace

std::shared_ptr<DeviceHandler> MakeWifiHandler(const nlohmann::json &options, std::string *error)
{
    uint16_t unusedPort = 0;
    std::string why;
    if (!ReadKindOptions(options, unusedPort, why))
        return KindFailure(error, why);
    WifiSettings settings;
    int ports = -1, interfaces = 2;
    // Leaves out untouched and succeeds when the option is absent, which preserves the defaults.
    // Negative and fractional numbers fail the unsigned test, and the limit is compared in 64 bits
    // before narrowing to int.
    auto count = [&](const char *name, int &out, int limit) {
        if (!options.contains(name))
            return true;
        const auto &v = options[name];
        if (!v.is_number_unsigned() || v.get<uint64_t>() > static_cast<uint64_t>(limit))
            return false;
        out = static_cast<int>(v.get<uint64_t>());
        return true;
    };
    // The limits on ports and interfaces come from the 16384-byte section write: 58 port records
    // would need 16658 bytes, and 241 Ethernet records 16400.
    if (!count("ports", ports, 57))
        return KindFailure(error, "\"ports\" must be a number of records up to 57");
    if (!count("interfaces", interfaces, 240))
        return KindFailure(error, "\"interfaces\" must be a number of records up to 240");
    if (!count("record_count", settings.recordCount, 255))
        return KindFailure(error, "\"record_count\" must be a byte");
    if (options.contains("answer_any")) {
        if (!options["answer_any"].is_boolean())
            return KindFailure(error, "\"answer_any\" must be true or false");
        settings.answerAny = options["answer_any"].get<bool>();
    }
    if (options.contains("silent")) {
        if (!options["silent"].is_array())
            return KindFailure(error, "\"silent\" must be a list of sections");
        for (const auto &name : options["silent"]) {
            // Refused here because a misspelt name in the set would match no section and silence
            // nothing.
            if (!name.is_string() || SectionByName(name.get<std::string>()) < 0)
                return KindFailure(error, "\"silent\" names an unknown section");
            settings.silent.insert(name.get<std::string>());
        }
    }
    std::vector<FieldSpec> fields;
    if (options.contains("fields")) {
        if (!options["fields"].is_array())
            return KindFailure(error, "\"fields\" must be a list");
        for (const auto &f : options["fields"]) {
            FieldSpec spec;
            if (!f.is_object() || !f.contains("section") || !f["section"].is_string() ||
                (spec.section = SectionByName(f["section"].get<std::string>())) < 0)
                return KindFailure(error, "a field needs a \"section\" of the four");
            spec.record = f.contains("record") && f["record"].is_number_unsigned()
                              ? static_cast<int>(f["record"].get<uint64_t>())
                              : 0;
            if (!f.contains("offset") || !f["offset"].is_number_unsigned())
                return KindFailure(error, "a field needs an \"offset\"");
            spec.offset = f["offset"].get<size_t>();
            spec.length = f.contains("length") && f["length"].is_number_unsigned()
                              ? f["length"].get<size_t>()
                              : 0;
            spec.encoding = f.contains("encode") ? TextOf(f["encode"]) : "hex";
            spec.value = f.contains("value") ? TextOf(f["value"]) : "";
            Bytes probe;
            // The encoded bytes are discarded. This trial reports an unusable encoding or value
            // while the options are read, before a handler exists.
            if (!EncodeValue(spec.encoding, spec.value, spec.length, probe, &why))
                return KindFailure(error, "field: " + why);
            fields.push_back(spec);
        }
    }
    return std::make_shared<WifiHandler>(ports, interfaces, std::move(settings), std::move(fields));
}

} // namespace sim
