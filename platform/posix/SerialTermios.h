// Translation of the serial line settings into a termios record (POSIX only).
#pragma once

#include "platform/SerialLine.h"

#include <termios.h>

namespace platform
{

// Puts t into raw mode with the speed, character format and flow control of settings. False
// when a value has no termios equivalent (the settings are refused).
bool ToTermios(const SerialLineSettings &settings, termios &t);

} // namespace platform
