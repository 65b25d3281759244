/*
 * Carries out the page's device operations through the library, one at a time, and answers in
 * JSON. Library calls depend on what the last read left behind, so an operation holds m_flow from
 * its first device call to its answer, while m_state is taken briefly for the remembered data and
 * the status. A read or a backup must come first: it stores the device's keys and field widths,
 * without which check, write and restore refuse. A search stores who answered at which address,
 * for the clash test, and the announced versions, for backups. Bad requests are thrown as
 * BadRequest; a failed device call comes back as a result code inside the answer.
 */
#include "DeviceApi.h"

#include "../Device.h"
#include "../Input.h"
#include "../Output.h"
#include "../Write.h"
#include "Groups.h"
#include "krconfig.h"

#include <optional>

namespace serve
{

namespace
{

using Values = std::vector<std::pair<std::string, std::string>>;

Json ResultJson(int code)
{
    // The cli qualifier is needed: a plain ResultJson here would call this function again.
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
    // With both parts empty this would choose ByIp with no address; ParseDeviceRef refuses such a
    // device beforehand.
    c.method = d.mac.empty()  ? cli::Method::ByIp
               : d.ip.empty() ? cli::Method::ByMac
                              : cli::Method::Both;
    return c;
}

// Returns only the result code. The values stay with the library until cli::ReadValues fetches
// them, so both calls belong in the same Flow.
int ReadDevice(const DeviceRef &d)
{
    return cli::TryReadDevice(AsCliDevice(d));
}

// The read that a write or a restore starts with: the device's values, or nothing when the read
// failed, the answer then saying so (not ok, at the read, with its result).
std::optional<Values> ReadForWrite(const DeviceRef &d, Json &j)
{
    const int r = ReadDevice(d);
    if (r != KR_OK) {
        j["ok"] = false;
        j["step"] = "read";
        j["result"] = ResultJson(r);
        return std::nullopt;
    }
    return cli::ReadValues();
}

// A value as the page may see it: a secret only says whether it is set.
Json FieldJson(const std::string &key, const std::string &value)
{
    Json f;
    f["key"] = key;
    // The text of a secret never enters the answer; the page learns only whether it is empty.
    if (cli::IsSecretKey(key)) {
        f["secret"] = true;
        f["set"] = !value.empty();
    } else {
        f["value"] = cli::SecretsHidden(value, false);
    }
    // Present only when true. The same test makes CheckWritable refuse the key and Restore pass
    // over it.
    if (IsReadOnlyKey(key))
        f["readOnly"] = true;
    return f;
}

Json GroupsJson(const Values &values, const std::string &family)
{
    std::map<std::string, const std::string *> byKey;
    std::vector<std::string> keys;
    for (const auto &[key, value] : values) {
        // Points into the caller's values, which outlive this function, so nothing is copied until
        // FieldJson builds the answer.
        byKey[key] = &value;
        keys.push_back(key);
    }
    Json groups = Json::array();
    for (const GroupedKeys &g : GroupKeys(keys, family)) {
        Json fields = Json::array();
        // Relies on GroupKeys returning only keys it was given: for another one, operator[] would
        // insert a null pointer, which is dereferenced here.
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

// Returns the first match, or empty text when the key is absent, so callers cannot tell a missing
// key from an empty value.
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
        // A key for which the library gives no width is left out of the map, and CheckWidth then
        // sets no limit for it.
        if (KR_GetDevConfigWidthUDP(kv.first.c_str(), &width) == KR_OK)
            widths[kv.first] = width;
    }
    return widths;
}

Json InvalidJson(const std::vector<cli::Refusal> &refused)
{
    Json list = Json::array();
    for (const cli::Refusal &r : refused)
        list.push_back({
            {"key",    r.key                },
            {"code",   r.code               },
            {"name",   KR_ResultName(r.code)},
            {"reason", r.reason             }
        });
    return list;
}

std::string Shown(const std::string &key, const std::string &value)
{
    return cli::ShownValue(key, value, false);
}

// The written values as the device holds them after the write.
Json WrittenJson(const cli::WriteOutcome &w)
{
    Json list = Json::array();
    for (const cli::ReadBack &v : w.values) {
        Json item = {
            {"key", v.key},
            {"old", Shown(v.key, v.old)},
            {"wanted", Shown(v.key, v.wanted)},
            {"read", Shown(v.key, v.read)},
            {"value", Shown(v.key, v.read)},
            {"matches", v.matches}
        };
        if (cli::IsSecretKey(v.key))
            item["secret"] = true;
        list.push_back(item);
    }
    return list;
}

// A device that its read restarts is read only when the page confirmed it.
void RequireConfirmation(const DeviceRef &d, bool confirmed)
{
    // A null note means that no confirmation is needed. Read and Backup call this before they open
    // a Flow, so a refusal comes at once instead of after the operations ahead of it.
    if (const char *note = cli::ReadNote(d.type); note && !confirmed)
        throw BadRequest(std::string(note) + ": confirm the read", {
                                                                       {"confirm", note}
        });
}

} // namespace

std::string DeviceRef::Name() const
{
    if (!ip.empty() && !mac.empty())
        return mac + " (" + ip + ")";
    return ip.empty() ? mac : ip;
}

// The key of m_keys and m_widths. The MAC goes before the IP, so a device keeps its entry when its
// address changes, as in "48/02:4B:52:00:00:03". A device read by IP alone is stored under that
// IP, and a later write that names its MAC will not find the entry.
std::string DeviceRef::Id() const
{
    return std::to_string(type) + "/" + (mac.empty() ? ip : mac);
}

DeviceRef ParseDeviceRef(const Json &j)
{
    DeviceRef d;
    // RequireMac and RequireIp report bad text as cli::InputError; it is turned into BadRequest
    // here so that callers meet one kind of error.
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
    // The unsigned test refuses negative numbers and fractions, and the range is tested before
    // narrowing: 304 would otherwise become type 48.
    if (type == j.end() || !type->is_number_unsigned() || *type > 255)
        throw BadRequest("\"type\" must be a device type code from 0 to 255");
    d.type = type->get<uint8_t>();
    return d;
}

// One flow of library calls: waits for the one before it, and says what runs meanwhile.
class DeviceApi::Flow
{
  public:
    // Counts itself as waiting, waits for m_flow, then becomes the running flow. m_state must not
    // be held during that wait: the running flow needs it to finish, so both would stand still,
    // and Status would block as well.
    Flow(DeviceApi &api, std::string what) : m_api(api)
    {
        {
            std::lock_guard<std::mutex> state(m_api.m_state);
            ++m_api.m_waiting;
        }
        m_lock = std::unique_lock<std::mutex>(m_api.m_flow);
        // The count and the name change under one lock, so Status cannot see this flow as both
        // waiting and running, or as neither.
        std::lock_guard<std::mutex> state(m_api.m_state);
        --m_api.m_waiting;
        m_api.m_running = std::move(what);
    }
    // The body runs before m_lock is destroyed, so the name is cleared while m_flow is still held.
    // Released earlier, the next flow could enter its name first and have it erased here.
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

// Puts other work into the same queue. The work must not call a method that opens its own Flow,
// such as Read: m_flow is not recursive, so it would wait for itself. If the work throws, the Flow
// still ends and the next one proceeds.
void DeviceApi::RunFlow(const std::string &what, const std::function<void()> &work)
{
    Flow flow(*this, what);
    work();
}

// Takes m_state but not m_flow, so it can answer while a long read or write is running.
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
    // Without a remembered read there is nothing to compare with; in Write, KnownKeys refuses that
    // case right after.
    if (device == m_widths.end())
        return;
    const auto it = device->second.find(key);
    // The limit is inclusive and counts bytes: a width of 16 takes 16 and refuses 17.
    if (it != device->second.end() && value.size() > it->second)
        throw BadRequest("the value of " + key + " has " + std::to_string(value.size()) +
                         " characters; the device's field holds " + std::to_string(it->second));
}

void DeviceApi::CheckWidths(const DeviceRef &d, const Values &values) const
{
    for (const auto &[key, value] : values)
        CheckWidth(d, key, value);
}

void DeviceApi::Remember(const DeviceRef &d,
                         const std::vector<std::pair<std::string, std::string>> &values)
{
    // The widths come from the library's last read, which these values are.
    std::map<std::string, uint32_t> widths = Widths(values);
    // Locked only after the library has been asked for the widths, so Status does not wait for
    // those calls. Both entries are replaced under the one lock and so describe the same read.
    std::lock_guard<std::mutex> state(m_state);
    m_keys[d.Id()] = KeySet(values);
    m_widths[d.Id()] = std::move(widths);
}

// Returns a copy, because the caller uses the set after the lock is gone, when another read may
// replace it.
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
    // Taken after the network search, so Status stays available meanwhile. It is declared after
    // flow and thus released before it; the other way round, the Flow destructor would lock
    // m_state a second time and hang.
    std::lock_guard<std::mutex> state(m_state);
    // Addresses count from the latest search only, whereas m_versions keeps the entries of devices
    // that did not answer this time.
    m_seenAt.clear();
    for (const cli::Distinct &d : found) {
        const cli::Found &f = d.f;
        // Several devices may answer with one address, so each address holds a list; a device
        // without an address cannot clash and is not entered.
        if (!f.ip.empty())
            m_seenAt[f.ip].emplace_back(f.mac, f.type);
        const char *note = cli::ReadNote(f.type);
        list.push_back({
            {"ip",           f.ip                   },
            {"mac",          f.mac                  },
            {"type",         f.type                 },
            {"family",       cli::FamilyName(f.type)},
            {"version",      f.version              },
            {"subCode",      f.subCode              },
            {"extraValue",   f.extra                },
            {"clash",        !d.clashesWith.empty() },
            {"readRestarts", note != nullptr        }
        });
        if (note)
            list.back()["readNote"] = note;
        m_versions[f.mac] = f.version;
    }
    return {
        {"devices", list}
    };
}

