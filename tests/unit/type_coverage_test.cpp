// The library's model rows against the tables kept apart from them on purpose: every row (its
// current code and its older codes) is played by the simulator as the kind its wire kind says,
// measured by the performance driver (a row of bench/perf_types.tsv), and its older codes are
// the alias table of docs/exports.md; and the other way round.
#include "protocol/ModelRow.h"
#include "sim/core/Fleet.h"
#include "sim/kinds/DeviceTypes.h"

#include "e2e/support/PerfTypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<const model::ModelRow *> Rows()
{
    return {model::kModelRows, model::kModelRows + model::kModelRowCount};
}

// The simulator's kind ("kind" of a fleet file) for the devices of a wire kind.
const char *SimulatorKind(model::WireKind wire)
{
    switch (wire) {
    case model::WireKind::LegacyItems:
        return "legacy";
    case model::WireKind::MultiPortBlocks:
        return "multiport";
    case model::WireKind::IndexedBlocks:
        return "indexed";
    case model::WireKind::WifiSections:
        return "wifi";
    case model::WireKind::JsonMembers:
        return "json";
    case model::WireKind::ZigbeeModule:
        return "zigbee";
    }
    return "";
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

TEST(TypeCoverage, EachCodeNamesOneRow)
{
    std::set<int> codes;
    for (const model::ModelRow *row : Rows())
        EXPECT_TRUE(codes.insert(row->code).second) << "two rows of type " << int(row->code);
    std::set<int> older;
    for (const model::ModelRow *row : Rows()) {
        for (size_t a = 0; a < row->aliasCount; ++a) {
            const int code = row->aliases[a].older;
            EXPECT_EQ(codes.count(code), 0u) << code << " is a current code and an older one";
            EXPECT_TRUE(older.insert(code).second) << "older code " << code << " twice";
            EXPECT_EQ(model::FindModelRow(uint8_t(code)), row) << "older code " << code;
        }
        EXPECT_EQ(model::FindModelRow(row->code), row) << "type " << int(row->code);
    }
}

TEST(TypeCoverage, EveryRowIsPlayedAndMeasured)
{
    const std::map<int, std::string> perf = PerfRows();
    ASSERT_FALSE(perf.empty());
    for (const model::ModelRow *row : Rows()) {
        const int type = row->code;
        const auto measured = perf.find(type);
        ASSERT_NE(measured, perf.end()) << "type " << type << " has no row in bench/perf_types.tsv";
        EXPECT_EQ(measured->second, SimulatorKind(row->wire)) << "type " << type;

        const std::string fleet = "{\"devices\": [{\"kind\": \"" + measured->second +
                                  "\", \"type\": " + std::to_string(type) + "}]}";
        std::vector<sim::DeviceConfig> devices;
        std::string error;
        ASSERT_TRUE(sim::ParseFleet(fleet, devices, &error)) << type << ": " << error;
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].type, type);
        // The block-table kind plays a type by its rows in the simulator's tables; the kinds of
        // their own (JSON members, Wi-Fi, ZigBee, indexed) play their types by the kind.
        if (measured->second == "multiport") {
            EXPECT_TRUE(sim::DescribesType(uint8_t(type)))
                << "type " << type << " has no rows in the simulator's block tables";
        } else if (devices[0].kind == sim::DeviceKind::Legacy) {
            EXPECT_FALSE(devices[0].items.empty()) << "type " << type;
        }
    }
    for (const auto &row : perf) {
        const model::ModelRow *own = model::FindModelRow(uint8_t(row.first));
        EXPECT_TRUE(own != nullptr && own->code == row.first)
            << "bench/perf_types.tsv measures " << row.first << ", which is no current code";
    }
}

TEST(TypeCoverage, TheAliasTableIsTheRowsOlderCodes)
{
    std::map<int, int> fromRows;
    for (const model::ModelRow *row : Rows())
        for (size_t a = 0; a < row->aliasCount; ++a)
            fromRows[row->aliases[a].older] = row->code;
    const std::map<int, int> documented = AliasTable();
    ASSERT_FALSE(documented.empty());
    for (const auto &a : fromRows) {
        const auto doc = documented.find(a.first);
        EXPECT_TRUE(doc != documented.end() && doc->second == a.second)
            << "docs/exports.md: " << a.first << " is treated as " << a.second;
    }
    for (const auto &doc : documented) {
        EXPECT_EQ(fromRows.count(doc.first), 1u)
            << "docs/exports.md lists " << doc.first << ", which no row names";
    }
}

} // namespace
