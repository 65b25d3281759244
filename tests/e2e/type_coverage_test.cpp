// Every device type the library configures is played by the simulator, measured by the
// performance driver (a row of bench/perf_types.tsv) and, when it is an older code, listed in
// the alias table of docs/exports.md with the code it is treated as; and the other way round.
#include "sim/core/Fleet.h"
#include "sim/kinds/DeviceTypes.h"

#include "krconfig.h"
#include "support/PerfTypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string Family(int type)
{
    char name[64] = {};
    return KR_GetTypeFamilyName(uint8_t(type), name, sizeof name) == KR_OK ? name : "";
}

// type -> the simulator's kind
std::map<int, std::string> PerfRows()
{
    std::map<int, std::string> rows;
    for (const rig::PerfType &t : rig::PerfTypes())
        rows[t.type] = t.kind;
    return rows;
}

// older code -> code it is treated as: "| 241 to 245, 250 to 253 | 240 |"
std::map<int, int> AliasTable()
{
    std::map<int, int> aliases;
    std::ifstream in(std::string(KR_TEST_SRC_DIR) + "/docs/exports.md");
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line == "| older code | treated as |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0)
            continue;
        if (line.empty() || line[0] != '|')
            break;
        const size_t bar = line.find('|', 1);
        const int current = std::stoi(line.substr(bar + 1));
        std::istringstream left(line.substr(1, bar - 1));
        std::string item;
        while (std::getline(left, item, ',')) {
            std::istringstream words(item);
            int from = 0, to = 0;
            std::string word;
            words >> from;
            to = from;
            if (words >> word && word == "to")
                words >> to;
            for (int code = from; code <= to; ++code)
                aliases[code] = current;
        }
    }
    return aliases;
}

TEST(TypeCoverage, EveryConfiguredTypeHasItsRows)
{
    const std::map<int, std::string> perf = PerfRows();
    const std::map<int, int> aliases = AliasTable();
    ASSERT_FALSE(perf.empty());
    ASSERT_FALSE(aliases.empty());

    for (int type = 0; type < 256; ++type) {
        if (Family(type).empty())
            continue;
        const auto alias = aliases.find(type);
        if (alias != aliases.end()) {
            EXPECT_EQ(Family(type), Family(alias->second))
                << type << " is treated as " << alias->second;
            continue;
        }
        EXPECT_TRUE(perf.count(type)) << "type " << type << " has no row in bench/perf_types.tsv";
    }
    for (const auto &a : aliases) {
        EXPECT_FALSE(Family(a.first).empty()) << "older code " << a.first;
        EXPECT_EQ(aliases.count(a.second), 0u) << a.first << " is treated as an older code";
        EXPECT_TRUE(perf.count(a.second)) << a.first << " is treated as " << a.second
                                          << ", which has no row in bench/perf_types.tsv";
    }
}

TEST(TypeCoverage, EveryPerfRowIsAConfiguredTypeTheSimulatorPlays)
{
    for (const auto &row : PerfRows()) {
        const int type = row.first;
        EXPECT_FALSE(Family(type).empty()) << "the library configures no type " << type;
        const std::string fleet = "{\"devices\": [{\"kind\": \"" + row.second +
                                  "\", \"type\": " + std::to_string(type) + "}]}";
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        ASSERT_TRUE(sim::ParseFleet(fleet, devices, &error)) << type << ": " << error;
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].type, type);
        if (devices[0].kind == sim::DeviceKind::MultiPort) {
            EXPECT_FALSE(sim::BlockIds(uint8_t(type)).empty()) << "type " << type;
        } else if (devices[0].kind == sim::DeviceKind::Legacy) {
            EXPECT_FALSE(devices[0].items.empty()) << "type " << type;
        }
    }
}

} // namespace
