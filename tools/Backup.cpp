// backup and restore: every key and value of a device to a JSON file, and the writable values of
// such a file back onto a device (the one it came from, or its replacement).

#include "Commands.h"
#include "JsonFile.h"
#include "Output.h"
#include "Progress.h"
#include "krconfig.h"
#include "serve/BackupFormat.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace cli
{

namespace
{

const char kBackupKind[] = "krconfig backup";
// The one layout LoadBackup accepts. Raising it makes this program refuse the files written
// before.
constexpr int kBackupFormat = 1;
// Never written back: the MAC is the unit's own; the address only when asked for.
const char kMacKey[] = "MAC";
const char kAddressKey[] = "IP";

using Values = std::vector<std::pair<std::string, std::string>>;

struct BackupOptions {
    DeviceOptions device;
    std::string output;
};

// Each of the last three flags lifts one guard: withAddress lets the IP key through, yes skips the
// question, force accepts a different type or key set. None of them lets the MAC or an overlong
// value through.
struct RestoreOptions {
    DeviceOptions device;
    PasswordOptions password;
    std::string file;
    bool withAddress = false;
    bool yes = false;
    bool force = false;
};

// The firmware version of the device: from its search answer, else as the read gives it.
std::string VersionOf(const Device &d)
{
    if (!d.version.empty())
        return d.version;
    // Zero-filled, so a version the library does not give comes back as an empty string. The call
    // names no device: d must be the one read last.
    char version[KR_VALUE_SIZE] = {};
    KR_GetDevConfigUDP("VERSION", version);
    return version;
}

// Finds the device (its type by a search when --type is missing) and reads it, saying so on the
// progress line meanwhile: its values.
Values FindAndRead(Device &d, Progress &progress)
{
    // d comes back completed by the search, and the library is left holding its configuration,
    // which VersionOf and TooLongForItsField go on to use.
    progress.Show("searching for " + d.Name() + " ...");
    FindBySearch(d, &progress);
    progress.Show("reading " + d.Name() + " ...");
    ReadDevice(d);
    Values values = ReadValues();
    progress.Clear();
    return values;
}

int RunBackup(const GlobalOptions &g, const BackupOptions &o)
{
    Device d = ResolveDevice(o.device);
    // The parser demands -o, but -o "" still gets this far; it is caught before the device is
    // contacted.
    if (o.output.empty())
        throw InputError("-o FILE: the backup file is missing");
    Session session(g);
    Progress progress(g.json);
    const Values values = FindAndRead(d, progress);
    // Named with --type by one part only, the device gives the other in its values.
    for (const auto &[key, value] : values) {
        if (key == kMacKey && d.mac.empty())
            d.mac = value;
        if (key == kAddressKey && d.ip.empty())
            d.ip = value;
    }

    // Secrets stay on the device: their keys are named, their values left out.
    Json j;
    j["kind"] = kBackupKind;
    j["format"] = kBackupFormat;
    j["time"] = backup::NowUtc();
    j["device"] = d.ToJson();
    j["device"]["version"] = VersionOf(d);
    // Set up as an object first, so that a device with no value to store still gives {} and not
    // null: LoadBackup asks for an object here.
    j["values"] = Json::object();
    std::vector<std::string> leftOut;
    for (const auto &[key, value] : values) {
        // A restore needs the names: with them it does not take a secret key on the device for one
        // the backup's firmware lacked.
        if (IsSecretKey(key))
            leftOut.push_back(key);
        else
            j["values"][key] = value;
    }
    j["leftOut"] = leftOut;
    {
        // A complete file or none: written beside the target, then moved over it.
        const std::string tmp = o.output + ".tmp";
        std::ofstream out(tmp, std::ios::trunc);
        // Bytes of a value that are not valid UTF-8 are replaced; by default dump would throw on
        // them.
        out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
        // Closed before the test, since a full disk may show only when the buffered text is
        // flushed.
        out.close();
        // A file that could not be opened also leaves out in a failed state, so this one test
        // covers opening, writing and moving. On failure an earlier backup at the same path stays
        // as it was.
        if (!out || std::rename(tmp.c_str(), o.output.c_str()) != 0) {
            std::remove(tmp.c_str());
            throw OperationError("cannot write the backup file " + o.output);
        }
    }
    if (g.json) {
        Json r;
        r["device"] = j["device"];
        r["file"] = o.output;
        r["keys"] = j["values"].size();
        r["leftOut"] = leftOut;
        PrintJson(r);
    } else {
        std::cout << "backup of " << d.Name() << ": " << ValueCount(j["values"].size()) << " in "
                  << o.output;
        if (!leftOut.empty())
            std::cout << " (left out, being secrets: " << Joined(leftOut) << ")";
        std::cout << '\n';
    }
    return kExitOk;
}

// A backup file as restore uses it, checked.
struct Backup {
    // Type and values are required of the file; the other fields stay empty when it lacks them.
    uint8_t type = 0;
    std::string mac;
    std::string version;
    std::string time;
    Values values;
    std::vector<std::string> leftOut;
};

// Kind and format are tested before the rest, so that a foreign file or one of another format gets
// that message and not a complaint about some member. The first fault ends the load.
Backup LoadBackup(const std::string &path)
{
    const JsonFile file(path);
    const Json &root = file.Root();
    if (!root.is_object())
        file.Fail("", "a backup is an object with \"device\" and \"values\"");
    const Json *kind = file.Member(root, "", "kind", Json::value_t::string, true);
    if (*kind != kBackupKind)
        file.Fail("/kind", "not a backup of krconfig (\"" + kind->get<std::string>() + "\")");
    const Json *format = file.Member(root, "", "format", Json::value_t::number_integer, true);
    if (*format != kBackupFormat)
        file.Fail("/format", "format " + format->dump() +
                                 " is not known here (this krconfig "
                                 "reads format " +
                                 std::to_string(kBackupFormat) + ")");
    Backup b;
    const Json *device = file.Member(root, "", "device", Json::value_t::object, true);
    const Json *type = file.Member(*device, "/device", "type", Json::value_t::number_integer, true);
    // Must come before the conversion to uint8_t, which would wrap: 256 would become 0 and 300
    // would become 44.
    if (*type < 0 || *type > 255)
        file.Fail("/device/type", "a type code is 0 to 255, not " + type->dump());
    b.type = type->get<uint8_t>();
    if (const Json *mac = file.Member(*device, "/device", "mac", Json::value_t::string, false))
        b.mac = mac->get<std::string>();
    if (const Json *v = file.Member(*device, "/device", "version", Json::value_t::string, false))
        b.version = v->get<std::string>();
    if (const Json *t = file.Member(root, "", "time", Json::value_t::string, false))
        b.time = t->get<std::string>();
    const Json *values = file.Member(root, "", "values", Json::value_t::object, true);
    for (const auto &[key, value] : values->items()) {
        const std::string place = "/values/" + PointerPart(key);
        // A secret in a file edited by hand stops the whole restore; it is not just skipped.
        if (IsSecretKey(key))
            file.Fail(place, "a backup holds no secret: " + key + " does not belong in it");
        b.values.emplace_back(key, file.ValueText(value, place, key));
    }
    // Optional, but without it the device's secret keys count as being only on the device, and the
    // restore then needs --force.
    if (const Json *left = file.Member(root, "", "leftOut", Json::value_t::array, false))
        for (size_t i = 0; i < left->size(); ++i) {
            if (!(*left)[i].is_string())
                file.Fail("/leftOut/" + std::to_string(i), "must be a key name");
            b.leftOut.push_back((*left)[i].get<std::string>());
        }
    return b;
}

bool Confirm(const std::string &question)
{
    // Asked on stderr, so that stdout holds nothing but the report or the JSON.
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cerr << '\n'; // no answer came: the next message starts on a line of its own
        return false;
    }
    // Anything else is a no, an empty line and "Yes" included.
    return answer == "y" || answer == "Y" || answer == "yes";
}

int RunRestore(const GlobalOptions &g, const RestoreOptions &o)
{
    Device d = ResolveDevice(o.device);
    // The file and the password are dealt with before the session opens, so faults in them show
    // without any contact with the device.
    const Backup backup = LoadBackup(o.file);
    const std::string password = o.password.Resolve();
    Session session(g);
    Progress progress(g.json);
    const Values current = FindAndRead(d, progress);
    const std::string version = VersionOf(d);

    // What makes the backup another device's: its type, and its key set (a firmware of other
    // fields). Listed; refused unless --force.
    std::vector<std::string> differences;
    if (backup.type != d.type)
        differences.push_back("type " + std::to_string(backup.type) + " (" +
                              FamilyName(backup.type) + ") in the backup, " +
                              std::to_string(d.type) + " (" + FamilyName(d.type) +
                              ") on the device");
    std::map<std::string, std::string> onDevice(current.begin(), current.end());
    // Keys left out count as present, as they were on the device the backup came from.
    std::set<std::string> inBackup(backup.leftOut.begin(), backup.leftOut.end());
    for (const auto &kv : backup.values)
        inBackup.insert(kv.first);
    // With A and B in the backup, S left out, and B, S and C on the device, A ends up in
    // onlyBackup and C in onlyDevice.
    std::vector<std::string> onlyBackup, onlyDevice;
    for (const auto &[key, value] : backup.values)
        if (!onDevice.count(key))
            onlyBackup.push_back(key);
    for (const std::string &key : backup.leftOut)
        if (!onDevice.count(key))
            onlyBackup.push_back(key);
    for (const auto &[key, value] : current)
        if (!inBackup.count(key))
            onlyDevice.push_back(key);
    if (!onlyBackup.empty() || !onlyDevice.empty()) {
        std::string text = "the key sets differ (firmware " +
                           (backup.version.empty() ? std::string("?") : backup.version) +
                           " in the backup, " + version + " on the device)";
        if (!onlyBackup.empty())
            text += "; only in the backup: " + Joined(onlyBackup);
        if (!onlyDevice.empty())
            text += "; only on the device: " + Joined(onlyDevice);
        differences.push_back(text);
    }
    // Printed with --force too, so the user is told what is being overridden.
    for (const std::string &difference : differences)
        std::cerr << "krconfig: " << difference << '\n';
    if (!differences.empty() && !o.force)
        throw OperationError("restore " + d.Name() + " from " + o.file +
                             " refused: the backup is of another kind of device (nothing "
                             "written; --force writes the keys both have)");

    Values changes;
    std::vector<std::string> notes;
    for (const auto &[key, value] : backup.values) {
        const auto it = onDevice.find(key);
        // Keys the device lacks are passed over, which is how --force writes only the keys both
        // have; equal values need no write.
        if (it == onDevice.end() || it->second == value)
            continue;
        // A replacement unit thus keeps its own MAC. The note appears only when the two differ, as
        // equal values were passed over above.
        if (key == kMacKey) {
            notes.push_back("kept the MAC " + it->second + ": a restore never writes it");
            continue;
        }
        // Restoring onto a second unit would otherwise give it the first one's address.
        if (key == kAddressKey && !o.withAddress) {
            notes.push_back("kept the address " + it->second + " (the backup has " + value +
                            "): --with-address writes it");
            continue;
        }
        // All values are checked before the first is sent, so this error leaves the device
        // unchanged. The width asked for is that of the device read above.
        const std::string tooLong = TooLongForItsField(key, value);
        if (!tooLong.empty())
            throw InputError(o.file + ": at /values/" + key + ": " + tooLong + " (nothing written)");
        changes.emplace_back(key, value);
    }
    if (!backup.leftOut.empty())
        notes.push_back("left out, being secrets a backup does not hold: " +
                        Joined(backup.leftOut));

    if (!g.json) {
        if (changes.empty()) {
            std::cout << "nothing to write: " << d.Name() << " holds the backup's values\n";
        } else {
            Table table({"KEY", "OLD", "NEW"});
            for (const auto &[key, value] : changes)
                table.AddRow({key, ShownValue(key, onDevice[key], g.showSecrets),
                              ShownValue(key, value, g.showSecrets)});
            table.Print(std::cout);
        }
        for (const std::string &note : notes)
            std::cout << note << '\n';
        // stdout is flushed before the question goes to stderr, or the table could appear after
        // it.
        std::cout << std::flush;
    }
    int r = KR_OK;
    bool written = false;
    if (!changes.empty()) {
        // With --json the question is still asked; a script with no input gets a no unless it
        // passes --yes.
        if (!o.yes && !Confirm("write " + ValueCount(changes.size()) + " to " + d.Name() + "?"))
            throw OperationError("restore " + d.Name() + ": not confirmed, nothing written");
        progress.Show("writing " + ValueCount(changes.size()) + " to " + d.Name() + " ...");
        r = WriteValues(d, changes, password);
        progress.Clear();
        // Means that a write was tried, not that it succeeded: r tells that.
        written = true;
    }
    // Printed before a failure is thrown below, so the JSON report carries the result code in that
    // case too.
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["device"]["version"] = version;
        j["file"] = o.file;
        j["changes"] = Json::array();
        for (const auto &[key, value] : changes)
            j["changes"].push_back({
                {"key",          key           },
                { "old", ShownValue(key, onDevice[key], g.showSecrets)},
                { "new", ShownValue(key,         value, g.showSecrets)}
            });
        j["differences"] = differences;
        j["notes"] = notes;
        j["leftOut"] = backup.leftOut;
        j["result"] = ResultJson(r);
        PrintJson(j);
    }
    if (!written)
        return kExitOk;
    const std::string result = "restore " + d.Name() + ": " + ResultText(r);
    if (r != KR_OK)
        throw OperationError(result +
                             (r == KR_WRONG_PASSWORD ? " (nothing written)" : MethodHint(d, r)));
    if (!g.json)
        std::cout << result << '\n';
    return kExitOk;
}

} // namespace

