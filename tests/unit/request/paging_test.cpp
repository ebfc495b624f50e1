/*
 * pageSize parses a signed 64-bit count strictly and falls back to the given default for text it
 * cannot use. pagePosition reads an unsigned position leniently into the key bytes made by itob.
 * parseUint reports errors in strconv.ParseUint's wording, quoting the input with escapes.
 */
#include "request/paging.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "db/db.hpp"

using namespace corvane::request;
using corvane::db::itob;

TEST(PageSize, FallsBackOnlyForUnusableText) {
    struct Row {
        std::optional<std::string> in;
        std::int64_t want;
    };
    const Row rows[] = {
        {std::nullopt, 100},
        {"", 100},
        {"abc", 100},
        {"12abc", 100},
        {" 5", 100},
        {"9223372036854775808", 100},
        {"20", 20},
        {"+7", 7},
        {"0", 0},
        {"-3", -3},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.value_or("<missing>"));
        EXPECT_EQ(pageSize(r.in, 100), r.want);
    }
}

TEST(PagePosition, ReadsNumbersLeniently) {
    struct Row {
        std::optional<std::string> in;
        std::string want;
    };
    const Row rows[] = {
        {std::nullopt, ""},
        {"", ""},
        {"11", itob(11)},
        {"abc", itob(0)},
        {"-1", itob(0)},
        {"18446744073709551615", itob(std::numeric_limits<std::uint64_t>::max())},
        {"99999999999999999999999", itob(std::numeric_limits<std::uint64_t>::max())},
        // The overflow is met before the letter: out of range, not "not a number".
        {"99999999999999999999999x", itob(std::numeric_limits<std::uint64_t>::max())},
        {"12x", itob(0)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in.value_or("<missing>"));
        EXPECT_EQ(pagePosition(r.in), r.want);
    }
}

TEST(ParseUint, ErrorsAreTheParserTexts) {
    EXPECT_EQ(*parseUint("42"), 42u);
    // Unlike pageSize, no sign is allowed here, not even '+'.
    EXPECT_EQ(parseUint("").error().text, R"(strconv.ParseUint: parsing "": invalid syntax)");
    EXPECT_EQ(parseUint("+1").error().text, R"(strconv.ParseUint: parsing "+1": invalid syntax)");
    EXPECT_EQ(parseUint("a\"b").error().text,
              R"(strconv.ParseUint: parsing "a\"b": invalid syntax)");
    // 18446744073709551616 is 2^64, one above the largest uint64.
    EXPECT_EQ(parseUint("18446744073709551616").error().text,
              R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
    EXPECT_EQ(parseUint("18446744073709551616x").error().text,
              R"(strconv.ParseUint: parsing "18446744073709551616x": value out of range)");
    // Control bytes and bytes that are no UTF-8 are escaped; other text stands as it is.
    EXPECT_EQ(parseUint("\a\b\f\v\x01\x7f").error().text,
              R"(strconv.ParseUint: parsing "\a\b\f\v\x01\x7f": invalid syntax)");
    // The two invalid bytes are shown as \x escapes, while the valid multibyte characters stay as
    // they are.
    EXPECT_EQ(parseUint("\xff\xc3(编号").error().text,
              R"(strconv.ParseUint: parsing "\xff\xc3(编号": invalid syntax)");
}
