// No serial devices: every open fails, and a line that is not open reads and writes nothing.
#include "platform/SerialLine.h"

namespace platform
{

SerialLine::~SerialLine()
{
    Close();
}

bool SerialLine::Open(const char *, const SerialLineSettings &)
{
    return false;
}

bool SerialLine::Close()
{
    return false;
}

bool SerialLine::DiscardInput()
{
    return false;
}

bool SerialLine::ReadPacket(void *, size_t, size_t &count, uint32_t, uint32_t, uint32_t)
{
    count = 0;
    return false;
}

bool SerialLine::Write(const void *, size_t, size_t &written, uint32_t)
{
    written = 0;
    return false;
}

} // namespace platform
