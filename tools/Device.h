// What every device command shares: the global options, the library session, naming a device
// (with its type found by a search when not given), reading it and writing staged values.
#pragma once

#include "Input.h"
#include "Progress.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cli
{

using Json = nlohmann::ordered_json;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the library or the device reported a failure
constexpr int kExitUsage = 2;  // bad input: nothing was sent

constexpr uint32_t kDefaultSearchWaitMs = 1000;
constexpr uint32_t kMaxSearchWaitMs = 60000;
// How long the search for another device at an address a write would give waits.
constexpr uint32_t kClashSearchMs = 500;

// A failure reported by the library or the device, after something was sent, with the
// library's result when one tells it.
class OperationError : public std::runtime_error
{
  public:
    explicit OperationError(const std::string &message, int code = 0)
        : std::runtime_error(message), m_code(code)
    {
    }
    int Code() const { return m_code; }

  private:
    int m_code;
};

// Asks on stderr and reads the answer from stdin: true for y or yes.
bool Confirm(const std::string &question);

// Whether PrintJson has printed the run's JSON already (a failure then prints no second one).
bool JsonPrinted();

// Options that apply to every subcommand.
struct GlobalOptions {
    bool json = false;
    bool showSecrets = false; // passwords and keys in clear instead of the mask
    std::string card;
    std::string serial;
    std::string ini;
};

// Checks the global options; called before anything is sent.
void CheckGlobals(GlobalOptions &g);

// The options that name one device.
struct DeviceOptions {
    std::string target;
    std::string ip;
    std::string mac;
    std::string type; // empty: found by a search
    std::string by;
    bool forceType = false; // --type wins over the type the device reports
};

// TARGET, --type (optional: a search finds it), --ip, --mac and, with withBy, --by.
void AddDeviceOptions(CLI::App *sub, DeviceOptions &o, bool withBy);

struct PasswordOptions {
    std::string password;
    std::string file;
    CLI::Option *passwordOpt = nullptr;
    CLI::Option *fileOpt = nullptr;

    std::string Resolve() const;
};

void AddPasswordOptions(CLI::App *sub, PasswordOptions &p);

enum class Method { ByIp, ByMac, Both };

struct Device {
    std::string ip;
    std::string mac;
    uint8_t type = 0;
    bool typeKnown = false; // false until --type or a search gave it
    bool methodGiven = false;
    bool forceType = false;
    Method method = Method::ByIp;
    std::string version; // as the search reported it, when a search found the device

    std::string Name() const;
    Json ToJson() const;
};

// Checks the device options: TARGET and --ip/--mac give the address and the MAC, --by the way
// to address the device (by default the one the given parts allow).
Device ResolveDevice(const DeviceOptions &o);

// The library session of one run: the device-type table, the adapter and the serial channel
// chosen by the global options, set up before the first library call.
class Session
{
  public:
    explicit Session(const GlobalOptions &g);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

  private:
    bool m_serial = false;
};

// One answer to the search.
struct Found {
    std::string ip;
    std::string mac;
    uint8_t type = 0;
    std::string version;
    uint8_t subCode = 0;
    uint32_t extra = 0;
};

// Sends the search (broadcast, or to one address) and collects the answers for up to waitMs;
// done, when given, ends the wait early once the answers so far suffice.
std::vector<Found> Search(const std::string &ip, uint32_t waitMs,
                          const std::function<bool(const std::vector<Found> &)> &done = {});

// The answers of one search, one per MAC and address (the same device may answer twice, on two
// ports), each with the other MACs that answer with its address: the first few of them and
// their count (a flood of answers from one address costs memory in proportion to the answers).
struct Distinct {
    Found f;
    std::vector<std::string> clashesWith; // at most kClashesListed
    size_t clashCount = 0;                // every other MAC at the address
};
constexpr size_t kClashesListed = 4;
std::vector<Distinct> DistinctAnswers(const std::vector<Found> &found);

// Completes a device named without --type: a search finds its type (and the part of MAC and
// address not given) and says so on stderr. With --type a short search asks the device for its
// firmware: a device that reports another type is refused (InputError naming both) unless
// --force-type, one that does not answer is read after a warning on stderr.
// Throws OperationError when nothing or more than one device answers for it.
// The message goes through the progress line when one is given.
void FindBySearch(Device &d, Progress *progress = nullptr);

// Reads the device the way its method addresses it; the library's result.
int TryReadDevice(const Device &d);
// Reads the device; throws OperationError with the result and a hint when it fails.
void ReadDevice(const Device &d);

// Every key and value of the last read, in the device's order.
std::vector<std::pair<std::string, std::string>> ReadValues();
// The key's value is longer than its text field on the device read last (the write would cut
// it): the message, empty when it fits or the library knows no width for the key.
std::string TooLongForItsField(const std::string &key, const std::string &value);

// Whether devices of the type keep a configuration password, by the library's rule for the
// type (KR_GetTypePasswordRule); a type that keeps none is written with the empty password.
bool KeepsPassword(uint8_t type);
// Stages the values and writes them after the password check; the library's result. A type
// that keeps no password is written with the empty one, whatever password is given.
int WriteValues(const Device &d, const std::vector<std::pair<std::string, std::string>> &values,
                const std::string &password);

// Why a read or write failed, for the message.
std::string MethodHint(const Device &d, int code);

// "1 value", "3 values".
std::string ValueCount(size_t count);

// {"code": 102, "name": "password mismatch"}: a library result in the JSON output.
Json ResultJson(int code);

// Text from a device that is not UTF-8 is printed with replacement characters.
void PrintJson(const Json &j);

} // namespace cli
