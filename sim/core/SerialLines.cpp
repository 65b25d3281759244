/*
 * Collects bytes from serial descriptors into packets and hands each packet to the devices on its
 * line. Reads only append to the line's buffer and note the time; ServiceLines, run once per pass
 * of the serving loop, decides when a pause has ended the packet.
 */
#include "sim/core/SimulatorImpl.h"

#include "platform/peer/Pty.h"
#include "platform/peer/SerialFd.h"

namespace sim
{

void Simulator::AttachSerial(platform::PtyPair &pty, std::vector<size_t> devices)
{
    AttachSerialFd(pty.MasterFd(), std::move(devices));
}

void Simulator::AttachSerialFd(int fd, std::vector<size_t> devices)
{
    std::lock_guard<std::mutex> lock(m->mu);
    // The list is filled from the devices present now; a device added later does not join the
    // line.
    if (devices.empty())
        for (size_t i = 0; i < m->devices.size(); ++i)
            devices.push_back(i);
    Impl::SerialLine line;
    line.fd = fd;
    line.devices = std::move(devices);
    m->lines.push_back(std::move(line));
    // Before Start there may be no poller yet, and Bind registers the active lines itself.
    if (m->running) {
        m->lines.back().watched = true;
        m->poller->Add(fd, MakeTag(kTagSerial, m->lines.size() - 1));
    }
}

void Simulator::DetachSerial()
{
    std::lock_guard<std::mutex> lock(m->mu);
    // Entries are marked, not erased, because poller tags and replies refer to lines by index.
    for (auto &line : m->lines) {
        if (line.watched && m->poller)
            m->poller->Remove(line.fd);
        line.watched = false;
        line.active = false;
    }
}

// ---- Impl: serial lines

void Simulator::Impl::OnSerialReadable(size_t index)
{
    auto &line = lines[index];
    uint8_t buffer[4096];
    size_t n = 0;
    platform::FdRead got = platform::ReadSerialFd(line.fd, buffer, sizeof buffer, &n);
    if (got == platform::FdRead::Data) {
        line.buffer.insert(line.buffer.end(), buffer, buffer + n);
        line.lastByteMs = Now();
        return;
    }
    if (got == platform::FdRead::Nothing)
        return;
    // The other side of the terminal is closed: stop watching until it is open again.
    poller->Remove(line.fd);
    line.watched = false;
    line.recheckMs = Now() + kSerialRecheckMs;
}

void Simulator::Impl::FlushSerial(size_t index)
{
    Bytes packet;
    // Empties the line's buffer before dispatch, so the next bytes start a new packet.
    packet.swap(lines[index].buffer);
    Packet pk;
    pk.channel = Channel::Serial;
    pk.data = packet.data();
    pk.size = packet.size();
    pk.broadcast = lines[index].devices.size() != 1;
    for (size_t dev : lines[index].devices) {
        if (dev >= devices.size())
            continue;
        Reply r;
        r.channel = Channel::Serial;
        r.line = index;
        Dispatch(dev, pk, r);
    }
}

void Simulator::Impl::ServiceLines()
{
    uint32_t now = Now();
    for (size_t i = 0; i < lines.size(); ++i) {
        auto &line = lines[i];
        if (!line.active)
            continue;
        // With a gap of 20 ms and the last byte at 1000, nothing happens at 1019 and the packet
        // goes out at 1020. The unsigned difference also holds when the clock wraps.
        if (!line.buffer.empty() && now - line.lastByteMs >= options.serialGapMs)
            FlushSerial(i);
        // A closed line is probed again once its recheck time has come; the signed difference
        // keeps the comparison right across a wrap of the clock.
        if (!line.watched && int32_t(now - line.recheckMs) >= 0) {
            if (platform::SerialFdUsable(line.fd)) {
                line.watched = true;
                poller->Add(line.fd, MakeTag(kTagSerial, i));
            } else {
                line.recheckMs = now + kSerialRecheckMs;
            }
        }
    }
}

bool Simulator::Impl::WriteLine(size_t index, const Bytes &data)
{
    if (index >= lines.size() || !lines[index].active)
        return false;
    return platform::WriteSerialFd(lines[index].fd, data.data(), data.size(), 200);
}

} // namespace sim
