// What the handler factories of the device kinds share: the start of reading their "options"
// object, the lookup of a named mode, and the settings of each device of a kind (the devices of
// a kind share one handler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "sim/core/Simulator.h"

namespace sim
{

// options must be an object; its "port", when present, a port number, which goes to port
// (port keeps its default otherwise). False with the reason in why.
bool ReadKindOptions(const nlohmann::json &options, uint16_t &port, std::string &why);

// A factory's failure: no handler, and why in *error when error is given.
std::shared_ptr<DeviceHandler> KindFailure(std::string *error, const std::string &why);

// The value of the row whose name the text name holds; false when name is not a text or names
// no row.
template <typename Value, size_t N>
bool FindNamed(const std::pair<const char *, Value> (&table)[N], const nlohmann::json &name,
               Value &out)
{
    if (!name.is_string())
        return false;
    const std::string &text = name.get_ref<const std::string &>();
    for (const auto &row : table) {
        if (text == row.first) {
            out = row.second;
            return true;
        }
    }
    return false;
}

// Each device of a kind keeps its own settings: the kind's template, completed by init the
// first time the device's settings are asked for.
template <typename Settings> class PerDeviceSettings
{
  public:
    explicit PerDeviceSettings(Settings kindTemplate) : m_template(std::move(kindTemplate)) {}

    template <typename Init> Settings &Of(DeviceContext &ctx, Init init)
    {
        auto it = m_byDevice.find(ctx.Index());
        if (it == m_byDevice.end()) {
            it = m_byDevice.emplace(ctx.Index(), m_template).first;
            init(it->second, ctx.Config());
        }
        return it->second;
    }

  private:
    Settings m_template;
    std::map<size_t, Settings> m_byDevice;
};

} // namespace sim
