// A host of the performance driver (bench/perf.py): it uses the library only through the
// public header, as any host does, and runs the steps it is given in order, in one process.
// Every step prints one line of JSON on stdout: its name, the export's result, its wall time
// and the CPU time of the whole process (every thread: the library's notification thread too)
// while it ran.
//
//   perf_host STEP...
//
// A step is one argument, fields separated by ','.
//
//   search,IP                       KR_Search to one address, then list until IP is listed
//   search-all,N,QUIET_MS           KR_SearchAll, then list until N are listed or QUIET_MS pass
//                                   without a new one
//   read-ip,TYPE,IP                 KR_GetDevInfoUDPbyIP
//   read-mac,TYPE,MAC               KR_GetDevInfoUDPbyMAC
//   read-macip,TYPE,MAC,IP          KR_GetDevInfoUDPbyMACAndIP
//   password-ip,TYPE,IP             KR_ModifyDevUDPbyIP with a wrong password (the check alone)
//   password-mac,TYPE,MAC           KR_ModifyDevUDPbyMAC with a wrong password
//   modify-ip,TYPE,IP,PW,KEY,VALUE  stage KEY=VALUE, KR_ModifyDevUDPbyIP
//   modify-mac,TYPE,MAC,PW,KEY,VALUE
//   modify-macip,TYPE,MAC,IP,PW,KEY,VALUE
//   rss                             resident memory of the process (kB)
//
// Exit status 0 when every step ran (whatever the exports returned), 2 for a malformed step.
#include <krconfig.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

const char *const kWrongPassword = "not-the-password";

double ProcessCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::vector<std::string> Fields(const std::string &step)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = step.find(',', start);
        out.push_back(step.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

struct Listing {
    int listed = 0;
    bool found = false;
};

// Hands out the list until `ip` shows (when given), `want` devices are listed, or quietMs pass
// without a new one. Between empty calls the host sleeps 1 ms, as a host polling its list does.
Listing List(const char *ip, int want, int quietMs)
{
    Listing l;
    char addr[KR_IP_SIZE], version[KR_VERSION_SIZE], mac[KR_MAC_SIZE];
    uint8_t type = 0, sub = 0;
    uint32_t extra = 0;
    auto last = Clock::now();
    for (;;) {
        if (KR_GetSearchDev(addr, version, mac, &type, &sub, &extra) == KR_OK) {
            ++l.listed;
            last = Clock::now();
            if (ip != nullptr && std::strcmp(addr, ip) == 0) {
                l.found = true;
                return l;
            }
            if (want > 0 && l.listed >= want)
                return l;
            continue;
        }
        if (Clock::now() - last >= std::chrono::milliseconds(quietMs))
            return l;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

uint8_t Type(const std::string &text)
{
    return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 10));
}

void Stage(const std::string &key, const std::string &value)
{
    KR_ResetModifyConfigUDP();
    KR_SetModifyConfigUDP(key.c_str(), value.c_str());
}

bool Run(const std::string &step)
{
    const std::vector<std::string> f = Fields(step);
    const std::string &what = f[0];
    auto need = [&](size_t n) { return f.size() == n; };
    std::string extra;
    int result = 0;
    const double cpu0 = ProcessCpuMs();
    const auto t0 = Clock::now();
    if (what == "search" && need(2)) {
        KR_Search(f[1].c_str());
        const Listing l = List(f[1].c_str(), 0, 1000);
        result = l.found ? KR_OK : 0;
        extra = ",\"listed\":" + std::to_string(l.listed);
    } else if (what == "search-all" && need(3)) {
        KR_SearchAll();
        const Listing l = List(nullptr, std::atoi(f[1].c_str()), std::atoi(f[2].c_str()));
        result = KR_OK;
        extra = ",\"listed\":" + std::to_string(l.listed);
    } else if (what == "read-ip" && need(3)) {
        result = KR_GetDevInfoUDPbyIP(f[2].c_str(), Type(f[1]));
    } else if (what == "read-mac" && need(3)) {
        result = KR_GetDevInfoUDPbyMAC(f[2].c_str(), Type(f[1]));
    } else if (what == "read-macip" && need(4)) {
        result = KR_GetDevInfoUDPbyMACAndIP(f[2].c_str(), f[3].c_str(), Type(f[1]));
    } else if (what == "password-ip" && need(3)) {
        result = KR_ModifyDevUDPbyIP(f[2].c_str(), kWrongPassword, Type(f[1]));
    } else if (what == "password-mac" && need(3)) {
        result = KR_ModifyDevUDPbyMAC(f[2].c_str(), kWrongPassword, Type(f[1]));
    } else if (what == "modify-ip" && need(6)) {
        Stage(f[4], f[5]);
        result = KR_ModifyDevUDPbyIP(f[2].c_str(), f[3].c_str(), Type(f[1]));
    } else if (what == "modify-mac" && need(6)) {
        Stage(f[4], f[5]);
        result = KR_ModifyDevUDPbyMAC(f[2].c_str(), f[3].c_str(), Type(f[1]));
    } else if (what == "modify-macip" && need(7)) {
        Stage(f[5], f[6]);
        result = KR_ModifyDevUDPbyMACAndIP(f[2].c_str(), f[3].c_str(), f[4].c_str(), Type(f[1]));
    } else if (what == "rss" && need(1)) {
        result = KR_OK;
        extra = ",\"rss_kb\":" + std::to_string(ResidentKb());
    } else {
        std::fprintf(stderr, "perf_host: malformed step %s\n", step.c_str());
        return false;
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double cpu = ProcessCpuMs() - cpu0;
    std::printf("{\"step\":\"%s\",\"result\":%d,\"wall_ms\":%.3f,\"cpu_ms\":%.3f%s}\n",
                step.c_str(), result, wall, cpu, extra.c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (!Run(argv[i]))
            return 2;
    return 0;
}
