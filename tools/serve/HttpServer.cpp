#include "HttpServer.h"

#include "../JsonFile.h"

#include "../Input.h"
#include "FirmwareApi.h"
#include "PageAssets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serve
{

namespace
{

using Clock = std::chrono::steady_clock;

// The header the page sets on every API request. A form of another site cannot set a header,
// and a script of another site cannot without a preflight this server never answers.
const char kRequestHeader[] = "x-krconfig";
// The token, which the page keeps and sends with every request of its own (never a cookie: a
// browser sends those to every port of the host).
const char kTokenHeader[] = "x-krconfig-token";

constexpr uint32_t kDefaultSearchWaitMs = 1000;
constexpr uint32_t kMaxSearchWaitMs = 10000;
// After the answer, what the peer still sends is read and dropped for this long (at most
// twice the route's body limit, else kMaxDrainBytes), so that closing does not reset the
// connection before the answer is read.
constexpr int kDrainTimeoutMs = 1000;
constexpr size_t kMaxDrainBytes = 2 * kMaxBodyBytes;
constexpr int kAcceptPauseMs = 100;

bool SameText(const std::string &a, const std::string &b)
{
    // Constant time in the length of the token: the comparison does not tell how much matched.
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR, so a bit set by one differing byte stays set whatever
    // follows, and the loop has no early exit.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsTokenChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

const char *StatusText(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

Response JsonResponse(int status, const Json &j)
{
    Response res;
    res.status = status;
    res.contentType = "application/json";
    // Device text that is not UTF-8 goes out with replacement characters.
    res.body = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return res;
}

Response ErrorResponse(int status, const std::string &message)
{
    return JsonResponse(status, {
                                    {"error", message}
    });
}

// Returns the password as text within the length limit. An empty text passes this check; only a
// missing member, another type or too great a length is refused.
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
                throw BadRequest("malformed key \"" + LogSafe(key, 64) + "\"");
        pairs.push_back(key + "=" + value.get<std::string>());
    }
    try {
        return cli::ParseAssignments(pairs);
    } catch (const cli::InputError &e) {
        throw BadRequest(e.what());
    }
}

// The request line and headers (without the blank line); empty error when well formed.
std::string ParseHead(const std::string &head, Request &req)
{
    size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        return "malformed request line";
    req.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), IsTokenChar))
        return "malformed method";
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return "not HTTP/1.0 or HTTP/1.1";
    if (target.empty() || target[0] != '/')
        return "the target must be a path";
    for (unsigned char c : target)
        if (c <= 0x20 || c >= 0x7F)
            return "malformed target";
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    while (pos != std::string::npos) {
        const size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string h = head.substr(start, pos == std::string::npos ? pos : pos - start);
        const size_t colon = h.find(':');
        if (colon == 0 || colon == std::string::npos ||
            !std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar))
            return "malformed header line";
        std::string value = h.substr(colon + 1);
        for (unsigned char c : value)
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return "control character in a header";
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        req.headers.emplace_back(Lower(h.substr(0, colon)), std::move(value));
    }
    for (const char *once : {"host", "content-length", kTokenHeader})
        if (std::count_if(req.headers.begin(), req.headers.end(),
                          [once](const auto &h) { return h.first == once; }) > 1)
            return std::string("more than one ") + once + " header";
    return {};
}

std::string AddressText(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

int MsUntil(Clock::time_point t, Clock::time_point now)
{
    if (t <= now)
        return 0;
    // Rounded up: a wake before the deadline would find nothing to do and wait again.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - now).count());
}

// The handler's JSON as the answer; a BadRequest as 400 with its detail.
Response Handle(const HttpServer::JsonHandler &handler, const Request &req)
{
    try {
        return JsonResponse(200, handler(req));
    } catch (const BadRequest &e) {
        Json j = e.Detail();
        j["error"] = e.what();
        return JsonResponse(400, j);
    } catch (const cli::InputError &e) {
        return ErrorResponse(400, e.what());
    } catch (const std::exception &e) {
        return ErrorResponse(500, std::string("internal error: ") + e.what());
    }
}

} // namespace

