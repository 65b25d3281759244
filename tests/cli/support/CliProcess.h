// Running the command-line host and the simulator as processes, as a user runs them, inside the
// test's private network namespace: their output collected, files made for them, the sockets
// where a device would hear the host, the rows of the tables it prints.
#pragma once

#include "platform/peer/PeerSocket.h"
#include "platform/peer/Pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace clitest
{

using Clock = std::chrono::steady_clock;

inline const std::string kBinDir = KR_TEST_BIN_DIR;
inline const std::string kSrcDir = KR_TEST_SRC_DIR;
inline const std::string kKrconfig = kBinDir + "/tools/krconfig";
inline const std::string kKrsim = kBinDir + "/sim/krsim";

struct RunResult {
    int status = -1; // exit status, or -1 when killed
    std::string out;
    std::string err;
};

inline int MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// In the child of a fork: applies the environment changes (an empty value unsets the variable)
// and becomes args[0]; exits with 127 when it cannot.
[[noreturn]] inline void ExecChild(const std::vector<std::string> &args,
                                   const std::vector<std::pair<std::string, std::string>> &env)
{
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

// Starts argv[0] with the environment changes (an empty value unsets the variable); stdout and
// stderr come back through the two descriptors (both through outFd when errFd is null).
inline pid_t Spawn(const std::vector<std::string> &args,
                   const std::vector<std::pair<std::string, std::string>> &env, int *outFd,
                   int *errFd)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // Nothing to read: a command that asks gets no answer.
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(errFd ? err[1] : out[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        ExecChild(args, env);
    }
    close(out[1]);
    close(err[1]);
    *outFd = out[0];
    if (errFd)
        *errFd = err[0];
    else
        close(err[0]);
    return pid;
}

// Runs a program to its end (killed after timeoutMs) and collects what it printed.
inline RunResult RunProgram(const std::vector<std::string> &args,
                            const std::vector<std::pair<std::string, std::string>> &env = {},
                            int timeoutMs = 30000)
{
    RunResult result;
    int outFd = -1, errFd = -1;
    const pid_t pid = Spawn(args, env, &outFd, &errFd);
    if (pid < 0)
        return result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {
        {outFd, POLLIN, 0},
        {errFd, POLLIN, 0}
    };
    std::string *sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && MsLeft(deadline) > 0) {
        if (poll(fds, 2, MsLeft(deadline)) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    if (open > 0)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.status = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::vector<std::string> Krconfig(std::vector<std::string> args)
{
    args.insert(args.begin(), kKrconfig);
    return args;
}

// A file with the given text, removed at the end of the test.
class TempFile
{
  public:
    explicit TempFile(const std::string &text)
    {
        char path[] = "/tmp/krconfig_test_XXXXXX";
        const int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        m_path = path;
    }
    ~TempFile() { unlink(m_path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &Path() const { return m_path; }

  private:
    std::string m_path;
};

// The environment of every krconfig run: the demo's device-type table, no password from the
// caller's environment.
inline const std::vector<std::pair<std::string, std::string>> kEnv = {
    {"KRCONFIG_INI",      kSrcDir + "/fleets/demo.ini"},
    {"KRCONFIG_PASSWORD", ""                          }
};

// Sockets where the devices of address 127.0.0.2 would hear the host: broadcasts and unicast to
// both UDP ports, and the default AT-command port. Whatever the host sends before exiting is queued
// here by the time it has exited (loopback delivers at once).
class Listener
{
  public:
    Listener()
    {
        for (const char *ip : {"255.255.255.255", "127.0.0.2"})
            for (uint16_t port : {8800, 8801}) {
                m_udp.emplace_back();
                EXPECT_TRUE(m_udp.back().Bind(ip, port)) << m_udp.back().Error();
            }
        EXPECT_TRUE(m_tcp.Listen("127.0.0.2", 9100)) << m_tcp.Error();
    }

    // What arrived since the last call, described for a failure message; empty when nothing.
    std::string Heard()
    {
        std::string heard;
        for (platform::UdpPeer &udp : m_udp) {
            platform::PeerAddress from;
            while (!udp.Receive(&from, 0).empty())
                heard +=
                    "datagram to " + udp.Local().ip + ":" + std::to_string(udp.Local().port) + "; ";
        }
        if (m_tcp.Accept(0).IsOpen())
            heard += "TCP connection; ";
        return heard;
    }

  private:
    std::vector<platform::UdpPeer> m_udp;
    platform::TcpListener m_tcp;
};

// A program running beside the test (krsim serving a fleet, krconfig watching or serving), with
// what it prints (for krsim one line per exchange) readable by the test as it comes. Its stderr
// goes with its stdout, or apart when the test reads the two on their own.
class Process
{
  public:
    enum class Errors { WithOutput, Apart };

    explicit Process(const std::vector<std::string> &args,
                     const std::vector<std::pair<std::string, std::string>> &env = {},
                     Errors errors = Errors::WithOutput)
    {
        m_pid = Spawn(args, env, &m_out, errors == Errors::Apart ? &m_err : nullptr);
        if (m_err >= 0)
            fcntl(m_err, F_SETFL, fcntl(m_err, F_GETFL) | O_NONBLOCK);
    }
    ~Process()
    {
        Stop();
        for (int fd : {m_out, m_err})
            if (fd >= 0)
                close(fd);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits for a line that contains every part, after the lines looked at before; true when
    // it came.
    bool WaitFor(const std::vector<std::string> &parts, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto end = m_seen.find('\n', m_pos); end != std::string::npos;
                 end = m_seen.find('\n', m_pos)) {
                m_line = m_seen.substr(m_pos, end - m_pos);
                m_pos = end + 1;
                if (std::all_of(parts.begin(), parts.end(), [&](const std::string &p) {
                        return m_line.find(p) != std::string::npos;
                    }))
                    return true;
            }
            if (!ReadSome(m_out, m_seen, MsLeft(deadline)))
                return false;
        }
    }
    const std::string &Output() const { return m_seen; }
    // The line the last successful WaitFor matched.
    const std::string &Line() const { return m_line; }
    // With Errors::Apart, what it printed on stderr up to now (read without waiting).
    const std::string &Err()
    {
        while (ReadSome(m_err, m_errText, 0))
            ;
        return m_errText;
    }

    // Ends the program (SIGTERM, then SIGKILL after 5 s) and returns its exit status (-1 when
    // killed by a signal); its output stays readable.
    int Stop()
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
                {pidFd, POLLIN, 0},
                {m_out, POLLIN, 0},
                {m_err, POLLIN, 0}
            };
            if (poll(fds, 3, MsLeft(deadline)) <= 0)
                break;
            if (fds[1].revents)
                ReadSome(m_out, m_seen, 0);
            if (fds[2].revents)
                ReadSome(m_err, m_errText, 0);
        }
        if (pidFd >= 0)
            close(pidFd);
        if (done == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        while (ReadSome(m_out, m_seen, 0))
            ;
        Err();
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

  private:
    // Reads what is there within timeoutMs; false then, or at the end (which closes fd).
    bool ReadSome(int &fd, std::string &sink, int timeoutMs)
    {
        pollfd p = {fd, POLLIN, 0};
        if (fd < 0 || poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) {
            // The end: poll would report it at once from now on.
            close(fd);
            fd = -1;
        }
        if (n <= 0)
            return false;
        sink.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_seen;
    std::string m_errText;
    std::string m_line;
    size_t m_pos = 0;
    int m_status = -1;
};

class Krsim : public Process
{
  public:
    explicit Krsim(const std::string &fleet, std::vector<std::string> options = {})
        : Process(WithFleet(fleet, std::move(options)))
    {
    }

  private:
    static std::vector<std::string> WithFleet(const std::string &fleet,
                                              std::vector<std::string> options)
    {
        options.insert(options.begin(), {kKrsim, "--fleet", fleet});
        return options;
    }
};

// What the device of that name in krsim's log did besides answering searches and reads
// ("write block 0", "restart", "defaults"), in order.
inline std::vector<std::string> ActionsOn(const std::string &simOutput, const std::string &device)
{
    std::vector<std::string> actions;
    std::istringstream lines(simOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto from = line.find(" from ");
        if (line.find(" " + device + " ") == std::string::npos || from == std::string::npos)
            continue;
        const auto at = line.find("  ", from);
        if (at == std::string::npos)
            continue;
        const std::string what = line.substr(at + 2, line.find(" (", at) - at - 2);
        if (what.rfind("search", 0) != 0 && what.rfind("block read", 0) != 0)
            actions.push_back(what);
    }
    return actions;
}

// The cells of the table row whose first cell is the key, without the key; empty when there is
// no such row.
std::vector<std::string> RowCells(const std::string &table, const std::string &key)
{
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != key)
            continue;
        std::vector<std::string> cells;
        for (std::string cell; words >> cell;)
            cells.push_back(cell);
        return cells;
    }
    return {};
}

// Whether the network namespace holds nothing but the loopback device, as the private one the
// tests' runner makes does: interfaces may be added there without touching the machine's.
inline bool OnlyLoopback()
{
    struct if_nameindex *names = if_nameindex();
    if (!names)
        return false;
    bool only = names[0].if_name && std::strcmp(names[0].if_name, "lo") == 0 && !names[1].if_name;
    if_freenameindex(names);
    return only;
}

// Runs a program with stdout and stderr each on a terminal of its own (as a person at a terminal
// runs it) and stdin empty; killed after timeoutMs.
inline RunResult RunOnTerminal(const std::vector<std::string> &args,
                               const std::vector<std::pair<std::string, std::string>> &env,
                               int timeoutMs = 30000)
{
    RunResult result;
    platform::PtyPair out, err;
    if (!out.Open() || !err.Open())
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out.SlaveFd(), 1);
        dup2(err.SlaveFd(), 2);
        ExecChild(args, env);
    }
    // The terminals stay open on this side: their output is read until the program has ended
    // and nothing more is buffered.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    bool ended = false;
    char buf[4096];
    while (MsLeft(deadline) > 0) {
        pollfd fds[2] = {
            {out.MasterFd(), POLLIN, 0},
            {err.MasterFd(), POLLIN, 0}
        };
        const int ready = poll(fds, 2, ended ? 0 : 50);
        if (ready > 0) {
            for (int i = 0; i < 2; ++i)
                if (fds[i].revents & POLLIN) {
                    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                    if (n > 0)
                        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                }
            continue;
        }
        if (ended)
            break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace clitest
