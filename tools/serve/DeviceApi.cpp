#include "DeviceApi.h"

#include "../Device.h"
#include "../Input.h"
#include "../Output.h"
#include "Groups.h"
#include "krconfig.h"

namespace serve
{

namespace
{

using Values = std::vector<std::pair<std::string, std::string>>;

Json ResultJson(int code)
{
    Json j = cli::ResultJson(code);
    j["text"] = cli::ResultText(code);
    return j;
}

Json DeviceJson(const DeviceRef &d)
{
    return {
        {"mac",    d.mac                  },
        {"ip",     d.ip                   },
        {"type",   d.type                 },
        {"family", cli::FamilyName(d.type)}
    };
}

// The device as the command line's read and write address it: by both parts the page gave.
cli::Device AsCliDevice(const DeviceRef &d)
{
    cli::Device c;
    c.ip = d.ip;
    c.mac = d.mac;
    c.type = d.type;
    c.typeKnown = true;
    c.method = d.mac.empty()  ? cli::Method::ByIp
               : d.ip.empty() ? cli::Method::ByMac
                              : cli::Method::Both;
    return c;
}

int ReadDevice(const DeviceRef &d)
{
    return cli::TryReadDevice(AsCliDevice(d));
}

int WriteDevice(const DeviceRef &d, const Values &values, const std::string &password)
{
    return cli::WriteValues(AsCliDevice(d), values, password);
}

// A value as the page may see it: a secret only says whether it is set.
Json FieldJson(const std::string &key, const std::string &value)
{
    Json f;
    f["key"] = key;
    if (cli::IsSecretKey(key)) {
        f["secret"] = true;
        f["set"] = !value.empty();
    } else {
        f["value"] = value;
    }
    if (IsReadOnlyKey(key))
        f["readOnly"] = true;
    return f;
}

Json GroupsJson(const Values &values, const std::string &family)
{
    std::map<std::string, const std::string *> byKey;
    std::vector<std::string> keys;
    for (const auto &[key, value] : values) {
        byKey[key] = &value;
        keys.push_back(key);
    }
    Json groups = Json::array();
    for (const GroupedKeys &g : GroupKeys(keys, family)) {
        Json fields = Json::array();
        for (const std::string &key : g.keys)
            fields.push_back(FieldJson(key, *byKey[key]));
        groups.push_back({
            {"id",     g.group.id   },
            {"title",  g.group.title},
            {"fields", fields       }
        });
    }
    return groups;
}

std::string Lookup(const Values &values, const std::string &key)
{
    for (const auto &[k, v] : values)
        if (k == key)
            return v;
    return {};
}

// The device's values as the page shows them: its name, and its keys in groups.
void PutValues(Json &j, const Values &values, uint8_t type)
{
    j["name"] = Lookup(values, "NAME");
    j["groups"] = GroupsJson(values, cli::FamilyName(type));
}

std::set<std::string> KeySet(const Values &values)
{
    std::set<std::string> keys;
    for (const auto &kv : values)
        keys.insert(kv.first);
    return keys;
}

// The widths of the text fields among the keys, from the library's last read (call right
// after reading the device).
std::map<std::string, uint32_t> Widths(const Values &values)
{
    std::map<std::string, uint32_t> widths;
    for (const auto &kv : values) {
        uint32_t width = 0;
        if (KR_GetDevConfigWidthUDP(kv.first.c_str(), &width) == KR_OK)
            widths[kv.first] = width;
    }
    return widths;
}

} // namespace

std::string DeviceRef::Name() const
{
    if (!ip.empty() && !mac.empty())
        return mac + " (" + ip + ")";
    return ip.empty() ? mac : ip;
}

std::string DeviceRef::Id() const
{
    return std::to_string(type) + "/" + (mac.empty() ? ip : mac);
}

DeviceRef ParseDeviceRef(const Json &j)
{
    DeviceRef d;
    try {
        const auto text = [&j](const char *name) -> std::string {
            const auto it = j.find(name);
            if (it == j.end() || it->is_null())
                return {};
            if (!it->is_string())
                throw BadRequest(std::string("\"") + name + "\" must be text");
            return it->get<std::string>();
        };
        const std::string mac = text("mac");
        const std::string ip = text("ip");
        if (!mac.empty())
            d.mac = cli::RequireMac(mac, "mac");
        if (!ip.empty())
            d.ip = cli::RequireIp(ip, "ip");
    } catch (const cli::InputError &e) {
        throw BadRequest(e.what());
    }
    if (d.mac.empty() && d.ip.empty())
        throw BadRequest("the device needs its \"mac\" or its \"ip\"");
    const auto type = j.find("type");
    if (type == j.end() || !type->is_number_unsigned() || *type > 255)
        throw BadRequest("\"type\" must be a device type code from 0 to 255");
    d.type = type->get<uint8_t>();
    return d;
}

// One flow of library calls: waits for the one before it, and says what runs meanwhile.
class DeviceApi::Flow
{
  public:
    Flow(DeviceApi &api, std::string what) : m_api(api)
    {
        {
            std::lock_guard<std::mutex> state(m_api.m_state);
            ++m_api.m_waiting;
        }
        m_lock = std::unique_lock<std::mutex>(m_api.m_flow);
        std::lock_guard<std::mutex> state(m_api.m_state);
        --m_api.m_waiting;
        m_api.m_running = std::move(what);
    }
    ~Flow()
    {
        std::lock_guard<std::mutex> state(m_api.m_state);
        m_api.m_running.clear();
    }
    Flow(const Flow &) = delete;
    Flow &operator=(const Flow &) = delete;

