// krconfig serve as the page uses it: the krconfig executable serving its JSON API, the krsim
// executable playing the demo fleet, and an HTTP client, inside the test's private network
// namespace.

#include "cli/support/CliProcess.h"

#include "krconfig.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <fstream>
#include <string>
#include <thread>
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
    return p.WaitFor({part}, timeoutMs) ? p.Line() : std::string();
}

using clitest::kKrconfig;
using clitest::kKrsim;
using clitest::kSrcDir;

// The serial server of the demo fleet: four ports, addressed by MAC.
const char kMac[] = "02:4B:52:00:00:03";
const char kIp[] = "127.0.0.4";
constexpr int kType = 48;
const char kPassword[] = "belt-9";
const char kSimName[] = "line-1"; // its name in the simulator's log
// The devices of the demo fleet, as its file lists them.
size_t DemoDevices()
{
    std::ifstream in(kSrcDir + "/fleets/demo.json");
    return Json::parse(in)["devices"].size();
}

Json Device(Json extra = Json::object())
{
    Json j = {
        {"mac",  kMac },
        {"ip",   kIp  },
        {"type", kType}
    };
    j.update(extra);
    return j;
}

// krsim with the demo fleet and krconfig serve on a free port.
class Serve : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
        const std::string first = NextLine(serve, "", 10000);
        const std::string prefix = "open http://127.0.0.1:";
        ASSERT_EQ(first.rfind(prefix, 0), 0u) << first << serve.Err();
        const size_t slash = first.find("/?token=");
        ASSERT_NE(slash, std::string::npos) << first;
        port = std::stoi(first.substr(prefix.size(), slash - prefix.size()));
        token = first.substr(slash + 8);
        cookie = "krconfig_token_" + std::to_string(port) + "=" + token;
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
            {"Cookie",     cookie},
            {"X-Krconfig", "1"   }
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

    Process sim{
        {kKrsim, "--fleet", kSrcDir + "/fleets/demo.json"}
    };
    Process serve{
        {kKrconfig,                     "--ini", kSrcDir + "/fleets/demo.ini", "serve", "--listen", "127.0.0.1:0"},
        {{"KRCONFIG_PASSWORD", ""}},
        Process::Errors::Apart
    };
    int port = 0;
    std::string token;
    std::string cookie;
};

