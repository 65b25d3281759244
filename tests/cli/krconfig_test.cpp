// The command-line host as a user runs it: the krconfig executable against the krsim
// executable, inside the test's private network namespace.

#include "platform/peer/PeerSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kBinDir = KR_TEST_BIN_DIR;
const std::string kSrcDir = KR_TEST_SRC_DIR;
const std::string kKrconfig = kBinDir + "/tools/krconfig";
const std::string kKrsim = kBinDir + "/sim/krsim";

struct RunResult {
    int status = -1; // exit status, or -1 when killed
    std::string out;
    std::string err;
};

int MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Starts argv[0] with the environment changes (an empty value unsets the variable); stdout and
// stderr come back through the two descriptors.
pid_t Spawn(const std::vector<std::string> &args,
            const std::vector<std::pair<std::string, std::string>> &env, int *outFd, int *errFd)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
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
    *outFd = out[0];
    *errFd = err[0];
    return pid;
}

// Runs a program to its end (killed after timeoutMs) and collects what it printed.
RunResult RunProgram(const std::vector<std::string> &args,
                     const std::vector<std::pair<std::string, std::string>> &env = {},
                     int timeoutMs = 30000)
{
    RunResult result;
    int outFd = -1, errFd = -1;
    const pid_t pid = Spawn(args, env, &outFd, &errFd);
    if (pid < 0)
        return result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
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

std::vector<std::string> Krconfig(std::vector<std::string> args)
{
    args.insert(args.begin(), kKrconfig);
    return args;
}

// The environment of every krconfig run: the demo's device-type table, no password from the
// caller's environment.
const std::vector<std::pair<std::string, std::string>> kEnv = {
    {"KRCONFIG_INI", kSrcDir + "/fleets/demo.ini"}, {"KRCONFIG_PASSWORD", ""}};

// Sockets where the devices of address 127.0.0.2 would hear the host: broadcasts and unicast to
// both UDP ports, and the AT-command port. Whatever the host sends before exiting is queued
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
        EXPECT_TRUE(m_tcp.Listen("127.0.0.2", 23)) << m_tcp.Error();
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

struct BadInputCase {
    const char *name;
    std::vector<std::string> args;
    const char *message; // part of what stderr says
};

void PrintTo(const BadInputCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadInput : public ::testing::TestWithParam<BadInputCase>
{
};

// Bad input is refused with exit status 2 and a message, and nothing reaches the network.
TEST_P(BadInput, IsRejectedBeforeAnythingIsSent)
{
    const BadInputCase &c = GetParam();
    Listener listener;
    const RunResult r = RunProgram(Krconfig(c.args), kEnv);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listener.Heard(), "");
}

const std::string kPasswordFile = kSrcDir + "/tests/cli/krconfig_test.cpp"; // any readable file

INSTANTIATE_TEST_SUITE_P(
    Cli, BadInput,
    ::testing::Values(
        BadInputCase{"ShortMac", {"read", "00:4B:52:00:01", "--type", "48"}, "malformed MAC"},
        BadInputCase{"MacWithBadDigit", {"read", "00:4B:52:00:01:0G", "-t", "48"}, "malformed MAC"},
        BadInputCase{"MixedSeparators", {"read", "00:4B-52:00:01:02", "-t", "48"}, "malformed MAC"},
        BadInputCase{"AddressPartTooLarge", {"read", "127.0.0.256", "-t", "48"}, "malformed IPv4"},
        BadInputCase{"AddressThreeParts", {"get", "127.0.2", "-t", "48", "NAME"}, "malformed IPv4"},
        BadInputCase{"TypeTooLarge", {"read", "127.0.0.2", "--type", "256"}, "0 to 255"},
        BadInputCase{"TypeNegative", {"read", "127.0.0.2", "--type=-1"}, "0 to 255"},
        BadInputCase{"TypeNotANumber", {"read", "127.0.0.2", "--type", "48x"}, "0 to 255"},
        BadInputCase{"TypeMissing", {"read", "127.0.0.2"}, "--type"},
        BadInputCase{"UnknownOption", {"read", "127.0.0.2", "-t", "48", "--colour"}, "--colour"},
        BadInputCase{"UnknownSubcommand", {"list"}, "unknown subcommand 'list'"},
        BadInputCase{"NoSubcommand", {}, "subcommand"},
        BadInputCase{"ByMacWithoutMac",
                     {"read", "127.0.0.2", "-t", "48", "--by", "mac"},
                     "needs the device's MAC"},
        BadInputCase{"ByIpWithoutAddress",
                     {"read", "02:4B:52:00:00:01", "-t", "48", "--by", "ip"},
                     "needs the device's address"},
        BadInputCase{"ByUnknownWay", {"read", "127.0.0.2", "-t", "48", "--by", "name"}, "--by"},
        BadInputCase{
            "SetWithoutPassword", {"set", "127.0.0.2", "-t", "48", "NAME=x"}, "missing password"},
        BadInputCase{"SetPairWithoutEquals",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME"},
                     "'NAME' is not KEY=VALUE"},
        BadInputCase{
            "SetPairWithoutKey", {"set", "127.0.0.2", "-t", "48", "-p", "pw", "=x"}, "no key"},
        BadInputCase{"SetKeyTwice",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME=a", "NAME=b"},
                     "more than once"},
        BadInputCase{"SetValueTooLong",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "NAME=" + std::string(1024, 'v')},
                     "longer than 1023"},
        BadInputCase{"SetNoPairs", {"set", "127.0.0.2", "-t", "48", "-p", "pw"}, "KEY=VALUE"},
        BadInputCase{
            "PasswordFileMissing",
            {"set", "127.0.0.2", "-t", "48", "--password-file", "/nonexistent/pw", "NAME=x"},
            "/nonexistent/pw"},
        BadInputCase{"PasswordTwice",
                     {"set", "127.0.0.2", "-t", "48", "-p", "pw", "--password-file", kPasswordFile,
                      "NAME=x"},
                     "excludes"},
        BadInputCase{"SearchBadAddress", {"search", "--ip", "localhost"}, "malformed IPv4"},
        BadInputCase{"SearchWaitTooLong", {"search", "--wait", "3600000"}, "--wait"},
        BadInputCase{"CardBadAddress", {"--card", "10.0.0", "search"}, "--card"},
        BadInputCase{"IniMissing",
                     {"--ini", "/nonexistent/config.ini", "search"},
                     "/nonexistent/config.ini"},
        BadInputCase{
            "CmdTcpWithoutPort", {"cmd", "127.0.0.2", "-t", "1", "--tcp", "GETADC"}, "--port"},
        BadInputCase{"CmdWithoutCommand", {"cmd", "127.0.0.2", "-t", "1"}, "COMMAND"},
        BadInputCase{"AtWithoutPassword",
                     {"at", "127.0.0.2", "-t", "48", "get", "NAME"},
                     "missing password"},
        BadInputCase{"AtTargetIsMac",
                     {"at", "02:4B:52:00:00:01", "-t", "48", "-p", "pw", "reset"},
                     "malformed IPv4"},
        BadInputCase{"AtPortOutOfRange",
                     {"at", "127.0.0.2", "-t", "48", "-p", "pw", "--port", "70000", "reset"},
                     "--port"},
        BadInputCase{"AtSetPairWithoutEquals",
                     {"at", "127.0.0.2", "-t", "48", "-p", "pw", "set", "C1_BAUD"},
                     "'C1_BAUD' is not KEY=VALUE"},
        BadInputCase{"AtWithoutAction", {"at", "127.0.0.2", "-t", "48", "-p", "pw"}, "subcommand"}),
    [](const ::testing::TestParamInfo<BadInputCase> &info) { return info.param.name; });

TEST(CliHelp, EverySubcommandHasItsHelp)
{
    for (const char *sub : {"search", "read", "get", "set", "cmd", "at", "cards"}) {
        const RunResult r = RunProgram(Krconfig({sub, "--help"}), kEnv);
        EXPECT_EQ(r.status, 0) << sub << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("krconfig ") + sub), std::string::npos)
            << sub << ": " << r.out;
    }
}

} // namespace
