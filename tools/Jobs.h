// Work over many devices in several worker processes at once. Each worker is a fork of this
// process, made before the library has opened a socket, so that it has a library of its own
// (its own sockets, lock and flows); the library's search port is taken in turns by the
// programs of the user, and every other exchange runs on ports of each process's own.
#pragma once

#include "Device.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace cli
{

// The two phases of a run: every item checked, then, when the parent agrees, every item done.
// Item i goes to worker i % jobs, which keeps what its check found for its run.
struct JobPhases {
    // In a worker: checks item i. Throws InputError to stop the whole run before anything is
    // done; the message is handed to the parent.
    std::function<void(size_t i)> check;
    // In a worker: does item i; stopped when another worker's item has failed (the run then
    // records it as not done). Returns what became of it, for the parent.
    std::function<Json(size_t i, bool stopped)> run;
    // In a worker: whether the result of run stops the items not started yet.
    std::function<bool(const Json &result)> stops;
};

// Runs the phases over count items in `jobs` worker processes and returns the results of run
// in item order. Throws InputError with the first check's message when a check threw (nothing
// was run then), and OperationError when a worker could not be started or ended without its
// results.
std::vector<Json> RunJobs(size_t count, unsigned jobs, const JobPhases &phases);

} // namespace cli