void AddBackupCommands(CLI::App &app, const GlobalOptions &g, Commands &commands)
{
    // Each command has its own options on the heap: the parser binds to the fields, and the
    // captured pointer keeps them until the command runs.
    auto b = std::make_shared<BackupOptions>();
    CLI::App *backup = app.add_subcommand(
        "backup", "save every key and value of a device (its secrets left out) to a JSON file");
    AddDeviceOptions(backup, b->device, true);
    backup->add_option("-o,--output", b->output, "the backup file to write")->required();
    commands.push_back({backup, [&g, b] { return RunBackup(g, *b); }});

    auto r = std::make_shared<RestoreOptions>();
    CLI::App *restore = app.add_subcommand(
        "restore", "write the values of a backup file onto a device, showing old and new values "
                   "and asking first");
    AddDeviceOptions(restore, r->device, true);
    restore->add_option("FILE", r->file, "the backup file")->required();
    AddPasswordOptions(restore, r->password);
    restore->add_flag("--with-address", r->withAddress,
                      "write the backup's IP address too (the MAC is never written)");
    restore->add_flag("-y,--yes", r->yes, "write without asking");
    restore->add_flag("--force", r->force,
                      "write even onto a device of another type or key set (the keys both have)");
    commands.push_back({restore, [&g, r] { return RunRestore(g, *r); }});
}

} // namespace cli
