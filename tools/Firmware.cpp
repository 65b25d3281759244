#include "Firmware.h"

#include "Input.h"
#include "JsonFile.h"
#include "Output.h"
#include "krconfig.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace cli
{

namespace
{

using Clock = std::chrono::steady_clock;

const uint32_t kEndAddress = 0xFFFFFFFFu;
// The update-mode command goes to the device's configuration port, through a socket of its own.
const int32_t kCommandPort = 8801;
// Tries of a frame that nothing acknowledges (each waits about 6 s in the library).
const int kSilentTries = 2;
// A late acknowledgement of another frame: the frame goes again, this many times at most.
const int kStaleTries = 3;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool MacBytes(const std::string &text, unsigned char out[6])
{
    const auto mac = NormalizeMac(text);
    if (!mac)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<unsigned char>(std::stoul(mac->substr(3 * i, 2), nullptr, 16));
    return true;
}

std::string FrameName(uint32_t frame, uint32_t dataFrames)
{
    if (frame > dataFrames)
        return "the end frame";
    return "frame " + std::to_string(frame) + " of " + std::to_string(dataFrames) + " (offset " +
           std::to_string(uint64_t(frame - 1) * kFrameDataBytes) + ")";
}

int SendFrame(UpdateForm form, uint32_t address, const std::vector<uint8_t> &data, uint32_t *value)
{
    const auto length = static_cast<uint32_t>(data.size());
    return form == UpdateForm::Length
               ? KR_SendUDPUpdateFirmeCanGwNew(address, data.data(), length, value)
               : KR_SendUDPUpdateFrame(address, data.data(), length, value);
}

// Searches the device's address until the device of the MAC answers; its version, or nothing.
std::optional<std::string> SearchAgain(const Device &d, uint32_t waitMs,
                                       const std::atomic<bool> *cancel)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    auto matches = [&d](const Found &f) { return f.mac == d.mac; };
    auto done = [&](const std::vector<Found> &found) {
        return std::any_of(found.begin(), found.end(), matches);
    };
    do {
        const uint32_t wait = std::min<uint32_t>(std::max<uint32_t>(MsLeft(deadline), 1), 1000);
        for (const Found &f : Search(d.ip, wait, done))
            if (matches(f))
                return f.version;
    } while (MsLeft(deadline) > 0 && !(cancel && cancel->load()));
    return std::nullopt;
}

} // namespace

const char *FormName(UpdateForm form)
{
    return form == UpdateForm::Length ? "length" : "frame";
}

UpdateForm ParseForm(const std::string &text, const std::string &what)
{
    if (text == "frame")
        return UpdateForm::Frame;
    if (text == "length")
        return UpdateForm::Length;
    throw InputError(what + ": \"frame\" or \"length\", not \"" + text + "\"");
}

UpdateForm FormForType(uint8_t type)
{
    // The library's table; a type it does not know takes the form without a length field.
    return KR_GetTypeUpdateForm(type) == KR_UPDATE_FORM_LENGTH ? UpdateForm::Length
                                                               : UpdateForm::Frame;
}

Image Image::FromFile(const std::string &path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0)
        throw InputError("the image " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw InputError("the image " + path + " is not a regular file");
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!file->is_open())
        throw InputError("the image " + path + " cannot be read");
    Image image;
    image.m_name = path;
    image.m_size = static_cast<uint64_t>(st.st_size);
    if (image.m_size == 0)
        throw InputError("the image " + path + " is empty");
    if (image.m_size > kMaxImageBytes)
        throw InputError("the image " + path + " has " + std::to_string(image.m_size) +
                         " bytes; the frame addresses reach " + std::to_string(kMaxImageBytes));
    image.m_file = std::move(file);
    return image;
}

Image Image::FromBytes(std::vector<uint8_t> bytes, std::string name)
{
    if (bytes.empty())
        throw InputError("the image " + name + " is empty");
    if (bytes.size() > kMaxImageBytes)
        throw InputError("the image " + name + " is larger than the frame addresses reach");
    Image image;
    image.m_name = std::move(name);
    image.m_size = bytes.size();
    image.m_bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return image;
}

std::vector<uint8_t> Image::Frame(uint32_t index) const
{
    const uint64_t offset = uint64_t(index) * kFrameDataBytes;
    const auto length = static_cast<size_t>(std::min<uint64_t>(kFrameDataBytes, m_size - offset));
    if (m_bytes)
        return std::vector<uint8_t>(m_bytes->begin() + static_cast<std::ptrdiff_t>(offset),
                                    m_bytes->begin() +
                                        static_cast<std::ptrdiff_t>(offset + length));
    std::vector<uint8_t> data(length);
    m_file->clear();
    m_file->seekg(static_cast<std::streamoff>(offset));
    m_file->read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(length));
    if (m_file->gcount() != static_cast<std::streamsize>(length))
        throw OperationError("the image " + m_name + " could not be read at offset " +
                             std::to_string(offset));
    return data;
}

std::string UpdateTarget(const Device &d)
{
    return d.Name() + ", type " + std::to_string(d.type) + " (" + FamilyName(d.type) +
           "), version " + (d.version.empty() ? "unknown" : d.version);
}

