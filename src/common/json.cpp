/*
 * Turns JSON values into compact text with HTML-sensitive characters escaped, and reads request
 * fields so that a value of the wrong type makes the library's own conversion throw.
 */
#include "common/json.hpp"

namespace corvane::common {

namespace {
std::string escapeHtml(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char ch = in[i];
        if (ch == '<') {
            out += "\\u003c";
        } else if (ch == '>') {
            out += "\\u003e";
        } else if (ch == '&') {
            out += "\\u0026";
        } else if (ch == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
                   (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
            out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += ch;
        }
    }
    return out;
}
}  // namespace

// The three characters can only occur inside strings of the dumped text, so escaping
// the whole text is the same as escaping each string.
std::string dumpJson(const nlohmann::json& j) {
    // An indent of -1 gives compact text, ensure_ascii false keeps other non-ASCII characters as
    // UTF-8, and replace substitutes invalid UTF-8 instead of throwing.
    return escapeHtml(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string dumpJson(const nlohmann::ordered_json& j) {
    return escapeHtml(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void requireObject(const nlohmann::json& j) {
    // For a non-object, the conversion is requested only so that it throws; an object passes
    // through unchanged.
    if (!j.is_object()) (void)j.get<nlohmann::json::object_t>();
}

void readString(const nlohmann::json& j, const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    out = it->get<std::string>();
}

void readStrings(const nlohmann::json& j, const char* key, std::vector<std::string>& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    // A non-array is converted only so that it throws; out is cleared only once a list is present,
    // and a non-string item still throws.
    if (!it->is_array()) (void)it->get<std::vector<std::string>>();
    out.clear();
    for (const auto& v : *it) out.push_back(v.is_null() ? std::string() : v.get<std::string>());
}

}  // namespace corvane::common
