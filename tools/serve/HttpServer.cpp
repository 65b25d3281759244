#include "HttpServer.h"

#include "../JsonFile.h"

#include "../Input.h"
#include "FirmwareApi.h"
#include "PageAssets.h"

#include <httplib.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <sys/random.h>

namespace serve
{

namespace
{

// The header the page sets on every API request. A form of another site cannot set a header,
// and a script of another site cannot without a preflight this server never answers.
const char kRequestHeader[] = "X-Krconfig";

constexpr uint32_t kDefaultSearchWaitMs = 1000;
constexpr uint32_t kMaxSearchWaitMs = 10000;

bool SameText(const std::string &a, const std::string &b)
{
    // Constant time in the length of the token: the comparison does not tell how much matched.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string CookieValue(const httplib::Request &req, const std::string &name)
{
    const std::string header = req.get_header_value("Cookie");
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        const size_t start = part.find_first_not_of(' ');
        part = start == std::string::npos ? std::string() : part.substr(start);
        if (part.compare(0, name.size() + 1, name + "=") == 0)
            return part.substr(name.size() + 1);
        pos = end + 1;
    }
    return {};
}

void SendJson(httplib::Response &res, int status, const Json &j)
{
    res.status = status;
    // Device text that is not UTF-8 goes out with replacement characters.
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendError(httplib::Response &res, int status, const std::string &message)
{
    SendJson(res, status,
             {
                 {"error", message}
    });
}

// The body as a JSON object with only the members named; BadRequest otherwise.
Json ParseBody(const httplib::Request &req, std::initializer_list<const char *> members)
{
    if (req.body.size() > kMaxBodyBytes)
        throw BadRequest("the request body is larger than " + std::to_string(kMaxBodyBytes) +
                         " bytes");
    Json body;
    try {
        // In linear time, its nesting bounded (as the command line reads its files).
        body = cli::ParseJsonText(req.body.empty() ? std::string("{}") : req.body);
    } catch (const cli::InputError &e) {
        throw BadRequest(std::string("malformed JSON body: ") + e.what());
    } catch (const Json::parse_error &e) {
        throw BadRequest(std::string("malformed JSON body: ") + e.what());
    }
    if (!body.is_object())
        throw BadRequest("the JSON body must be an object");
    for (const auto &item : body.items()) {
        bool allowed = false;
        for (const char *m : members)
            allowed = allowed || item.key() == m;
        if (!allowed)
            throw BadRequest("unknown member \"" + item.key() + "\" in the request");
    }
    return body;
}

std::string Password(const Json &body)
{
    const auto it = body.find("password");
    if (it == body.end() || !it->is_string())
        throw BadRequest("the device password is missing (\"password\" must be text)");
    const std::string &pw = it->get_ref<const std::string &>();
    if (pw.size() > cli::kMaxValueLength)
        throw BadRequest("the password is longer than " + std::to_string(cli::kMaxValueLength) +
                         " characters");
    return pw;
}

// A true/false member, false when missing.
bool Flag(const Json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end())
        return false;
    if (!it->is_boolean())
        throw BadRequest(std::string("\"") + name + "\" must be true or false");
    return it->get<bool>();
}

// The values to write, checked as the command line checks KEY=VALUE pairs.
std::vector<std::pair<std::string, std::string>> Values(const Json &body)
{
    const auto it = body.find("values");
    if (it == body.end() || !it->is_object())
        throw BadRequest("\"values\" must be an object of keys and text values");
    std::vector<std::string> pairs;
    for (const auto &[key, value] : it->items()) {
        if (!value.is_string())
            throw BadRequest("the value of " + key + " must be text");
        for (unsigned char c : key)
            if (c == '=' || c < 0x20 || c == 0x7F)
                throw BadRequest("malformed key \"" + key + "\"");
        pairs.push_back(key + "=" + value.get<std::string>());
    }
    try {
        return cli::ParseAssignments(pairs);
    } catch (const cli::InputError &e) {
        throw BadRequest(e.what());
    }
}

std::mutex g_logLock;

} // namespace

std::string NewToken()
{
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("no random bytes for the token: ") +
                                     std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

HttpServer::HttpServer(DeviceApi &api, std::string token)
    : m_api(api), m_token(std::move(token)), m_server(std::make_unique<httplib::Server>()),
      m_firmware(std::make_unique<FirmwareApi>(api))
{
    // The listening socket is never shared: the library's default also sets SO_REUSEPORT, with
    // which a second server binds the same port and the system hands each connection to one of
    // the two at random. SO_REUSEADDR alone only lets a restarted server bind again at once.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes),
                   sizeof(yes));
    });
    Route();
}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(const std::string &host, int port)
{
    const int bound = port == 0 ? m_server->bind_to_any_port(host)
                                : (m_server->bind_to_port(host, port) ? port : -1);
    if (bound > 0)
        m_cookie = "krconfig_token_" + std::to_string(bound);
    return bound;
}

bool HttpServer::Serve()
{
    return m_server->listen_after_bind();
}

void HttpServer::Stop()
{
    m_server->stop();
}

