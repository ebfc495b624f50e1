#pragma once
// The query numbers of the log and shared-text listings, read the lenient way the web
// client relies on: an unusable number never fails a listing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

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

}  // namespace corvane::request
