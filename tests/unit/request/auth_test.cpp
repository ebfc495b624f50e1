/*
 * safeEquals compares two byte strings for exact equality. codeToken turns a password into a
 * 64-character lowercase hex string that is the same for the same password and changes with any
 * byte of it. LoginFailures counts failures per address, can be shared by threads, and reset
 * clears a single address.
 */
#include "request/auth.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane::request {
namespace {

TEST(SafeEquals, SameBytesOnly) {
    struct Row {
        std::string a, b;
        bool equal;
    };
    const Row rows[] = {
        {"", "", true},        {"pw", "pw", true},     {"pw", "pW", false},
        {"pw", "pw ", false},  {"", "x", false},       {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.a + "|" + r.b);
        EXPECT_EQ(safeEquals(r.a, r.b), r.equal);
    }
}

TEST(CodeToken, HexOfAKeyedHashThatDiffersByPassword) {
    const std::string one = codeToken("one");
    // 64 hex characters are 32 bytes.
    EXPECT_EQ(one.size(), 64u);
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(codeToken("one"), one);
    EXPECT_NE(codeToken("One"), one);
    EXPECT_NE(codeToken(""), one);
}

TEST(LoginFailures, CountsPerAddressUnderConcurrentLogins) {
    LoginFailures f;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 500; ++i) f.add(t % 2 ? "10.0.0.1" : "10.0.0.2");
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.count("10.0.0.1"), 2000);
    EXPECT_EQ(f.count("10.0.0.2"), 2000);
    // An address never added counts 0.
    EXPECT_EQ(f.count("10.0.0.3"), 0);
    f.reset("10.0.0.1");
    EXPECT_EQ(f.count("10.0.0.1"), 0);
    EXPECT_EQ(f.count("10.0.0.2"), 2000);
}

}  // namespace
}  // namespace corvane::request
