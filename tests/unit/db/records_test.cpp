#include "db/records.hpp"

#include <gtest/gtest.h>

using namespace corvane::db;

TEST(Records, EncodeKeepsDeclaredKeyOrderAndEscapesMarkup) {
    const TextShareItem t{7, "10.0.0.2", "<b>&x</b>", "2024-12-05 13:04:05", "cat", "Li"};
    EXPECT_EQ(encode(t),
              R"({"id":7,"from":"10.0.0.2","content":"\u003cb\u003e\u0026x\u003c/b\u003e",)"
              R"("date":"2024-12-05 13:04:05","icon":"cat","name":"Li"})");
    const LogCacheItem l{"::1", "【下载文件】/a&b", 3, "2024-12-05 13:04:05"};
    EXPECT_EQ(
        encode(l),
        R"({"target":"::1","action":"【下载文件】/a\u0026b","id":3,"date":"2024-12-05 13:04:05"})");
}

TEST(Records, DecodeAcceptsAnyOrderAndMissingKeys) {
    auto t = decodeTextShareItem(R"({"name":"n","content":"\u003cx\u003e","id":9})");
    ASSERT_TRUE(t) << t.error().text;
    EXPECT_EQ(t->ID, 9u);
    EXPECT_EQ(t->Content, "<x>");
    EXPECT_EQ(t->Name, "n");
    // From is absent from the input, so it stays an empty string rather than failing the decode.
    EXPECT_EQ(t->From, "");

    // The id is the largest 64-bit unsigned value, so it must be read into ID without overflow or
    // rounding.
    auto l =
        decodeLogCacheItem(R"({"date":"d","id":18446744073709551615,"target":"t","action":"a"})");
    ASSERT_TRUE(l) << l.error().text;
    EXPECT_EQ(l->ID, 18446744073709551615u);
    EXPECT_EQ(l->Target, "t");
}

TEST(Records, DecodeFailuresCarryTheDecoderText) {
    struct Row {
        const char* in;
        const char* want;  // exact text, or "" for any non-empty text
    };
    // Only the two truncated inputs pin an exact message; a string or negative id, a numeric
    // content, an array or malformed JSON need only some error text.
    const Row rows[] = {
        {"", "unexpected end of JSON input"},
        {R"({"id":1,"content":)", "unexpected end of JSON input"},
        {R"({"id":"1"})", ""},
        {R"({"id":-1})", ""},
        {R"({"content":5})", ""},
        {"[1]", ""},
        {"{oops}", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        auto t = decodeTextShareItem(r.in);
        ASSERT_FALSE(t);
        if (*r.want) {
            EXPECT_EQ(t.error().text, r.want);
        }
        EXPECT_FALSE(t.error().text.empty());
    }
}
