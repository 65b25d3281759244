#include "FirmwareApi.h"

#include "../Device.h"
#include "../Input.h"
#include "../Output.h"
#include "HttpServer.h"
#include "krconfig.h"

namespace serve
{

namespace
{

// The base64 text of a piece (RFC 4648, with padding); BadRequest when it is not.
std::vector<uint8_t> FromBase64(const std::string &text)
{
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        throw BadRequest("\"data\" is not base64");
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad || (v[k] = digit(c)) < 0)
                throw BadRequest("\"data\" is not base64");
        }
        const uint32_t n =
            uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<uint8_t>(n));
    }
    return out;
}

Json DeviceJson(const cli::Device &d)
{
    return {
        {"mac",    d.mac                  },
        {"ip",     d.ip                   },
        {"type",   d.type                 },
        {"family", cli::FamilyName(d.type)}
    };
}

uint64_t Number(const Json &body, const char *name, uint64_t high)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_number_unsigned() || it->get<uint64_t>() > high)
        throw BadRequest(std::string("\"") + name + "\" must be a number from 0 to " +
                         std::to_string(high));
    return it->get<uint64_t>();
}

std::string Text(const Json &body, const char *name)
{
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw BadRequest(std::string("\"") + name + "\" must be text");
    return it->get<std::string>();
}

} // namespace

FirmwareApi::FirmwareApi(DeviceApi &devices) : m_devices(devices)
{
    m_progress = {
        {"state", "idle"}
    };
}

FirmwareApi::~FirmwareApi()
{
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

Json FirmwareApi::Upload(const DeviceRef &d, const std::string &name, uint64_t size,
                         uint64_t offset, const std::string &base64)
{
    if (size == 0)
        throw BadRequest("the image is empty");
    if (size > kMaxPageImageBytes)
        throw BadRequest("the image has " + std::to_string(size) + " bytes; the page takes " +
                         std::to_string(kMaxPageImageBytes) + " at most");
    std::vector<uint8_t> piece = FromBase64(base64);
    if (piece.size() > kMaxPieceBytes)
        throw BadRequest("a piece holds " + std::to_string(kMaxPieceBytes) + " bytes at most");
    std::lock_guard<std::mutex> lock(m_state);
    if (offset == 0) {
        m_uploadFor = d.Id();
        m_name = name;
        m_size = size;
        m_bytes.clear();
        m_prepared.reset();
    }
    if (m_uploadFor != d.Id() || m_size != size || m_name != name)
        throw BadRequest("a piece of another upload: start again at offset 0");
    if (offset != m_bytes.size())
        throw BadRequest("the piece at offset " + std::to_string(offset) + " does not follow the " +
                         std::to_string(m_bytes.size()) + " bytes received");
    if (m_bytes.size() + piece.size() > m_size)
        throw BadRequest("the pieces hold more than the image's " + std::to_string(m_size) +
                         " bytes");
    m_bytes.insert(m_bytes.end(), piece.begin(), piece.end());
    return {
        {"received", m_bytes.size()},
        {"size",     m_size        }
    };
}

Json FirmwareApi::Prepare(const DeviceRef &d, const cli::UpdateOptions &options)
{
    std::vector<uint8_t> bytes;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (m_uploadFor != d.Id() || m_bytes.size() != m_size || m_size == 0)
            throw BadRequest("upload the whole image for " + d.Name() + " first");
        bytes = m_bytes;
        name = m_name;
    }
    const cli::Image image = cli::Image::FromBytes(std::move(bytes), name);
    cli::Device found;
    found.mac = d.mac;
    found.ip = d.ip;
    std::string failure;
    m_devices.RunFlow("searching for " + d.Name(), [&] {
        try {
            cli::FindBySearch(found);
        } catch (const cli::OperationError &e) {
            failure = e.what();
        }
    });
    if (failure.empty() && found.type != d.type)
        failure = d.Name() + " answers as type " + std::to_string(found.type) + ", not " +
                  std::to_string(d.type);
    if (!failure.empty())
        return {
            {"device", {{"mac", d.mac}, {"ip", d.ip}, {"type", d.type}}},
            {"error",  failure                                         }
        };
    const cli::UpdateForm form = options.form ? *options.form : cli::FormForType(found.type);
    std::lock_guard<std::mutex> lock(m_state);
    m_prepared = found;
    m_options = options;
    m_options.form = form;
    return {
        {"device",  DeviceJson(found)                               },
        {"version", found.version                                   },
        {"image",   {{"name", image.Name()}, {"size", image.Size()}}},
        {"frames",  image.DataFrames() + 1                          },
        {"summary", cli::FrameCount(image)                          },
        {"form",    cli::FormName(form)                             },
        {"port",    m_options.port                                  }
    };
}

