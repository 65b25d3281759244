// Writing values the way every host does it: each value checked on the device read last before
// anything is sent, values the device already holds left out, and the device read again after
// the write, a value that reads back different being a failed write.
#pragma once

#include "Device.h"

#include <string>
#include <utility>
#include <vector>

namespace cli
{

using Values = std::vector<std::pair<std::string, std::string>>;

// A value the device would not store as given.
struct Refusal {
    std::string key;
    std::string value;
    int code = 0;       // the library's check result (KR_OUT_OF_RANGE ...)
    std::string reason; // for a person
};

// Checks every value on the device read last: a key it lacks, a control character or a NUL, a
// value longer than its text field, and what the library's check refuses. Empty when every
// value would be stored exactly as given.
std::vector<Refusal> CheckValues(const Values &values);

// "C1_PORT=70000: 112 out of range (...)", one per refusal, "; " apart.
std::string RefusalText(const std::vector<Refusal> &refused);

// The values that differ from the device's; those equal to it go to unchanged.
Values Changed(const Values &wanted, const Values &current, std::vector<std::string> *unchanged);

// One written value as the device holds it after the write.
struct ReadBack {
    std::string key;
    std::string old;
    std::string wanted;
    std::string read;
    bool matches = false;
};

struct WriteOutcome {
    int result = 0;        // of the write
    bool readBack = false; // the read after it answered
    std::vector<ReadBack> values;

    // The write took and every value reads back as wanted.
    bool Ok() const;
    // The keys that read back different.
    std::vector<std::string> Mismatched() const;
};

// Writes the changes after the password check, then reads the device again and compares.
// current holds the values before the write.
WriteOutcome WriteAndReadBack(const Device &d, const Values &changes, const Values &current,
                              const std::string &password);

// Another device that answers the search at the address a write would give this one: its name,
// empty when none does. The search replaces nothing of the library's last read.
std::string AddressTakenBy(const Device &d, const std::string &address);

// The first control character or NUL of a text: its position, or npos.
size_t ControlCharacterAt(const std::string &text);

} // namespace cli
