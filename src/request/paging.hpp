#pragma once
// The query numbers of the log and shared-text listings, read the lenient way the web
// client relies on: an unusable number never fails a listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/context.hpp"
#include "request/response.hpp"

namespace corvane::request {

// The query `size` as a signed decimal 64-bit number; `fallback` when missing, empty or
// unusable.
std::int64_t pageSize(const std::optional<std::string>& size, std::int64_t fallback);

// The query `last` as the 8-byte store key; empty (no position) when missing or empty.
// Text that is not a number counts as 0, a number beyond 64 bits as the largest value.
std::string pagePosition(const std::optional<std::string>& last);

// An unsigned decimal 64-bit number; the error is the number parser's text, such as
// `strconv.ParseUint: parsing "abc": invalid syntax`.
Result<std::uint64_t> parseUint(std::string_view text);

// Answers a list kept in memory or in the store. In memory: `all()`, oldest first, as an
// array (empty when there are none); the query is not used. In the store: the page
// `range(size, key)` for the query `size` (`defaultSize` when unusable) and `last`,
// newest first, null when empty; a failed read answers its error.
template <class All, class Range>
void answerListing(http::Context& c, bool persisted, std::int64_t defaultSize, All all, Range range) {
    if (!persisted) {
        auto data = nlohmann::ordered_json::array();
        for (const auto& item : all()) data.push_back(item);
        return ok(c, std::move(data));
    }
    auto page = range(pageSize(c.query("size"), defaultSize), pagePosition(c.query("last")));
    if (!page) return errorResponse(c, page.error());
    nlohmann::ordered_json data;  // an empty page is null
    for (const auto& item : *page) data.push_back(item);
    ok(c, std::move(data));
}

}  // namespace corvane::request
