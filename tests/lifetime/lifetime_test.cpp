// The library loaded and unloaded again and again in one process, as a host that loads it per
// job does: each cycle searches, reads a device, connects the raw TCP client, sends and exits,
// then unloads. Afterwards the process has no more threads and descriptors than before, and
// (in the sanitizer build) nothing of the library's allocations is left.
//
// This program does not link the library: it loads it by path, so that unloading really
// unloads it.
#include "platform/peer/DynamicLibrary.h"
#include "platform/peer/PeerSocket.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{

size_t Entries(const char *dir)
{
    size_t n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

size_t Threads()
{
    return Entries("/proc/self/task");
}

// Open descriptors, the one that lists them excluded.
size_t Descriptors()
{
    return Entries("/proc/self/fd") - 1;
}

// The exports a cycle calls, by the names of the public header.
struct Exports {
    int (*SearchAll)();
    int (*GetSearchDev)(char *, char *, char *, uint8_t *, uint8_t *, uint32_t *);
    int (*GetDevInfoUDPbyIP)(const char *, uint8_t);
    int (*GetDevConfigUDP)(const char *, char *);
    int (*TCPConnect)(const char *, uint32_t);
    int (*TCPSend)(const unsigned char *, uint32_t);
    int (*TCPExit)();

    explicit Exports(const platform::DynamicLibrary &lib)
    {
        Get(lib, "KR_SearchAll", SearchAll);
        Get(lib, "KR_GetSearchDev", GetSearchDev);
        Get(lib, "KR_GetDevInfoUDPbyIP", GetDevInfoUDPbyIP);
        Get(lib, "KR_GetDevConfigUDP", GetDevConfigUDP);
        Get(lib, "KR_TCPConnect", TCPConnect);
        Get(lib, "KR_TCPSend", TCPSend);
        Get(lib, "KR_TCPExit", TCPExit);
    }
    template <class F> static void Get(const platform::DynamicLibrary &lib, const char *name, F &f)
    {
        f = reinterpret_cast<F>(lib.Symbol(name));
        EXPECT_NE(reinterpret_cast<void *>(f), nullptr) << name;
    }
    bool Complete() const
    {
        return SearchAll && GetSearchDev && GetDevInfoUDPbyIP && GetDevConfigUDP && TCPConnect &&
               TCPSend && TCPExit;
    }
};

TEST(Lifetime, LoadUseUnloadLeavesNothingBehind)
{
    const std::string path = std::string(KR_TEST_BIN_DIR) + "/libkrconfig.so";
    const std::string ini =
        std::string(KR_TEST_BIN_DIR) + "/lifetime-" + std::to_string(getpid()) + ".ini";
    std::ofstream(ini) << "[DEVTYPE]\nCount=1\n0=legacy|1|1|0|0|0|0|0|0|0\n";
    setenv("KRCONFIG_INI", ini.c_str(), 1);

    sim::Simulator simulator;
    simulator.AddDevice(sim::MakeDevice(
        sim::DeviceKind::Legacy, 1, {0x02, 0x4B, 0x52, 0x00, 0x00, 0x02}, "127.0.0.2", 7, "pw"));
    std::string error;
    ASSERT_TRUE(simulator.Start(&error)) << error;
    platform::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    const uint16_t port = listener.Local().port;

    const size_t threads = Threads();
    const size_t descriptors = Descriptors();
    constexpr int kCycles = 100;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        platform::DynamicLibrary lib(path);
        ASSERT_TRUE(lib.IsLoaded());
        const Exports kr(lib);
        ASSERT_TRUE(kr.Complete());
        kr.SearchAll();
        char ip[16], version[32], mac[18];
        uint8_t type = 0, sub = 0;
        uint32_t extra = 0;
        int listed = 0;
        for (int i = 0; i < 100 && listed == 0; ++i) {
            while (kr.GetSearchDev(ip, version, mac, &type, &sub, &extra) == 1)
                ++listed;
            if (listed == 0)
                usleep(2000);
        }
        EXPECT_EQ(listed, 1);
        ASSERT_EQ(kr.GetDevInfoUDPbyIP("127.0.0.2", 1), 1);
        char value[1024] = {};
        EXPECT_EQ(kr.GetDevConfigUDP("PASS", value), 1);
        EXPECT_STREQ(value, "pw");
        ASSERT_EQ(kr.TCPConnect("127.0.0.1", port), 1);
        platform::TcpStream peer = listener.Accept(2000);
        ASSERT_TRUE(peer.IsOpen());
        const unsigned char hello[] = "hello";
        EXPECT_EQ(kr.TCPSend(hello, 5), 5);
        char got[8] = {};
        EXPECT_EQ(peer.Receive(got, sizeof got, 2000), 5);
        // The client is left open: unloading must close it.
        if (cycle % 2 == 0)
            kr.TCPExit();
    }
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(Descriptors(), descriptors);
    simulator.Stop();
    std::remove(ini.c_str());
}

} // namespace
