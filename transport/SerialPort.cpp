#include "transport/SerialPort.h"

#include "platform/SerialLine.h"

#include <cstring>

namespace
{

// The port name field holds this many characters; a longer name is cut.
constexpr size_t kPortNameChars = 259;

} // namespace

CKRSerialPort g_SerialPort;
SerialSettings g_SerialSettings;
std::string g_SerialPortName;

void SetSerialPortName(const std::string &name)
{
    g_SerialPortName = name.substr(0, 259);
}

void ResetSerialSettings()
{
    g_SerialSettings = SerialSettings{};
}

bool EnsureSerialOpen()
{
    if (g_SerialPort.IsOpen()) {
        return true;
    }
    return g_SerialPort.OpenPort(g_SerialPortName.c_str(), g_SerialSettings) != 0;
}

CKRSerialPort::CKRSerialPort() = default;

CKRSerialPort::~CKRSerialPort()
{
    ClosePort();
}

uint32_t CKRSerialPort::ReadIntervalMs(uint32_t baudRate)
{
    if (baudRate == 0) {
        return 1;
    }
    // Four characters of ten bits, in single precision as the line's time-out record takes it.
    float ms = 4.0f * 10.0f * 10.0f * 1000.0f / static_cast<float>(baudRate);
    if (ms < 1.0f) {
        ms = 1.0f;
    }
    return static_cast<uint32_t>(ms);
}

int CKRSerialPort::OpenPort(const char *name, const SerialSettings &settings)
{
    if (IsOpen()) {
        ClosePort();
    }
    m_name = name != nullptr ? std::string(name, strnlen(name, kPortNameChars)) : std::string();
    if (m_name.empty()) {
        return 0;
    }
    platform::SerialLineSettings line;
    line.baudRate = settings.baudRate;
    line.dataBits = settings.dataBits;
    line.parity = settings.parity;
    line.stopBits = settings.stopBits;
    line.rtsControl = settings.rtsControl & 3u;
    line.ctsFlow = (settings.ctsFlow & 1u) != 0;
    line.dsrFlow = (settings.dsrFlow & 1u) != 0;
    auto opened = std::make_unique<platform::SerialLine>();
    if (!opened->Open(m_name.c_str(), line)) {
        return 0;
    }
    m_line = std::move(opened);
    m_interval = ReadIntervalMs(settings.baudRate);
    m_readTimeout = settings.readTimeout;
    m_writeTimeout = settings.writeTimeout;
    return 1;
}

int CKRSerialPort::ClosePort()
{
    if (!m_line) {
        return 0;
    }
    const bool closed = m_line->Close();
    m_line.reset();
    return closed ? 1 : 0;
}

bool CKRSerialPort::IsOpen() const
{
    return m_line && m_line->IsOpen();
}

int CKRSerialPort::Read(void *buffer, uint32_t capacity, uint32_t &count, uint32_t timeoutMs)
{
    count = 0;
    if (!IsOpen()) {
        return 0;
    }
    // The first byte is awaited for the time-out; a packet that has begun is read to its end
    // (the gap after it), bounded by the larger of the time-out and the read time-out setting.
    const uint32_t limit = timeoutMs > m_readTimeout ? timeoutMs : m_readTimeout;
    size_t n = 0;
    const bool ok = m_line->ReadPacket(buffer, capacity, n, timeoutMs, m_interval, limit);
    count = static_cast<uint32_t>(n);
    return ok ? 1 : 0;
}

int CKRSerialPort::Write(const void *buffer, uint32_t length, uint32_t &written, uint32_t timeoutMs,
                         bool discardInput)
{
    written = 0;
    if (!IsOpen()) {
        return 0;
    }
    if (discardInput) {
        m_line->DiscardInput();
    }
    const uint32_t limit =
        (m_writeTimeout != 0 && m_writeTimeout < timeoutMs) ? m_writeTimeout : timeoutMs;
    size_t n = 0;
    const bool ok = m_line->Write(buffer, length, n, limit);
    written = static_cast<uint32_t>(n);
    return ok ? 1 : 0;
}
