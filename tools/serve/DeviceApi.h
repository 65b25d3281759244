// What the page can ask of the devices, over the library's public header: search, read, write,
// command, backup and restore. Answers are JSON for the page; secrets never leave in clear.
//
// The library runs one flow at a time, and a flow here is several library calls (read, stage,
// write, read back): each runs whole under one lock. A request that finds the lock taken waits
// for it; Status() tells the page what runs and how many wait.
#pragma once

#include "BackupFormat.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace serve
{

using Json = nlohmann::ordered_json;

// A request the server refuses before anything is written: HTTP 400 with its message as
// "error", and the members of the detail beside it ("invalid", "clashes", "differences",
// "confirm").
class BadRequest : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
    BadRequest(const std::string &message, Json detail)
        : std::runtime_error(message), m_detail(std::move(detail))
    {
    }
    const Json &Detail() const { return m_detail; }

  private:
    Json m_detail = Json::object();
};

// What a restore may do beyond writing a backup onto the device it came from.
struct RestoreOptions {
    bool preview = false;     // list the changes, write nothing
    bool replacement = false; // the backup is of another unit (another MAC)
    bool force = false;       // another type or key set: write the keys both have
    bool withAddress = false; // write the backup's IP too
};

// A device as the page names it: its MAC and/or address, and its type code.
struct DeviceRef {
    std::string mac; // normalised, or empty
    std::string ip;  // dotted, or empty
    uint8_t type = 0;

    std::string Name() const;
    // The key of the remembered key lists: the same device whatever the page gave.
    std::string Id() const;
};

// Reads {"mac": "...", "ip": "...", "type": N} (either address may be missing, not both);
// throws BadRequest naming what is malformed.
DeviceRef ParseDeviceRef(const Json &j);

class DeviceApi
{
  public:
    // Broadcasts the search (waitMs to collect the answers) and lists what answered; devices that
    // share an address are marked as a clash.
    Json Search(uint32_t waitMs);

    // Reads the device: its values in groups, secrets as "set" or not, never their value. A
    // device whose read restarts it is read only when confirmed (else BadRequest with the note).
    Json Read(const DeviceRef &d, bool confirmed = false);

    // Reads the device and checks the values as Write would, writing nothing: which the device
    // would not store as given, which it holds already, and an address another device has.
    Json Check(const DeviceRef &d, const std::vector<std::pair<std::string, std::string>> &values);

    // Writes the values after the password check and reads the device back. Every key must be
    // one the last read of this device listed and not one of those it only reports, every value
    // one the device stores as given, an IP no other device of the last search has (unless
    // allowClash); otherwise BadRequest before anything is sent. Values the device holds
    // already are not written; with none left nothing is.
    Json Write(const DeviceRef &d, const std::vector<std::pair<std::string, std::string>> &values,
               const std::string &password, bool allowClash = false);

    // "RESETDEV" (restart) or "RESETDEVDEFAULT" (restore the defaults).
    Json Command(const DeviceRef &d, const std::string &command);

    // Reads the device and returns its backup (the shared backup format).
    Json Backup(const DeviceRef &d, bool confirmed = false);

    // Writes the backup's values that differ from the device's after the password check, with
    // the command line's safeguards: another MAC only as a replacement, another type or key set
    // only forced, never the MAC, the IP only when asked, every value checked; a preview lists
    // old and new values and writes nothing.
    Json Restore(const DeviceRef &d, const backup::Backup &b, const std::string &password,
                 const RestoreOptions &o = {});

    // {"busy": bool, "flow": "reading 02:4B:...", "waiting": N}: never waits.
    Json Status() const;

    // Runs work as one flow, what naming it in the status (waits for the flow before it): for
    // the flows kept in files of their own.
    void RunFlow(const std::string &what, const std::function<void()> &work);

  private:
    class Flow;

    // Keeps the keys and the text-field widths of the device's read that gave the values (call
    // right after it): what Write and Restore check against.
    void Remember(const DeviceRef &d,
                  const std::vector<std::pair<std::string, std::string>> &values);
    // The answer of a write or restore: nothing to write (values as they are), or the changes
    // written and read back, with what was written and what the device then holds.
    Json WriteAnswer(Json j, const DeviceRef &d,
                     const std::vector<std::pair<std::string, std::string>> &changes,
                     const std::vector<std::pair<std::string, std::string>> &current,
                     const std::string &password);
    // The keys of the last read of the device; BadRequest when it was never read.
    std::set<std::string> KnownKeys(const DeviceRef &d) const;
    // BadRequest when the value is longer than the key's text field on the device's last read.
    void CheckWidth(const DeviceRef &d, const std::string &key, const std::string &value) const;
    void CheckWidths(const DeviceRef &d,
                     const std::vector<std::pair<std::string, std::string>> &values) const;

    std::mutex m_flow; // held for a whole flow
    mutable std::mutex m_state;
    std::string m_running;
    int m_waiting = 0;
    std::map<std::string, std::set<std::string>> m_keys; // by DeviceRef::Id()
    // Widths of the text fields of each device's last read, by DeviceRef::Id() and key.
    std::map<std::string, std::map<std::string, uint32_t>> m_widths;
    std::map<std::string, std::string> m_versions; // by MAC, from the last search
    // The devices of the last search, by address: MAC, type.
    std::map<std::string, std::vector<std::pair<std::string, uint8_t>>> m_seenAt;

    // The other devices of the last search that answer at the address.
    Json ClashesAt(const std::string &ip, const std::string &ownMac) const;
};

} // namespace serve
