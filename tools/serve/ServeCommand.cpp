#include "ServeCommand.h"

#include "../Input.h"
#include "DeviceApi.h"
#include "HttpServer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace serve
{

namespace
{

struct ListenAddress {
    std::string host;
    int port = 0;
};

ListenAddress ParseListen(const std::string &text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw cli::InputError("--listen: expected ADDR:PORT, such as 127.0.0.1:8080, not '" + text +
                              "'");
    ListenAddress a;
    a.host = cli::RequireIp(text.substr(0, colon), "--listen");
    a.port = static_cast<int>(cli::ParseNumber(text.substr(colon + 1), 0, 65535, "--listen port"));
    return a;
}

bool IsLoopback(const std::string &ip)
{
    return ip.rfind("127.", 0) == 0;
}

} // namespace

CLI::App *AddServeCommand(CLI::App &app, ServeOptions &o)
{
    CLI::App *sub = app.add_subcommand(
        "serve", "serve a local web page to find, read and configure the devices");
    o.listenOpt = sub->add_option("--listen", o.listen,
                                  "ADDR:PORT to listen on (default 127.0.0.1:8080; port 0 picks "
                                  "a free one)");
    return sub;
}

int RunServe(const ServeOptions &o)
{
    const ListenAddress where = ParseListen(o.listen);
    if (!IsLoopback(where.host)) {
        if (!o.listenOpt || !o.listenOpt->count())
            throw cli::InputError("listening outside 127.0.0.0/8 needs --listen");
        std::cerr << "krconfig: warning: listening on " << where.host
                  << ", outside the loopback range: whoever reaches it with the token can "
                     "configure the devices\n";
    }

    // SIGINT and SIGTERM end the server through one thread that waits for them; every other
    // thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DeviceApi api;
    HttpServer server(api, NewToken());
    errno = 0;
    const int port = server.Bind(where.host, where.port);
    if (port <= 0) {
        const bool inUse = errno == EADDRINUSE;
        std::cerr << "krconfig: cannot listen on " << o.listen
                  << (inUse ? ": the port is in use (by another server, perhaps another "
                              "krconfig serve)"
                            : "")
                  << '\n';
        return 1;
    }
    // A stop that comes before the server runs does nothing: the stop is repeated until
    // serving has ended.
    std::mutex lock;
    std::condition_variable ended;
    bool served = false;
    bool result = false;
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::unique_lock<std::mutex> guard(lock);
        while (!served) {
            server.Stop();
            ended.wait_for(guard, std::chrono::milliseconds(50));
        }
    });
    // The token is printed once, here, and never logged. It goes in the address's fragment,
    // which a browser never sends: the page takes it from there and keeps it.
    std::cout << "open http://" << where.host << ':' << port << "/#token=" << server.Token()
              << std::endl;
    result = server.Serve();
    {
        std::lock_guard<std::mutex> guard(lock);
        served = true;
    }
    ended.notify_all();
    // Serving ended by itself (not by a signal): wake the waiting thread.
    kill(getpid(), SIGTERM);
    stopper.join();
    return result ? 0 : 1;
}

} // namespace serve
