// Progress of a long operation, for a person at a terminal: one line on stderr, rewritten in
// place. Shown only when stdout and stderr are both terminals and the output is not JSON, so
// that nothing of it reaches a script or a file.
#pragma once

#include <string>

namespace cli
{

class Progress
{
  public:
    explicit Progress(bool json);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    bool Active() const { return m_active; }
    // Replaces the line in place.
    void Show(const std::string &text);
    // Replaces the line and keeps it: the next one starts below.
    void Keep(const std::string &text);
    // Removes the line.
    void Clear();
    // A message for stderr, printed whether progress is shown or not; the progress line is
    // drawn again below it.
    void Say(const std::string &message);

  private:
    bool m_active = false;
    bool m_shown = false;
    std::string m_line;
};

} // namespace cli
