// krconfig serve as the page uses it: the krconfig executable serving its JSON API, the krsim
// executable playing the demo fleet, and an HTTP client, inside the test's private network
// namespace.

#include "cli/support/CliProcess.h"

#include "krconfig.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// What a host is told of a value longer than the library's value buffer holds.
const std::string kLongerThanTheLibraryTakesText =
    "longer than " + std::to_string(KR_VALUE_SIZE - 1);
const char *const kLongerThanTheLibraryTakes = kLongerThanTheLibraryTakesText.c_str();

using Json = nlohmann::json;
using clitest::Process;

// The next line of the program's output that contains part; empty when none came in time.
std::string NextLine(Process &p, const std::string &part, int timeoutMs)
{
    // An empty part matches whatever line comes next, which is how the tests fetch a program's
    // first line. Since a timeout gives an empty string, comparing the result with "" checks that
    // nothing was printed in that time.
    return p.WaitFor({part}, timeoutMs) ? p.Line() : std::string();
}

using clitest::kKrconfig;
using clitest::kKrsim;
using clitest::kSrcDir;

// The serial server of the demo fleet: four ports, addressed by MAC.
const char kMac[] = "02:4B:52:00:00:03";
const char kIp[] = "127.0.0.4";
constexpr int kType = 48;
// Besides being sent with writes, this text is searched for in the answers and in the server's
// log, so it must not occur there for some other reason.
const char kPassword[] = "belt-9";
const char kSimName[] = "line-1"; // its name in the simulator's log
// The devices of the demo fleet, as its file lists them.
size_t DemoDevices()
{
    // Counting from the fleet's own file keeps the expected search result right when a device is
    // added to the demo fleet.
    std::ifstream in(kSrcDir + "/fleets/demo.json");
    return Json::parse(in)["devices"].size();
}

// The members that address the device, with extra merged on top. A test adds what its request
// needs, such as values and password, or spoils one member.
Json Device(Json extra = Json::object())
{
    Json j = {
        {"mac",  kMac },
        {"ip",   kIp  },
        {"type", kType}
    };
    // update replaces a member that is already there, so Device({{"type", 256}}) sends 256 and not
    // 48.
    j.update(extra);
    return j;
}

// A plain TCP connection to the server, for what an HTTP client would not send.
class Raw
{
  public:
    explicit Raw(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Raw() { close(m_fd); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;

    bool Send(const std::string &bytes)
    {
        return m_connected && send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(bytes.size());
    }
    // What the server sent until it closed, or until timeoutMs passed (then "(open)" follows).
    std::string Read(int timeoutMs)
    {
        std::string got;
        const auto deadline = clitest::Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, clitest::MsLeft(deadline)) <= 0)
                return got + "(open)";
            char buf[4096];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<size_t>(n));
        }
    }

  private:
    int m_fd;
    bool m_connected = false;
};

// The status code of a raw answer, or 0.
int StatusOf(const std::string &answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// krsim with a fleet and krconfig serve on a free port.
class ServeOn : public ::testing::Test
{
  protected:
    explicit ServeOn(const std::string &fleet)
        : sim{{kKrsim, "--fleet", fleet}},
          serve{{kKrconfig, "--ini", kSrcDir + "/fleets/demo.ini", "serve", "--listen",
                 "127.0.0.1:0"},
                {{"KRCONFIG_PASSWORD", ""}},
                Process::Errors::Apart}
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
        const std::string first = NextLine(serve, "", 10000);
        const std::string prefix = "open http://127.0.0.1:";
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first << serve.Err();
        const size_t slash = first.find("/#token=");
        ASSERT_NE(slash, std::string::npos) << first;
        port = std::stoi(first.substr(prefix.size(), slash - prefix.size()));
        token = first.substr(slash + 8);
    }

    httplib::Client Client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }
    httplib::Headers Headers() const
    {
        return {
            {"X-Krconfig-Token", token},
            {"X-Krconfig",       "1"  }
        };
    }
    // A POST as the page sends it; the answer's body as JSON.
    Json Post(const std::string &path, const Json &body, int expectStatus = 200)
    {
        const auto r = Client().Post(path.c_str(), Headers(), body.dump(), "application/json");
        EXPECT_TRUE(r) << path;
        if (!r)
            return {};
        EXPECT_EQ(r->status, expectStatus) << path << ": " << r->body;
        return Json::parse(r->body, nullptr, false);
    }
    // The value of a key in a read or write answer, from its groups.
    static Json Field(const Json &answer, const std::string &key)
    {
        for (const Json &g : answer.value("groups", Json::array()))
            for (const Json &f : g["fields"])
                if (f["key"] == key)
                    return f;
        return {};
    }

    Process sim;
    Process serve;
    int port = 0;
    std::string token;
};

// The demo fleet.
class Serve : public ServeOn
{
  protected:
    Serve() : ServeOn(kSrcDir + "/fleets/demo.json") {}
};