struct HttpServer::Connection {
    enum class State { Head, Body, Device, Answer, Drain };

    uint64_t id = 0;
    int fd = -1;
    State state = State::Head;
    std::string local; // the address the peer reached, as the Host header must name it
    Clock::time_point deadline;
    std::string in;
    Request req;
    size_t bodySize = 0;
    const Route *route = nullptr;
    std::string out;
    size_t sent = 0;
    size_t drained = 0;

    bool Unfinished() const { return state == State::Head || state == State::Body; }
};

Json ParseBody(const Request &req, std::initializer_list<const char *> members)
{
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
            throw BadRequest("unknown member \"" + LogSafe(item.key(), 64) + "\" in the request");
    }
    return body;
}

std::string Request::Header(const std::string &name) const
{
    for (const auto &h : headers)
        if (h.first == name)
            return h.second;
    return {};
}

bool Request::HasHeader(const std::string &name) const
{
    for (const auto &h : headers)
        if (h.first == name)
            return true;
    return false;
}

std::string LogSafe(const std::string &text, size_t max)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string NewToken()
{
    unsigned char bytes[32];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has. Any other error throws, and no token is made from a
    // partly filled buffer.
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
        // High half first: the byte 0xA7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

HttpServer::HttpServer(DeviceApi &api, std::string token)
    : m_api(api), m_token(std::move(token)), m_firmware(std::make_unique<FirmwareApi>(api))
{
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("krconfig serve: no pipe: ") + std::strerror(errno));
    AddRoutes();
}

HttpServer::~HttpServer()
{
    for (auto &[id, t] : m_running)
        t.join();
    for (auto &[id, c] : m_connections)
        close(c->fd);
    if (m_listen >= 0)
        close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

int HttpServer::Bind(const std::string &host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Only SO_REUSEADDR (a restart right after a stop binds again): a port another program
    // listens on stays an error.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    m_listen = fd;
    m_port = ntohs(a.sin_port);
    return m_port;
}

void HttpServer::Stop()
{
    m_stop = true;
    const char b = 's';
    [[maybe_unused]] const ssize_t n = write(m_wake[1], &b, 1);
}

void HttpServer::Post(const std::string &path, JsonHandler handler, size_t maxBody)
{
    m_routes[path] = Route{std::move(handler), maxBody};
}

void HttpServer::Get(const std::string &path, JsonHandler handler)
{
    m_gets[path] = std::move(handler);
}

void HttpServer::Log(const Request &req, int status) const
{
    // One line per request: method, path (never the query or a body) and status, escaped.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::cerr << "krconfig serve: " << LogSafe(req.method, 16) << ' ' << LogSafe(req.path) << ' '
              << status << '\n';
}

bool HttpServer::Serve()
{
    if (m_listen < 0)
        return false;
    std::vector<pollfd> fds;
    std::vector<Connection *> polled;
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        // Deadlines first: a connection past its own is closed (an unfinished request is told).
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            Connection &c = *it->second;
            if (c.state != Connection::State::Device && c.deadline <= now) {
                if (c.Unfinished() && c.in.empty()) {
                    close(c.fd); // an idle connection: nothing to answer
                    it = m_connections.erase(it);
                    continue;
                }
                if (c.Unfinished()) {
                    Answer(c, ErrorResponse(408, "the request did not arrive in time"));
                } else {
                    close(c.fd);
                    it = m_connections.erase(it);
                    continue;
                }
            }
            ++it;
        }

        fds.clear();
        polled.clear();
        fds.push_back({m_wake[0], POLLIN, 0});
        const bool accepting = m_acceptAfter <= now;
        fds.push_back({accepting ? m_listen : -1, POLLIN, 0});
        int timeout = accepting ? -1 : MsUntil(m_acceptAfter, now);
        for (auto &[id, c] : m_connections) {
            if (c->state == Connection::State::Device)
                continue;
            fds.push_back(
                {c->fd,
                 static_cast<short>(c->state == Connection::State::Answer ? POLLOUT : POLLIN), 0});
            polled.push_back(c.get());
            const int left = MsUntil(c->deadline, now);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[0].revents) {
            char buf[64];
            while (read(m_wake[0], buf, sizeof buf) > 0) {
            }
            CollectFinished();
        }
        if (fds[1].revents & POLLIN)
            Accept();
        for (size_t i = 0; i < polled.size(); ++i) {
            const short ev = fds[i + 2].revents;
            Connection &c = *polled[i];
            if (!ev || c.fd < 0)
                continue;
            if (c.state == Connection::State::Answer)
                OnWritable(c);
            else
                OnReadable(c);
        }
        // Closed connections are marked with fd -1.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->second->fd < 0)
                it = m_connections.erase(it);
            else
                ++it;
        }
    }
    // Device requests under way finish (the devices are left in a known state); nothing more
    // is answered.
    for (auto &[id, t] : m_running)
        t.join();
    m_running.clear();
    return true;
}