std::string FrameCount(const Image &image)
{
    const uint32_t n = image.DataFrames();
    return std::to_string(n) + (n == 1 ? " frame" : " frames") + " and the end frame";
}

UpdateResult RunUpdate(const Device &d, const Image &image, const UpdateOptions &o,
                       const std::function<void(const UpdateEvent &)> &progress)
{
    UpdateResult result;
    result.before = d.version;
    const UpdateForm form = o.form ? *o.form : FormForType(d.type);
    const uint32_t dataFrames = image.DataFrames();
    const uint32_t frames = dataFrames + 1;
    auto tell = [&](UpdateEvent::Kind kind, uint32_t frame, uint64_t bytes) {
        if (progress)
            progress({kind, frame, frames, bytes});
    };
    auto fail = [&](const std::string &step, const std::string &message) {
        result.step = step;
        result.message = message;
        return result;
    };
    unsigned char mac[6];
    if (!MacBytes(d.mac, mac) || d.ip.empty())
        return fail("mode", "the device's MAC and address are needed for an update");

    const auto start = Clock::now();
    KR_InitSendUDP(d.ip.c_str(), o.port);
    if (KR_SendUpdateCmdCanGwNew(mac, d.ip.c_str(), kCommandPort) != KR_OK) {
        KR_CloseReadSendUDP();
        return fail("mode", "the update-mode command could not be sent to " + d.ip);
    }
    tell(UpdateEvent::Kind::Mode, 0, 0);
    // One command only: a second ready reply would look like the first frame's acknowledgement.
    const auto readyBy = start + std::chrono::milliseconds(o.readyWaitMs);
    bool ready = false;
    do
        ready = KR_IsReadySendUDP(d.type, 0, 0, 0) == KR_OK;
    while (!ready && MsLeft(readyBy) > 0);
    if (!ready) {
        KR_CloseReadSendUDP();
        return fail("ready", "the device did not report ready within " +
                                 std::to_string((o.readyWaitMs + 999) / 1000) +
                                 " s (does it take an update on port " + std::to_string(o.port) +
                                 "?)");
    }
    tell(UpdateEvent::Kind::Ready, 0, 0);

    // Frame index i from 0; dataFrames is the end frame.
    std::map<uint32_t, int> resendsOf;
    int silent = 0, stale = 0;
    uint64_t acknowledged = 0;
    for (uint32_t i = 0; i <= dataFrames;) {
        const bool end = i == dataFrames;
        const uint32_t address = end ? kEndAddress : i * kFrameDataBytes;
        result.frame = i + 1;
        result.offset = end ? image.Size() : address;
        if (o.cancel && o.cancel->load()) {
            KR_CloseReadSendUDP();
            return fail("cancel", "stopped before " + FrameName(i + 1, dataFrames));
        }
        std::vector<uint8_t> data;
        if (end) {
            const auto size = static_cast<uint32_t>(image.Size());
            data = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                    static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
        } else {
            try {
                data = image.Frame(i);
            } catch (const OperationError &e) {
                KR_CloseReadSendUDP();
                return fail("frame", e.what());
            }
        }
        const std::string name = FrameName(i + 1, dataFrames);
        const std::string step = end ? "end" : "frame";
        uint32_t value = 0;
        const int r = SendFrame(form, address, data, &value);
        if (r == KR_OK && value == address) {
            acknowledged = end ? image.Size() : acknowledged + data.size();
            silent = stale = 0;
            ++i;
            tell(UpdateEvent::Kind::Frame, i, acknowledged);
            continue;
        }
        if (r == KR_OK) {
            // Another frame's acknowledgement, come late: this one goes again.
            if (++stale > kStaleTries) {
                KR_CloseReadSendUDP();
                return fail(step, name + ": the acknowledgements name other frames (" +
                                      std::to_string(value) + ")");
            }
            continue;
        }
        if (r == KR_UPDATE_REFUSED) {
            // The library has closed the update socket.
            KR_CloseReadSendUDP();
            return fail(step, name + ": the device refused it");
        }
        if (r == KR_UPDATE_RESEND) {
            // The device asks for the frame at the address it names: an earlier data frame or
            // this one (anything else: this one).
            uint32_t again = i;
            if (value != kEndAddress && value % kFrameDataBytes == 0 && value / kFrameDataBytes < i)
                again = value / kFrameDataBytes;
            if (++resendsOf[again] > kMaxResends) {
                KR_CloseReadSendUDP();
                return fail(step, FrameName(again + 1, dataFrames) +
                                      ": asked for again more than " + std::to_string(kMaxResends) +
                                      " times");
            }
            ++result.resends;
            for (uint32_t k = again; k < i; ++k)
                acknowledged -= std::min<uint64_t>(kFrameDataBytes,
                                                   image.Size() - uint64_t(k) * kFrameDataBytes);
            i = again;
            tell(UpdateEvent::Kind::Resend, again + 1, acknowledged);
            continue;
        }
        if (++silent >= kSilentTries) {
            KR_CloseReadSendUDP();
            return fail(step, name + ": no acknowledgement (sent " + std::to_string(kSilentTries) +
                                  " times)");
        }
        ++result.resends;
    }
    result.seconds = SecondsSince(start);
    KR_CloseReadSendUDP();
    tell(UpdateEvent::Kind::Sent, frames, image.Size());

    tell(UpdateEvent::Kind::Search, frames, image.Size());
    const std::optional<std::string> after = SearchAgain(d, o.returnWaitMs, o.cancel);
    if (!after)
        return fail("search", "the device did not answer the search within " +
                                  std::to_string((o.returnWaitMs + 999) / 1000) +
                                  " s after the update");
    result.after = *after;
    result.ok = true;
    result.step.clear();
    return result;
}

