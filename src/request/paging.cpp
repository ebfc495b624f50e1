/*
 * Reads the paging query numbers leniently and turns number-parse failures into message text.
 * pageSize and pagePosition both rely on parseDigits, which tells a syntax error apart from
 * overflow. pageSize maps every failure to the caller's fallback. pagePosition maps a syntax error
 * to 0 and overflow to the largest 64-bit value before handing the number to db::itob. parseUint
 * reports failures as text, quoting the input through quote, which escapes control bytes and bytes
 * that are not valid UTF-8.
 */
#include "request/paging.hpp"

#include <charconv>
#include <limits>

#include "db/db.hpp"

namespace corvane::request {

namespace {
enum class Parsed { ok, syntax, range };

// Accepts plain decimal digits only. from_chars into an unsigned type takes no sign and no spaces,
// so "+5", "-5" and " 5" are syntax errors, and so is any trailing byte, as in "12a".
Parsed parseDigits(std::string_view text, std::uint64_t& out) {
    if (text.empty()) return Parsed::syntax;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Digits are read from the left and an overflow ends the reading where it happens, so
    // a run of digits too large for 64 bits is out of range whatever follows it.
    if (ec == std::errc::result_out_of_range) return Parsed::range;
    if (ec != std::errc() || ptr != text.data() + text.size()) return Parsed::syntax;
    return Parsed::ok;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
std::size_t utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xc0) == 0x80; };
    // b(0) needs a non-empty view; quote only calls this at an index inside its text.
    const unsigned char c = b(0);
    // 0xc0 and 0xc1 are left out because they could only start an overlong two-byte form.
    if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
    if (c >= 0xe0 && c <= 0xef) {
        if (!cont(1) || !cont(2)) return 0;
        if ((c == 0xe0 && b(1) < 0xa0) || (c == 0xed && b(1) > 0x9f)) return 0;  // overlong, surrogate
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if ((c == 0xf0 && b(1) < 0x90) || (c == 0xf4 && b(1) > 0x8f)) return 0;  // overlong, too large
        return 4;
    }
    return 0;
}

// The input as the parser's message quotes it: control bytes and bytes that are no
// UTF-8 as escapes, the rest as it stands.
std::string quote(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        const char* named = nullptr;
        switch (ch) {
            case '"': named = "\\\""; break;
            case '\\': named = "\\\\"; break;
            case '\a': named = "\\a"; break;
            case '\b': named = "\\b"; break;
            case '\f': named = "\\f"; break;
            case '\n': named = "\\n"; break;
            case '\r': named = "\\r"; break;
            case '\t': named = "\\t"; break;
            case '\v': named = "\\v"; break;
            default: break;
        }
        std::size_t width = 1;
        if (named) {
            out += named;
        } else if (ch >= 0x20 && ch < 0x7f) {
            out += static_cast<char>(ch);
        } else if (ch >= 0x80 && (width = utf8Length(s.substr(i))) != 0) {
            out.append(s.substr(i, width));
        } else {
            // A failed utf8Length left 0 in width, so it is reset here; without this, i would not
            // advance and the loop would never end.
            width = 1;
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
        i += width;
    }
    return out + "\"";
}
}  // namespace

// The sign is stripped by hand because parseDigits reads digits only. A lone "+" or "-" leaves
// empty digits, which parseDigits reports as syntax, so the result is fallback.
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
    // "-9223372036854775808" has magnitude max + 1. It maps straight to the minimum, because
    // negating that magnitude as an int64 is impossible.
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
}

std::string pagePosition(const std::optional<std::string>& text) {
    if (!text || text->empty()) return {};
    std::uint64_t v = 0;
    // A signed text such as "-1" or "+3" is a syntax error here, so it becomes position 0.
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
    // Empty text is a syntax error too, because parseDigits rejects it; for example "" gives
    // `parsing "": invalid syntax`.
    switch (parseDigits(text, v)) {
        case Parsed::ok:
            return v;
        case Parsed::syntax:
            return Error{"strconv.ParseUint: parsing " + quote(text) + ": invalid syntax"};
        case Parsed::range:
            break;
    }
    // Reached only from the range case, as in "99999999999999999999".
    return Error{"strconv.ParseUint: parsing " + quote(text) + ": value out of range"};
}

}  // namespace corvane::request
