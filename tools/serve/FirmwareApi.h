// The page's firmware update: the image uploaded in pieces, the device found again and what the
// update will do shown for confirmation, then the update itself on a thread of its own (one
// flow of the device API, so nothing else reaches the library meanwhile) while the page asks
// for its progress.
//
//   POST /api/firmware/upload  {mac, ip, type, name, size, offset, data (base64)}: one piece
//                              (kMaxPieceBytes at most), offset 0 starts a new image;
//                              {received, size}
//   POST /api/firmware/prepare {mac, ip, type, form?, port?}: the device searched for; what
//                              the update will do (device, version, image, frames, form)
//   POST /api/firmware/start   {mac, ip, type}: the update prepared last begins
//   GET  /api/firmware         the progress: {state: idle|running|done|failed, ...}
#pragma once

#include "../Firmware.h"
#include "DeviceApi.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace serve
{

class HttpServer;

// The largest image the page takes.
constexpr size_t kMaxPageImageBytes = 64u * 1024 * 1024;
// The largest piece of it one upload carries, and the upload's body limit: the piece in base64
// and the other members.
constexpr size_t kMaxPieceBytes = 768u * 1024;
constexpr size_t kMaxUploadBodyBytes = kMaxPieceBytes / 3 * 4 + 4096;

class FirmwareApi
{
  public:
    explicit FirmwareApi(DeviceApi &devices);
    // An update under way stops before its next frame.
    ~FirmwareApi();
    FirmwareApi(const FirmwareApi &) = delete;
    FirmwareApi &operator=(const FirmwareApi &) = delete;

    Json Upload(const DeviceRef &d, const std::string &name, uint64_t size, uint64_t offset,
                const std::string &base64);
    Json Prepare(const DeviceRef &d, const cli::UpdateOptions &options);
    Json Start(const DeviceRef &d);
    Json Progress() const;

  private:
    void Run(cli::Device device, cli::Image image, cli::UpdateOptions options);

    DeviceApi &m_devices;
    mutable std::mutex m_state;
    // The image as it is uploaded, for the device of m_uploadFor.
    std::string m_uploadFor;
    std::string m_name;
    uint64_t m_size = 0;
    std::vector<uint8_t> m_bytes;
    // What Prepare found; Start runs it.
    std::optional<cli::Device> m_prepared;
    cli::UpdateOptions m_options;
    Json m_progress;
    bool m_running = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

// The routes above: the POSTs are device requests of the server (behind its token and checks,
// counted with the others); the progress is answered at once, even while the update runs.
void AddFirmwareRoutes(HttpServer &server, FirmwareApi &api);

} // namespace serve
