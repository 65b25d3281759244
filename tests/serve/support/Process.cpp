#include "Process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servetest
{

namespace
{

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Process::Process(const std::vector<std::string> &args,
                 const std::vector<std::pair<std::string, std::string>> &env)
{
    int out[2], err[2];
    if (pipe(out) != 0)
        return;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        for (const auto &[name, value] : env) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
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
    m_pid = -1;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_status;
}

} // namespace servetest
