// apply: a plan of values for many devices, written device by device. The whole plan is checked
// before anything is written: its shape, its values, its password sources, and each device's
// keys by a read of it.

#include "Commands.h"
#include "Firmware.h"
#include "Jobs.h"
#include "JsonFile.h"
#include "Output.h"
#include "Progress.h"
#include "Write.h"
#include "krconfig.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

namespace cli
{

namespace
{

struct ApplyOptions {
    std::string file;
    PasswordOptions password; // for the targets the plan gives no source
    bool keepGoing = false;
    bool force = false; // write an address another device has
    unsigned jobs = 1;  // worker processes (Jobs.cpp)
};

// One target of the plan, and what became of it.
struct Step {
    std::string place; // its JSON pointer in the plan
    std::string target;
    Device device;
    std::vector<std::pair<std::string, std::string>> values;
    std::string password;
    // Filled in as it runs.
    std::string status = "skipped"; // done, refused, failed, skipped
    int code = 0;
    std::string detail;
    std::vector<std::pair<std::string, std::string>> changes;
    std::vector<std::pair<std::string, std::string>> current; // as the check read them
    std::vector<std::string> mismatched;                      // read back different after the write
    bool ready = false;                                       // found and read in the check
    std::optional<PlanFirmware> firmware;
};

// "plans/a.json" gives "plans" and "a.json" gives ".". "/a.json" gives an empty string, which
// still works because the caller adds "/" before the file name.
std::string Directory(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A password source of the plan: {"file": PATH} (its first line; relative to the plan) or
// {"env": NAME}. The password itself never stands in a plan.
std::optional<std::string> PasswordFrom(const JsonFile &plan, const Json &object,
                                        const std::string &place)
{
    const auto it = object.find("password");
    if (it == object.end())
        return std::nullopt;
    const std::string at = place + "/password";
    if (!it->is_object())
        plan.Fail(at, "a plan holds no password: name its source, {\"file\": PATH} or "
                      "{\"env\": VARIABLE}");
    // Exactly one member is let through, so "file" and "env" together are refused, and past this
    // check a source without "file" is sure to have "env".
    if (it->size() != 1 || !(it->contains("file") || it->contains("env")))
        plan.Fail(at, "a password source is {\"file\": PATH} or {\"env\": VARIABLE}");
    if (it->contains("file")) {
        const Json *file = plan.Member(*it, at, "file", Json::value_t::string, true);
        std::string path = file->get<std::string>();
        // A relative path counts from the plan's directory, not the working directory: "pw.txt" in
        // "plans/a.json" is read as "plans/pw.txt".
        if (!path.empty() && path[0] != '/')
            path = Directory(plan.Path()) + "/" + path;
        try {
            return ResolvePassword(std::nullopt, path);
        } catch (const InputError &) {
            plan.Fail(at + "/file", "cannot read the password file " + path);
        }
    }
    const Json *env = plan.Member(*it, at, "env", Json::value_t::string, true);
    const char *value = std::getenv(env->get<std::string>().c_str());
    // Only an unset variable fails; one set to nothing gives an empty password.
    if (!value)
        plan.Fail(at + "/env", "the variable " + env->get<std::string>() + " is not set");
    return std::string(value);
}

// Refusing unknown members turns a misspelt one, such as "pasword", into an error; otherwise the
// target would silently use another password source.
void CheckMembers(const JsonFile &plan, const Json &object, const std::string &place,
                  const std::set<std::string> &known)
{
    for (const auto &[name, value] : object.items())
        if (!known.count(name))
            plan.Fail(place + "/" + PointerPart(name), "unknown member \"" + name + "\"");
}

std::vector<Step> LoadPlan(const std::string &path, const ApplyOptions &o)
{
    const JsonFile plan(path);
    const Json &root = plan.Root();
    const Json *targets = &root;
    std::string base;
    std::optional<std::string> common;
    if (root.is_object()) {
        CheckMembers(plan, root, "", {"targets", "password"});
        targets = plan.Member(root, "", "targets", Json::value_t::array, true);
        base = "/targets";
        common = PasswordFrom(plan, root, "");
    } else if (!root.is_array()) {
        plan.Fail("", "a plan is a list of targets, or an object with \"targets\"");
    }
    if (targets->empty())
        plan.Fail(base, "the plan names no target");
    std::vector<Step> steps;
    std::set<std::string> seen;
    for (size_t i = 0; i < targets->size(); ++i) {
        const Json &t = (*targets)[i];
        Step s;
        s.place = base + "/" + std::to_string(i);
        if (!t.is_object())
            plan.Fail(s.place, "a target is an object with \"target\" and \"values\"");
        CheckMembers(plan, t, s.place, {"target", "type", "values", "password", "firmware"});
        s.firmware = PlanFirmwareOf(plan, t, s.place);
        if (s.firmware)
            CheckPlanFirmware(plan, *s.firmware, s.place);
        s.target =
            plan.Member(t, s.place, "target", Json::value_t::string, true)->get<std::string>();
        DeviceOptions d;
        d.target = s.target;
        if (const Json *type =
                plan.Member(t, s.place, "type", Json::value_t::number_integer, false)) {
            if (*type < 0 || *type > 255)
                plan.Fail(s.place + "/type", "a type code is 0 to 255, not " + type->dump());
            d.type = type->dump();
        }
        try {
            s.device = ResolveDevice(d);
        } catch (const InputError &e) {
            plan.Fail(s.place + "/target", e.what());
        }
        if (!seen.insert(s.device.Name()).second)
            plan.Fail(s.place + "/target", s.device.Name() + " is named twice");
        static const Json kNoValues = Json::object();
        const Json *values = plan.Member(t, s.place, "values", Json::value_t::object, !s.firmware);
        if (values && values->empty())
            plan.Fail(s.place + "/values", "no value to set");
        for (const auto &[key, value] : (values ? *values : kNoValues).items()) {
            const std::string at = s.place + "/values/" + PointerPart(key);
            if (IsSecretKey(key))
                plan.Fail(at, "a plan holds no secret: " + key + " is set with 'krconfig set'");
            s.values.emplace_back(key, plan.ValueText(value, at, key));
        }
        std::optional<std::string> own = PasswordFrom(plan, t, s.place);
        if (own) {
            s.password = *own;
        } else if (common) {
            s.password = *common;
        } else if (!s.values.empty()) { // a firmware update asks for no password
            try {
                s.password = o.password.Resolve();
            } catch (const InputError &) {
                plan.Fail(s.place, "no password source: give \"password\" here or for all "
                                   "targets, or --password-file or KRCONFIG_PASSWORD");
            }
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// Turns the index into a count from one: i = 0 of n = 3 gives "[1/3]". The name can grow between
// the two passes, once the search has added the missing part.
std::string Label(size_t i, size_t n, const Step &s)
{
    return "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " + s.device.Name();
}

// The check of one step: the device found and read, each key of the plan one it has, each value
// one the device would store as given, an address no other device has (any of these stops the
// whole plan: InputError).
void CheckStep(const ApplyOptions &o, std::vector<Step> &steps, size_t i, Progress &progress)
{
    Step &s = steps[i];
    progress.Show(Label(i, steps.size(), s) + ": reading ...");
    try {
        FindBySearch(s.device, &progress);
        if (!s.values.empty())
            ReadDevice(s.device);
    } catch (const OperationError &e) {
        s.detail = e.what();
        return;
    }
    if (!s.values.empty())
        s.current = ReadValues();
    std::map<std::string, std::string> known(s.current.begin(), s.current.end());
    for (const auto &[key, value] : s.values) {
        const auto it = known.find(key);
        if (it == known.end()) {
            progress.Clear();
            throw InputError(o.file + ": at " + s.place + "/values/" + PointerPart(key) + ": " +
                             s.device.Name() + " has no key " + key +
                             " (nothing written; 'krconfig read' lists its keys)");
        }
        if (it->second != value)
            s.changes.emplace_back(key, value);
    }
    // Every value the device would not store as given stops the plan, as a missing key.
    const std::vector<Refusal> refused = CheckValues(s.changes);
    if (!refused.empty()) {
        progress.Clear();
        throw InputError(o.file + ": at " + s.place + "/values/" +
                         PointerPart(refused.front().key) + ": " + s.device.Name() +
                         ": refused: " + RefusalText(refused) + " (nothing written)");
    }
    // An address that another device answering the search has stops the plan too (two targets
    // given one address are refused when the plan is loaded).
    for (const auto &[key, value] : s.changes) {
        if (key != "IP" || o.force)
            continue;
        const std::string other = AddressTakenBy(s.device, value);
        if (!other.empty()) {
            progress.Clear();
            throw InputError(o.file + ": at " + s.place + "/values/IP: " + value +
                             " is the address of " + other +
                             " (nothing written; --force writes it)");
        }
    }
    s.ready = true;
}

// The write of one checked step, unless an earlier failure stopped the plan. False when the
// step was not done and the plan stops (without --keep-going).
bool WriteStep(const ApplyOptions &o, std::vector<Step> &steps, size_t i, Progress &progress,
               bool stopped)
{
    Step &s = steps[i];
    const std::string label = Label(i, steps.size(), s);
    if (stopped) {
        s.detail = "not written after an earlier failure (--keep-going goes on)";
        progress.Keep(label + ": skipped");
        return true;
    }
    if (!s.ready) {
        s.status = "failed";
        s.code = KR_FAILED;
    } else if (s.changes.empty()) {
        s.status = "done";
        s.code = KR_OK;
        s.detail = "nothing to change";
    } else {
        progress.Show(label + ": writing " + ValueCount(s.changes.size()) + " ...");
        const WriteOutcome w = WriteAndReadBack(s.device, s.changes, s.current, s.password);
        s.code = w.result;
        s.mismatched = w.Mismatched();
        s.status = w.Ok() ? "done" : s.code == KR_WRONG_PASSWORD ? "refused" : "failed";
        if (s.code != KR_OK && s.detail.empty())
            s.detail = MethodHint(s.device, s.code);
        else if (!w.readBack)
            s.detail = "no answer to the read after the write";
        else if (!s.mismatched.empty())
            s.detail = "read back different: " + Joined(s.mismatched);
    }
    progress.Keep(label + ": " + s.status + " " + ResultText(s.code));
    return s.status == "done" || o.keepGoing;
}

// The same two phases in o.jobs worker processes (Jobs.cpp): each worker checks and writes its
// share of the steps; what became of each comes back for the one summary.
bool RunInWorkers(const ApplyOptions &o, std::vector<Step> &steps, Progress &progress)
{
    progress.Show("checking and writing " + std::to_string(steps.size()) + " devices in " +
                  std::to_string(o.jobs) + " processes ...");
    JobPhases phases;
    Progress quiet(true); // a worker's lines would overwrite each other's
    phases.check = [&](size_t i) { CheckStep(o, steps, i, quiet); };
    phases.run = [&](size_t i, bool stopped) {
        WriteStep(o, steps, i, quiet, stopped);
        const Step &s = steps[i];
        Json changes = Json::array();
        for (const auto &[key, value] : s.changes)
            changes.push_back(Json::array({key, value}));
        return Json{
            {"ip",         s.device.ip       },
            {"mac",        s.device.mac      },
            {"type",       s.device.type     },
            {"typeKnown",  s.device.typeKnown},
            {"status",     s.status          },
            {"code",       s.code            },
            {"detail",     s.detail          },
            {"changes",    changes           },
            {"mismatched", s.mismatched      }
        };
    };
    phases.stops = [&](const Json &r) { return r["status"] != "done" && !o.keepGoing; };
    const std::vector<Json> results = RunJobs(steps.size(), o.jobs, phases);
    progress.Clear();
    bool stopped = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        Step &s = steps[i];
        const Json &r = results[i];
        s.device.ip = r["ip"].get<std::string>();
        s.device.mac = r["mac"].get<std::string>();
        s.device.type = r["type"].get<uint8_t>();
        s.device.typeKnown = r["typeKnown"].get<bool>();
        s.status = r["status"].get<std::string>();
        s.code = r["code"].get<int>();
        s.detail = r["detail"].get<std::string>();
        s.changes.clear();
        for (const Json &kv : r["changes"])
            s.changes.emplace_back(kv[0].get<std::string>(), kv[1].get<std::string>());
        s.mismatched = r["mismatched"].get<std::vector<std::string>>();
        if (s.status != "done" && s.status != "skipped" && !o.keepGoing)
            stopped = true;
    }
    return stopped;
}

int RunApply(const GlobalOptions &g, const ApplyOptions &o)
{
    std::vector<Step> steps = LoadPlan(o.file, o);
    Session session(g);
    Progress progress(g.json);

    // Two targets given one address: refused before anything is sent.
    if (!o.force) {
        std::map<std::string, std::string> addressOf;
        for (const Step &s : steps)
            for (const auto &[key, value] : s.values)
                if (key == "IP" && !addressOf.emplace(value, s.place).second)
                    throw InputError(o.file + ": at " + s.place + "/values/IP: " + value +
                                     " is given to the target at " + addressOf[value] +
                                     " too (nothing written; --force writes it)");
    }
    bool stopped = false;
    if (o.jobs > 1)
        stopped = RunInWorkers(o, steps, progress);
    else {
        // The check: every device found and read, every key of the plan one the device has. A
        // key a device lacks stops the whole plan before anything is written.
        for (size_t i = 0; i < steps.size(); ++i)
            CheckStep(o, steps, i, progress);
        for (size_t i = 0; i < steps.size(); ++i)
            stopped = !WriteStep(o, steps, i, progress, stopped) || stopped;
    }

    // Firmware, one device after another (the update socket is one per process).
    for (size_t i = 0; i < steps.size() && !stopped; ++i) {
        Step &s = steps[i];
        if (!s.firmware || s.status != "done")
            continue;
        RunPlanFirmware(s.device, *s.firmware, progress, Label(i, steps.size(), s));
        progress.Keep(Label(i, steps.size(), s) + ": firmware " + PlanFirmwareCell(s.firmware));
        s.detail = s.firmware->detail;
        if (s.firmware->status == "failed") {
            s.status = "failed";
            s.code = KR_FAILED;
            stopped = !o.keepGoing;
        }
    }

    std::map<std::string, int> counts = {
        {"done",    0},
        {"refused", 0},
        {"failed",  0},
        {"skipped", 0}
    };
    for (const Step &s : steps)
        ++counts[s.status];
    if (g.json) {
        Json j;
        j["plan"] = o.file;
        j["devices"] = Json::array();
        for (const Step &s : steps) {
            Json d;
            d["target"] = s.target;
            d["device"] = s.device.ToJson();
            d["status"] = s.status;
            d["result"] = ResultJson(s.code);
            d["changed"] = Json::array();
            for (const auto &kv : s.changes)
                d["changed"].push_back(kv.first);
            if (!s.mismatched.empty())
                d["readBackDifferent"] = s.mismatched;
            if (!s.detail.empty())
                d["detail"] = s.detail;
            if (s.firmware)
                d["firmware"] = PlanFirmwareJson(*s.firmware);
            j["devices"].push_back(d);
        }
        j["summary"] = {
            {"done",    counts["done"]   },
            {"refused", counts["refused"]},
            {"failed",  counts["failed"] },
            {"skipped", counts["skipped"]}
        };
        PrintJson(j);
    } else {
        Table table(
            {"TARGET", "DEVICE", "TYPE", "STATUS", "RESULT", "CHANGED", "FIRMWARE", "DETAIL"});
        for (const Step &s : steps)
            table.AddRow({s.target, s.device.Name(),
                          s.device.typeKnown ? std::to_string(s.device.type) : "-", s.status,
                          s.status == "skipped" ? "-" : ResultText(s.code),
                          std::to_string(s.changes.size()), PlanFirmwareCell(s.firmware),
                          s.detail});
        table.Print(std::cout);
        std::cout << counts["done"] << " done, " << counts["refused"] << " refused, "
                  << counts["failed"] << " failed, " << counts["skipped"] << " skipped\n";
    }
    return counts["done"] == static_cast<int>(steps.size()) ? kExitOk : kExitFailed;
}

} // namespace

void AddApplyCommand(CLI::App &app, const GlobalOptions &g, Commands &commands)
{
    auto o = std::make_shared<ApplyOptions>();
    CLI::App *sub = app.add_subcommand(
        "apply", "write the values of a JSON plan to many devices, device by device, and sum up");
    sub->add_option("FILE", o->file,
                    "the plan: {\"password\": {\"file\": PATH} or {\"env\": VARIABLE}, "
                    "\"targets\": [{\"target\": MAC or IP, \"type\": T, \"values\": {KEY: VALUE}, "
                    "\"password\": ..., \"firmware\": {\"image\": PATH, \"version\": V}}]}")
        ->required();
    AddPasswordOptions(sub, o->password);
    sub->add_flag("--force", o->force,
                  "write an IP address that another device answering the search has");
    sub->add_flag("--keep-going", o->keepGoing,
                  "go on with the next devices after one failed (by default nothing more is "
                  "written)");
    sub->add_option("-j,--jobs", o->jobs,
                    "check and write the devices in this many processes at once (default 1; "
                    "the summary keeps the plan's order)")
        ->check(CLI::Range(1, 64));
    commands.push_back({sub, [&g, o] { return RunApply(g, *o); }});
}

} // namespace cli
