// The page's firmware update over krconfig serve's JSON API, against the krsim executable: an
// image uploaded in two pieces, prepared, started and followed to the versions before and
// after (the image krsim assembled is the one uploaded) while the status still answers, the
// requests refused before anything reaches the device, and the server's own refusals (token,
// page headers, body limit) on the update's routes.

#include "cli/support/CliProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Json = nlohmann::json;
using clitest::Process;

const char kMac[] = "02:4B:52:00:00:31";
const char kIp[] = "127.0.0.2";
const char kFleet[] = R"({"devices": [
  {"kind": "multiport", "type": 21, "ip": "127.0.0.2", "mac": "02:4B:52:00:00:31",
   "version": "V1.05", "update": {"versionAfter": "V1.08"}},
  {"kind": "multiport", "type": 48, "ip": "127.0.0.3", "mac": "02:4B:52:00:00:32",
   "version": "V1.05", "update": {"versionAfter": "V1.07", "resendFrame": 3}}]})";
// The second device: it asks for its third frame again, which holds the update a while.
const char kSlowMac[] = "02:4B:52:00:00:32";

std::string Base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size())
            n |= uint8_t(bytes[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

Json Device(Json extra = Json::object())
{
    Json j = {
        {"mac",  kMac},
        {"ip",   kIp },
        {"type", 21  }
    };
    j.update(extra);
    return j;
}

class FirmwareApi : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.WaitFor({"ready"}, 10000)) << sim.Output();
        ASSERT_TRUE(serve.WaitFor({"open http://127.0.0.1:"}, 10000)) << serve.Err();
        const std::string first = serve.Line();
        const size_t colon = first.rfind(':'), slash = first.find("/#token=");
        ASSERT_NE(slash, std::string::npos) << first;
        port = std::stoi(first.substr(colon + 1, slash - colon - 1));
        token = first.substr(slash + 8);
    }

    httplib::Headers Headers() const
    {
        return {
            {"X-Krconfig-Token", token},
            {"X-Krconfig",       "1"  }
        };
    }
    Json Post(const std::string &path, const Json &body, int expectStatus = 200)
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(30));
        const auto r = c.Post(path.c_str(), Headers(), body.dump(), "application/json");
        EXPECT_TRUE(r) << path;
        if (!r)
            return {};
        EXPECT_EQ(r->status, expectStatus) << path << ": " << r->body;
        return Json::parse(r->body, nullptr, false);
    }
    // A GET the server answers itself: within a second, whatever the devices do.
    Json Get(const char *path)
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(1));
        const auto r = c.Get(path, Headers());
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? Json::parse(r->body, nullptr, false) : Json();
    }
    Json Progress() { return Get("/api/firmware"); }
    // A piece of the image as the page uploads it, with the members of extra in place of its
    // own.
    Json Piece(const std::string &image, size_t offset, size_t length, Json extra = Json::object())
    {
        Json j = Device({
            {"name", "gw.bin"},
            {"size", image.size()},
            {"offset", offset},
            {"data", Base64(image.substr(offset, length))}
        });
        j.update(extra);
        return j;
    }
    // The message of a request refused with 400.
    std::string Refusal(const std::string &path, const Json &body)
    {
        return Post(path, body, 400).value("error", "");
    }

    clitest::TempFile fleet{kFleet};
    Process sim{
        {clitest::kKrsim, "--fleet", fleet.Path(), "--quiet"}
    };
    Process serve{
        {clitest::kKrconfig, "--ini", clitest::kSrcDir + "/fleets/demo.ini", "serve", "--listen",
         "127.0.0.1:0"},
        {},
        Process::Errors::Apart
    };
    int port = 0;
    std::string token;
};

TEST_F(FirmwareApi, UploadPrepareStartAndFollow)
{
    std::string image(5000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 + 5);
    EXPECT_EQ(Progress()["state"], "idle");
    EXPECT_EQ(Post("/api/firmware/upload", Piece(image, 0, 3000))["received"], 3000);
    EXPECT_EQ(Post("/api/firmware/upload", Piece(image, 3000, 2000))["received"], 5000);
    const Json plan = Post("/api/firmware/prepare", Device());
    EXPECT_EQ(plan["version"], "V1.05") << plan;
    EXPECT_EQ(plan["frames"], 6) << plan;
    EXPECT_EQ(plan["form"], "length") << plan;
    EXPECT_EQ(plan["device"]["family"], "CAN gateway") << plan;
    EXPECT_EQ(Post("/api/firmware/start", Device())["state"], "running");
    Json p;
    for (int i = 0; i < 200 && (p = Progress())["state"] == "running"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p["state"], "done") << p;
    EXPECT_EQ(p["before"], "V1.05") << p;
    EXPECT_EQ(p["after"], "V1.08") << p;
    EXPECT_EQ(p["frame"], 6) << p;
    EXPECT_TRUE(sim.WaitFor({"update " + std::string(kMac) + " bytes 5000 sha256 "}, 3000))
        << sim.Output();
    // The image went with the start: another update needs another upload.
    EXPECT_NE(Refusal("/api/firmware/start", Device()).find("prepare the update"),
              std::string::npos);
}

