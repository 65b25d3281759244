// The reference's table of waits lists every wait of protocol/FlowWaits.h with its number, and
// nothing else: the documentation states the waits the code makes.
#include "protocol/FlowWaits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace
{

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FlowWaits, TheReferenceTableIsTheCodes)
{
    const std::string header = ReadFile(std::string(KR_TEST_SRC_DIR) + "/protocol/FlowWaits.h");
    std::map<std::string, std::string> code;
    const std::regex constant(R"(constexpr uint32_t (k\w+) = (\d+);)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), constant);
         it != std::sregex_iterator(); ++it)
        code[(*it)[1]] = (*it)[2];
    ASSERT_GE(code.size(), 15u);
    // The header is the one the library is built with.
    EXPECT_EQ(code["kRequestGap"], std::to_string(waits::kRequestGap));
    EXPECT_EQ(code["kPasswordWindow"], std::to_string(waits::kPasswordWindow));

    const std::string doc = ReadFile(std::string(KR_TEST_SRC_DIR) + "/docs/exports.md");
    const size_t begin = doc.find("<!-- waits:begin");
    const size_t end = doc.find("<!-- waits:end -->");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string table = doc.substr(begin, end - begin);
    std::map<std::string, std::string> documented;
    const std::regex row(R"(\| (\d+) \| `(k\w+)` \|)");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it) {
        EXPECT_EQ(documented.count((*it)[2]), 0u) << (*it)[2] << " listed twice";
        documented[(*it)[2]] = (*it)[1];
    }
    EXPECT_EQ(documented, code);
}

} // namespace
