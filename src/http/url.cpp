/*
 * Decodes and encodes request target parts. parseTarget splits at the first '?', percent-decodes
 * the path with unescape and hands the query text to parseQuery, which splits on '&' and '=' and
 * decodes each side with '+' read as blank; queryEscape encodes the other way.
 */
#include "http/url.hpp"

namespace corvane::http {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

}  // namespace

std::optional<std::string> unescape(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // A '%' needs two bytes after it: "a%2" fails, since i+2 equals the size.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The decoded byte is appended as it stands, so "%00" gives a NUL byte and "%2F" a
            // '/'.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, such as the one between the two '&' in "a=1&&b=2", are skipped.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto k = unescape(pair.substr(0, eq), true);
        // A piece without '=' gets an empty value: "flag" becomes ("flag", "").
        auto v = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!k || !v) continue;
        out.emplace_back(std::move(*k), std::move(*v));
    }
    return out;
}

std::optional<Target> parseTarget(std::string_view target) {
    Target t;
    const auto q = target.find('?');
    // The split happens before decoding, so an escaped "%3F" stays in the path.
    auto path = unescape(target.substr(0, q), false);
    if (!path) return std::nullopt;
    t.path = std::move(*path);
    if (q != std::string_view::npos) {
        t.rawQuery = std::string(target.substr(q + 1));
        t.query = parseQuery(t.rawQuery);
    }
    return t;
}

std::string queryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble, then low nibble, in capitals: byte 0xE4 becomes "%E4".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace corvane::http