void HttpServer::Route()
{
    httplib::Server &srv = *m_server;
    // Bodies up to four times the limit are read and refused with 400 and a message; larger
    // ones the library refuses unread (413).
    srv.set_payload_max_length(4 * kMaxBodyBytes);

    // One line per request: method, path (never the query, which may hold the token) and status.
    srv.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::lock_guard<std::mutex> lock(g_logLock);
        std::cerr << "krconfig serve: " << req.method << ' ' << req.path << ' ' << res.status
                  << '\n';
    });

    srv.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; "
                       "connect-src 'self'; img-src 'self'; form-action 'none'; "
                       "frame-ancestors 'none'; base-uri 'none'");
        const bool cookieOk = SameText(CookieValue(req, m_cookie), m_token);
        if (!cookieOk) {
            // The printed address carries the token once; the cookie carries it from then on,
            // and the token leaves the address bar.
            if (req.method == "GET" && req.path == "/" && req.has_param("token") &&
                SameText(req.get_param_value("token"), m_token)) {
                res.set_header("Set-Cookie",
                               m_cookie + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict");
                res.set_redirect("/", 303);
                return httplib::Server::HandlerResponse::Handled;
            }
            SendError(res, 401,
                      "missing or wrong token: open the address that krconfig serve printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            const std::string origin = req.get_header_value("Origin");
            const std::string site = req.get_header_value("Sec-Fetch-Site");
            const bool foreignOrigin =
                req.has_header("Origin") && origin != "http://" + req.get_header_value("Host");
            const bool foreignSite = !site.empty() && site != "same-origin" && site != "none";
            if (req.get_header_value(kRequestHeader) != "1" || foreignOrigin || foreignSite) {
                SendError(res, 403, "refused: not a request of this page");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
                SendError(res, 403, "refused: the body must be application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    srv.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            // Statuses the library sets by itself come with no body: each gets its JSON message.
            if (res.status == 413) {
                res.status = 400;
                SendError(res, 400,
                          "the request body is larger than " + std::to_string(kMaxBodyBytes) +
                              " bytes");
            } else if (res.status == 404) {
                SendError(res, 404, "not found");
            } else {
                SendError(res, res.status, "request refused");
            }
            return httplib::Server::HandlerResponse::Handled;
        }));

    srv.Get(R"(/[A-Za-z0-9_-]*(\.[A-Za-z0-9]+)?)", [](const httplib::Request &req,
                                                      httplib::Response &res) {
        for (size_t i = 0; i < kPageAssetCount; ++i) {
            const PageAsset &a = kPageAssets[i];
            if (req.path == a.path) {
                res.set_content(reinterpret_cast<const char *>(a.data), a.size, a.contentType);
                return;
            }
        }
        res.status = 404;
    });

    srv.Get("/api/status", [this](const httplib::Request &, httplib::Response &res) {
        SendJson(res, 200, m_api.Status());
    });

    // Every call that reaches a device: a POST with a JSON body, checked whole before anything
    // is sent.
    const auto post = [&srv](const char *path,
                             std::function<Json(const httplib::Request &)> handler) {
        srv.Post(path, [handler](const httplib::Request &req, httplib::Response &res) {
            try {
                SendJson(res, 200, handler(req));
            } catch (const BadRequest &e) {
                Json j = e.Detail();
                j["error"] = e.what();
                SendJson(res, 400, j);
            } catch (const cli::InputError &e) {
                SendError(res, 400, e.what());
            } catch (const std::exception &e) {
                SendError(res, 500, std::string("internal error: ") + e.what());
            }
        });
    };

    AddFirmwareRoutes(srv, *m_firmware);

    post("/api/search", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"wait"});
        uint32_t wait = kDefaultSearchWaitMs;
        if (body.contains("wait")) {
            const Json &w = body["wait"];
            if (!w.is_number_unsigned() || w > kMaxSearchWaitMs)
                throw BadRequest("\"wait\" must be a number of milliseconds from 0 to " +
                                 std::to_string(kMaxSearchWaitMs));
            wait = w.get<uint32_t>();
        }
        return m_api.Search(wait);
    });
    post("/api/read", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "confirm"});
        return m_api.Read(ParseDeviceRef(body), Flag(body, "confirm"));
    });
    post("/api/check", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "values"});
        const DeviceRef d = ParseDeviceRef(body);
        return m_api.Check(d, Values(body));
    });
    post("/api/write", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "values", "password", "allowClash"});
        const DeviceRef d = ParseDeviceRef(body);
        const auto values = Values(body);
        return m_api.Write(d, values, Password(body), Flag(body, "allowClash"));
    });
    post("/api/command", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "command"});
        const DeviceRef d = ParseDeviceRef(body);
        const auto command = body.find("command");
        if (command == body.end() || !command->is_string())
            throw BadRequest("\"command\" must be text");
        return m_api.Command(d, command->get<std::string>());
    });
    post("/api/backup", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "confirm"});
        return m_api.Backup(ParseDeviceRef(body), Flag(body, "confirm"));
    });
    post("/api/restore", [this](const httplib::Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "password", "backup", "preview",
                                          "replacement", "force", "withAddress"});
        const DeviceRef d = ParseDeviceRef(body);
        const auto file = body.find("backup");
        if (file == body.end())
            throw BadRequest("\"backup\" is missing");
        const backup::Backup b = backup::FromJson(*file);
        RestoreOptions o;
        o.preview = Flag(body, "preview");
        o.replacement = Flag(body, "replacement");
        o.force = Flag(body, "force");
        o.withAddress = Flag(body, "withAddress");
        return m_api.Restore(d, b, o.preview ? std::string() : Password(body), o);
    });
}

} // namespace serve
