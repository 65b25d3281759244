// The timed-transmission list of the CAN gateways: up to 32 entries of 31 bytes in block 0 after
// a channel's rows, read and written as one value. Its entry count is the channel's
// "CAN<n>_TIMER_TX_COUNT", one byte 69 bytes before the list.
//
// A read gives the count in two digits, then per entry its number in two digits, its 16-bit
// value in four lower-case hexadecimal digits and its text (at most 26 bytes, up to a NUL). A
// written value is the count in two digits, then one 32-character chunk per entry: the number in
// two hexadecimal digits, the value in four, 26 text characters. Only devices that keep their
// numbers in network order have the list: in host order a read yields no key and a write stores
// no count.
#pragma once

#include "protocol/engine/AnalyseData.h"

// The field type of a timer-list row.
enum : uint8_t {
    FT_CAN_TIMER_LIST = FT_FAMILY_FIRST,
};

namespace can
{

// The codec of FT_CAN_TIMER_LIST rows.
const IFieldCodec &TimerListCodec();

// The engine of the CAN tables: the shared field types and the timer list.
CAnalyseData TableEngine();

} // namespace can
