// The HTTP side of krconfig serve: the page's files and the JSON API, behind the token, the
// checks against other sites' requests, and the checks of every body before anything is sent.
#pragma once

#include "DeviceApi.h"

#include <memory>
#include <string>

namespace httplib
{
class Server;
}

namespace serve
{

class FirmwareApi;

class HttpServer
{
  public:
    // token: what every request must bring.
    HttpServer(DeviceApi &api, std::string token);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds (port 0 picks a free one); returns the port, or -1 when the address cannot be bound.
    int Bind(const std::string &host, int port);
    // Serves until Stop(); false when serving failed.
    bool Serve();
    void Stop();
    const std::string &Token() const { return m_token; }

  private:
    void Route();

    DeviceApi &m_api;
    std::string m_token;
    std::string m_cookie; // the cookie's name: one per port, as cookies ignore the port
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<FirmwareApi> m_firmware;
};

// 32 random bytes from the system's generator as 64 hexadecimal digits (256 bits).
std::string NewToken();

// The largest request body taken (a backup of the biggest device is far smaller); larger ones
// are refused with 400.
constexpr size_t kMaxBodyBytes = 256 * 1024;

} // namespace serve
