/*
 * SafeLogSlice keeps at most kMaxEntries log entries and drops the oldest when a new one would
 * exceed that. GetAll returns them oldest first, and Clear empties the slice.
 */
#include "request/oplog.hpp"

#include <gtest/gtest.h>

using namespace corvane::request;

TEST(SafeLogSlice, KeepsTheNewestEntriesOldestFirst) {
    SafeLogSlice s;
    const std::size_t total = SafeLogSlice::kMaxEntries + 3;
    for (std::size_t i = 0; i < total; ++i) s.Append("ip", "a" + std::to_string(i), 0, "d");
    const auto all = s.GetAll();
    ASSERT_EQ(all.size(), SafeLogSlice::kMaxEntries);
    // Three appends past the limit drop a0, a1 and a2, so a3 becomes the oldest.
    EXPECT_EQ(all.front().Action, "a3");
    EXPECT_EQ(all.back().Action, "a" + std::to_string(total - 1));
    s.Clear();
    EXPECT_TRUE(s.GetAll().empty());
}
