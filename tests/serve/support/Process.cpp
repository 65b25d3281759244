/*
 * Runs a child program for a test and collects what it prints. The constructor takes the child's
 * pid and two output descriptors from Spawn; ReadSome moves whatever has arrived into m_out or
 * m_err, and WaitForLine, Err and Stop are built on it. m_pos marks how far WaitForLine has
 * searched m_out, so waits must follow the order in which the lines are printed. Stop reaps the
 * child and keeps its status, and the destructor calls it before closing the descriptors.
 */
#include "Process.h"

#include "cli/support/CliProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servetest
{

using clitest::Clock;
using clitest::MsLeft;

Process::Process(const std::vector<std::string> &args,
                 const std::vector<std::pair<std::string, std::string>> &env)
{
    m_pid = clitest::Spawn(args, env, &m_outFd, &m_errFd);
    if (m_errFd >= 0)
        fcntl(m_errFd, F_SETFL, fcntl(m_errFd, F_GETFL) | O_NONBLOCK);
}

Process::~Process()
{
    Stop();
    for (int fd : {m_outFd, m_errFd})
        if (fd >= 0)
            close(fd);
}

bool Process::ReadSome(int fd, std::string &sink, int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    // False covers a timeout, a failed poll and a stream whose end was already read (fd is then
    // -1).
    if (fd < 0 || poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) {
        // The end: poll would report it at once from now on.
        close(fd);
        (fd == m_outFd ? m_outFd : m_errFd) = -1;
    }
    if (n <= 0)
        return false;
    sink.append(buf, static_cast<size_t>(n));
    return true;
}

std::string Process::WaitForLine(const std::string &part, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Searches complete lines; a half-received one stays at m_pos until its newline arrives.
        for (size_t end = m_out.find('\n', m_pos); end != std::string::npos;
             end = m_out.find('\n', m_pos)) {
            const std::string line = m_out.substr(m_pos, end - m_pos);
            m_pos = end + 1;
            if (line.find(part) != std::string::npos)
                return line;
        }
        if (!ReadSome(m_outFd, m_out, MsLeft(deadline)))
            return {};
    }
}

const std::string &Process::Err()
{
    while (ReadSome(m_errFd, m_err, 0))
        ;
    return m_err;
}

int Process::Stop()
{
    if (m_pid <= 0)
        return m_status;
    kill(m_pid, SIGTERM);
    // Waits on the process's descriptor, draining the output meanwhile so that a full pipe
    // does not hold the program.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && MsLeft(deadline) > 0) {
        // poll skips negative descriptors, so a stream that has ended drops out of the wait.
        pollfd fds[3] = {
            {pidFd,   POLLIN, 0},
            {m_outFd, POLLIN, 0},
            {m_errFd, POLLIN, 0}
        };
        if (poll(fds, 3, MsLeft(deadline)) <= 0)
            break;
        if (fds[1].revents)
            ReadSome(m_outFd, m_out, 0);
        if (fds[2].revents)
            ReadSome(m_errFd, m_err, 0);
    }
    if (pidFd >= 0)
        close(pidFd);
    if (done == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
    }
    while (ReadSome(m_outFd, m_out, 0))
        ;
    Err();
    // Makes a later call, such as the destructor's, return the stored status at once.
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

} // namespace servetest
