// backup and restore: every key and value of a device to a JSON file, and the writable values of
// such a file back onto a device (the one it came from, or its replacement).

#include "Commands.h"
#include "JsonFile.h"
#include "Output.h"
#include "Progress.h"
#include "Write.h"
#include "krconfig.h"
#include "serve/BackupFormat.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

namespace cli
{

namespace
{

// Never written back: the MAC is the unit's own; the address only when asked for.
const char kMacKey[] = "MAC";
const char kAddressKey[] = "IP";

using Values = std::vector<std::pair<std::string, std::string>>;

struct BackupOptions {
    DeviceOptions device;
    std::string output;
    bool force = false; // replace an existing file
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
    if (o.output.empty())
        throw InputError("-o FILE: the backup file is missing");
    if (!o.force && access(o.output.c_str(), F_OK) == 0)
        throw InputError("the backup file " + o.output + " is there already (--force replaces it)");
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
    backup::Backup b;
    b.type = d.type;
    b.mac = d.mac;
    b.ip = d.ip;
    b.version = VersionOf(d);
    b.family = FamilyName(d.type);
    b.time = backup::NowUtc();
    b.values = values;
    const Json j = backup::ToJson(b);
    const std::vector<std::string> leftOut = j["leftOut"];
    {
        // A complete file or none: written beside the target, then moved over it (only with
        // --force over a file that is there).
        const std::string tmp = o.output + ".tmp";
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
        out.close();
        const bool placed = out && (o.force ? std::rename(tmp.c_str(), o.output.c_str()) == 0
                                            : link(tmp.c_str(), o.output.c_str()) == 0);
        const bool existed = !placed && errno == EEXIST;
        std::remove(tmp.c_str());
        if (existed)
            throw InputError("the backup file " + o.output +
                             " is there already (--force replaces it)");
        if (!placed)
            throw OperationError("cannot write the backup file " + o.output);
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

backup::Backup LoadBackup(const std::string &path)
{
    const JsonFile file(path);
    return backup::FromJson(file.Root(),
                            [&file](const std::string &place, const std::string &problem) {
                                file.Fail(place, problem);
                            });
}

int RunRestore(const GlobalOptions &g, const RestoreOptions &o)
{
    Device d = ResolveDevice(o.device);
    const backup::Backup backup = LoadBackup(o.file);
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
    std::set<std::string> inBackup(backup.leftOut.begin(), backup.leftOut.end());
    for (const auto &kv : backup.values)
        inBackup.insert(kv.first);
    std::vector<std::string> onlyBackup, onlyDevice;
    for (const auto &[key, value] : backup.values)
        if (!onDevice.count(key))
            onlyBackup.push_back(key);
    for (const std::string &key : backup.leftOut)
        if (!onDevice.count(key))
            onlyBackup.push_back(key);
    // A secret the backup does not name is one it never held, not another key set.
    for (const auto &[key, value] : current)
        if (!inBackup.count(key) && !IsSecretKey(key))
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
        if (it == onDevice.end() || it->second == value)
            continue;
        if (key == kMacKey) {
            notes.push_back("kept the MAC " + it->second + ": a restore never writes it");
            continue;
        }
        if (key == kAddressKey && !o.withAddress) {
            notes.push_back("kept the address " + it->second + " (the backup has " + value +
                            "): --with-address writes it");
            continue;
        }
        // A JSON section keeps the device's own secret members, which the backup left out.
        const std::string wanted = WithDeviceSecrets(value, it->second);
        if (wanted != it->second)
            changes.emplace_back(key, wanted);
    }
    const std::vector<Refusal> refused = CheckValues(changes);
    if (!refused.empty())
        throw InputError(o.file + ": at /values/" + PointerPart(refused.front().key) +
                         ": refused: " + RefusalText(refused) + " (nothing written)");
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
        std::cout << std::flush;
    }
    WriteOutcome w;
    w.result = KR_OK;
    w.readBack = true;
    bool written = false;
    if (!changes.empty()) {
        if (!o.yes && !Confirm("write " + ValueCount(changes.size()) + " to " + d.Name() + "?"))
            throw OperationError("restore " + d.Name() + ": not confirmed, nothing written");
        progress.Show("writing " + ValueCount(changes.size()) + " to " + d.Name() + " ...");
        w = WriteAndReadBack(d, changes, current, password);
        progress.Clear();
        written = true;
    }
    const int r = w.result;
    if (g.json) {
        Json j;
        j["device"] = d.ToJson();
        j["device"]["version"] = version;
        j["file"] = o.file;
        j["changes"] = Json::array();
        for (size_t i = 0; i < changes.size(); ++i) {
            const auto &[key, value] = changes[i];
            Json c = {
                {"key", key},
                {"old", ShownValue(key, onDevice[key], g.showSecrets)},
                {"new", ShownValue(key, value, g.showSecrets)}
            };
            if (written && i < w.values.size()) {
                c["read"] = ShownValue(key, w.values[i].read, g.showSecrets);
                c["matches"] = w.values[i].matches;
            }
            j["changes"].push_back(c);
        }
        j["readBack"] = w.readBack;
        j["ok"] = w.Ok();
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
    if (!w.readBack)
        throw OperationError(result + ", but the device did not answer the read after it: "
                                      "what it holds is not known");
    if (!w.Mismatched().empty()) {
        if (!g.json) {
            Table table({"KEY", "OLD", "WANTED", "READ BACK"});
            for (const ReadBack &v : w.values)
                if (!v.matches)
                    table.AddRow({v.key, ShownValue(v.key, v.old, g.showSecrets),
                                  ShownValue(v.key, v.wanted, g.showSecrets),
                                  ShownValue(v.key, v.read, g.showSecrets)});
            table.Print(std::cout);
        }
        throw OperationError(result + ", but " + Joined(w.Mismatched()) +
                             " read back different from what was written");
    }
    if (!g.json)
        std::cout << result << '\n';
    return kExitOk;
}

} // namespace

void AddBackupCommands(CLI::App &app, const GlobalOptions &g, Commands &commands)
{
    auto b = std::make_shared<BackupOptions>();
    CLI::App *backup = app.add_subcommand(
        "backup", "save every key and value of a device (its secrets left out) to a JSON file");
    AddDeviceOptions(backup, b->device, true);
    backup->add_option("-o,--output", b->output, "the backup file to write (a new file)")
        ->required();
    backup->add_flag("--force", b->force, "replace the file when it is there");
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