// Knows only what the last search found: before a search, or for an address nobody answered at,
// the list is empty. If units A and B both answered at an address and ownMac is A, the result
// names B alone.
Json DeviceApi::ClashesAt(const std::string &ip, const std::string &ownMac) const
{
    Json list = Json::array();
    std::lock_guard<std::mutex> state(m_state);
    const auto it = m_seenAt.find(ip);
    if (it == m_seenAt.end())
        return list;
    for (const auto &[mac, type] : it->second)
        if (mac != ownMac)
            list.push_back({
                {"key",   "IP"                                                                },
                {"value", ip                                                                  },
                {"with",
                 {{"mac", mac}, {"ip", ip}, {"type", type}, {"family", cli::FamilyName(type)}}}
            });
    return list;
}

Json DeviceApi::Read(const DeviceRef &d, bool confirmed)
{
    RequireConfirmation(d, confirmed);
    Flow flow(*this, "reading " + d.Name());
    const int r = ReadDevice(d);
    Json j;
    j["device"] = DeviceJson(d);
    j["result"] = ResultJson(r);
    // A failed read leaves the answer without name and groups, and what was remembered from an
    // earlier read stays in place.
    if (r != KR_OK)
        return j;
    const Values values = cli::ReadValues();
    Remember(d, values);
    PutValues(j, values, d.type);
    return j;
}

