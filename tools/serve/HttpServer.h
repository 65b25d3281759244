// The HTTP side of krconfig serve: the page's files and the JSON API, behind the token, the
// checks against other sites' requests, and the checks of every body before anything is sent.
//
// One thread reads every request and answers the page's files, /api/status, the other GETs
// (Get(): an update's progress) and every refusal itself: nothing of that waits for a device. A
// request that reaches the devices runs on a thread of its own (at most kMaxDeviceRequests at a
// time, under way or waiting for the library); its answer goes back through the reading thread.
// Every connection has a deadline for its request and one for its answer, and their number is
// bounded.
#pragma once

#include "DeviceApi.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace serve
{

// The limits of the server (the README lists them).
constexpr size_t kMaxBodyBytes = 256 * 1024; // a body larger than this: 400, never read
constexpr size_t kMaxHeadBytes = 16 * 1024;  // request line and headers: 431 beyond
constexpr size_t kMaxHeaders = 64;           // header lines: 431 beyond
constexpr size_t kMaxConnections = 64;       // open at once; the oldest unfinished one goes
constexpr size_t kMaxDeviceRequests = 8;     // reaching the devices at once: 503 beyond
constexpr int kHeadTimeoutMs = 5000;         // from the connection to the end of the headers
constexpr int kBodyTimeoutMs = 10000;        // from the end of the headers to the body's end
constexpr int kAnswerTimeoutMs = 10000;      // for the answer to leave

struct Request {
    std::string method;
    std::string path;  // as sent, without the query; never decoded
    std::string query; // after '?', or empty
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;

    // The value of the header (name in lower case); empty when absent.
    std::string Header(const std::string &name) const;
    bool HasHeader(const std::string &name) const;
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class FirmwareApi;

class HttpServer
{
  public:
    // token: what every request but those for the page's own files must bring.
    HttpServer(DeviceApi &api, std::string token);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds (port 0 picks a free one); returns the port, or -1 when the address cannot be bound
    // (in use among them).
    int Bind(const std::string &host, int port);
    // Serves until Stop(); false when serving failed.
    bool Serve();
    // Safe from any thread, before or while Serve() runs.
    void Stop();
    const std::string &Token() const { return m_token; }

    // A POST that reaches the devices: the body (at most maxBody bytes) goes to the handler on a
    // thread of its own; its JSON is the answer (BadRequest: 400).
    using JsonHandler = std::function<Json(const Request &)>;
    void Post(const std::string &path, JsonHandler handler, size_t maxBody = kMaxBodyBytes);
    // A GET the reading thread answers itself, as it does /api/status: the handler must never
    // wait for a device or a flow.
    void Get(const std::string &path, JsonHandler handler);

  private:
    struct Route {
        JsonHandler handler;
        size_t maxBody;
    };
    struct Connection;

    void AddRoutes();
    void Accept();
    void OnReadable(Connection &c);
    void OnWritable(Connection &c);
    // The head is complete: answer it here or start its device request.
    void OnHead(Connection &c);
    void OnBody(Connection &c);
    // Answers from the reading thread: the connection writes it and closes.
    void Answer(Connection &c, Response res);
    // The check every request passes before anything else (Host, token, the page's headers);
    // true with res set when it is refused or answered here.
    bool Refuse(const Connection &c, Response &res) const;
    void StartDeviceRequest(Connection &c, const Route &route);
    void CollectFinished();
    void Log(const Request &req, int status) const;

    DeviceApi &m_api;
    std::string m_token;
    std::map<std::string, Route> m_routes;
    std::map<std::string, JsonHandler> m_gets;

    int m_listen = -1;
    int m_wake[2] = {-1, -1}; // written to wake the reading thread
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::chrono::steady_clock::time_point m_acceptAfter; // accepting rests until then
    uint64_t m_nextId = 1;
    std::map<uint64_t, std::unique_ptr<Connection>> m_connections;

    // Device requests under way, and the answers they left for the reading thread.
    std::mutex m_doneLock;
    std::vector<std::pair<uint64_t, Response>> m_done;
    std::map<uint64_t, std::thread> m_running;

    // Last: an update under way stops before the rest of the server goes.
    std::unique_ptr<FirmwareApi> m_firmware;
};

// The body of a request as a JSON object (parsed in linear time, its nesting bounded) with only
// the members named; BadRequest otherwise.
Json ParseBody(const Request &req, std::initializer_list<const char *> members);

// 32 random bytes from the system's generator as 64 hexadecimal digits (256 bits).
std::string NewToken();

// The request's text as it may reach the log: printable ASCII, everything else as %XX, cut to
// max characters. (Paths are never decoded: a %0A a request sends stays those three characters.)
std::string LogSafe(const std::string &text, size_t max = 200);

} // namespace serve
