// The main of the network benchmarks: the process runs again inside a private network namespace
// (loopback up, 255.255.255.255 routed to it), the device-type table is loaded from the given
// text, then the benchmarks run.
#pragma once

#include "catalog/DevTypeTable.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace krbench
{

// Runs the process again inside a private network namespace, once.
inline void EnterPrivateNetwork(int argc, char **argv)
{
    if (std::getenv("KR_BENCH_NETNS") != nullptr)
        return;
    setenv("KR_BENCH_NETNS", "1", 1);
    std::vector<char *> args = {
        const_cast<char *>("unshare"), const_cast<char *>("--net"), const_cast<char *>("sh"),
        const_cast<char *>("-c"),
        const_cast<char *>("ip link set lo up && "
                           "ip route add 255.255.255.255/32 dev lo src 127.0.0.1 && "
                           "exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    std::exit(97);
}

inline int Main(int argc, char **argv, const char *typeTable)
{
    EnterPrivateNetwork(argc, argv);
    g_DevTypeTable.LoadText(typeTable);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace krbench
