// Firmware update of one device over the library's update exports: the image checked before
// anything is sent, the frame form of the device's type, the sequence (update mode, ready,
// the frames by address, the end frame, close) and the search afterwards for the version the
// device comes back with. The command line, apply plans and the page share it.
//
// Frames: data frame K (from 1) carries the image's bytes from offset (K - 1) * 1024, the
// offset being its address; the end frame, address 0xFFFFFFFF, carries the image's size as a
// big-endian u32. An acknowledgement counts for the frame whose address it carries (a late one
// of an earlier frame makes the frame go again). A resend request names the address wanted
// (the library gives it back): the frames go again from there, at most kMaxResends times for
// one frame. A frame without any acknowledgement goes once more before the update fails.
#pragma once

#include "Device.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli
{

class JsonFile;

// The two frame forms: "frame" (KR_SendUDPUpdateFrame, 1030 bytes, no length field) and
// "length" (KR_SendUDPUpdateFirmeCanGwNew, 1032 bytes, a length field, resend requests).
enum class UpdateForm { Frame, Length };

const char *FormName(UpdateForm form);
// InputError naming what is wrong when text is neither "frame" nor "length".
UpdateForm ParseForm(const std::string &text, const std::string &what);
// The form a device's type takes: the CAN gateways (also those over Wi-Fi) the length form,
// every other family the frame form.
UpdateForm FormForType(uint8_t type);

constexpr uint32_t kDefaultUpdatePort = 9200;
constexpr uint32_t kFrameDataBytes = 1024;
// The end frame carries the size as a u32, and its address 0xFFFFFFFF is no data frame's.
constexpr uint64_t kMaxImageBytes = 0xFFFFFFFFu;
constexpr int kMaxResends = 3;
constexpr uint32_t kDefaultReadyWaitMs = 15000;
constexpr uint32_t kDefaultReturnWaitMs = 60000;

// The image to send: a file, read frame by frame as it is sent, or bytes in memory.
class Image
{
  public:
    // InputError when the path is no regular readable file, the file is empty or too large.
    static Image FromFile(const std::string &path);
    // InputError when the bytes are empty or too many.
    static Image FromBytes(std::vector<uint8_t> bytes, std::string name);

    uint64_t Size() const { return m_size; }
    const std::string &Name() const { return m_name; }
    // Data frames, without the end frame.
    uint32_t DataFrames() const
    {
        return static_cast<uint32_t>((m_size + kFrameDataBytes - 1) / kFrameDataBytes);
    }
    // The bytes of data frame index (from 0); OperationError when the file cannot be read.
    std::vector<uint8_t> Frame(uint32_t index) const;

  private:
    std::string m_name;
    uint64_t m_size = 0;
    std::shared_ptr<std::ifstream> m_file;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

struct UpdateOptions {
    std::optional<UpdateForm> form; // default: the type's
    uint32_t port = kDefaultUpdatePort;
    uint32_t readyWaitMs = kDefaultReadyWaitMs;
    uint32_t returnWaitMs = kDefaultReturnWaitMs;
    const std::atomic<bool> *cancel = nullptr; // set: the update stops before the next frame
};

// Where an update is: what it did last.
struct UpdateEvent {
    enum class Kind { Mode, Ready, Frame, Resend, Sent, Search } kind = Kind::Mode;
    uint32_t frame = 0;  // frames acknowledged so far (Frame); the frame asked for (Resend)
    uint32_t frames = 0; // all frames, the end frame among them
    uint64_t bytes = 0;  // image bytes acknowledged so far
};

struct UpdateResult {
    bool ok = false;
    std::string step;    // where it failed: "mode", "ready", "frame", "end", "search", "cancel"
    std::string message; // why, naming the frame and its offset where one failed
    uint32_t frame = 0;  // the frame that failed (from 1; frames + 1 is the end frame)
    uint64_t offset = 0;
    std::string before, after; // versions
    uint32_t resends = 0;      // frames sent again
    double seconds = 0;        // from the update-mode command to the end frame's acceptance
};

// "02:4B:52:00:00:07 (127.0.0.7), type 21 (CAN gateway), version V1.05".
std::string UpdateTarget(const Device &d);
// "200 frames and the end frame".
std::string FrameCount(const Image &image);

// Updates the device (found by a search: its MAC, address, type and version known) with the
// image; progress, when given, hears of every step.
UpdateResult RunUpdate(const Device &d, const Image &image, const UpdateOptions &o,
                       const std::function<void(const UpdateEvent &)> &progress = {});

// The "firmware" member of a plan's target: {"image": PATH (relative to the plan), "version":
// the version expected after (a device on it already is skipped), "form": F, "port": N}.
struct PlanFirmware {
    std::string image;
    std::string version;
    UpdateOptions options;
    // As it ran: "updated", "skipped", "failed", or empty when it did not run.
    std::string status;
    std::string before, after, detail;
};
std::optional<PlanFirmware> PlanFirmwareOf(const JsonFile &plan, const Json &target,
                                           const std::string &place);
// Checks the image before anything is sent (Fail at the member's place otherwise).
void CheckPlanFirmware(const JsonFile &plan, const PlanFirmware &f, const std::string &place);
// Updates the device found in the plan's check, unless it already runs the version expected;
// the step's status, versions and detail are filled in. Progress goes to the line given.
void RunPlanFirmware(const Device &d, PlanFirmware &f, Progress &progress,
                     const std::string &label);
// The plan's summary cell: "V1.05 -> V1.07", "skipped (V1.07)", "failed", "-".
std::string PlanFirmwareCell(const std::optional<PlanFirmware> &f);
Json PlanFirmwareJson(const PlanFirmware &f);

} // namespace cli
