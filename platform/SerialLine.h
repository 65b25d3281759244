// SerialLine: one serial device opened exclusively in raw mode, with reads that end at the gap
// after a packet and writes bounded by a time-out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform
{

// Line settings with the Windows codes the library's callers use.
struct SerialLineSettings {
    uint32_t baudRate = 115200;
    uint32_t dataBits = 8;   // 5 to 8
    uint32_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint32_t stopBits = 0;   // 0 one, 1 one and a half (two on this platform), 2 two
    uint32_t rtsControl = 1; // 0 off, 1 on, 2 handshake, 3 toggle (on here)
    bool ctsFlow = false;    // output flow control by CTS
    bool dsrFlow = false;    // output flow control by DSR (ignored on POSIX)
};

class SerialLine
{
  public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine &) = delete;
    SerialLine &operator=(const SerialLine &) = delete;

    // Opens an existing device for reading and writing. False when it cannot be opened or
    // refuses the settings (it is closed again then). Both directions are flushed.
    bool Open(const char *path, const SerialLineSettings &settings);
    // True when an open device was closed.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Discards received bytes nobody has read yet.
    bool DiscardInput();
    // Waits up to firstByteMs for the first byte, then keeps reading until no byte arrives for
    // gapMs, capacity bytes are there, or limitMs have passed since the call. True when at
    // least one byte was read.
    bool ReadPacket(void *buffer, size_t capacity, size_t &count, uint32_t firstByteMs,
                    uint32_t gapMs, uint32_t limitMs);
    // Writes every byte within timeoutMs. True when all were written.
    bool Write(const void *data, size_t length, size_t &written, uint32_t timeoutMs);

  private:
    intptr_t m_fd = -1; // the open device (a descriptor, or a Windows handle); -1 when closed
};

} // namespace platform