namespace
{

// The keys of a write or a check: ones the last read listed, none the device only reports.
void CheckWritable(const std::set<std::string> &known, const Values &values)
{
    // The checks use the remembered keys, not the device, so Check and Write can refuse here
    // before they wait for a Flow.
    if (values.empty())
        throw BadRequest("no values to write");
    for (const auto &kv : values) {
        if (!known.count(kv.first))
            throw BadRequest("unknown key " + kv.first + ": the device has no such key");
        if (IsReadOnlyKey(kv.first))
            throw BadRequest(kv.first + " is reported by the device and cannot be written");
    }
}

// The values as they would be written: a JSON section keeps the device's secret members.
Values Prepared(const Values &values, const Values &current)
{
    Values out;
    for (const auto &[key, value] : values)
        out.emplace_back(key, cli::WithDeviceSecrets(value, Lookup(current, key)));
    return out;
}

} // namespace

// A rehearsal of a write: it reads the device and tests the values against that read but sends
// nothing. Bad values and address clashes come back as lists in the answer, where Write throws
// them.
Json DeviceApi::Check(const DeviceRef &d, const Values &values)
{
    CheckWritable(KnownKeys(d), values);
    Flow flow(*this, "checking values for " + d.Name());
    Json j;
    j["device"] = DeviceJson(d);
    const int r = ReadDevice(d);
    if (r != KR_OK) {
        j["ok"] = false;
        j["result"] = ResultJson(r);
        return j;
    }
    const Values current = cli::ReadValues();
    std::vector<std::string> unchanged;
    // Prepared must come before the comparison: a section from the page lacks its secret members,
    // so it would count as changed although nothing was edited. Only real changes are tested
    // below; a value the device already holds is merely listed as unchanged.
    const Values changes = cli::Changed(Prepared(values, current), current, &unchanged);
    const Json invalid = InvalidJson(cli::CheckValues(changes));
    Json clashes = Json::array();
    for (const auto &[key, value] : changes)
        if (key == "IP")
            clashes = ClashesAt(value, Lookup(current, "MAC"));
    j["result"] = ResultJson(KR_OK);
    j["ok"] = invalid.empty() && clashes.empty();
    j["invalid"] = invalid;
    j["unchanged"] = unchanged;
    j["clashes"] = clashes;
    return j;
}