TEST_F(FirmwareApi, RefusedBeforeAnythingIsSent)
{
    const std::string image(4096, 'x');
    const struct {
        const char *path;
        Json body;
        const char *error;
    } cases[] = {
        // clang-format off
        {"/api/firmware/prepare", Device(),                         "upload the whole image"},
        {"/api/firmware/start",   Device(),                         "prepare the update"},
        {"/api/firmware/upload",  Piece(image, 0, 1024, {{"data", "ab$="}}), "not base64"},
        {"/api/firmware/upload",  Piece(image, 0, 1024, {{"size", 0}}),      "the image is empty"},
        {"/api/firmware/upload",  Piece(image, 0, 1024, {{"size", 64 * 1024 * 1024 + 1}}),
                                                                    "must be a number from 0 to"},
        {"/api/firmware/upload",  Piece(image, 1024, 1024),         "another upload"},
        {"/api/firmware/upload",  Device({{"offset", 0}}),          "\"name\" must be text"},
        {"/api/firmware/prepare", Device({{"form", "long"}}),       "\"frame\" or \"length\""},
        {"/api/firmware/prepare", Json{{"mac", kMac}, {"type", 21}},
                                                                    "the device's \"mac\" and \"ip\""},
        // clang-format on
    };
    for (const auto &c : cases)
        EXPECT_NE(Refusal(c.path, c.body).find(c.error), std::string::npos) << c.path << c.body;
    // A piece that does not follow the last, and pieces beyond the size.
    Post("/api/firmware/upload", Piece(image, 0, 1024));
    EXPECT_NE(Refusal("/api/firmware/upload", Piece(image, 2048, 1024))
                  .find("does not follow the 1024 bytes received"),
              std::string::npos);
    const Json tooMuch = Piece(image, 1024, 1024,
                               {
                                   {"data", Base64(std::string(4000, 'y'))}
    });
    EXPECT_NE(Refusal("/api/firmware/upload", tooMuch).find("hold more than"), std::string::npos);
    // Nothing of it reached the device.
    EXPECT_FALSE(sim.WaitFor({"update "}, 300)) << sim.Output();
    EXPECT_EQ(Progress()["state"], "idle");
}

// The update is one flow: a search waits for it, counted with the other device requests, while
// the status and the progress answer at once.
TEST_F(FirmwareApi, TheUpdateIsOneFlowAndTheStatusStillAnswers)
{
    const Json slow = {
        {"mac",  kSlowMac   },
        {"ip",   "127.0.0.3"},
        {"type", 48         }
    };
    const std::string image(5000, 'i');
    Json piece = Piece(image, 0, image.size());
    piece.update(slow);
    EXPECT_EQ(Post("/api/firmware/upload", piece)["received"], 5000);
    EXPECT_EQ(Post("/api/firmware/prepare", slow)["form"], "frame");
    EXPECT_EQ(Post("/api/firmware/start", slow)["state"], "running");
    auto search = std::async(std::launch::async, [this] {
        return Post("/api/search", {
                                       {"wait", 0}
        });
    });
    Json status;
    for (int i = 0; i < 100; ++i) {
        status = Get("/api/status");
        if (status.value("waiting", 0) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status["flow"], "updating the firmware of " + std::string(kSlowMac) + " (127.0.0.3)")
        << status;
    EXPECT_EQ(status["waiting"], 1) << status;
    EXPECT_EQ(Progress()["state"], "running");
    Json p;
    for (int i = 0; i < 300 && (p = Progress())["state"] == "running"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(p["state"], "done") << p;
    EXPECT_EQ(p["resends"], 1) << p;
    EXPECT_EQ(search.get()["devices"].size(), 2u) << "the search ran after the update";
}

// The update's routes are API routes like the others: behind the token and the page's headers,
// an upload's body bounded by its own limit (above the others', as a piece is large), and a
// refused request sends nothing.
TEST_F(FirmwareApi, TheServersRefusalsHoldForTheUpdate)
{
    const std::string image(700 * 1024, 'z');
    const std::string piece = Piece(image, 0, image.size()).dump();
    const std::string small = Piece(image, 0, 1024).dump();
    const httplib::Headers noToken = {
        {"X-Krconfig", "1"}
    };
    const httplib::Headers wrongToken = {
        {"X-Krconfig-Token", std::string(64, '0')},
        {"X-Krconfig", "1"}
    };
    const httplib::Headers notThePage = {
        {"X-Krconfig-Token", token}
    };
    const struct {
        const char *name;
        const char *path;
        const httplib::Headers *headers; // null: those of the page
        std::string body;                // empty: a GET
        const char *contentType;
        int status;
    } cases[] = {
        // clang-format off
        {"progress without the token", "/api/firmware",         &noToken,    "",    "",                 401},
        {"progress, wrong token",      "/api/firmware",         &wrongToken, "",    "",                 401},
        {"upload without the token",   "/api/firmware/upload",  &noToken,    small, "application/json", 401},
        {"start, wrong token",         "/api/firmware/start",   &wrongToken, small, "application/json", 401},
        {"prepare not from the page",  "/api/firmware/prepare", &notThePage, small, "application/json", 403},
        {"upload as a form",           "/api/firmware/upload",  nullptr,     small, "text/plain",       403},
        {"upload as a GET",            "/api/firmware/upload",  nullptr,     "",    "",                 404},
        {"an upload over its limit",   "/api/firmware/upload",  nullptr,     std::string(1100 * 1024, ' '), "application/json", 400},
        {"300 KiB to prepare",         "/api/firmware/prepare", nullptr,     std::string(300 * 1024, ' '),  "application/json", 400},
        {"a 700 KiB piece",            "/api/firmware/upload",  nullptr,     piece, "application/json", 200},
        // clang-format on
    };
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(10));
    const httplib::Headers page = Headers();
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const httplib::Headers &h = k.headers ? *k.headers : page;
        const auto r = k.body.empty() ? c.Get(k.path, h) : c.Post(k.path, h, k.body, k.contentType);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
    }
    EXPECT_FALSE(sim.WaitFor({"update "}, 300)) << sim.Output();
}

} // namespace
