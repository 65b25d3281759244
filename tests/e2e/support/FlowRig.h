// Helpers of the end-to-end tests of the search, read and modify flows: the device-type table
// of a test process, simulated devices, the device list and wall-clock measurement.
#pragma once

#include "krconfig.h"
#include "sim/core/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rig
{

using Clock = std::chrono::steady_clock;

inline long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// One row of the device-type table: the type code, addressed by IP (field 2), restore-defaults
// form (field 4), password check before a write by MAC (field 6), host byte order (field 9).
struct TypeRow {
    int type;
    int byIp;
    int restoreForm = 0;
    int passwordFirst = 0;
    int hostOrder = 0;
};

// Writes the table and points the library at it; call before the library's first lookup (the
// table is read once per process, and every test case runs in its own process).
inline std::string TypeTablePath()
{
    return "krconfig-flows-" + std::to_string(getpid()) + ".ini";
}

inline void UseTypeTable(const std::vector<TypeRow> &rows)
{
    const std::string path = TypeTablePath();
    std::ofstream ini(path);
    ini << "[DEVTYPE]\nCount=" << rows.size() << "\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const TypeRow &r = rows[i];
        ini << i << "=t" << r.type << "|" << r.type << "|" << r.byIp << "|0|" << r.restoreForm
            << "|0|" << r.passwordFirst << "|0|0|" << r.hostOrder << "\n";
    }
    setenv("KRCONFIG_INI", path.c_str(), 1);
}

// The table is read by then; the file can go.
inline void RemoveTypeTable()
{
    std::remove(TypeTablePath().c_str());
}

inline sim::Mac MacOf(uint8_t last)
{
    return sim::Mac{0x02, 0x4B, 0x52, 0x00, 0x00, last};
}

inline std::string MacText(const sim::Mac &mac)
{
    return sim::FormatMac(mac);
}

// One entry of the device list as KR_GetSearchDev hands it out.
struct Listed {
    std::string ip, version, mac;
    int type = 0, subCode = 0;
    uint32_t extra = 0;
};

inline bool GetOne(Listed &out)
{
    char ip[KR_IP_SIZE] = {}, version[KR_VERSION_SIZE] = {}, mac[KR_MAC_SIZE] = {};
    uint8_t type = 0, sub = 0;
    uint32_t extra = 0;
    if (KR_GetSearchDev(ip, version, mac, &type, &sub, &extra) != KR_OK)
        return false;
    out = {ip, version, mac, type, sub, extra};
    return true;
}

// Calls KR_GetSearchDev until `count` devices were handed out or the deadline passed.
inline std::vector<Listed> ListDevices(size_t count, int timeoutMs)
{
    std::vector<Listed> list;
    const auto start = Clock::now();
    while (list.size() < count && MsSince(start) < timeoutMs) {
        Listed one;
        if (GetOne(one))
            list.push_back(one);
        else
            usleep(5000);
    }
    return list;
}

// The exchanges of one device whose description starts with `prefix`.
inline std::vector<sim::Exchange> ExchangesOf(const sim::Simulator &s, size_t device,
                                              const std::string &prefix)
{
    std::vector<sim::Exchange> out;
    for (const sim::Exchange &e : s.Exchanges(device))
        if (e.what.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

// Starts the simulated devices, searches, and waits until the list holds count devices.
inline void StartAndSearch(sim::Simulator &s, size_t count, int listMs = 3000)
{
    std::string error;
    ASSERT_TRUE(s.Start(&error)) << error;
    KR_SearchAll();
    ASSERT_EQ(ListDevices(count, listMs).size(), count);
}

// The item answer a simulated legacy device of type 1 and firmware 7 sends from ip.
inline std::vector<uint8_t> LegacyAnswer(const char *ip, uint8_t macLast, const char *password)
{
    const sim::DeviceConfig d =
        sim::MakeDevice(sim::DeviceKind::Legacy, 1, MacOf(macLast), ip, 7, password);
    std::vector<uint8_t> answer;
    for (const sim::Item &item : d.items)
        sim::AppendItem(answer, item.tag, item.data);
    return answer;
}

inline std::string Value(const char *key)
{
    char value[KR_VALUE_SIZE] = {};
    if (KR_GetDevConfigUDP(key, value) != KR_OK)
        return "<none>";
    return value;
}

// Every key of the last read and its value, in the order the library lists them.
using KV = std::vector<std::pair<std::string, std::string>>;
inline KV Listing()
{
    KV out;
    char key[256], value[KR_VALUE_SIZE];
    for (uint32_t i = 0; KR_GetDevConfigItemUDP(i, key, sizeof key, value, sizeof value) == KR_OK;
         ++i)
        out.emplace_back(key, value);
    return out;
}

} // namespace rig
