#pragma once
// Request targets and query texts, decoded the lenient way browsers and curl expect.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

struct Target {
    std::string path;      // percent-decoded
    std::string rawQuery;  // after '?', as sent
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

// Splits and decodes an origin-form target; none when the path holds a bad escape.
std::optional<Target> parseTarget(std::string_view target);

// Decodes "a=1&b=x+y" form text; pairs with bad escapes are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

// Percent-decoding; `plusIsSpace` for query and form text. None on a bad escape.
std::optional<std::string> unescape(std::string_view s, bool plusIsSpace);

// Query escaping: unreserved characters stay, blank becomes '+', the rest %XX.
std::string queryEscape(std::string_view s);

}  // namespace corvane::http
