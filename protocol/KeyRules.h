// Key rules that several field-table families share: hidden enable keys, the "invalid" form of
// a disabled destination, and the enable bits kept in step with staged destinations and
// address filters. A family's key hooks call these; they hold no state.
#pragma once

#include "protocol/engine/AnalyseData.h"

#include <functional>
#include <string>

namespace keyrules
{

// Looks up a field of the protocol's table by key (FindField); null when there is none.
using FieldLookup = std::function<const FieldDescriptor *(const char *key)>;
// Looks up a value of the last read by key, unfiltered (GetRawConfig); false when absent.
using RawLookup = std::function<bool(const char *key, std::string &value)>;

// The port number a per-port key carries from its second character on ("C3_D1" gives 3).
int PortOfKey(const char *key);
// A key from a pattern with one %d ("COM%d_ENABLEST", 2: "COM2_ENABLEST").
std::string PortKey(const char *pattern, int n);

// Keys containing "ENABLEST" or "ENIPFILTER" are not handed out.
bool IsHiddenKey(const char *key);

// "C%d_D1" / "C%d_D2" read as "invalid" while their bit (0 / 1) of "COM%d_ENABLEST" in the last
// read is 0: 1 and out set; 0 (out untouched) for every other key, or when the enable value is
// absent.
int TranslateDestination(const char *key, const RawLookup &raw, std::string &out);

// True when "invalid" staged for key is stored as given: a "_D1" / "_D2" destination whose
// enable row ("COM%d_ENABLEST" of its port) the table has; the write clears its bit instead.
bool TakesInvalid(const char *key, const FieldLookup &find);

// Keeps the enable bits in step with a staged value while the engine encodes it:
// - "_D1" / "_D2": bit 0 / 1 of "COM%d_ENABLEST" is set, or cleared for "invalid"; an
//   "invalid" destination is not encoded (1: the engine keeps the destination's bytes);
// - "IPF%d": the bit of "ENIPFILTER%d" that its row names is set, or cleared for "invalid";
//   the range is encoded too (0).
// Other keys: 0, nothing changed. A missing enable row, or a block never read, changes nothing.
int ApplyEnableBits(const std::string &key, const char *value, const FieldLookup &find,
                    BlockBuffers &blocks);

} // namespace keyrules
