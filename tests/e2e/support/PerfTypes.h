// The rows of bench/perf_types.tsv, the table of every type the performance driver and the
// end-to-end tests play: type code, family, exchange, the simulator's kind, how it is addressed.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rig
{

struct PerfType {
    int type = 0;
    std::string family, exchange, kind, by;
};

inline std::vector<PerfType> PerfTypes()
{
    std::vector<PerfType> rows;
    std::ifstream in(std::string(KR_TEST_SRC_DIR) + "/bench/perf_types.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream row(line);
        PerfType t;
        row >> t.type >> t.family >> t.exchange >> t.kind >> t.by;
        rows.push_back(t);
    }
    return rows;
}

} // namespace rig
