// SerialLine on Windows: a COM device opened for overlapped I/O. Each wait for bytes is one
// overlapped read whose time-outs make it return as soon as any byte is there (or after the
// wait's time), so a packet is read up to the gap after it as on the other systems.
#include "platform/SerialLine.h"

#include "platform/Clock.h"

#include <windows.h>

namespace platform
{
namespace
{

constexpr DWORD kQueueBytes = 1024;
// A read or write whose time-out has passed is given this long more before it is cancelled.
constexpr DWORD kGraceMs = 50;

HANDLE Handle(intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

// One overlapped operation with its own manual-reset event; waits up to ms for it and takes
// its result. A transfer still pending then is cancelled; what it moved so far is counted.
bool Overlapped(HANDLE h, bool reading, void *buffer, DWORD length, DWORD &moved, DWORD ms)
{
    moved = 0;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) {
        return false;
    }
    BOOL ok = reading ? ReadFile(h, buffer, length, nullptr, &ov)
                      : WriteFile(h, buffer, length, nullptr, &ov);
    bool done = ok != FALSE;
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) {
            CancelIo(h);
        }
        done = true;
    } else if (!ok) {
        CloseHandle(ov.hEvent);
        return false;
    }
    DWORD n = 0;
    const BOOL result = done ? GetOverlappedResult(h, &ov, &n, TRUE) : FALSE;
    CloseHandle(ov.hEvent);
    moved = n;
    return result != FALSE || n > 0;
}

// Time-outs for a read that returns at once with the bytes there, or waits up to ms for the
// first one.
bool SetReadWait(HANDLE h, DWORD ms)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = ms == 0 ? 1 : ms; // MAXDWORD, MAXDWORD, 0 is not allowed
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(h, &t) != FALSE;
}

bool SetWriteWait(HANDLE h, DWORD ms)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.WriteTotalTimeoutConstant = ms == 0 ? 1 : ms;
    return SetCommTimeouts(h, &t) != FALSE;
}

} // namespace

SerialLine::~SerialLine()
{
    Close();
}

bool SerialLine::Open(const char *path, const SerialLineSettings &settings)
{
    Close();
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // No sharing: a second opener gets ERROR_ACCESS_DENIED while we hold the device.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.Parity = static_cast<BYTE>(settings.parity);
    dcb.StopBits = static_cast<BYTE>(settings.stopBits);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != 0 ? TRUE : FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.rtsControl & 3u;
    dcb.fOutxCtsFlow = settings.ctsFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = settings.dsrFlow ? TRUE : FALSE;
    if (settings.dataBits < 5 || settings.dataBits > 8 || settings.parity > 4 ||
        settings.stopBits > 2 || !SetCommState(h, &dcb)) {
        CloseHandle(h);
        return false;
    }
    SetupComm(h, kQueueBytes, kQueueBytes);
    SetReadWait(h, 1);
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    m_fd = reinterpret_cast<intptr_t>(h);
    return true;
}

bool SerialLine::Close()
{
    if (m_fd < 0) {
        return false;
    }
    const BOOL ok = CloseHandle(Handle(m_fd));
    m_fd = -1;
    return ok != FALSE;
}

bool SerialLine::DiscardInput()
{
    return m_fd >= 0 && PurgeComm(Handle(m_fd), PURGE_RXABORT | PURGE_RXCLEAR) != FALSE;
}

bool SerialLine::ReadPacket(void *buffer, size_t capacity, size_t &count, uint32_t firstByteMs,
                            uint32_t gapMs, uint32_t limitMs)
{
    count = 0;
    if (m_fd < 0 || buffer == nullptr || capacity == 0) {
        return false;
    }
    HANDLE h = Handle(m_fd);
    char *out = static_cast<char *>(buffer);
    const uint32_t start = TickMs();
    uint32_t wait = firstByteMs;
    while (count < capacity) {
        DWORD n = 0;
        const DWORD room =
            capacity - count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity - count);
        if (!SetReadWait(h, wait) || !Overlapped(h, true, out + count, room, n, wait + kGraceMs)) {
            break; // the line has gone
        }
        count += n;
        const uint32_t spent = TickMs() - start;
        if (n == 0) {
            if (count > 0 || spent >= firstByteMs) {
                break; // the gap after the packet, or no first byte in time
            }
            wait = firstByteMs - spent;
            continue;
        }
        if (spent >= limitMs) {
            break;
        }
        wait = gapMs < limitMs - spent ? gapMs : limitMs - spent;
    }
    return count > 0;
}

bool SerialLine::Write(const void *data, size_t length, size_t &written, uint32_t timeoutMs)
{
    written = 0;
    if (m_fd < 0 || (data == nullptr && length > 0) || length > MAXDWORD) {
        return false;
    }
    HANDLE h = Handle(m_fd);
    PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD n = 0;
    const bool ok = SetWriteWait(h, timeoutMs) &&
                    Overlapped(h, false, const_cast<void *>(data), static_cast<DWORD>(length), n,
                               timeoutMs + kGraceMs);
    written = n;
    return ok && written == length;
}

} // namespace platform