// The shared end of Write and Restore. It opens no Flow of its own, so the caller must hold one,
// and current must be the read made in that Flow.
Json DeviceApi::WriteAnswer(Json j, const DeviceRef &d, const Values &changes,
                            const Values &current, const std::string &password)
{
    // Nothing is sent and the device is not read again: the values just read serve as the answer,
    // which counts as a success.
    if (changes.empty()) {
        j["ok"] = true;
        j["nothingToWrite"] = true;
        j["step"] = "write";
        j["result"] = ResultJson(KR_OK);
        j["written"] = Json::array();
        PutValues(j, current, d.type);
        return j;
    }
    const cli::WriteOutcome w = cli::WriteAndReadBack(AsCliDevice(d), changes, current, password);
    j["ok"] = w.Ok();
    // Names the step that the outcome belongs to: a failed write gives "write", while after a
    // successful one any remaining trouble lies in the read-back.
    j["step"] = w.result != KR_OK ? "write" : "readBack";
    j["result"] = ResultJson(w.result);
    j["readBack"] = w.readBack;
    j["written"] = WrittenJson(w);
    // Only a completed read-back gives the library fresh values to remember. Without it the answer
    // has no groups, and the earlier keys and widths stay.
    if (w.readBack) {
        const Values after = cli::ReadValues();
        Remember(d, after);
        PutValues(j, after, d.type);
    }
    return j;
}

