// A program the serve tests run beside them (krsim, krconfig serve): its output read line by
// line with a deadline, ended with SIGTERM (SIGKILL when it does not end in time).
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace servetest
{

class Process
{
  public:
    // args[0] is the program's path; env changes the environment (an empty value unsets).
    Process(const std::vector<std::string> &args,
            const std::vector<std::pair<std::string, std::string>> &env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits up to timeoutMs for a stdout line after those seen before that contains part;
    // returns it, or an empty string when none came.
    std::string WaitForLine(const std::string &part, int timeoutMs);
    // Ends the program (SIGTERM, then SIGKILL after 5 s) and returns its exit status (-1 when
    // killed by a signal); its output stays readable.
    int Stop();

    const std::string &Out() const { return m_out; }
    // Everything it printed on stderr up to now (read without waiting).
    const std::string &Err();

  private:
    bool ReadSome(int fd, std::string &sink, int timeoutMs);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
    size_t m_pos = 0;
    int m_status = -1;
};

} // namespace servetest