TEST_F(Serve, EveryRequestNeedsTheToken)
{
    EXPECT_GE(token.size(), 32u) << "at least 128 bits in hexadecimal";
    httplib::Client c = Client();
    const httplib::Headers wrong = {
        {"X-Krconfig-Token", std::string(64, '0')},
        {"X-Krconfig", "1"}
    };
    const httplib::Headers none = {
        {"X-Krconfig", "1"}
    };
    // A cookie is no token: the browser would send it to every port of the host.
    const httplib::Headers cookie = {
        {"Cookie",     "krconfig_token_" + std::to_string(port) + "=" + token},
        {"X-Krconfig", "1"                                                   }
    };
    for (const httplib::Headers *h : {&none, &wrong, &cookie}) {
        for (const char *path : {"/api/status", "/nothing", "/api/search"}) {
            const auto r = c.Get(path, *h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << path;
        }
        const auto r = c.Post("/api/search", *h, R"({"wait":0})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    // Nor does the token count in the query.
    EXPECT_EQ(c.Get(("/api/status?token=" + token).c_str())->status, 401);
    // The page's own files come without it (the page takes the token from the address's
    // fragment, which no browser sends), and never set a cookie.
    for (const char *path : {"/", "/app.js", "/style.css"}) {
        const auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
        EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"),
                  std::string::npos);
    }
    EXPECT_NE(c.Get("/")->body.find("<script src=\"/app.js\""), std::string::npos);
    const auto status = c.Get("/api/status", Headers());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    // The search found nothing of all that: no request reached a device.
    EXPECT_EQ(NextLine(sim, "search", 200), "");
}

// The page's whole round: search, read, write with the right and a wrong password, a command,
// backup and restore, against the simulated serial server.
TEST_F(Serve, ApiEndToEnd)
{
    const Json found = Post("/api/search", {
                                               {"wait", 1000}
    });
    ASSERT_EQ(found["devices"].size(), DemoDevices()) << found.dump();
    bool seen = false;
    for (const Json &d : found["devices"]) {
        EXPECT_FALSE(d["clash"].get<bool>()) << d.dump();
        if (d["mac"] == kMac) {
            seen = true;
            EXPECT_EQ(d["ip"], kIp);
            EXPECT_EQ(d["type"], kType);
            EXPECT_EQ(d["family"], "serial server");
            EXPECT_EQ(d["version"], "V1.05");
        }
    }
    EXPECT_TRUE(seen) << found.dump();

    const Json read = Post("/api/read", Device());
    ASSERT_EQ(read["result"]["code"], 1) << read.dump();
    std::vector<std::string> titles;
    for (const Json &g : read["groups"])
        titles.push_back(g["title"]);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Device", "Network", "Serial port 1", "Serial port 2",
                                        "Serial port 3", "Serial port 4"}));
    EXPECT_EQ(Field(read, "NAME")["value"], "line-1");
    EXPECT_EQ(Field(read, "PASS"), (Json{
                                       {"key",    "PASS"},
                                       {"secret", true  },
                                       {"set",    true  }
    }));
    EXPECT_EQ(Field(read, "MAC")["readOnly"], true);

    const Json written = Post(
        "/api/write",
        Device({
            {"values",   {{"NAME", "packing"}, {"C1_BAUD", "19200"}}},
            {"password", kPassword                                  }
    }));
    EXPECT_EQ(written["result"], (Json{
                                     {"code", 1     },
                                     {"name", "ok"  },
                                     {"text", "1 ok"}
    }));
    EXPECT_EQ(Field(written, "NAME")["value"], "packing");
    EXPECT_EQ(Field(written, "C1_BAUD")["value"], "19200");
    for (const Json &w : written["written"])
        EXPECT_TRUE(w["matches"].get<bool>()) << w.dump();

    const Json refused = Post(
        "/api/write", Device({
                          {"values",   {{"NAME", "intruder"}}},
                          {"password", "not-the-password"    }
    }));
    EXPECT_EQ(refused["result"]["text"], "102 password mismatch") << refused.dump();
    EXPECT_EQ(Field(refused, "NAME")["value"], "packing");
    EXPECT_FALSE(refused["written"][0]["matches"].get<bool>());

    // A value longer than the device's field would be cut there: refused, nothing written.
    const Json cut =
        Post("/api/write",
             Device({
                 {"values",   {{"NAME", std::string(16, 'n')}}},
                 {"password", kPassword                       }
    }),
             400);
    EXPECT_NE(cut.value("error", std::string()).find("the device's field holds 15"),
              std::string::npos)
        << cut.dump();

    // The backup has every value but the secrets; a restore writes back what differs.
    const Json saved = Post("/api/backup", Device());
    ASSERT_EQ(saved["result"]["code"], 1) << saved.dump();
    const Json &backup = saved["backup"];
    EXPECT_EQ(backup["format"], "krconfig-backup");
    EXPECT_EQ(backup["device"]["mac"], kMac);
    EXPECT_EQ(backup["device"]["type"], kType);
    EXPECT_EQ(backup["device"]["version"], "V1.05");
    EXPECT_EQ(backup["values"]["NAME"], "packing");
    EXPECT_FALSE(backup["values"].contains("PASS"));
    size_t keys = 0;
    for (const Json &g : read["groups"])
        keys += g["fields"].size();
    EXPECT_EQ(backup["values"].size(), keys - 1) << "every key but PASS";

    Post("/api/write",
         Device({
             {"values",   {{"NAME", "changed"}, {"C2_BAUD", "9600"}}},
             {"password", kPassword                                 }
    }));
    const Json wrongRestore = Post("/api/restore", Device({
                                                       {"backup",   backup},
                                                       {"password", "nope"}
    }));
    EXPECT_EQ(wrongRestore["result"]["code"], 102);
    const Json restored = Post("/api/restore", Device({
                                                   {"backup",   backup   },
                                                   {"password", kPassword}
    }));
    EXPECT_EQ(restored["result"]["code"], 1) << restored.dump();
    // (This test's JSON keeps members sorted: the backup went out in that order.)
    Json restoredKeys = Json::array();
    for (const Json &w : restored["written"]) {
        restoredKeys.push_back(w["key"]);
        EXPECT_TRUE(w["matches"].get<bool>()) << w.dump();
    }
    EXPECT_EQ(restoredKeys, (Json{"C2_BAUD", "NAME"}));
    EXPECT_TRUE(restored["ok"].get<bool>()) << restored.dump();
    EXPECT_EQ(Field(restored, "NAME")["value"], backup["values"]["NAME"]);
    EXPECT_EQ(Field(restored, "C2_BAUD")["value"], "115200");

    const Json restart = Post("/api/command", Device({
                                                  {"command", "RESETDEV"}
    }));
    EXPECT_EQ(restart["result"]["code"], 1) << restart.dump();
    EXPECT_NE(NextLine(sim, "restart", 5000).find(kSimName), std::string::npos) << sim.Output();

    // No password and no token in any answer above or in the log.
    for (const Json *j : {&read, &written, &refused, &saved, &restored})
        EXPECT_EQ(j->dump().find(kPassword), std::string::npos);
    EXPECT_EQ(serve.Stop(), 0);
    EXPECT_EQ(serve.Err().find(kPassword), std::string::npos) << serve.Err();
    EXPECT_EQ(serve.Err().find(token), std::string::npos) << serve.Err();
    EXPECT_NE(serve.Err().find("POST /api/write 200"), std::string::npos) << serve.Err();
}

