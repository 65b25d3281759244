// PtyPair: a pseudo-terminal pair in raw mode standing in for a serial cable. The library (or
// any program) opens SlavePath() as its serial device; the peer reads and writes the master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform
{

class PtyPair
{
  public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Opens the pair, both ends raw, the master non-blocking. The slave end stays open here as
    // well, so the master keeps working while the device side is closed and reopened.
    bool Open();
    void Close();
    bool IsOpen() const { return m_master >= 0; }

    // Device path of the slave end, for example /dev/pts/3.
    const std::string &SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    int SlaveFd() const { return m_slave; }

    // Reads from the master: waits up to timeoutMs for the first byte; with gapMs > 0 keeps
    // reading until no byte arrives for gapMs or capacity is reached. Bytes read, 0 none in
    // time, -1 error.
    long Read(void *buffer, size_t capacity, uint32_t timeoutMs, uint32_t gapMs = 0);
    // Writes every byte to the master within timeoutMs. False on error or time-out.
    bool Write(const void *data, size_t length, uint32_t timeoutMs = 1000);
    bool Write(const std::string &data, uint32_t timeoutMs = 1000)
    {
        return Write(data.data(), data.size(), timeoutMs);
    }

  private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace platform