Json DeviceApi::Write(const DeviceRef &d, const Values &values, const std::string &password,
                      bool allowClash)
{
    // Both checks run on remembered data before the Flow is opened, so a plain mistake is refused
    // without queueing or touching the device.
    CheckWidths(d, values);
    CheckWritable(KnownKeys(d), values);

    Flow flow(*this, "writing " + d.Name());
    Json j;
    j["device"] = DeviceJson(d);
    const std::optional<Values> read = ReadForWrite(d, j);
    if (!read)
        return j;
    const Values &current = *read;
    std::vector<std::string> unchanged;
    const Values changes = cli::Changed(Prepared(values, current), current, &unchanged);
    const std::vector<cli::Refusal> refused = cli::CheckValues(changes);
    // All or nothing: one refused value stops the whole write before anything is sent.
    if (!refused.empty())
        throw BadRequest("refused: " + cli::RefusalText(refused) + " (nothing written)",
                         {
                             {"invalid", InvalidJson(refused)}
        });
    for (const auto &[key, value] : changes)
        if (key == "IP" && !allowClash) {
            Json clashes = ClashesAt(value, Lookup(current, "MAC"));
            if (!clashes.empty())
                throw BadRequest("IP " + value + " is the address of " +
                                     clashes[0]["with"]["mac"].get<std::string>() +
                                     ", which answered the search (nothing written)",
                                 {
                                     {"clashes", clashes}
                });
        }
    j["unchanged"] = unchanged;
    return WriteAnswer(std::move(j), d, changes, current, password);
}

Json DeviceApi::Command(const DeviceRef &d, const std::string &command)
{
    if (command != "RESETDEV" && command != "RESETDEVDEFAULT")
        throw BadRequest("unknown command \"" + command + "\" (RESETDEV or RESETDEVDEFAULT)");
    Flow flow(*this,
              (command == "RESETDEV" ? "restarting " : "restoring the defaults of ") + d.Name());
    // The parameter text is the target MAC.
    std::vector<char> text(KR_VALUE_SIZE, '\0');
    // string::copy adds no terminator; the zeroed buffer and the one byte held back provide it.
    d.mac.copy(text.data(), text.size() - 1);
    const uint32_t port = cli::CommandPort(d.type);
    const int r =
        KR_SendCmd(d.type, d.ip.c_str(), port, command.c_str(), text.data(), KR_METHOD_UDP);
    return {
        {"device",  DeviceJson(d)},
        {"command", command      },
        {"result",  ResultJson(r)}
    };
}

