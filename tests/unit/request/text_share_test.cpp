/*
 * Tests SafeSlice, a bounded list of shared texts: appending past the limit evicts from the front,
 * lookup and removal by ID hit the earliest matching entry, and the size cap holds while four
 * threads append and a fifth reads.
 */
#include "request/text_share.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane::request;

// Appending 101 entries with IDs 1 to 101 leaves IDs 2 to 101, so ID 1 finds nothing and Get
// returns the empty string.
TEST(SafeSlice, DropsTheOldestBeyond100) {
    SafeSlice s;
    for (std::uint64_t i = 1; i <= 101; ++i) s.Append({i, "ip", "t" + std::to_string(i)});
    const auto all = s.GetAll();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().ID, 2u);
    EXPECT_EQ(all.back().ID, 101u);
    EXPECT_EQ(s.Get(1), "");
}

TEST(SafeSlice, SharedIdsAddressTheOlderEntry) {
    SafeSlice s;
    s.Append({7, "ip", "older"});
    s.Append({8, "ip", "middle"});
    s.Append({7, "ip", "newer"});
    EXPECT_EQ(s.Get(7), "older");
    s.remove(7);
    s.remove(12345);  // absent: nothing happens
    const auto all = s.GetAll();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Content, "middle");
    EXPECT_EQ(all[1].Content, "newer");
    EXPECT_EQ(s.Get(7), "newer");
}

TEST(SafeSlice, LimitHoldsUnderConcurrentAppends) {
    SafeSlice s;
    std::atomic<bool> over{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (std::uint64_t i = 0; i < 500; ++i) s.Append({i, "ip", "t"});
        });
    threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i)
            if (s.GetAll().size() > SafeSlice::kMaxEntries) over = true;
    });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(over);
    EXPECT_EQ(s.GetAll().size(), 100u);
}
