// Process lifetime state shared by every layer.
#pragma once

#include <atomic>

// Set by the library's unload path. While it is set, closing a socket stops its notifications
// but leaves the operating-system handle open (the process is ending).
extern std::atomic<bool> g_Unloading;
