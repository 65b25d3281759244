// firmware: one device's firmware from an image file, with what it will do said first, the
// progress as it goes and the version before and after.

#include "Commands.h"
#include "Firmware.h"
#include "Output.h"
#include "krconfig.h"

#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace cli
{

namespace
{

struct FirmwareOptions {
    DeviceOptions device;
    std::string image;
    std::string form;
    std::string port;
    std::string readyWait;
    std::string returnWait;
    bool yes = false;
};

bool Confirm(const std::string &question)
{
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::cerr << '\n';
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes";
}

void Event(const Json &j)
{
    std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

std::string Seconds(double s)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << s << " s";
    return text.str();
}

std::string Bar(uint32_t done, uint32_t all)
{
    const int width = 30;
    const int filled = static_cast<int>(uint64_t(done) * width / all);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(width - filled), '.') + "] " +
           std::to_string(uint64_t(done) * 100 / all) + "% (" + std::to_string(done) + "/" +
           std::to_string(all) + " frames)";
}

// The tenths of the frames acknowledged so far.
uint32_t Tenth(const UpdateEvent &e)
{
    return static_cast<uint32_t>(uint64_t(e.frame) * 10 / e.frames);
}

int RunFirmware(const GlobalOptions &g, const FirmwareOptions &o)
{
    Device d = ResolveDevice(o.device);
    UpdateOptions u;
    if (!o.form.empty())
        u.form = ParseForm(o.form, "--form");
    if (!o.port.empty())
        u.port = ParseNumber(o.port, 1, 65535, "--port");
    if (!o.readyWait.empty())
        u.readyWaitMs = ParseNumber(o.readyWait, 1, 600, "--ready-wait") * 1000;
    if (!o.returnWait.empty())
        u.returnWaitMs = ParseNumber(o.returnWait, 1, 600, "--return-wait") * 1000;
    if (!g.serial.empty())
        throw InputError("a firmware update goes over the network, not --serial");
    // The image is checked before anything is sent.
    const Image image = Image::FromFile(o.image);

    Session session(g);
    // The update needs the MAC, the address and the version: a search always, even with --type,
    // which then must be what the device answers as.
    const bool typeGiven = d.typeKnown;
    const uint8_t givenType = d.type;
    d.typeKnown = false;
    FindBySearch(d);
    if (typeGiven && d.type != givenType)
        throw OperationError(d.Name() + " answers as type " + std::to_string(d.type) + ", not " +
                             std::to_string(givenType) + ": nothing sent");
    const UpdateForm form = u.form ? *u.form : FormForType(d.type);
    u.form = form;

    if (g.json) {
        Event({
            {"event",   "plan"                                          },
            {"device",  d.ToJson()                                      },
            {"version", d.version                                       },
            {"image",   {{"path", image.Name()}, {"size", image.Size()}}},
            {"frames",  image.DataFrames() + 1                          },
            {"form",    FormName(form)                                  },
            {"port",    u.port                                          }
        });
    } else {
        std::cout << "device  " << UpdateTarget(d) << '\n'
                  << "image   " << image.Name() << ", " << image.Size() << " bytes\n"
                  << "frames  " << FrameCount(image) << ", " << FormName(form)
                  << " form, update port " << u.port << std::endl;
    }
    if (!o.yes && !Confirm("Update the firmware of " + d.Name() + "?"))
        throw OperationError("firmware " + d.Name() + ": not confirmed, nothing sent");

    Progress progress(g.json);
    uint32_t nextTenth = 1;
    const auto onEvent = [&](const UpdateEvent &e) {
        using Kind = UpdateEvent::Kind;
        if (g.json) {
            switch (e.kind) {
            case Kind::Mode:
                Event({
                    {"event", "mode"}
                });
                break;
            case Kind::Ready:
                Event({
                    {"event", "ready"}
                });
                break;
            case Kind::Frame:
                if (const uint32_t tenth = Tenth(e); tenth >= nextTenth) {
                    Event({
                        {"event",   "progress"},
                        {"frames",  e.frame   },
                        {"of",      e.frames  },
                        {"bytes",   e.bytes   },
                        {"percent", tenth * 10}
                    });
                    nextTenth = tenth + 1;
                }
                break;
            case Kind::Resend:
                Event({
                    {"event", "resend"},
                    {"frame", e.frame }
                });
                break;
            case Kind::Sent:
                Event({
                    {"event", "sent"}
                });
                break;
            case Kind::Search:
                break;
            }
            return;
        }
        switch (e.kind) {
        case Kind::Mode:
            progress.Say("krconfig: " + d.Name() + ": update mode asked for, waiting for ready");
            break;
        case Kind::Ready:
            progress.Say("krconfig: " + d.Name() + ": ready, sending " + FrameCount(image));
            break;
        case Kind::Frame:
            if (progress.Active()) {
                progress.Show(Bar(e.frame, e.frames));
                break;
            }
            if (const uint32_t tenth = Tenth(e); tenth >= nextTenth) {
                std::cerr << "krconfig: sent " << tenth * 10 << "% (" << e.frame << "/" << e.frames
                          << " frames)\n";
                nextTenth = tenth + 1;
            }
            break;
        case Kind::Resend:
            progress.Say("krconfig: the device asks for frame " + std::to_string(e.frame) +
                         " again");
            break;
        case Kind::Sent:
            progress.Clear();
            break;
        case Kind::Search:
            progress.Say("krconfig: " + d.Name() + ": image sent, searching for the device");
            break;
        }
    };
    const UpdateResult r = RunUpdate(d, image, u, onEvent);
    progress.Clear();
    if (!r.ok) {
        if (g.json)
            Event({
                {"event",   "failed" },
                {"step",    r.step   },
                {"frame",   r.frame  },
                {"offset",  r.offset },
                {"message", r.message}
            });
        throw OperationError("firmware " + d.Name() + ": " + r.message);
    }
    if (g.json) {
        Event({
            {"event",   "done"   },
            {"before",  r.before },
            {"after",   r.after  },
            {"resends", r.resends},
            {"seconds", r.seconds}
        });
    } else {
        std::cout << "updated " << d.Name() << ": " << (r.before.empty() ? "?" : r.before) << " -> "
                  << r.after << " (" << image.Size() << " bytes, " << FrameCount(image) << ", "
                  << r.resends << (r.resends == 1 ? " frame" : " frames") << " sent again, "
                  << Seconds(r.seconds) << ")\n";
    }
    return kExitOk;
}

} // namespace

void AddFirmwareCommand(CLI::App &app, const GlobalOptions &g, Commands &commands)
{
    auto o = std::make_shared<FirmwareOptions>();
    CLI::App *sub = app.add_subcommand(
        "firmware", "update a device's firmware from an image file, frame by frame over UDP");
    AddDeviceOptions(sub, o->device, false);
    sub->add_option("IMAGE", o->image, "the firmware image file")->required();
    sub->add_option("--form", o->form,
                    "frame form: frame (no length field) or length (a length field, resend "
                    "requests); default: the one the device's type takes");
    sub->add_option("--port", o->port, "the device's update port (default 9200)");
    sub->add_option("--ready-wait", o->readyWait,
                    "seconds the device has to report ready (default 15)");
    sub->add_option("--return-wait", o->returnWait,
                    "seconds the device has to answer the search after the update (default 60)");
    sub->add_flag("-y,--yes", o->yes, "update without asking");
    commands.push_back({sub, [&g, o] { return RunFirmware(g, *o); }});
}

} // namespace cli
