/*
 * Validates the options object a fleet kind is configured with, reading its optional port, and
 * turns a reason for failure into the null handler that a factory returns.
 */
#include "sim/kinds/KindOptions.h"

namespace sim
{

bool ReadKindOptions(const nlohmann::json &options, uint16_t &port, std::string &why)
{
    if (!options.is_object()) {
        why = "must be an object";
        return false;
    }
    if (options.contains("port")) {
        const auto &p = options["port"];
        // Checked on the 64-bit value, before the narrowing cast: 65536 would otherwise become
        // port 0.
        if (!p.is_number_unsigned() || p.get<uint64_t>() == 0 || p.get<uint64_t>() > 65535) {
            why = "\"port\" must be a port number";
            return false;
        }
        port = static_cast<uint16_t>(p.get<uint64_t>());
    }
    return true;
}

std::shared_ptr<DeviceHandler> KindFailure(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return nullptr;
}

} // namespace sim
