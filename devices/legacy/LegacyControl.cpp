// Wire forms of the legacy TCP commands: the checksummed control frames and the file table and
// chunks of the file download.
#include "devices/legacy/LegacyControl.h"

#include <cstring>

namespace krlegacy
{

namespace
{

// The last column also selects the answer layout in ControlAnswerText: 4 means two 16-bit values,
// 2 means two single bytes, and 0 means the command writes no text.
const ControlCommand kControlCommands[] = {
    // clang-format off
    // name, code, data bytes sent, answer bytes used
    {"RESETDEV",   4,   0,        0},
    {"GETADC",     5,   0,        4},
    {"GETIOSTAT",  1,   0,        2},
    {"SETIODIR",   2,   1,        0},
    {"SETIOLEVEL", 3,   1,        0},
    // clang-format on
};

const uint8_t kFrameStart = 0xAA;
const uint8_t kFrameEnd = 0x0D;

void PutLittleEndian32(std::vector<uint8_t> &out, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutBigEndian16(std::vector<uint8_t> &out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

} // namespace

// The result points into the static table, so it stays valid and must not be freed. Names are
// compared with case, and an unknown or null name gives null.
const ControlCommand *FindControlCommand(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const ControlCommand &command : kControlCommands)
        if (std::strcmp(command.name, name) == 0)
            return &command;
    return nullptr;
}

std::vector<uint8_t> ControlFrame(uint8_t code, const uint8_t *data, uint8_t length)
{
    std::vector<uint8_t> frame = {kFrameStart, code, length};
    frame.insert(frame.end(), data, data + length);
    // The XOR covers start byte, code and length as well as the data. RESETDEV has code 4 and no
    // data, so AA ^ 04 ^ 00 = AE and the frame is AA 04 00 AE 0D.
    uint8_t check = 0;
    for (uint8_t byte : frame)
        check ^= byte;
    frame.push_back(check);
    frame.push_back(kFrameEnd);
    return frame;
}

int FindControlFrame(const uint8_t *data, size_t length, uint8_t code, uint8_t &dataLength)
{
    if (data == nullptr)
        return -1;
    for (size_t i = 0; i + 3 <= length; ++i) {
        if (data[i] != kFrameStart || data[i + 1] != code)
            continue;
        const uint8_t n = data[i + 2];
        // The five bytes besides the data are start, code, length, XOR and the closing byte, so
        // four data bytes need nine in the buffer. A frame still arriving is passed over here, and
        // ControlExchange searches again after its next receive.
        if (i + n + 5u > length)
            continue;
        uint8_t check = 0;
        for (size_t j = i; j < i + 3 + n; ++j)
            check ^= data[j];
        // A start byte inside unrelated data can look like a header; a wrong XOR moves the search
        // on by one byte, so a real frame that overlaps it is still found.
        if (check != data[i + 3 + n])
            continue;
        dataLength = n;
        return static_cast<int>(i + 3);
    }
    return -1;
}

bool ControlAnswerText(const ControlCommand &command, const uint8_t *data, uint8_t dataLength,
                       std::string &text)
{
    // This check comes before the fixed indexes below, which read up to data[3] or data[1].
    if (command.answerUsed == 0 || dataLength < command.answerUsed)
        return false;
    char out[32];
    // The 16-bit values are big-endian: 01 02 03 04 gives "258,772".
    if (command.answerUsed == 4)
        std::snprintf(out, sizeof out, "%u,%u", data[0] * 256u + data[1], data[2] * 256u + data[3]);
    else
        std::snprintf(out, sizeof out, "%u,%u", data[0], data[1]);
    text = out;
    return true;
}

std::vector<std::string> SplitPaths(const char *parameter)
{
    std::vector<std::string> paths;
    if (parameter == nullptr)
        return paths;
    std::string current;
    for (const char *c = parameter;; ++c) {
        // The terminator closes a path just as "*" does, so the last path needs no trailing
        // separator: "a**b" gives "a" and "b".
        if (*c == '*' || *c == '\0') {
            if (!current.empty())
                paths.push_back(current);
            current.clear();
            if (*c == '\0')
                break;
        } else {
            current += *c;
        }
    }
    return paths;
}

std::string FileNameOf(const std::string &path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AssignStarts(std::vector<DownloadFile> &files)
{
    uint64_t total = 0;
    for (DownloadFile &file : files) {
        // The start is set before this file's size is added, so it depends on the earlier files
        // alone. A first file of 513 bytes takes 1024, which puts the second at 0x20400. When the
        // limit is reached, starts already assigned stay in the list.
        file.start = static_cast<uint32_t>(kDownloadStart + total);
        total += (static_cast<uint64_t>(file.size) + kChunkSize - 1) / kChunkSize * kChunkSize;
        if (total >= kDownloadLimit)
            return false;
    }
    return true;
}

std::vector<uint8_t> FileTable(const std::vector<DownloadFile> &files)
{
    const uint32_t count = static_cast<uint32_t>(files.size());
    std::vector<uint8_t> table = {0xAA, 0x55, 0x10};
    // A table entry is 24 bytes: 16 of name, 4 of size and 4 of start. Two files give 50 here and
    // a table of 58 bytes; an empty list, as used for erasing, gives the 10-byte head with a count
    // of 0.
    PutBigEndian16(table, count * 24 + 2);
    table.push_back(0x00);
    table.push_back(0x00);
    PutBigEndian16(table, count);
    table.push_back(0xFF);
    for (const DownloadFile &file : files) {
        uint8_t name[16] = {};
        // Copying at most 15 bytes keeps a zero at the end of the name field, and longer names are
        // cut.
        std::memcpy(name, file.name.data(), std::min<size_t>(file.name.size(), 15));
        table.insert(table.end(), name, name + 16);
        // Size and start are little-endian, unlike the length and count in the head.
        PutLittleEndian32(table, file.size);
        PutLittleEndian32(table, file.start);
    }
    return table;
}

std::vector<uint8_t> FileChunk(uint8_t index, uint32_t offset, const uint8_t *bytes, size_t length)
{
    std::vector<uint8_t> chunk = {0xAA, 0x55, 0x20};
    // The length field is the data length plus 3, so a full 512-byte chunk carries 515 (02 03).
    // The whole chunk is 526 bytes, as 14 bytes come before the data.
    PutBigEndian16(chunk, static_cast<uint32_t>(length + 3));
    chunk.push_back(0x00);
    chunk.push_back(0x00);
    chunk.push_back(index);
    chunk.push_back(0x00);
    chunk.push_back(0x00);
    // The offset goes out high byte first, the reverse of the addresses in the file table.
    for (unsigned i = 0; i < 4; ++i)
        chunk.push_back(static_cast<uint8_t>(offset >> (8 * (3 - i))));
    chunk.insert(chunk.end(), bytes, bytes + length);
    return chunk;
}

} // namespace krlegacy
