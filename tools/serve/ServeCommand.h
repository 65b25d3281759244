// krconfig serve: a local web page and its JSON API for the people who configure the devices.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace serve
{

struct ServeOptions {
    std::string listen = "127.0.0.1:8080";
    CLI::Option *listenOpt = nullptr;
};

// Registers the subcommand and its options on the application.
CLI::App *AddServeCommand(CLI::App &app, ServeOptions &o);

// Serves until SIGINT or SIGTERM. The first line on stdout is the address to open, with the
// token every request needs. Throws cli::InputError for a malformed --listen, before anything
// listens.
int RunServe(const ServeOptions &o);

} // namespace serve
