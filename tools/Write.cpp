#include "Write.h"

#include "Output.h"
#include "krconfig.h"

#include <map>
#include <set>

namespace cli
{

namespace
{

std::string CheckReason(int code)
{
    switch (code) {
    case KR_INVALID_NUMBER:
        return "not a number where the field takes one";
    case KR_OUT_OF_RANGE:
        return "a number outside the field's range";
    case KR_INVALID_ADDRESS:
        return "not an address where the field takes one";
    case KR_TOO_LONG:
        return "longer than the field's text width";
    case KR_UNKNOWN_KEY:
        return "the device has no such key";
    case KR_INVALID_VALUE:
        return "a form the field cannot store as given";
    default:
        return "the device would not store it as given";
    }
}

// The library's check of one value on the device read last; KR_OK when it would be stored as
// given.
int LibraryCheck(const std::string &key, const std::string &value)
{
    return KR_CheckModifyConfigUDP(key.c_str(), value.c_str());
}

constexpr int kRefusedUnknown = KR_UNKNOWN_KEY;
constexpr int kRefusedTooLong = KR_TOO_LONG;
constexpr int kRefusedValue = KR_INVALID_VALUE;

} // namespace

size_t ControlCharacterAt(const std::string &text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return i;
    }
    return std::string::npos;
}

std::vector<Refusal> CheckValues(const Values &values)
{
    std::vector<Refusal> refused;
    std::vector<char> buffer(KR_VALUE_SIZE);
    for (const auto &[key, value] : values) {
        Refusal r{key, value, 0, {}};
        buffer[0] = '\0';
        if (KR_GetDevConfigUDP(key.c_str(), buffer.data()) != KR_OK) {
            r.code = kRefusedUnknown;
            r.reason = "the device has no such key";
        } else if (ControlCharacterAt(key) != std::string::npos) {
            r.code = kRefusedValue;
            r.reason = "a control character in the key";
        } else if (const size_t at = ControlCharacterAt(value); at != std::string::npos) {
            r.code = kRefusedValue;
            r.reason =
                (value[at] == '\0' ? std::string("a NUL") : std::string("a control character")) +
                " at character " + std::to_string(at + 1);
        } else if (const std::string tooLong = TooLongForItsField(key, value); !tooLong.empty()) {
            r.code = kRefusedTooLong;
            r.reason = tooLong;
        } else if (const int code = LibraryCheck(key, value); code != KR_OK) {
            r.code = code;
            r.reason = CheckReason(code);
        } else {
            continue;
        }
        refused.push_back(std::move(r));
    }
    return refused;
}

std::string RefusalText(const std::vector<Refusal> &refused)
{
    std::string text;
    for (const Refusal &r : refused) {
        if (!text.empty())
            text += "; ";
        text += r.key + "=" + ShownValue(r.key, r.value, false) + ": " + ResultText(r.code) + " (" +
                r.reason + ")";
    }
    return text;
}

Values Changed(const Values &wanted, const Values &current, std::vector<std::string> *unchanged)
{
    const std::map<std::string, std::string> now(current.begin(), current.end());
    Values changes;
    for (const auto &[key, value] : wanted) {
        const auto it = now.find(key);
        if (it != now.end() && it->second == value) {
            if (unchanged)
                unchanged->push_back(key);
            continue;
        }
        changes.emplace_back(key, value);
    }
    return changes;
}

std::string AddressTakenBy(const Device &d, const std::string &address)
{
    for (const Distinct &other : DistinctAnswers(Search("", kClashSearchMs)))
        if (other.f.ip == address && other.f.mac != d.mac)
            return other.f.mac + " (" + other.f.ip + ", type " + std::to_string(other.f.type) + ")";
    return {};
}

bool WriteOutcome::Ok() const
{
    return result == KR_OK && readBack && Mismatched().empty();
}

std::vector<std::string> WriteOutcome::Mismatched() const
{
    std::vector<std::string> keys;
    for (const ReadBack &v : values)
        if (!v.matches)
            keys.push_back(v.key);
    return keys;
}

WriteOutcome WriteAndReadBack(const Device &d, const Values &changes, const Values &current,
                              const std::string &password)
{
    WriteOutcome o;
    o.result = WriteValues(d, changes, password);
    const std::map<std::string, std::string> before(current.begin(), current.end());
    std::map<std::string, std::string> after;
    // The values as the device holds them now, whether the write took or not.
    o.readBack = TryReadDevice(d) == KR_OK;
    if (o.readBack)
        for (auto &kv : ReadValues())
            after.insert(std::move(kv));
    for (const auto &[key, value] : changes) {
        ReadBack v;
        v.key = key;
        const auto old = before.find(key);
        if (old != before.end())
            v.old = old->second;
        v.wanted = value;
        const auto now = after.find(key);
        if (now != after.end())
            v.read = now->second;
        v.matches = o.readBack && now != after.end() && now->second == value;
        o.values.push_back(std::move(v));
    }
    return o;
}

} // namespace cli