  private:
    DeviceApi &m_api;
    std::unique_lock<std::mutex> m_lock;
};

void DeviceApi::RunFlow(const std::string &what, const std::function<void()> &work)
{
    Flow flow(*this, what);
    work();
}

Json DeviceApi::Status() const
{
    std::lock_guard<std::mutex> state(m_state);
    return {
        {"busy",    !m_running.empty()},
        {"flow",    m_running         },
        {"waiting", m_waiting         }
    };
}

void DeviceApi::CheckWidth(const DeviceRef &d, const std::string &key,
                           const std::string &value) const
{
    std::lock_guard<std::mutex> state(m_state);
    const auto device = m_widths.find(d.Id());
    if (device == m_widths.end())
        return;
    const auto it = device->second.find(key);
    if (it != device->second.end() && value.size() > it->second)
        throw BadRequest("the value of " + key + " has " + std::to_string(value.size()) +
                         " characters; the device's field holds " + std::to_string(it->second));
}

void DeviceApi::Remember(const DeviceRef &d,
                         const std::vector<std::pair<std::string, std::string>> &values)
{
    // The widths come from the library's last read, which these values are.
    std::map<std::string, uint32_t> widths = Widths(values);
    std::lock_guard<std::mutex> state(m_state);
    m_keys[d.Id()] = KeySet(values);
    m_widths[d.Id()] = std::move(widths);
}

std::set<std::string> DeviceApi::KnownKeys(const DeviceRef &d) const
{
    std::lock_guard<std::mutex> state(m_state);
    const auto it = m_keys.find(d.Id());
    if (it == m_keys.end())
        throw BadRequest("read the device " + d.Name() + " first: its keys are not known yet");
    return it->second;
}

Json DeviceApi::Search(uint32_t waitMs)
{
    Flow flow(*this, "searching the network");
    const std::vector<cli::Distinct> found = cli::DistinctAnswers(cli::Search("", waitMs));
    Json list = Json::array();
    std::lock_guard<std::mutex> state(m_state);
    for (const cli::Distinct &d : found) {
        const cli::Found &f = d.f;
        list.push_back({
            {"ip",         f.ip                   },
            {"mac",        f.mac                  },
            {"type",       f.type                 },
            {"family",     cli::FamilyName(f.type)},
            {"version",    f.version              },
            {"subCode",    f.subCode              },
            {"extraValue", f.extra                },
            {"clash",      !d.clashesWith.empty() }
        });
        m_versions[f.mac] = f.version;
    }
    return {
        {"devices", list}
    };
}

Json DeviceApi::Read(const DeviceRef &d)
{
    Flow flow(*this, "reading " + d.Name());
    const int r = ReadDevice(d);
    Json j;
    j["device"] = DeviceJson(d);
    j["result"] = ResultJson(r);
    if (r != KR_OK)
        return j;
    const Values values = cli::ReadValues();
    Remember(d, values);
    PutValues(j, values, d.type);
    return j;
}

Json DeviceApi::Write(const DeviceRef &d, const Values &values, const std::string &password)
{
    if (values.empty())
        throw BadRequest("no values to write");
    const std::set<std::string> known = KnownKeys(d);
    for (const auto &[key, value] : values) {
        if (!known.count(key))
            throw BadRequest("unknown key " + key + ": the device has no such key");
        if (IsReadOnlyKey(key))
            throw BadRequest(key + " is reported by the device and cannot be written");
        CheckWidth(d, key, value);
    }

    Flow flow(*this, "writing " + d.Name());
    Json j;
    j["device"] = DeviceJson(d);
    int r = ReadDevice(d);
    if (r != KR_OK) {
        j["step"] = "read";
        j["result"] = ResultJson(r);
        return j;
    }
    r = WriteDevice(d, values, password);
    j["step"] = "write";
    j["result"] = ResultJson(r);
    // The values as the device holds them now, whether the write took or not.
    if (ReadDevice(d) != KR_OK) {
        j["readBack"] = false;
        return j;
    }
    const Values after = cli::ReadValues();
    Remember(d, after);
    j["readBack"] = true;
    j["written"] = Json::array();
    for (const auto &[key, value] : values) {
        const std::string now = Lookup(after, key);
        Json w = FieldJson(key, now);
        w["matches"] = now == value;
        j["written"].push_back(w);
    }
    PutValues(j, after, d.type);
    return j;
}

Json DeviceApi::Command(const DeviceRef &d, const std::string &command)
{
    if (command != "RESETDEV" && command != "RESETDEVDEFAULT")
        throw BadRequest("unknown command \"" + command + "\" (RESETDEV or RESETDEVDEFAULT)");
    Flow flow(*this,
              (command == "RESETDEV" ? "restarting " : "restoring the defaults of ") + d.Name());
    // The parameter text is the target MAC.
    std::vector<char> text(KR_VALUE_SIZE, '\0');
    d.mac.copy(text.data(), text.size() - 1);
    const uint32_t port = cli::CommandPort(d.type);
    const int r = KR_SendCmd(d.type, d.ip.c_str(), port, command.c_str(), text.data(), 1);
    return {
        {"device",  DeviceJson(d)},
        {"command", command      },
        {"result",  ResultJson(r)}
    };
}

Json DeviceApi::Backup(const DeviceRef &d)
{
    Flow flow(*this, "backing up " + d.Name());
    const int r = ReadDevice(d);
    if (r != KR_OK)
        return {
            {"device", DeviceJson(d)},
            {"result", ResultJson(r)}
        };
    backup::Backup b;
    b.values = cli::ReadValues();
    Remember(d, b.values);
    b.type = d.type;
    b.mac = d.mac.empty() ? Lookup(b.values, "MAC") : d.mac;
    b.ip = d.ip.empty() ? Lookup(b.values, "IP") : d.ip;
    if (const auto mac = cli::NormalizeMac(b.mac))
        b.mac = *mac;
    if (!cli::NormalizeIp(b.ip))
        b.ip.clear();
    // The version the device announced in the search; the read's own "VERSION" where it has one.
    std::vector<char> version(KR_VALUE_SIZE, '\0');
    KR_GetDevConfigUDP("VERSION", version.data());
    b.version = version.data();
    {
        std::lock_guard<std::mutex> state(m_state);
        const auto it = m_versions.find(b.mac);
        if (it != m_versions.end() && !it->second.empty())
            b.version = it->second;
    }
    b.family = cli::FamilyName(d.type);
    b.time = backup::NowUtc();
    return {
        {"result", ResultJson(r)    },
        {"backup", backup::ToJson(b)}
    };
}

Json DeviceApi::Restore(const DeviceRef &d, const backup::Backup &b, const std::string &password)
{
    if (d.mac.empty())
        throw BadRequest("a restore needs the device's \"mac\"");
    if (b.mac != d.mac || b.type != d.type)
        throw BadRequest("the backup is of " + b.mac + " (type " + std::to_string(b.type) +
                         "), not of " + d.mac + " (type " + std::to_string(d.type) + ")");
    const std::set<std::string> known = KnownKeys(d);
    for (const auto &kv : b.values) {
        if (!known.count(kv.first))
            throw BadRequest("unknown key " + kv.first +
                             " in the backup: the device has no such key");
        CheckWidth(d, kv.first, kv.second);
    }

    Flow flow(*this, "restoring " + d.Name());
    Json j;
    j["device"] = DeviceJson(d);
    int r = ReadDevice(d);
    if (r != KR_OK) {
        j["step"] = "read";
        j["result"] = ResultJson(r);
        return j;
    }
    const Values now = cli::ReadValues();
    Values changes;
    for (const auto &[key, value] : b.values)
        if (!IsReadOnlyKey(key) && Lookup(now, key) != value)
            changes.emplace_back(key, value);
    j["written"] = Json::array();
    for (const auto &kv : changes)
        j["written"].push_back(kv.first);
    j["step"] = "write";
    if (changes.empty()) {
        j["result"] = ResultJson(KR_OK);
        PutValues(j, now, d.type);
        return j;
    }
    r = WriteDevice(d, changes, password);
    j["result"] = ResultJson(r);
    if (ReadDevice(d) == KR_OK) {
        const Values after = cli::ReadValues();
        PutValues(j, after, d.type);
    }
    return j;
}

} // namespace serve
