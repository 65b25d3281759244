// CKRSerialPort: the one serial port of the library (g_SerialPort), its ten shared settings
// (g_SerialSettings) and its name (g_SerialPortName). Packets travel unframed; one Read returns
// the bytes that arrived without a pause longer than the inter-character gap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform
{
class SerialLine;
}

// The ten shared settings, in their fixed order, with the defaults every protocol writes.
struct SerialSettings {
    uint32_t baudRate = 115200;
    uint32_t dataBits = 8;
    uint32_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint32_t stopBits = 0; // 0 one, 1 one and a half, 2 two
    uint32_t reserved = 0;
    uint32_t rtsControl = 1; // 0 off, 1 on, 2 handshake, 3 toggle
    uint32_t ctsFlow = 0;    // bit 0: output flow control by CTS
    uint32_t dsrFlow = 0;    // bit 0: output flow control by DSR
    uint32_t readTimeout = 1000;
    uint32_t writeTimeout = 1000;
};

class CKRSerialPort
{
  public:
    CKRSerialPort();
    ~CKRSerialPort();
    CKRSerialPort(const CKRSerialPort &) = delete;
    CKRSerialPort &operator=(const CKRSerialPort &) = delete;

    int OpenPort(const char *name, const SerialSettings &settings);
    // Nonzero when the handle was closed; 0 when it was not open or closing failed.
    int ClosePort();
    bool IsOpen() const;
    // One packet: waits up to timeoutMs for the first byte, then reads until the line has been
    // quiet for ReadIntervalMs. Nonzero when at least one byte was read.
    int Read(void *buffer, uint32_t capacity, uint32_t &count, uint32_t timeoutMs);
    // Discards unread input first when discardInput is set (the start of an exchange).
    int Write(const void *buffer, uint32_t length, uint32_t &written, uint32_t timeoutMs,
              bool discardInput = true);
    // Read interval in ms for a baud rate: 4 * 10 * 10 * 1000 / baud, at least 1.
    static uint32_t ReadIntervalMs(uint32_t baudRate);

  private:
    std::string m_name;
    std::unique_ptr<platform::SerialLine> m_line;
    uint32_t m_interval = 3;
    uint32_t m_readTimeout = 1000;
    uint32_t m_writeTimeout = 1000;
};

extern CKRSerialPort g_SerialPort;
extern SerialSettings g_SerialSettings;
extern std::string g_SerialPortName; // at most 259 characters
// Sets g_SerialPortName, cut to its 259 characters.
void SetSerialPortName(const std::string &name);

// Resets g_SerialSettings to the defaults (every protocol constructor does this).
void ResetSerialSettings();
// True when g_SerialPort is open, otherwise the result of opening it with the shared settings.
bool EnsureSerialOpen();