// One request of the page, with what it answers and what reached the serial server.
struct GuardedCase {
    const char *name;
    std::string path;
    Json body; // the device named is added
    int status;
    std::function<void(const Json &)> check;
    std::vector<std::string> actions; // what the serial server did
};

// The operator's mistakes through the page: refused values marked and nothing sent, values the
// device holds not written, an address another device has refused, writes read back, backups
// of the command line restored with a preview and the replacement's safeguards, a read that
// restarts the gateway confirmed first.
TEST_F(Serve, SaysWhatTheDeviceTook)
{
    ASSERT_EQ(Post("/api/search",
                   {
                       {"wait", 1000}
    })["devices"]
                  .size(),
              DemoDevices());
    ASSERT_EQ(Post("/api/read", Device())["result"]["code"], 1);
    const auto invalid = [](const char *key, int code) {
        return [key, code](const Json &a) {
            ASSERT_EQ(a["invalid"].size(), 1u) << a.dump();
            EXPECT_EQ(a["invalid"][0]["key"], key);
            EXPECT_EQ(a["invalid"][0]["code"], code) << a.dump();
            EXPECT_FALSE(a["invalid"][0]["reason"].get<std::string>().empty());
        };
    };
    const Json cliBackup = {
        {"kind",    "krconfig backup"                                                         },
        {"format",  1                                                                         },
        {"device",  {{"type", kType}, {"mac", "02:4B:52:00:00:77"}}                           },
        {"values",  {{"NAME", "from-cli"}, {"MAC", "02:4B:52:00:00:77"}, {"IP", "127.0.0.77"}}},
        {"leftOut", {"PASS"}                                                                  }
    };
    const std::vector<std::string> write = {"write block 0", "restart"};
    const std::vector<GuardedCase> cases = {
        {"bad address",
         "/api/write", {{"values", {{"IP", "999.1.1.1"}}}},
         400, invalid("IP", 113),
         {}},
        {"port out of range",
         "/api/write", {{"values", {{"C1_PORT", "70000"}}}},
         400, invalid("C1_PORT", 112),
         {}},
        {"data bits out of range",
         "/api/write", {{"values", {{"NAME", "x"}, {"C1_DATAB", "9999999999"}}}},
         400, invalid("C1_DATAB", 112),
         {}},
        {"baud not a number",
         "/api/write", {{"values", {{"C1_BAUD", "abc"}}}},
         400, invalid("C1_BAUD", 111),
         {}},
        {"check marks the field",
         "/api/check", {{"values", {{"C1_BAUD", "abc"}, {"NAME", "line-1"}, {"IP", "127.0.0.5"}}}},
         200, [&](const Json &a) {
             EXPECT_FALSE(a["ok"].get<bool>());
             invalid("C1_BAUD", 111)(a);
             EXPECT_EQ(a["unchanged"], Json::array({"NAME"}));
             ASSERT_EQ(a["clashes"].size(), 1u) << a.dump();
             EXPECT_EQ(a["clashes"][0]["with"]["mac"], "02:4B:52:00:00:04");
         }, {}},
        {"the value it holds",
         "/api/write", {{"values", {{"NAME", "line-1"}}}},
         200, [](const Json &a) {
             EXPECT_TRUE(a["ok"].get<bool>());
             EXPECT_TRUE(a["nothingToWrite"].get<bool>()) << a.dump();
         }, {}},
        {"another device's address",
         "/api/write", {{"values", {{"IP", "127.0.0.5"}}}},
         400, [](const Json &a) {
             ASSERT_EQ(a["clashes"].size(), 1u) << a.dump();
             EXPECT_EQ(a["clashes"][0]["with"]["mac"], "02:4B:52:00:00:04");
         }, {}},
        {"a wrong password",
         "/api/write", {{"values", {{"NAME", "intruder"}}}, {"password", "not-it"}},
         200, [](const Json &a) {
             EXPECT_FALSE(a["ok"].get<bool>()) << a.dump();
             EXPECT_EQ(a["result"]["code"], 102);
             EXPECT_EQ(a["written"][0]["old"], "line-1");
             EXPECT_EQ(a["written"][0]["wanted"], "intruder");
             EXPECT_EQ(a["written"][0]["read"], "line-1");
             EXPECT_FALSE(a["written"][0]["matches"].get<bool>());
         }, {}},
        {"a value that takes",
         "/api/write", {{"values", {{"NAME", "renamed"}}}},
         200, [](const Json &a) {
             EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
             EXPECT_EQ(a["written"][0]["read"], "renamed");
         }, write},
        {"another unit's backup",
         "/api/restore", {{"backup", cliBackup}},
         400, [](const Json &a) {
             EXPECT_NE(a["error"].get<std::string>().find("replacement"), std::string::npos);
         }, {}},
        {"another key set",
         "/api/restore", {{"backup", cliBackup}, {"replacement", true}},
         400, [](const Json &a) {
             ASSERT_FALSE(a["differences"].empty()) << a.dump();
             EXPECT_NE(a["differences"][0].get<std::string>().find("only on the device"),
                       std::string::npos);
         }, {}},
        {"the preview",
         "/api/restore", {{"backup", cliBackup}, {"replacement", true}, {"force", true}, {"preview", true}},
         200, [](const Json &a) {
             EXPECT_TRUE(a["preview"].get<bool>());
             EXPECT_EQ(a["changes"],
                       Json::array({
                           {{"key", "NAME"}, {"old", "renamed"}, {"new", "from-cli"}}}))
                 << a.dump();
             EXPECT_EQ(a["notes"].size(), 3u) << "the MAC, the address, the secret";
         }, {}},
        {"onto the replacement",
         "/api/restore", {{"backup", cliBackup}, {"replacement", true}, {"force", true}},
         200, [](const Json &a) {
             EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
             EXPECT_EQ(a["written"].size(), 1u) << "never the MAC, the address only if asked";
             EXPECT_EQ(Field(a, "NAME")["value"], "from-cli");
             EXPECT_EQ(Field(a, "MAC")["value"], kMac);
             EXPECT_EQ(Field(a, "IP")["value"], kIp);
         }, write},
    };
    for (const GuardedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Json body = Device(c.body);
        if (c.path != "/api/check" && !body.contains("password"))
            body["password"] = kPassword;
        const size_t before = clitest::ActionsOn(sim.Output(), kSimName).size();
        const Json answer = Post(c.path, body, c.status);
        c.check(answer);
        // A read of another device: whatever the serial server received is logged before it.
        Post("/api/read", {
                              {"mac",  "02:4B:52:00:00:04"},
                              {"ip",   "127.0.0.5"        },
                              {"type", 50                 }
        });
        ASSERT_TRUE(sim.WaitFor({"dock-gate", "block read 5"}, 5000));
        std::vector<std::string> actions = clitest::ActionsOn(sim.Output(), kSimName);
        actions.erase(actions.begin(), actions.begin() + static_cast<long>(before));
        EXPECT_EQ(actions, c.actions) << sim.Output();
    }

    // The gateway's read restarts it: asked for only when confirmed.
    const Json gateway = {
        {"mac",  "02:4B:52:00:00:0C"},
        {"ip",   "127.0.0.12"       },
        {"type", 51                 }
    };
    for (const char *path : {"/api/read", "/api/backup"}) {
        const Json refused = Post(path, gateway, 400);
        EXPECT_NE(refused.value("confirm", std::string()).find("restarts it twice"),
                  std::string::npos)
            << refused.dump();
    }
    Post("/api/read", {
                          {"mac",  "02:4B:52:00:00:04"},
                          {"ip",   "127.0.0.5"        },
                          {"type", 50                 }
    });
    ASSERT_TRUE(sim.WaitFor({"dock-gate", "block read 5"}, 5000));
    // The gateway heard nothing but the search.
    const auto heard = [this] {
        std::istringstream lines(sim.Output());
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.find(" field-radio ") != std::string::npos &&
                 line.find(" search ") == std::string::npos;
        return n;
    };
    EXPECT_EQ(heard(), 0u) << sim.Output();
    Json confirmed = gateway;
    confirmed["confirm"] = true;
    EXPECT_EQ(Post("/api/read", confirmed)["result"]["code"], 1);
    EXPECT_TRUE(sim.WaitFor({" field-radio "}, 5000));
    EXPECT_GT(heard(), 0u);
}