Json DeviceApi::Backup(const DeviceRef &d, bool confirmed)
{
    RequireConfirmation(d, confirmed);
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
    // A part the page did not give is filled in from the device's own values, so a backup taken by
    // IP alone can still name its MAC, which Restore compares.
    b.mac = d.mac.empty() ? Lookup(b.values, "MAC") : d.mac;
    b.ip = d.ip.empty() ? Lookup(b.values, "IP") : d.ip;
    if (const auto mac = cli::NormalizeMac(b.mac))
        b.mac = *mac;
    // An address that does not parse is dropped, since FromJson refuses a malformed ip but accepts
    // an empty one.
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

// Settles first whether the backup is of this unit, then reads the device, lists how the two
// differ, gathers the values to change, and either reports them as a preview or writes them
// through WriteAnswer.
Json DeviceApi::Restore(const DeviceRef &d, const backup::Backup &b, const std::string &password,
                        const RestoreOptions &o)
{
    if (d.mac.empty())
        throw BadRequest("a restore needs the device's \"mac\"");
    Json differences = Json::array();
    // A first-shape backup may have no MAC; it then matches no device and needs "replacement" too.
    // Once allowed, another MAC is not entered as a difference, so it does not call for "force" as
    // well.
    if (b.mac != d.mac) {
        if (!o.replacement)
            throw BadRequest("the backup is of " + b.mac + ", not of " + d.mac +
                                 ": restoring it onto another unit needs \"replacement\"",
                             {
                                 {"differences", Json::array({"MAC " + b.mac + " in the backup, " +
                                                              d.mac + " on the device"})}
            });
    }
    // Called for its exception only: a restore, even a preview, needs an earlier read of the
    // device.
    KnownKeys(d);

    Flow flow(*this, (o.preview ? "previewing a restore of " : "restoring ") + d.Name());
    Json j;
    j["device"] = DeviceJson(d);
    const std::optional<Values> read = ReadForWrite(d, j);
    if (!read)
        return j;
    const Values &now = *read;
    std::map<std::string, std::string> onDevice(now.begin(), now.end());

    // What makes the backup another kind of device's: its type, its key set.
    if (b.type != d.type)
        differences.push_back("type " + std::to_string(b.type) + " (" + cli::FamilyName(b.type) +
                              ") in the backup, " + std::to_string(d.type) + " (" +
                              cli::FamilyName(d.type) + ") on the device");
    // Keys named in leftOut count as part of the backup. With NAME and PASS on the device, a
    // backup holding NAME and leaving out PASS has the same key set.
    std::set<std::string> inBackup(b.leftOut.begin(), b.leftOut.end());
    for (const auto &kv : b.values)
        inBackup.insert(kv.first);
    std::vector<std::string> onlyBackup, onlyDevice;
    for (const std::string &key : inBackup)
        if (!onDevice.count(key))
            onlyBackup.push_back(key);
    // A secret the backup does not name is one it never held, not another key set.
    for (const auto &kv : now)
        if (!inBackup.count(kv.first) && !cli::IsSecretKey(kv.first))
            onlyDevice.push_back(kv.first);
    if (!onlyBackup.empty() || !onlyDevice.empty()) {
        std::string text = "the key sets differ";
        if (!onlyBackup.empty())
            text += "; only in the backup: " + cli::Joined(onlyBackup);
        if (!onlyDevice.empty())
            text += "; only on the device: " + cli::Joined(onlyDevice);
        differences.push_back(text);
    }
    // A preview goes on in spite of differences and reports them with "refused"; a real restore
    // stops here unless "force" is given.
    const bool refused = !differences.empty() && !o.force;
    if (refused && !o.preview)
        throw BadRequest("the backup is of another kind of device (nothing written; \"force\" "
                         "writes the keys both have)",
                         {
                             {"differences", differences}
        });

    Values changes;
    std::vector<std::string> notes;
    for (const auto &[key, value] : b.values) {
        const auto it = onDevice.find(key);
        // Reached with a forced restore or a preview: keys that the device lacks are passed over.
        if (it == onDevice.end())
            continue;
        const std::string wanted = cli::WithDeviceSecrets(value, it->second);
        if (wanted == it->second)
            continue;
        // Comes after the equality test, so a note appears only when the two MACs differ, and
        // before the read-only test, which would skip a key without a note.
        if (key == "MAC") {
            notes.push_back("kept the MAC " + it->second + ": a restore never writes it");
            continue;
        }
        if (IsReadOnlyKey(key))
            continue;
        if (key == "IP" && !o.withAddress) {
            notes.push_back("kept the address " + it->second + " (the backup has " + value +
                            "): \"withAddress\" writes it");
            continue;
        }
        changes.emplace_back(key, wanted);
    }
    if (!b.leftOut.empty())
        notes.push_back("left out, being secrets a backup does not hold: " +
                        cli::Joined(b.leftOut));
    const std::vector<cli::Refusal> invalid = cli::CheckValues(changes);
    Json list = Json::array();
    for (const auto &[key, value] : changes)
        list.push_back({
            {"key", key},
            {"old", Shown(key, onDevice[key])},
            {"new", Shown(key, value)}
        });
    j["changes"] = list;
    j["differences"] = differences;
    j["notes"] = notes;
    // Returns before the refusal below, so a preview shows invalid values as a list instead of
    // failing on them.
    if (o.preview) {
        j["preview"] = true;
        j["refused"] = refused;
        j["invalid"] = InvalidJson(invalid);
        return j;
    }
    if (!invalid.empty())
        throw BadRequest("refused: " + cli::RefusalText(invalid) + " (nothing written)",
                         {
                             {"invalid", InvalidJson(invalid)}
        });
    return WriteAnswer(std::move(j), d, changes, now, password);
}

} // namespace serve