void HttpServer::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(m_listen, reinterpret_cast<sockaddr *>(&peer), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the listening socket stays readable, so it rests a moment
            // rather than wake the loop again at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                m_acceptAfter = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
            return; // EAGAIN, or an error of that one connection
        }
        size_t open = 0;
        for (const auto &[id, c] : m_connections)
            open += c->fd >= 0;
        if (open >= kMaxConnections) {
            // The oldest connection still sending its request (or done with its answer) makes
            // room; when every one is answering or at a device, the new one is turned away.
            Connection *oldest = nullptr;
            for (auto &[id, c] : m_connections)
                if (c->fd >= 0 && (c->Unfinished() || c->state == Connection::State::Drain)) {
                    oldest = c.get();
                    break; // ids grow with time: the first is the oldest
                }
            if (!oldest) {
                close(fd);
                continue;
            }
            // Marked, not erased: the caller still holds the connections it polled.
            close(oldest->fd);
            oldest->fd = -1;
        }
        sockaddr_in local{};
        len = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len);
        auto c = std::make_unique<Connection>();
        c->id = m_nextId++;
        c->fd = fd;
        c->local = AddressText(local);
        c->deadline = Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
        m_connections[c->id] = std::move(c);
    }
}

void HttpServer::OnReadable(Connection &c)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // The peer went (or is done after its answer).
            close(c.fd);
            c.fd = -1;
            return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const size_t got = static_cast<size_t>(n);
        if (c.state == Connection::State::Drain) {
            c.drained += got;
            if (c.drained > (c.route ? 2 * c.route->maxBody : kMaxDrainBytes)) {
                close(c.fd);
                c.fd = -1;
                return;
            }
            continue;
        }
        c.in.append(buf, got);
        if (c.state == Connection::State::Head) {
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.in.size() > kMaxHeadBytes) {
                    Answer(c, ErrorResponse(431, "the request's headers are larger than " +
                                                     std::to_string(kMaxHeadBytes) + " bytes"));
                    return;
                }
                continue;
            }
            if (end > kMaxHeadBytes) {
                Answer(c, ErrorResponse(431, "the request's headers are larger than " +
                                                 std::to_string(kMaxHeadBytes) + " bytes"));
                return;
            }
            const std::string head = c.in.substr(0, end);
            c.in.erase(0, end + 4);
            const size_t lines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
            if (lines > kMaxHeaders) {
                Answer(c, ErrorResponse(431, "more than " + std::to_string(kMaxHeaders) +
                                                 " header lines"));
                return;
            }
            const std::string error = ParseHead(head, c.req);
            if (!error.empty()) {
                Answer(c, ErrorResponse(400, "malformed request: " + error));
                return;
            }
            OnHead(c);
            if (c.state != Connection::State::Body)
                return;
        }
        if (c.state == Connection::State::Body && c.in.size() >= c.bodySize) {
            OnBody(c);
            return;
        }
    }
}

void HttpServer::OnWritable(Connection &c)
{
    while (c.sent < c.out.size()) {
        const ssize_t n = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            close(c.fd);
            c.fd = -1;
            return;
        }
        c.sent += static_cast<size_t>(n);
    }
    // Answered: what else comes is read and dropped until the peer closes.
    shutdown(c.fd, SHUT_WR);
    c.state = Connection::State::Drain;
    c.out.clear();
    c.in.clear();
    c.deadline = Clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
}