// The leaves of a read in clear that the masked read does not show: the device's secrets,
// members of JSON section values among them.
void SecretLeaves(const Json &clear, const Json &masked, std::set<std::string> &secrets)
{
    if (clear.is_string() && masked.is_string()) {
        const std::string &c = clear.get_ref<const std::string &>();
        const Json inner = Json::parse(c, nullptr, false);
        const Json maskedInner = Json::parse(masked.get<std::string>(), nullptr, false);
        if (inner.is_structured() && maskedInner.is_structured())
            SecretLeaves(inner, maskedInner, secrets);
        else if (clear != masked)
            secrets.insert(c);
    } else if (clear.is_object() && masked.is_object()) {
        for (const auto &[key, value] : clear.items())
            if (masked.contains(key))
                SecretLeaves(value, masked[key], secrets);
    } else if (clear.is_array() && masked.is_array()) {
        for (size_t i = 0; i < clear.size() && i < masked.size(); ++i)
            SecretLeaves(clear[i], masked[i], secrets);
    } else if (clear != masked) {
        secrets.insert(clear.dump());
    }
}

// One device of each family of the demo fleet, each with a password found nowhere else.
std::string SecretFleet()
{
    std::ifstream in(kSrcDir + "/fleets/demo.json");
    const Json demo = Json::parse(in);
    Json devices = Json::array();
    std::set<int> skipped = {50, 64}; // serial servers like 48
    for (const Json &d : demo["devices"])
        if (!skipped.count(d["type"].get<int>())) {
            devices.push_back(d);
            devices.back()["password"] = "Pw-Secret-" + std::to_string(devices.size());
        }
    const std::string path =
        std::string(KR_TEST_BIN_DIR) + "/secret-fleet-" + std::to_string(getpid()) + ".json";
    std::ofstream(path) << Json{
        {"devices", devices}
    }.dump();
    return path;
}

