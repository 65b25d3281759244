// krsim: serves a fleet of simulated devices until SIGINT or SIGTERM.
//
//   krsim --fleet FILE [--serial] [--quiet]
//
// Prints "ready" and the bound addresses on one line once every socket is bound (with
// --serial also "serial PATH", the terminal to open as the serial port), then one line per
// exchange: time, device, channel, sender, what came and what the device answered. A device
// that completed a firmware image prints, with --quiet too, "update MAC bytes N sha256 HEX":
// the image as it assembled it.
#include "platform/peer/Pty.h"
#include "sim/core/Fleet.h"
#include "sim/core/Sha256.h"
#include "sim/core/Simulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

void Usage(FILE *out)
{
    std::fprintf(out, "usage: krsim --fleet FILE [--serial] [--quiet]\n"
                      "  --fleet FILE  the devices, as JSON\n"
                      "  --serial      also serve the devices on a pseudo-terminal\n"
                      "  --quiet       print only the ready line\n"
                      "  --version     print the simulator's version\n");
}

const char *ChannelName(sim::Channel c)
{
    switch (c) {
    case sim::Channel::Udp:
        return "udp";
    case sim::Channel::Serial:
        return "serial";
    case sim::Channel::Tcp:
        return "tcp";
    }
    return "?";
}

// Joins the sizes of all answers, so an exchange with two of them prints as "74 bytes, 7 bytes".
// Port, sender and fault are left out where they do not apply.
void PrintExchange(const sim::Simulator &simulator, const sim::Exchange &e)
{
    std::string answered;
    if (e.answers.empty()) {
        answered = "no answer";
    } else {
        for (const auto &a : e.answers) {
            if (!answered.empty())
                answered += ", ";
            answered += std::to_string(a.size()) + " bytes";
        }
    }
    std::string channel = ChannelName(e.channel);
    if (e.channel != sim::Channel::Serial)
        channel += ":" + std::to_string(e.port);
    std::string from =
        e.from.ip.empty() ? "" : " from " + e.from.ip + ":" + std::to_string(e.from.port);
    std::string fault = e.fault.empty() ? "" : "  [" + e.fault + "]";
    auto device = simulator.Device(static_cast<size_t>(e.device));
    std::printf("%7u ms  dev %d %s %s  %s%s%s  %s (%zu bytes) -> %s%s\n", e.ms, e.device,
                device.name.c_str(), device.ip.c_str(), channel.c_str(), from.c_str(),
                e.broadcast ? " broadcast" : "", e.what.c_str(), e.request.size(), answered.c_str(),
                fault.c_str());
    // Output to a pipe or file is normally buffered in blocks; flushing lets a reader see each
    // exchange as it happens.
    std::fflush(stdout);
}

// The image the device completed with this exchange: its last "update" command.
void PrintUpdate(const sim::Simulator &simulator, const sim::Exchange &e)
{
    const auto device = static_cast<size_t>(e.device);
    const std::vector<sim::Command> commands = simulator.Commands(device);
    for (auto c = commands.rbegin(); c != commands.rend(); ++c) {
        if (c->name != "update")
            continue;
        std::printf("update %s bytes %zu sha256 %s\n",
                    sim::FormatMac(simulator.Device(device).mac).c_str(), c->raw.size(),
                    sim::Sha256Hex(c->raw.data(), c->raw.size()).c_str());
        std::fflush(stdout);
        return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string fleetPath;
    bool serial = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--fleet" && i + 1 < argc) {
            fleetPath = argv[++i];
        } else if (arg == "--serial") {
            serial = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            // The simulator links none of the library: its own version, the project's.
            std::printf("krsim %s\n", KRSIM_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "krsim: unknown argument %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (fleetPath.empty()) {
        Usage(stderr);
        return 2;
    }

    std::vector<sim::DeviceConfig> devices;
    std::string error;
    if (!sim::LoadFleet(fleetPath, devices, &error)) {
        std::fprintf(stderr, "krsim: %s: %s\n", fleetPath.c_str(), error.c_str());
        return 1;
    }

    // Signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::Simulator simulator;
    for (auto &d : devices)
        simulator.AddDevice(std::move(d));
    platform::PtyPair pty;
    if (serial) {
        if (!pty.Open()) {
            std::fprintf(stderr, "krsim: cannot open a pseudo-terminal\n");
            return 1;
        }
        simulator.AttachSerial(pty);
    }
    simulator.SetListener([&simulator, quiet](const sim::Exchange &e) {
        if (!quiet)
            PrintExchange(simulator, e);
        if (e.what.rfind("update end, image", 0) == 0)
            PrintUpdate(simulator, e);
    });
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "krsim: %s\n", error.c_str());
        return 1;
    }

    std::string ready = "ready";
    for (const auto &a : simulator.BoundAddresses())
        if (a.compare(0, 6, "serial") != 0)
            ready += " " + a;
    if (serial)
        ready += " serial " + pty.SlavePath();
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    simulator.Stop();
    return 0;
}
