#pragma once
// JSON text as peers and browsers expect it: compact, with <, > and & escaped as
// \u003c, \u003e, \u0026 (and U+2028/U+2029 escaped), invalid UTF-8 replaced by U+FFFD.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::common {

std::string dumpJson(const nlohmann::json& j);
std::string dumpJson(const nlohmann::ordered_json& j);

// Appends `s` as a JSON string by the same rules, without building a JSON value (large
// answers are written as text directly).
void appendJsonString(std::string& out, std::string_view s);

}  // namespace corvane::common