class Secrets : public ServeOn
{
  protected:
    Secrets() : ServeOn(SecretFleet()) {}
    ~Secrets() override
    {
        std::remove(
            (std::string(KR_TEST_BIN_DIR) + "/secret-fleet-" + std::to_string(getpid()) + ".json")
                .c_str());
    }
};

// Every device of every family through the command line's read and backup and the page's read
// and backup: no secret of the fleet (its passwords, what the devices hold in secret keys and in
// secret members of JSON sections) in any of them.
TEST_F(Secrets, NoneInAnyReadOrBackup)
{
    std::ifstream in(std::string(KR_TEST_BIN_DIR) + "/secret-fleet-" + std::to_string(getpid()) +
                     ".json");
    const Json fleet = Json::parse(in)["devices"];
    const std::vector<std::pair<std::string, std::string>> env = {
        {"KRCONFIG_INI",      kSrcDir + "/fleets/demo.ini"},
        {"KRCONFIG_PASSWORD", ""                          }
    };
    std::set<std::string> secrets;
    for (const Json &d : fleet)
        secrets.insert(d["password"].get<std::string>());
    ASSERT_EQ(Post("/api/search",
                   {
                       {"wait", 1000}
    })["devices"]
                  .size(),
              fleet.size());

    // The command line, device by device, from an address of its own (runs from the page's
    // would share the search answers with it).
    std::vector<std::string> shown;
    std::set<std::string> visible; // what the masked reads show
    for (const Json &d : fleet) {
        SCOPED_TRACE(d["name"].get<std::string>());
        // Named by address, the type found by the search: every family's own way to address it.
        const std::string ip = d["ip"];
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"--card", "127.0.0.100"});
            const clitest::RunResult r =
                clitest::RunProgram(clitest::Krconfig(std::move(args)), env, 60000);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return r;
        };
        const clitest::RunResult clear = run({"--json", "--show-secrets", "read", ip});
        const clitest::RunResult masked = run({"--json", "read", ip});
        clitest::TempFile file("");
        const clitest::RunResult backup = run({"backup", ip, "-o", file.Path(), "--force"});
        std::ifstream saved(file.Path());
        std::stringstream text;
        text << saved.rdbuf();
        const Json shownValues =
            Json::parse(masked.out, nullptr, false).value("values", Json::object());
        SecretLeaves(Json::parse(clear.out, nullptr, false).value("values", Json::object()),
                     shownValues, secrets);
        for (const auto &kv : shownValues.items())
            visible.insert(kv.value().is_string() ? kv.value().get<std::string>() : "");
        shown.insert(shown.end(), {masked.out, masked.err, backup.out, backup.err, text.str()});
    }

    // The page, device by device.
    for (const Json &d : fleet) {
        Json device = {
            {"mac",     d["mac"] },
            {"type",    d["type"]},
            {"ip",      d["ip"]  },
            {"confirm", true     }
        };
        shown.push_back(Post("/api/read", device).dump());
        shown.push_back(Post("/api/backup", device).dump());
    }

    // Short texts ("0", "1") are settings as much as secrets, and a secret inside a value shown
    // (the password "cell" of the device "json-cell") cannot be told from it: only the others.
    size_t looked = 0;
    for (const std::string &secret : secrets) {
        const bool inShown = std::any_of(visible.begin(), visible.end(), [&](const std::string &v) {
            return v.find(secret) != std::string::npos;
        });
        if (secret.size() < 4 || inShown)
            continue;
        ++looked;
        for (const std::string &text : shown)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " shown in " << text;
    }
    EXPECT_GT(looked, fleet.size()) << "the devices' own secrets besides the passwords";
    std::cout << "looked for " << looked << " secrets in " << shown.size() << " outputs\n";
}