std::optional<PlanFirmware> PlanFirmwareOf(const JsonFile &plan, const Json &target,
                                           const std::string &place)
{
    const Json *member = plan.Member(target, place, "firmware", Json::value_t::object, false);
    if (!member)
        return std::nullopt;
    const std::string at = place + "/firmware";
    for (const auto &[name, value] : member->items())
        if (name != "image" && name != "version" && name != "form" && name != "port")
            plan.Fail(at + "/" + PointerPart(name), "unknown member \"" + name + "\"");
    PlanFirmware f;
    f.image = plan.Member(*member, at, "image", Json::value_t::string, true)->get<std::string>();
    if (!f.image.empty() && f.image[0] != '/') {
        const auto slash = plan.Path().rfind('/');
        f.image = (slash == std::string::npos ? "." : plan.Path().substr(0, slash)) + "/" + f.image;
    }
    if (const Json *v = plan.Member(*member, at, "version", Json::value_t::string, false))
        f.version = v->get<std::string>();
    if (const Json *form = plan.Member(*member, at, "form", Json::value_t::string, false)) {
        try {
            f.options.form = ParseForm(form->get<std::string>(), "form");
        } catch (const InputError &e) {
            plan.Fail(at + "/form", e.what());
        }
    }
    if (member->contains("port")) {
        const Json &port = (*member)["port"];
        if (!port.is_number_unsigned() || port < 1 || port > 65535)
            plan.Fail(at + "/port", "a port is 1 to 65535");
        f.options.port = port.get<uint32_t>();
    }
    return f;
}

void CheckPlanFirmware(const JsonFile &plan, const PlanFirmware &f, const std::string &place)
{
    try {
        Image::FromFile(f.image);
    } catch (const InputError &e) {
        plan.Fail(place + "/firmware/image", e.what());
    }
}

void RunPlanFirmware(const Device &planned, PlanFirmware &f, Progress &progress,
                     const std::string &label)
{
    Device d = planned;
    if (d.mac.empty() || d.ip.empty()) {
        // Named with its type, the device was not searched for whole: the update needs both.
        const uint8_t type = d.type;
        d.typeKnown = false;
        try {
            FindBySearch(d, &progress);
        } catch (const OperationError &e) {
            f.status = "failed";
            f.detail = std::string("firmware: ") + e.what();
            return;
        }
        if (d.type != type) {
            f.status = "failed";
            f.detail = "firmware: the device answers as type " + std::to_string(d.type) + ", not " +
                       std::to_string(type);
            return;
        }
    }
    f.before = d.version;
    if (!f.version.empty() && d.version == f.version) {
        f.status = "skipped";
        f.after = d.version;
        f.detail = "already runs " + f.version;
        return;
    }
    try {
        const Image image = Image::FromFile(f.image);
        const UpdateResult r = RunUpdate(d, image, f.options, [&](const UpdateEvent &e) {
            if (e.kind == UpdateEvent::Kind::Frame)
                progress.Show(label + ": firmware " + std::to_string(e.frame * 100 / e.frames) +
                              "% (" + std::to_string(e.frame) + "/" + std::to_string(e.frames) +
                              " frames)");
        });
        f.after = r.after;
        if (!r.ok) {
            f.status = "failed";
            f.detail = "firmware: " + r.message;
            return;
        }
        if (!f.version.empty() && r.after != f.version) {
            f.status = "failed";
            f.detail = "firmware: the device came back with " + r.after + ", not " + f.version;
            return;
        }
        f.status = "updated";
    } catch (const std::exception &e) {
        f.status = "failed";
        f.detail = std::string("firmware: ") + e.what();
    }
}

std::string PlanFirmwareCell(const std::optional<PlanFirmware> &f)
{
    if (!f || f->status.empty())
        return "-";
    if (f->status == "skipped")
        return "skipped (" + f->after + ")";
    if (f->status == "updated")
        return f->before + " -> " + f->after;
    return "failed";
}

Json PlanFirmwareJson(const PlanFirmware &f)
{
    Json j;
    j["image"] = f.image;
    j["status"] = f.status.empty() ? "not run" : f.status;
    j["before"] = f.before;
    j["after"] = f.after;
    if (!f.version.empty())
        j["expected"] = f.version;
    if (!f.detail.empty())
        j["detail"] = f.detail;
    return j;
}

} // namespace cli
