// Wire forms of the legacy TCP commands: the checksummed control frames and the file table and
// chunks of the file download. Pure functions over byte buffers; the frame search reads only
// inside the length it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krlegacy
{

struct ControlCommand {
    const char *name;
    uint8_t code;
    uint8_t dataSent;   // bytes of data the frame carries (the parameter's number)
    uint8_t answerUsed; // bytes of answer data the command reads
};
const ControlCommand *FindControlCommand(const char *name);
// 0xAA, code, L, data, XOR of the bytes before it, 0x0D.
std::vector<uint8_t> ControlFrame(uint8_t code, const uint8_t *data, uint8_t length);
// The first frame 0xAA, code, L, data, XOR lying wholly inside the buffer with a correct XOR
// byte. Its data offset, or -1 when there is none.
int FindControlFrame(const uint8_t *data, size_t length, uint8_t code, uint8_t &dataLength);
// The text a command writes for its answer data ("%d,%d"); false when the data is too short
// or the command writes nothing.
bool ControlAnswerText(const ControlCommand &command, const uint8_t *data, uint8_t dataLength,
                       std::string &text);

// ---- File download.
constexpr size_t kMaxDownloadFiles = 5;
constexpr uint32_t kDownloadStart = 0x20000;
constexpr uint32_t kDownloadLimit = 0x1C000; // rounded sizes must stay below it
constexpr uint32_t kChunkSize = 512;
constexpr uint8_t kAckByte = 0x6B;

struct DownloadFile {
    std::string path;
    std::string name; // the part after the last path separator
    uint32_t start = 0;
    uint32_t size = 0;
};

// The "*"-separated paths of a "DOWNLOAD" parameter; empty parts are dropped.
std::vector<std::string> SplitPaths(const char *parameter);
std::string FileNameOf(const std::string &path);
// Start addresses from kDownloadStart, each after the previous file rounded up to 512 bytes.
// false when the rounded sizes add up to kDownloadLimit or more.
bool AssignStarts(std::vector<DownloadFile> &files);
std::vector<uint8_t> FileTable(const std::vector<DownloadFile> &files);
std::vector<uint8_t> FileChunk(uint8_t index, uint32_t offset, const uint8_t *bytes, size_t length);

} // namespace krlegacy