// One request and the refusal it must get. When headers is empty, the page's own are sent.
// Otherwise the given ones replace them and the cookie is added, so the token is right in each row
// and something else must cause the refusal.
struct BadRequestCase {
    const char *name;
    const char *method;
    std::string path;
    // Used for POST only; a GET row leaves it empty.
    std::string body;
    httplib::Headers headers; // replace the page's own X-Krconfig header when given
    int status;
    const char *message; // part of the answer's "error"
};

// Every bad request is refused with its status and a message, and nothing reaches a device.
TEST_F(Serve, BadRequestsAreRefusedBeforeAnythingIsSent)
{
    // The device's keys are known from a read, as when the page shows its form.
    ASSERT_EQ(Post("/api/read", Device())["result"]["code"], 1);
    const Json backupOfOther = {
        {"format",        "krconfig-backup"                                                             },
        {"formatVersion", 1                                                                             },
        {"time",          "now"                                                                         },
        {"device",        {{"type", kType}, {"mac", "02:4B:52:00:00:04"}, {"ip", ""}, {"version", "V1"}}},
        {"values",        {{"NAME", "x"}}                                                               }
    };
    Json backupWithSecret = backupOfOther;
    backupWithSecret["device"]["mac"] = kMac;
    backupWithSecret["values"]["PASS"] = "x";
    const auto write = [](Json values) {
        return Device({
                          {"values",   std::move(values)},
                          {"password", kPassword        }
        })
            .dump();
    };
    const httplib::Headers noHeader = {
        {"X-Other", "1"}
    };
    const httplib::Headers foreignOrigin = {
        {"X-Krconfig", "1"                  },
        {"Origin",     "http://evil.example"}
    };
    const httplib::Headers crossSite = {
        {"X-Krconfig",     "1"         },
        {"Sec-Fetch-Site", "cross-site"}
    };
    const std::vector<BadRequestCase> cases = {
        {"no page header", "POST", "/api/write", write({{"NAME", "x"}}), noHeader, 403, "refused"},
        {"foreign origin", "POST", "/api/write", write({{"NAME", "x"}}), foreignOrigin, 403,
         "refused"},
        {"cross-site fetch", "POST", "/api/command", Device({{"command", "RESETDEV"}}).dump(),
         crossSite, 403, "refused"},
        {"form body", "POST", "/api/search", "wait=0", {}, 403, "application/json"},
        {"dot segments", "GET", "/../etc/passwd", "", {}, 404, "not found"},
        {"encoded dot segments", "GET", "/%2e%2e/%2e%2e/etc/passwd", "", {}, 404, "not found"},
        {"encoded slash", "GET", "/..%2fapp.js", "", {}, 404, "not found"},
        {"asset under another path", "GET", "/api/app.js", "", {}, 404, "not found"},
        {"unknown file", "GET", "/config.ini", "", {}, 404, "not found"},
        {"malformed JSON", "POST", "/api/write", "{\"mac\": ", {}, 400, "malformed JSON"},
        {"not an object", "POST", "/api/read", "[1]", {}, 400, "must be an object"},
        {"oversized body",
         "POST", "/api/search",
         "{\"wait\": 0, \"pad\": \"" + std::string(300 * 1024, 'p') + "\"}",
         {},
         400, "larger than"},
        {"unknown member",
         "POST", "/api/read",
         Device({{"colour", "red"}}).dump(),
         {},
         400, "unknown member \"colour\""},
        {"unknown key",
         "POST", "/api/write",
         write({{"NAMEX", "x"}}),
         {},
         400, "unknown key NAMEX"},
        {"value longer than the library takes",
         "POST", "/api/write",
         write({{"NAME", std::string(KR_VALUE_SIZE, 'v')}}),
         {},
         400, kLongerThanTheLibraryTakes},
        {"value not text",
         "POST", "/api/write",
         write({{"C1_BAUD", 9600}}),
         {},
         400, "must be text"},
        {"key with =", "POST", "/api/write", write({{"NAME=x", "y"}}), {}, 400, "malformed key"},
        {"key reported by the device",
         "POST", "/api/write",
         write({{"MAC", "02:00:00:00:00:01"}}),
         {},
         400, "cannot be written"},
        {"no values", "POST", "/api/write", write(Json::object()), {}, 400, "no values"},
        {"no password",
         "POST", "/api/write",
         Device({{"values", {{"NAME", "x"}}}}).dump(),
         {},
         400, "password is missing"},
        {"malformed MAC",
         "POST", "/api/read",
         R"({"mac": "02:4B:52:00:00", "type": 48})", {},
         400, "malformed MAC"},
        {"malformed address",
         "POST", "/api/read",
         R"({"ip": "127.0.0.256", "type": 48})", {},
         400, "malformed IPv4"},
        {"type out of range",
         "POST", "/api/read",
         Device({{"type", 256}}).dump(),
         {},
         400, "0 to 255"},
        {"no address", "POST", "/api/read", R"({"type": 48})", {}, 400, "\"mac\" or its \"ip\""},
        {"device never read",
         "POST", "/api/write",
         R"({"mac": "02:4B:52:00:00:04", "type": 50, "values": {"NAME": "x"}, "password": "p"})", {},
         400, "read the device"},
        {"unknown command",
         "POST", "/api/command",
         Device({{"command", "FORMAT"}}).dump(),
         {},
         400, "unknown command"},
        {"search wait too long",
         "POST", "/api/search",
         R"({"wait": 3600000})", {},
         400, "\"wait\""},
        {"not a backup",
         "POST", "/api/restore",
         Device({{"backup", {{"values", Json::object()}}}, {"password", "p"}}).dump(),
         {},
         400, "not a backup"},
        {"backup of another device",
         "POST", "/api/restore",
         Device({{"backup", backupOfOther}, {"password", "p"}}).dump(),
         {},
         400, "the backup is of 02:4B:52:00:00:04"},
        {"backup with a secret",
         "POST", "/api/restore",
         Device({{"backup", backupWithSecret}, {"password", "p"}}).dump(),
         {},
         400, "a backup holds no secret"},
    };
    // The read above is in the simulator's log; whatever follows it would be a request sent.
    ASSERT_TRUE(sim.WaitFor({"block read 5"}, 5000)) << sim.Output();
    httplib::Client c = Client();
    for (const BadRequestCase &bad : cases) {
        SCOPED_TRACE(bad.name);
        httplib::Headers headers = bad.headers.empty() ? Headers() : bad.headers;
        if (!bad.headers.empty())
            headers.emplace("X-Krconfig-Token", token);
        const auto r =
            std::string(bad.method) == "GET"
                ? c.Get(bad.path.c_str(), headers)
                : c.Post(bad.path.c_str(), headers, bad.body,
                         bad.name == std::string("form body") ? "application/x-www-form-urlencoded"
                                                              : "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, bad.status) << r->body;
        const Json answer = Json::parse(r->body, nullptr, false);
        EXPECT_NE(answer.value("error", std::string()).find(bad.message), std::string::npos)
            << r->body;
    }
    // A read of another device marks the end: the simulator answers requests in order.
    const Json marker = Post("/api/read", {
                                              {"ip",   "127.0.0.2"},
                                              {"type", 5          }
    });
    EXPECT_EQ(marker["result"]["code"], 1);
    const std::string next = NextLine(sim, " dev ", 5000);
    EXPECT_NE(next.find("boiler-room"), std::string::npos) << "sent after a bad request: " << next;
}

// The library runs one flow at a time: a second request waits, and the status says so.
TEST_F(Serve, ASecondRequestWaitsForTheFlowThatRuns)
{
    // std::launch::async forces a thread of its own; a deferred call would not start before get(),
    // and the status would never show the search.
    auto search = std::async(std::launch::async, [this] {
        return Post("/api/search", {
                                       {"wait", 1500}
        });
    });
    httplib::Client c = Client();
    // Asks with a plain GET on a separate client. The status has to be answered while a flow runs,
    // and does not wait its turn like a read or a search.
    const auto status = [&] { return Json::parse(c.Get("/api/status", Headers())->body); };
    // The status is polled only while the search is known to be under way (bounded).
    Json s;
    // Ends as soon as the server is busy, or after 50 rounds with 20 ms of sleep each, about a
    // second. s keeps the last status for the check below.
    for (int i = 0; i < 50 && !(s = status())["busy"].get<bool>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s["flow"], "searching the network");
    // Started only once the search is seen running; otherwise the read might get in first and the
    // search would be the one waiting.
    auto read = std::async(std::launch::async, [this] { return Post("/api/read", Device()); });
    for (int i = 0; i < 50 && (s = status())["waiting"] != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s["waiting"], 1) << s.dump();
    // get() blocks until the search is done. It must still find the whole fleet, undisturbed by
    // the read in the queue.
    EXPECT_EQ(search.get()["devices"].size(), DemoDevices());
    EXPECT_EQ(read.get()["result"]["code"], 1);
    // Both futures have been collected by now, so nothing runs or waits any more, and the whole
    // status is compared with the idle one.
    EXPECT_EQ(status(), (Json{
                            {"busy",    false},
                            {"flow",    ""   },
                            {"waiting", 0    }
    }));
}

// Anyone on the machine may connect: stalled, idle and many connections and a heap of device
// requests leave the status and the page's files answering, and each stall ends by itself.
TEST_F(Serve, StalledAndManyConnectionsLeaveTheStatusAndThePageAnswering)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::vector<std::unique_ptr<Raw>> idle, slow;
    for (int i = 0; i < 40; ++i)
        idle.push_back(std::make_unique<Raw>(port));
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<Raw>(port));
        ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\n" + host + "X-Slow: "));
    }
    // Each search waits 2 s (the library runs them one at a time): all thirty are asked while
    // the first still runs, also on a loaded machine where the threads start slowly.
    std::vector<std::future<int>> searches;
    for (int i = 0; i < 30; ++i)
        searches.push_back(std::async(std::launch::async, [this] {
            httplib::Client c = Client();
            const auto r =
                c.Post("/api/search", Headers(), R"({"wait": 2000})", "application/json");
            return r ? r->status : 0;
        }));
    // Answered while every stall still holds (they last kHeadTimeoutMs, 5 s).
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(4));
    Json s;
    for (int i = 0; i < 50; ++i) {
        const auto r = c.Get("/api/status", Headers());
        ASSERT_TRUE(r) << "the status did not answer";
        s = Json::parse(r->body);
        if (s["waiting"].get<int>() > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(s["busy"].get<bool>()) << s.dump();
    EXPECT_GT(s["waiting"].get<int>(), 0) << s.dump();
    const auto page = c.Get("/");
    ASSERT_TRUE(page) << "the page did not answer";
    EXPECT_EQ(page->status, 200);

    // At most 8 device requests at a time: the rest are told at once.
    int done = 0, busy = 0;
    for (auto &f : searches) {
        const int status = f.get();
        done += status == 200;
        busy += status == 503;
    }
    EXPECT_GE(done, 1);
    EXPECT_LE(done, 8);
    EXPECT_EQ(done + busy, 30);
    // 64 connections at most: the oldest idle ones made room; a stalled request is answered 408
    // when its time is up.
    EXPECT_EQ(idle.front()->Read(1000), "");
    EXPECT_EQ(StatusOf(slow.back()->Read(10000)), 408);
}

struct RawCase {
    const char *name;
    std::string request;
    int status;
};

// What a browser never sends, and a page of another name resolving to this server: refused
// before anything else, and nothing of it reaches the log unescaped.
TEST_F(Serve, HostileRequestsAreRefused)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string auth = "X-Krconfig-Token: " + token + "\r\n";
    std::string manyHeaders, bigHeader = "X-Big: " + std::string(20000, 'b') + "\r\n";
    for (int i = 0; i < 200; ++i)
        manyHeaders += "X-H" + std::to_string(i) + ": 1\r\n";
    const std::vector<RawCase> cases = {
        {"another name (DNS rebinding)",
         "GET /api/status HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + auth +
             "\r\n",                                                                                          403},
        {"another port",                 "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",                       403},
        {"localhost",
         "GET /api/status HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + auth +
             "\r\n",                                                                                          200},
        {"no Host",                      "GET / HTTP/1.1\r\n\r\n",                                            400},
        {"two Hosts",                    "GET / HTTP/1.1\r\n" + host + host + "\r\n",                         400},
        {"200 headers",                  "GET /api/status HTTP/1.1\r\n" + host + auth + manyHeaders + "\r\n", 431},
        {"20 kB of headers",             "GET /api/status HTTP/1.1\r\n" + host + auth + bigHeader + "\r\n",
         431                                                                                                     },
        {"a chunked body",
         "POST /api/search HTTP/1.1\r\n" + host + auth +
             "X-Krconfig: 1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
             "chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",                                                           400},
        {"a control byte in the path",   "GET /a\x1b[2Jb HTTP/1.1\r\n" + host + "\r\n",                       400},
        {"a forged log line",
         "GET /x%0d%0akrconfig%20serve:%20POST%20/api/write%20200 HTTP/1.1\r\n" + host + "\r\n",
         401                                                                                                     },
        {"not HTTP",                     "HELLO\r\n\r\n",                                                     400},
    };
    for (const RawCase &rc : cases) {
        SCOPED_TRACE(rc.name);
        Raw r(port);
        ASSERT_TRUE(r.Send(rc.request));
        EXPECT_EQ(StatusOf(r.Read(5000)), rc.status);
    }
    EXPECT_EQ(serve.Stop(), 0);
    std::istringstream log(serve.Err());
    std::string line;
    bool forged = false;
    while (std::getline(log, line)) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_NE(line, "krconfig serve: POST /api/write 200") << "a line no request made";
        forged = forged || line.find("/x%0d%0akrconfig%20serve:") != std::string::npos;
    }
    EXPECT_TRUE(forged) << "the forged path is logged as sent: " << serve.Err();
    EXPECT_EQ(serve.Err().find(token), std::string::npos);
}

