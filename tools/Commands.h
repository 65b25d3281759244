// Subcommands kept in files of their own: each adds itself to the parser, with a function that
// runs it when it is the one chosen.
#pragma once

#include "Device.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

namespace cli
{

struct Command {
    CLI::App *app = nullptr;
    std::function<int()> run;
};
using Commands = std::vector<Command>;

// search: lists the devices, marks address clashes and addresses outside the local networks,
// and with --watch repeats itself.
void AddSearchCommand(CLI::App &app, const GlobalOptions &g, Commands &commands);
// backup and restore: a device's configuration to a file and back.
void AddBackupCommands(CLI::App &app, const GlobalOptions &g, Commands &commands);
// apply: a plan of values for many devices, device by device.
void AddApplyCommand(CLI::App &app, const GlobalOptions &g, Commands &commands);
// firmware: a device's firmware from an image file.
void AddFirmwareCommand(CLI::App &app, const GlobalOptions &g, Commands &commands);

} // namespace cli