Json FirmwareApi::Start(const DeviceRef &d)
{
    std::lock_guard<std::mutex> lock(m_state);
    if (m_running)
        throw BadRequest("an update is under way already");
    if (!m_prepared || m_uploadFor != d.Id())
        throw BadRequest("prepare the update of " + d.Name() + " first");
    if (m_thread.joinable())
        m_thread.join();
    cli::Image image = cli::Image::FromBytes(std::move(m_bytes), m_name);
    m_bytes.clear();
    m_uploadFor.clear();
    const cli::Device device = *m_prepared;
    m_prepared.reset();
    m_running = true;
    m_progress = {
        {"state",  "running"             },
        {"device", DeviceJson(device)    },
        {"step",   "mode"                },
        {"frame",  0                     },
        {"frames", image.DataFrames() + 1},
        {"before", device.version        }
    };
    m_thread = std::thread(&FirmwareApi::Run, this, device, std::move(image), m_options);
    return m_progress;
}

Json FirmwareApi::Progress() const
{
    std::lock_guard<std::mutex> lock(m_state);
    return m_progress;
}

void FirmwareApi::Run(cli::Device device, cli::Image image, cli::UpdateOptions options)
{
    options.cancel = &m_cancel;
    cli::UpdateResult r;
    try {
        m_devices.RunFlow("updating the firmware of " + device.Name(), [&] {
            r = cli::RunUpdate(device, image, options, [this](const cli::UpdateEvent &e) {
                static const char *const kSteps[] = {"mode",   "ready", "frames",
                                                     "frames", "sent",  "search"};
                std::lock_guard<std::mutex> lock(m_state);
                m_progress["step"] = kSteps[static_cast<int>(e.kind)];
                if (e.kind == cli::UpdateEvent::Kind::Frame ||
                    e.kind == cli::UpdateEvent::Kind::Resend) {
                    m_progress["frame"] =
                        e.kind == cli::UpdateEvent::Kind::Frame ? e.frame : e.frame - 1;
                    m_progress["bytes"] = e.bytes;
                }
            });
        });
    } catch (const std::exception &e) {
        r.ok = false;
        r.message = e.what();
    }
    std::lock_guard<std::mutex> lock(m_state);
    m_progress["state"] = r.ok ? "done" : "failed";
    m_progress["after"] = r.after;
    m_progress["resends"] = r.resends;
    m_progress["seconds"] = r.seconds;
    if (!r.ok) {
        m_progress["step"] = r.step;
        m_progress["message"] = r.message;
    }
    m_running = false;
}

void AddFirmwareRoutes(HttpServer &server, FirmwareApi &api)
{
    server.Post(
        "/api/firmware/upload",
        [&api](const Request &req) {
            const Json body =
                ParseBody(req, {"mac", "ip", "type", "name", "size", "offset", "data"});
            // One member after the other: the message names the first that is wrong.
            const DeviceRef d = ParseDeviceRef(body);
            const std::string name = Text(body, "name");
            const uint64_t size = Number(body, "size", kMaxPageImageBytes);
            const uint64_t offset = Number(body, "offset", kMaxPageImageBytes);
            return api.Upload(d, name, size, offset, Text(body, "data"));
        },
        kMaxUploadBodyBytes);
    server.Post("/api/firmware/prepare", [&api](const Request &req) {
        const Json body = ParseBody(req, {"mac", "ip", "type", "form", "port"});
        const DeviceRef d = ParseDeviceRef(body);
        if (d.mac.empty() || d.ip.empty())
            throw BadRequest("an update needs the device's \"mac\" and \"ip\"");
        cli::UpdateOptions options;
        if (body.contains("form"))
            options.form = cli::ParseForm(Text(body, "form"), "form");
        if (body.contains("port"))
            options.port = static_cast<uint32_t>(Number(body, "port", 65535));
        return api.Prepare(d, options);
    });
    server.Post("/api/firmware/start", [&api](const Request &req) {
        return api.Start(ParseDeviceRef(ParseBody(req, {"mac", "ip", "type"})));
    });
    server.Get("/api/firmware", [&api](const Request &) { return api.Progress(); });
}

} // namespace serve