// One --listen argument and how the program must react to it. The sign of status picks the branch:
// -1 expects a running server, other values are the exit status.
struct ListenCase {
    const char *listen;
    int status;          // exit status when it does not serve, else -1
    const char *message; // part of stderr
};

// Needs no device and so does without the fixture; each row starts a krconfig of its own.
TEST(ServeListen, OutsideLoopbackWarnsAndBadAddressesAreRefused)
{
    // Listening on all interfaces is allowed but draws a warning. The others are refused: a
    // missing port, a host name where an IPv4 address is needed, and 65536, one above the highest
    // port.
    for (const ListenCase &c : {
             ListenCase{"0.0.0.0:0",       -1, "warning: listening on 0.0.0.0"},
             ListenCase{"127.0.0.1",       2,  "ADDR:PORT"                    },
             ListenCase{"localhost:8080",  2,  "malformed IPv4"               },
             ListenCase{"127.0.0.1:65536", 2,  "--listen port"                }
    }) {
        SCOPED_TRACE(c.listen);
        Process p({kKrconfig, "serve", "--listen", c.listen}, {}, Process::Errors::Apart);
        if (c.status < 0) {
            // Waiting for the address line also makes sure that the server is up before it is
            // stopped.
            EXPECT_EQ(NextLine(p, "", 10000).rfind("open http://0.0.0.0:", 0), 0u) << p.Err();
            EXPECT_EQ(p.Stop(), 0);
        } else {
            // A refused address must not print a line to open; the reason goes to stderr.
            EXPECT_EQ(NextLine(p, "", 10000), "");
            EXPECT_EQ(p.Stop(), c.status);
        }
        // Checked after Stop() in both branches, when the program has ended and its messages are
        // complete.
        EXPECT_NE(p.Err().find(c.message), std::string::npos) << p.Err();
    }
}

} // namespace
