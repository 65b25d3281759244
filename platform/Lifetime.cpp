/*
 * Defines the process-wide unloading flag, which starts out false.
 */
#include "platform/Lifetime.h"

std::atomic<bool> g_Unloading{false};