void HttpServer::Answer(Connection &c, Response res)
{
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    res.headers.emplace_back("X-Frame-Options", "DENY");
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; script-src 'self'; style-src 'self'; "
                             "connect-src 'self'; img-src 'self' blob:; form-action 'none'; "
                             "frame-ancestors 'none'; base-uri 'none'");
    std::string out =
        "HTTP/1.1 " + std::to_string(res.status) + " " + StatusText(res.status) + "\r\n";
    if (!res.contentType.empty())
        out += "Content-Type: " + res.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : res.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (c.req.method != "HEAD")
        out += res.body;
    if (!c.req.method.empty())
        Log(c.req, res.status);
    c.out = std::move(out);
    c.sent = 0;
    c.state = Connection::State::Answer;
    c.deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    OnWritable(c);
}

bool HttpServer::Refuse(const Connection &c, Response &res) const
{
    const Request &req = c.req;
    // The Host the browser addressed must be this server's address: a page of another name that
    // resolves to it (DNS rebinding) is refused.
    if (!req.HasHeader("host")) {
        res = ErrorResponse(400, "the request has no Host header");
        return true;
    }
    const std::string host = Lower(req.Header("host"));
    const std::string port = ":" + std::to_string(m_port);
    const bool loopback = c.local.rfind("127.", 0) == 0;
    bool hostOk = false;
    for (const std::string &name : {c.local, loopback ? std::string("localhost") : std::string()})
        hostOk =
            hostOk || (!name.empty() && (host == name + port || (m_port == 80 && host == name)));
    if (!hostOk) {
        res = ErrorResponse(403, "refused: the Host header does not name this server's address");
        return true;
    }
    // The page's own files hold nothing of the devices: they come without the token, which
    // the page takes from the address's fragment (never sent) and keeps.
    if (req.method == "GET" || req.method == "HEAD") {
        for (size_t i = 0; i < kPageAssetCount; ++i) {
            const PageAsset &a = kPageAssets[i];
            if (req.path == a.path) {
                res.status = 200;
                res.contentType = a.contentType;
                res.body.assign(reinterpret_cast<const char *>(a.data), a.size);
                return true;
            }
        }
    }
    if (!SameText(req.Header(kTokenHeader), m_token)) {
        res = ErrorResponse(401, "missing or wrong token: open the address that krconfig serve "
                                 "printed");
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        const std::string origin = req.Header("origin");
        const std::string site = req.Header("sec-fetch-site");
        const bool foreignOrigin =
            req.HasHeader("origin") && origin != "http://" + req.Header("host");
        const bool foreignSite = !site.empty() && site != "same-origin" && site != "none";
        if (req.Header(kRequestHeader) != "1" || foreignOrigin || foreignSite) {
            res = ErrorResponse(403, "refused: not a request of this page");
            return true;
        }
        if (req.Header("content-type").rfind("application/json", 0) != 0) {
            res = ErrorResponse(403, "refused: the body must be application/json");
            return true;
        }
    }
    return false;
}

void HttpServer::OnHead(Connection &c)
{
    Response res;
    if (Refuse(c, res)) {
        Answer(c, std::move(res));
        return;
    }
    const Request &req = c.req;
    if (req.method == "GET" && req.path == "/api/status") {
        Answer(c, JsonResponse(200, m_api.Status()));
        return;
    }
    const auto get = m_gets.find(req.path);
    if (req.method == "GET" && get != m_gets.end()) {
        Answer(c, Handle(get->second, req));
        return;
    }
    const auto route = m_routes.find(req.path);
    if (req.method != "POST" || route == m_routes.end()) {
        Answer(c, ErrorResponse(404, "not found"));
        return;
    }
    if (req.HasHeader("transfer-encoding")) {
        Answer(c, ErrorResponse(400, "a body must come with its Content-Length"));
        return;
    }
    const std::string length = req.Header("content-length");
    if (length.empty() && req.HasHeader("content-length")) {
        Answer(c, ErrorResponse(400, "malformed Content-Length"));
        return;
    }
    size_t size = 0;
    for (char ch : length) {
        if (ch < '0' || ch > '9') {
            Answer(c, ErrorResponse(400, "malformed Content-Length"));
            return;
        }
        size = std::min(size * 10 + static_cast<size_t>(ch - '0'), route->second.maxBody + 1);
    }
    c.route = &route->second; // a body refused below is drained up to twice its limit
    if (size > route->second.maxBody) {
        Answer(c, ErrorResponse(400, "the request body is larger than " +
                                         std::to_string(route->second.maxBody) + " bytes"));
        return;
    }
    if (Lower(req.Header("expect")) == "100-continue" && size > 0) {
        // The client waits for this before it sends the body (a few bytes: they fit the
        // socket's buffer, or the client sends the body after its own wait anyway).
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        [[maybe_unused]] const ssize_t n =
            send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
    }
    c.bodySize = size;
    c.state = Connection::State::Body;
    c.deadline = Clock::now() + std::chrono::milliseconds(kBodyTimeoutMs);
}

