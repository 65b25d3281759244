/*
 * Keeps one status line on stderr by returning to column one, erasing to the end of the line and
 * writing again. Show stores the fitted text so that Say can erase it, print a message and draw it
 * back underneath. Keep and Clear both end the line's life, and the destructor clears whatever is
 * still shown.
 */
#include "Progress.h"

#include <cstdio>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace cli
{

namespace
{

// A line longer than the terminal would wrap and no longer be rewritten in place.
std::string Fitted(const std::string &text)
{
    winsize ws{};
    // One column stays free: 80 columns give 79 characters, which is also the fallback when the
    // size is unknown.
    const size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1
                             ? static_cast<size_t>(ws.ws_col) - 1
                             : 79;
    return text.size() > width ? text.substr(0, width) : text;
}

} // namespace

Progress::Progress(bool json)
    : m_active(!json && isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1)
{
}

Progress::~Progress()
{
    Clear();
}

void Progress::Show(const std::string &text)
{
    if (!m_active)
        return;
    m_line = Fitted(text);
    std::fprintf(stderr, "\r\033[K%s", m_line.c_str());
    std::fflush(stderr);
    m_shown = true;
}

void Progress::Say(const std::string &message)
{
    const bool redraw = m_active && m_shown;
    if (redraw)
        std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "%s\n", message.c_str());
    if (redraw)
        std::fprintf(stderr, "%s", m_line.c_str());
    std::fflush(stderr);
}

void Progress::Keep(const std::string &text)
{
    if (!m_active)
        return;
    std::fprintf(stderr, "\r\033[K%s\n", Fitted(text).c_str());
    std::fflush(stderr);
    m_shown = false;
}

void Progress::Clear()
{
    if (!m_active || !m_shown)
        return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_shown = false;
}

} // namespace cli
