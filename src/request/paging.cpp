#include "request/paging.hpp"

#include <charconv>
#include <limits>

#include "db/db.hpp"

namespace corvane::request {

namespace {
enum class Parsed { ok, syntax, range };

Parsed parseDigits(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return Parsed::syntax;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ptr != text.data() + text.size()) {
        // from_chars stops at the first non-digit even after an overflow: all digits or nothing.
        return Parsed::syntax;
    }
    if (ec == std::errc::result_out_of_range) return Parsed::range;
    if (ec != std::errc()) return Parsed::syntax;
    return Parsed::ok;
}

// The input as the parser's message quotes it.
std::string quote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (const unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch < 0x20 || ch == 0x7f) {
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}
}  // namespace

std::int64_t pageSize(const std::optional<std::string>& text, std::int64_t fallback) {
    if (!text || text->empty()) return fallback;
    std::string_view digits = *text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (parseDigits(digits, magnitude) != Parsed::ok) return fallback;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) return magnitude > max ? fallback : static_cast<std::int64_t>(magnitude);
    if (magnitude > max + 1) return fallback;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
}

std::string pagePosition(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    std::uint64_t v = 0;
    switch (parseDigits(*text, v)) {
        case Parsed::ok:
            break;
        case Parsed::syntax:
            v = 0;
            break;
        case Parsed::range:
            v = std::numeric_limits<std::uint64_t>::max();
            break;
    }
    return db::itob(v);
}

Result<std::uint64_t> parseUint(std::string_view text) {
    std::uint64_t v = 0;
    switch (parseDigits(text, v)) {
        case Parsed::ok:
            return v;
        case Parsed::syntax:
            return Error{"strconv.ParseUint: parsing " + quote(text) + ": invalid syntax"};
        case Parsed::range:
            break;
    }
    return Error{"strconv.ParseUint: parsing " + quote(text) + ": value out of range"};
}

}  // namespace corvane::request