void HttpServer::OnBody(Connection &c)
{
    if (c.in.size() > c.bodySize) {
        Answer(c, ErrorResponse(400, "more bytes than the Content-Length"));
        return;
    }
    c.req.body = std::move(c.in);
    c.in.clear();
    std::lock_guard<std::mutex> guard(m_doneLock);
    if (m_running.size() >= kMaxDeviceRequests) {
        Answer(c, ErrorResponse(503, "busy: " + std::to_string(kMaxDeviceRequests) +
                                         " requests already wait for the devices; try again"));
        return;
    }
    StartDeviceRequest(c, *c.route);
}

void HttpServer::StartDeviceRequest(Connection &c, const Route &route)
{
    // (m_doneLock is held.) The request is copied into the thread: the connection may be gone
    // when the answer comes.
    c.state = Connection::State::Device;
    const uint64_t id = c.id;
    m_running[id] = std::thread([this, id, handler = route.handler, req = c.req] {
        Response res = Handle(handler, req);
        {
            std::lock_guard<std::mutex> guard(m_doneLock);
            m_done.emplace_back(id, std::move(res));
        }
        const char b = 'd';
        [[maybe_unused]] const ssize_t n = write(m_wake[1], &b, 1);
    });
}

void HttpServer::CollectFinished()
{
    std::vector<std::pair<uint64_t, Response>> done;
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> guard(m_doneLock);
        done.swap(m_done);
        for (const auto &d : done) {
            const auto t = m_running.find(d.first);
            if (t != m_running.end()) {
                finished.push_back(std::move(t->second));
                m_running.erase(t);
            }
        }
    }
    for (std::thread &t : finished)
        t.join(); // each has only its return left
    for (auto &[id, res] : done) {
        const auto it = m_connections.find(id);
        if (it != m_connections.end() && it->second->fd >= 0)
            Answer(*it->second, std::move(res));
    }
}

void HttpServer::AddRoutes()
{
    // Every call that reaches a device: a POST with a JSON body, checked whole before anything
    // is sent.
    Post("/api/search", [this](const Request &req) {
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
    Post("/api/read", [this](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "confirm"});
        return m_api.Read(ParseDeviceRef(body), Flag(body, "confirm"));
    });
    Post("/api/check", [this](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "values"});
        const DeviceRef d = ParseDeviceRef(body);
        return m_api.Check(d, Values(body));
    });
    Post("/api/write", [this](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "values", "password", "allowClash"});
        const DeviceRef d = ParseDeviceRef(body);
        const auto values = Values(body);
        return m_api.Write(d, values, Password(body), Flag(body, "allowClash"));
    });
    Post("/api/command", [this](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "command"});
        const DeviceRef d = ParseDeviceRef(body);
        const auto command = body.find("command");
        if (command == body.end() || !command->is_string())
            throw BadRequest("\"command\" must be text");
        return m_api.Command(d, command->get<std::string>());
    });
    Post("/api/backup", [this](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "confirm"});
        return m_api.Backup(ParseDeviceRef(body), Flag(body, "confirm"));
    });
    Post("/api/restore", [this](const Request &req) {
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
    AddFirmwareRoutes(*this, *m_firmware);
}

} // namespace serve