TEST_F(Serve, EveryRequestNeedsTheToken)
{
    EXPECT_GE(token.size(), 32u) << "at least 128 bits in hexadecimal";
    httplib::Client c = Client();
    const httplib::Headers wrong = {
        {"Cookie", "krconfig_token_" + std::to_string(port) + "=" + std::string(64, '0')},
        {"X-Krconfig",        "1"                                                           }
    };
    const httplib::Headers none = {
        {"X-Krconfig", "1"}
    };
    for (const httplib::Headers *h : {&none, &wrong}) {
        for (const char *path : {"/", "/app.js", "/api/status", "/nothing"}) {
            const auto r = c.Get(path, *h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401) << path;
        }
        const auto r = c.Post("/api/search", *h, R"({"wait":0})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    // The token of the printed address only opens the page, and turns into the cookie.
    EXPECT_EQ(c.Get(("/api/status?token=" + token).c_str())->status, 401);
    EXPECT_EQ(c.Get(("/?token=" + std::string(64, 'a')).c_str())->status, 401);
    const auto opened = c.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 303);
    EXPECT_EQ(opened->get_header_value("Location"), "/");
    const std::string setCookie = opened->get_header_value("Set-Cookie");
    EXPECT_EQ(setCookie.rfind(cookie + ";", 0), 0u) << setCookie;
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
    const auto page = c.Get("/", Headers());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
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
    const Json cut = Post("/api/write",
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
    EXPECT_EQ(restored["written"], (Json{"C2_BAUD", "NAME"}));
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

struct BadRequestCase {
    const char *name;
    const char *method;
    std::string path;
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
        {"no page header",           "POST",      "/api/write",                write({{"NAME", "x"}}),                   noHeader,              403,                          "refused"          },
        {"foreign origin",           "POST",      "/api/write",                write({{"NAME", "x"}}),                   foreignOrigin,         403,
         "refused"                                                                                                                                                                               },
        {"cross-site fetch",         "POST",      "/api/command",              Device({{"command", "RESETDEV"}}).dump(),
         crossSite,                                                                                                                             403,                          "refused"          },
        {"form body",                "POST",      "/api/search",               "wait=0",                                 {},                    403,                          "application/json" },
        {"dot segments",             "GET",       "/../etc/passwd",            "",                                       {},                    404,                          "not found"        },
        {"encoded dot segments",     "GET",       "/%2e%2e/%2e%2e/etc/passwd", "",                                       {},                    404,                          "not found"        },
        {"encoded slash",            "GET",       "/..%2fapp.js",              "",                                       {},                    404,                          "not found"        },
        {"asset under another path", "GET",       "/api/app.js",               "",                                       {},                    404,                          "not found"        },
        {"unknown file",             "GET",       "/config.ini",               "",                                       {},                    404,                          "not found"        },
        {"malformed JSON",           "POST",      "/api/write",                "{\"mac\": ",                             {},                    400,                          "malformed JSON"   },
        {"not an object",            "POST",      "/api/read",                 "[1]",                                    {},                    400,                          "must be an object"},
        {"oversized body",
         "POST",                                  "/api/search",
         "{\"wait\": 0, \"pad\": \"" + std::string(300 * 1024,                                                           'p') + "\"}",
         {},
         400,                                                                                                                                                                                      "larger than"},
        {"unknown member",
         "POST",                      "/api/read",
         Device({{"colour", "red"}}).dump(),
         {},
         400,                                                                                                                                                                  "unknown member \"colour\""                                                                                                                                                                                     },
        {"unknown key",
         "POST",                         "/api/write",
         write({{"NAMEX", "x"}}),
         {},
         400,                                                                                                                                                                  "unknown key NAMEX"                                                                                                                                                                                     },
        {"value longer than the library takes",
         "POST", "/api/write",
         write({{"NAME", std::string(KR_VALUE_SIZE, 'v')}}),
         {},
         400,                                                                                                                                                                  kLongerThanTheLibraryTakes                                                                                                                                                                                     },
        {"value not text",
         "POST",                      "/api/write",
         write({{"C1_BAUD", 9600}}),
         {},
         400,                                                                                                                                                                  "must be text"                                                                                                                                                                                     },
        {"key with =",                          "POST",                          "/api/write",                      write({{"NAME=x", "y"}}),                         {}, 400,   "malformed key"},
        {"key reported by the device",
         "POST",          "/api/write",
         write({{"MAC", "02:00:00:00:00:01"}}),
         {},
         400,                                                                                                                                                                  "cannot be written"                                                                                                                                                                                     },
        {"no values",                          "POST",                           "/api/write",                       write(Json::object()),                         {},   400,     "no values"},
        {"no password",
         "POST",                         "/api/write",
         Device({{"values", {{"NAME", "x"}}}}).dump(),
         {},
         400,                                                                                                                                                                  "password is missing"                                                                                                                                                                                     },
        {"malformed MAC",
         "POST",                       "/api/read",
         R"({"mac": "02:4B:52:00:00", "type": 48})",                                                                      {},
         400,                                                 "malformed MAC"                                                                                                                                                                                     },
        {"malformed address",
         "POST",                   "/api/read",
         R"({"ip": "127.0.0.256", "type": 48})",                                                                          {},
         400,                                                 "malformed IPv4"                                                                                                                                                                                     },
        {"type out of range",
         "POST",                   "/api/read",
         Device({{"type", 256}}).dump(),
         {},
         400,                                                                                                                                                                  "0 to 255"                                                                                                                                                                                     },
        {"no address",                          "POST",                          "/api/read",                      R"({"type": 48})",                          {},         400,          "\"mac\" or its \"ip\""},
        {"device never read",
         "POST",                   "/api/write",
         R"({"mac": "02:4B:52:00:00:04", "type": 50, "values": {"NAME": "x"}, "password": "p"})",                                                                         {},
         400, "read the device"                                                                                                                                                                                     },
        {"unknown command",
         "POST",                     "/api/command",
         Device({{"command", "FORMAT"}}).dump(),
         {},
         400,                                                                                                                                                                  "unknown command"                                                                                                                                                                                     },
        {"search wait too long",
         "POST",                "/api/search",
         R"({"wait": 3600000})",                                                                           {},
         400,                                                                "\"wait\""                                                                                                                                                                                     },
        {"not a backup",
         "POST",                        "/api/restore",
         Device({{"backup", {{"values", Json::object()}}}, {"password", "p"}}).dump(),
         {},
         400,                                                                                                                                                                  "not a backup"                                                                                                                                                                                     },
        {"backup of another device",
         "POST",            "/api/restore",
         Device({{"backup", backupOfOther}, {"password", "p"}}).dump(),
         {},
         400,                                                                                                                                                                  "the backup is of 02:4B:52:00:00:04"                                                                                                                                                                                     },
        {"backup with a secret",
         "POST",                "/api/restore",
         Device({{"backup", backupWithSecret}, {"password", "p"}}).dump(),
         {},
         400,                                                                                                                                                                  "PASS holds a secret"                                                                                                                                                                                     },
    };
    // The read above is in the simulator's log; whatever follows it would be a request sent.
    ASSERT_TRUE(sim.WaitFor({"block read 5"}, 5000)) << sim.Output();
    httplib::Client c = Client();
    for (const BadRequestCase &bad : cases) {
        SCOPED_TRACE(bad.name);
        httplib::Headers headers = bad.headers.empty() ? Headers() : bad.headers;
        if (!bad.headers.empty())
            headers.emplace("Cookie", cookie);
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
    auto search = std::async(std::launch::async, [this] {
        return Post("/api/search", {
                                       {"wait", 1500}
        });
    });
    httplib::Client c = Client();
    const auto status = [&] { return Json::parse(c.Get("/api/status", Headers())->body); };
    // The status is polled only while the search is known to be under way (bounded).
    Json s;
    for (int i = 0; i < 50 && !(s = status())["busy"].get<bool>(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s["flow"], "searching the network");
    auto read = std::async(std::launch::async, [this] { return Post("/api/read", Device()); });
    for (int i = 0; i < 50 && (s = status())["waiting"] != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s["waiting"], 1) << s.dump();
    EXPECT_EQ(search.get()["devices"].size(), DemoDevices());
    EXPECT_EQ(read.get()["result"]["code"], 1);
    EXPECT_EQ(status(), (Json{
                            {"busy",    false},
                            {"flow",    ""   },
                            {"waiting", 0    }
    }));
}

struct ListenCase {
    const char *listen;
    int status;          // exit status when it does not serve, else -1
    const char *message; // part of stderr
};

TEST(ServeListen, OutsideLoopbackWarnsAndBadAddressesAreRefused)
{
    for (const ListenCase &c : {
             ListenCase{"0.0.0.0:0",       -1, "warning: listening on 0.0.0.0"},
             ListenCase{"127.0.0.1",       2,  "ADDR:PORT"                    },
             ListenCase{"localhost:8080",  2,  "malformed IPv4"               },
             ListenCase{"127.0.0.1:65536", 2,  "--listen port"                }
    }) {
        SCOPED_TRACE(c.listen);
        Process p({kKrconfig, "serve", "--listen", c.listen}, {}, Process::Errors::Apart);
        if (c.status < 0) {
            EXPECT_EQ(NextLine(p, "", 10000).rfind("open http://0.0.0.0:", 0), 0u) << p.Err();
            EXPECT_EQ(p.Stop(), 0);
        } else {
            EXPECT_EQ(NextLine(p, "", 10000), "");
            EXPECT_EQ(p.Stop(), c.status);
        }
        EXPECT_NE(p.Err().find(c.message), std::string::npos) << p.Err();
    }
}

} // namespace
