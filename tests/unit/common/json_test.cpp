/*
 * Checks that appendJsonString appends to existing text exactly what dumpJson writes for the same
 * string, across quotes, backslashes, tabs, markup, non-ASCII text, invalid bytes, a
 * line-separator sequence and the empty string.
 */
#include "common/json.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::common {
namespace {

TEST(AppendJsonString, WritesWhatDumpJsonWrites) {
    const std::vector<std::string> texts = {"plain.txt", "<a&b>.txt", "say \"hi\"\\", "tab\there", "文件.png",
                                            "bad\xff\xfe", "line\xE2\x80\xA8sep", ""};
    for (const auto& s : texts) {
        std::string out = "x";
        appendJsonString(out, s);
        EXPECT_EQ(out, "x" + dumpJson(nlohmann::json(s))) << testing::PrintToString(s);
    }
}

}  // namespace
}  // namespace corvane::common
