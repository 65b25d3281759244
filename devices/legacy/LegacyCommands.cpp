// The legacy device commands: UDP command items, TCP control frames with their answers, and
// the file download into the device.
#include "devices/legacy/LegacyControl.h"
#include "devices/legacy/ProtocolOld.h"

#include "platform/Clock.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

using namespace krlegacy;

namespace
{

// How long an answer is waited for, ms, and the room it is read into, bytes.
struct AnswerWait {
    uint32_t ms;
    int32_t capacity;
};
constexpr AnswerWait kControlAnswer = {2000, 256}; // the answer frame of a control command
constexpr AnswerWait kTableAck = {2000, 512};      // the file table's acknowledgement
constexpr AnswerWait kChunkAck = {200, 100};       // each chunk's acknowledgement

bool Is(const char *command, const char *name)
{
    return std::strcmp(command, name) == 0;
}

// Size of a regular file; false for a path that does not exist or is no regular file.
bool RegularFileSize(const std::string &path, uint32_t &size)
{
    std::error_code error;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, error) || error)
        return false;
    const uintmax_t bytes = std::filesystem::file_size(p, error);
    if (error || bytes > UINT32_MAX)
        return false;
    size = static_cast<uint32_t>(bytes);
    return true;
}

// Every path of a download list names a regular file that can be read.
bool AllReadableFiles(const char *parameter)
{
    for (const std::string &path : SplitPaths(parameter)) {
        uint32_t size = 0;
        if (!RegularFileSize(path, size) || !std::ifstream(path, std::ios::binary))
            return false;
    }
    return true;
}

} // namespace

int CKRProtocolOld::SendCommand(int typeCode, const char *command, const char *parameter)
{
    if (IsMyType(typeCode) == 0)
        return 0;
    command = command != nullptr ? command : "";
    parameter = parameter != nullptr ? parameter : "";
    const bool download = Is(command, "DOWNLOAD");
    const bool erase = Is(command, "ERASE");
    // The device takes at most five files: a longer list is refused before anything happens.
    if (download && SplitPaths(parameter).size() > kMaxDownloadFiles)
        return 0;
    // So is a list naming a path that is no readable regular file: the device would be left
    // erased and reset with nothing to run.
    if (download && !AllReadableFiles(parameter))
        return 0;
    if (OpenConfigSocket(m_port) == 0)
        return 0;
    BeginExchange();
    if (download || erase) {
        // The result is the reset's, whatever became of the transfer.
        TransferFiles(erase, parameter);
        return SendCommand(typeCode, "RESETDEV", "0");
    }

    const bool reset = Is(command, "RESETDEV");
    std::vector<uint8_t> packet;
    const ControlCommand *control = nullptr;
    if (m_method == KR_MODE_TCP) {
        control = FindControlCommand(command);
        if (control != nullptr) {
            const uint8_t number = static_cast<uint8_t>(TextNumber(parameter));
            packet = ControlFrame(control->code, &number, control->dataSent);
        }
    } else if (m_method == KR_MODE_UDP) {
        packet = BuildCommandItems(command, typeCode, parameter);
    }
    if (packet.empty())
        return 0;
    if (reset)
        AppendMacTrailer(packet, m_targetMac.c_str());
    if (m_configSocket.Send(packet.data(), static_cast<uint32_t>(packet.size())) <= 0)
        return 0;
    if (control != nullptr && ControlExchange(*control, parameter) == 0) {
        m_configSocket.Close();
        return 0;
    }
    // Other TCP commands keep the connection for the next command.
    if (reset && m_method == KR_MODE_TCP)
        m_configSocket.Close();
    return 1;
}

int CKRProtocolOld::ControlExchange(const ControlCommand &command, const char *parameter)
{
    // Collects what arrives within the window until it holds an answer frame: a frame may
    // come after unrelated bytes, or in more than one segment.
    uint8_t answer[kControlAnswer.capacity];
    size_t received = 0;
    int offset = -1;
    uint8_t dataLength = 0;
    const uint32_t start = platform::TickMs();
    while (received < sizeof answer) {
        const uint32_t elapsed = platform::TickMs() - start;
        if (elapsed >= kControlAnswer.ms)
            break;
        int32_t capacity = static_cast<int32_t>(sizeof answer - received);
        const int n = m_configSocket.Receive(answer + received, capacity, nullptr,
                                             kControlAnswer.ms - elapsed);
        if (n <= 0 || n > capacity)
            break;
        received += static_cast<size_t>(n);
        offset = FindControlFrame(answer, received, command.code, dataLength);
        if (offset >= 0)
            break;
    }
    if (offset < 0)
        return 0;
    if (command.answerUsed == 0)
        return 1;
    std::string text;
    if (!ControlAnswerText(command, answer + offset, dataLength, text))
        return 0; // fewer data bytes than the command reads
    // The parameter is the host's value buffer (KR_VALUE_SIZE bytes); the text is at most
    // "65535,65535".
    char *out = const_cast<char *>(parameter);
    if (out != nullptr)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

bool CKRProtocolOld::WaitAck(uint32_t timeoutMs, int32_t capacity)
{
    std::vector<uint8_t> answer(static_cast<size_t>(capacity));
    int32_t length = capacity;
    const int n = m_configSocket.Receive(answer.data(), length, nullptr, timeoutMs);
    return n > 0 && n <= capacity && answer[static_cast<size_t>(n) - 1] == kAckByte;
}

int CKRProtocolOld::TransferFiles(bool erase, const char *parameter)
{
    m_files.clear();
    if (!erase) {
        for (const std::string &path : SplitPaths(parameter)) {
            DownloadFile file;
            file.path = path;
            file.name = FileNameOf(path);
            // A path that does not exist or names a directory fails before anything is sent.
            if (!RegularFileSize(path, file.size))
                return 0;
            m_files.push_back(file);
        }
        if (m_files.empty() || !AssignStarts(m_files))
            return 0;
    }

    const std::vector<uint8_t> table = FileTable(m_files);
    if (m_configSocket.Send(table.data(), static_cast<uint32_t>(table.size())) <= 0)
        return 0;
    if (!WaitAck(kTableAck.ms, kTableAck.capacity))
        return 0;

    for (size_t index = 0; index < m_files.size(); ++index) {
        const DownloadFile &file = m_files[index];
        std::ifstream in(file.path, std::ios::binary);
        if (!in)
            return 0;
        std::vector<uint8_t> bytes;
        bytes.reserve(file.size);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            return 0;
        // Never more than the table announced for this file.
        if (bytes.size() > file.size)
            bytes.resize(file.size);
        for (size_t offset = 0; offset < bytes.size(); offset += kChunkSize) {
            const size_t piece = std::min<size_t>(kChunkSize, bytes.size() - offset);
            const std::vector<uint8_t> chunk =
                FileChunk(static_cast<uint8_t>(index), static_cast<uint32_t>(offset),
                          bytes.data() + offset, piece);
            if (m_configSocket.Send(chunk.data(), static_cast<uint32_t>(chunk.size())) <= 0)
                return 0;
            if (!WaitAck(kChunkAck.ms, kChunkAck.capacity))
                return 0;
        }
    }
    return 1;
}
