// ModelRow: every fact about one device type, written once. A family writes the rows of its
// types (devices/<family>/<Family>Models.cpp, one row per type); the registry builds each of its
// objects from its row(s), and what the library derives by type (type-code normalisation, the
// family names hosts show, the write geometry, the byte order, the read completion, the
// password rule) is read from the rows, never kept in a table of its own.
//
// The common facts are plain members. What only one wire kind needs (a field-table builder and
// block list, Wi-Fi sections, JSON members, the legacy items) is the wire kind's own
// description, `detail`, which only the exchange class of that wire kind reads.
#pragma once

#include "protocol/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace model
{

// The exchange a type's devices speak: one exchange class per kind reads the rows of its kind.
enum class WireKind : uint8_t {
    LegacyItems,     // the legacy item packets of port 8800
    MultiPortBlocks, // numbered configuration blocks, network order (port 8801)
    IndexedBlocks,   // blocks addressed by group and index, host order
    WifiSections,    // the four sections of the Wi-Fi serial modules
    JsonMembers,     // JSON documents of named members
    ZigbeeModule,    // the ZigBee gateway's module parameter block beside its blocks
};

// The packet layout of a block write: the common one, layout B (block id after a 00 06
// command) and layout C (the block id split into a group and an index).
enum class WriteLayout : uint8_t { Common, B, C };

// How a read of the type completes, declared by every row (no default).
enum class ReadCompletion : uint8_t {
    EveryBlock, // when an answer for every block of the block list counted
    InsideRead, // the read waits for its answers inside ReadConfig (the flows do not poll)
    EveryItem,  // when every item the read asked for was answered (legacy)
    // when an answer of the read carried the member that closes it ("IO_FUNC_S")
    ClosingMember,
};

// Whether a write is checked against a password the device keeps ("PASS"), declared by every row.
enum class PasswordRule : uint8_t {
    Checked, // the password is read and compared before a write
    None,    // the family keeps no password: its devices are written with the empty password
};

// How the type's text fields are encoded.
enum class TextEncoding : uint8_t {
    HostCodePage, // the host's code page
    Utf8,         // UTF-8
    ByDevice,     // as the device's answer marks it
};

// The firmware frame form a type's devices take: frames without a length field, or frames with
// one and resend requests.
enum class FirmwareForm : uint8_t { Frame, Length };

// An older type code that stands for the row's code; when `second` is not 0 the normalisation
// also stores it as the second code.
struct TypeAlias {
    uint8_t older;
    uint8_t second;
};

// The length of the block written, by firmware version and block id (write geometry).
using WriteLengthFn = uint32_t (*)(const std::string &version, uint8_t blockId);

struct ModelRow {
    uint8_t code;       // the current type code
    const char *family; // the family name hosts show ("serial server", "CAN gateway" ...)
    WireKind wire;      // which exchange class reads the row
    NumberOrder order;  // how the blocks hold multi-byte numbers
    TextEncoding text;  // how text fields are encoded
    ReadCompletion completion;
    PasswordRule password;
    const TypeAlias *aliases; // older codes standing for this one (null: none)
    size_t aliasCount;
    // Write geometry (block families; null writeLength: the family writes no blocks).
    WriteLayout layout;
    WriteLengthFn writeLength;
    bool lengthInCommand;         // the common layout carries the block length in its command
    bool restartKeepsDestination; // the restart goes to the destination of the last exchange
    // The wire kind's own description (null when it needs none), read only by its exchange class.
    const void *detail;
    uint8_t writePorts;    // the number of ports a layout-C write addresses (0: other layouts)
    FirmwareForm firmware; // the firmware frame form of the type's devices
};

// A write length that depends on neither firmware version nor block.
template <uint32_t N>
uint32_t FixedWriteLength(const std::string & /*version*/, uint8_t /*blockId*/)
{
    return N;
}

// Every row of the library, in registry order. The registry defines them (it is the one place
// that knows the families); the layers below cannot link to them and read them through the
// index (protocol/ModelIndex.h), which the manager gives this list.
extern const ModelRow *const kModelRows[];
extern const size_t kModelRowCount;

// Short names of the column values, for the families' tables of rows (using namespace
// model::columns), so that a row stays one line.
namespace columns
{
constexpr WireKind kBlocks = WireKind::MultiPortBlocks;
constexpr WireKind kIndexedBlocks = WireKind::IndexedBlocks;
constexpr NumberOrder kNet = NumberOrder::Network;
constexpr NumberOrder kHost = NumberOrder::Host;
constexpr TextEncoding kHostText = TextEncoding::HostCodePage;
constexpr TextEncoding kUtf8 = TextEncoding::Utf8;
constexpr TextEncoding kByDevice = TextEncoding::ByDevice;
constexpr ReadCompletion kEveryBlock = ReadCompletion::EveryBlock;
constexpr PasswordRule kChecked = PasswordRule::Checked;
constexpr WriteLayout kCommon = WriteLayout::Common;
constexpr WriteLayout kLayoutB = WriteLayout::B;
constexpr WriteLayout kLayoutC = WriteLayout::C;
constexpr FirmwareForm kFrame = FirmwareForm::Frame;
constexpr FirmwareForm kLength = FirmwareForm::Length;
} // namespace columns

// The row of a current type code, or of an older code that stands for one; null when the
// library configures no such type (or the index was given no rows yet). In ModelIndex.cpp.
const ModelRow *FindModelRow(uint8_t code);

} // namespace model
