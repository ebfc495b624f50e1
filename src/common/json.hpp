#pragma once
// JSON text as peers and browsers expect it: compact, with <, > and & escaped as
// \u003c, \u003e, \u0026 (and U+2028/U+2029 escaped), invalid UTF-8 replaced by U+FFFD.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::common {

std::string dumpJson(const nlohmann::json& j);
std::string dumpJson(const nlohmann::ordered_json& j);

// Decoding a request record field by field, as browsers and peers send them: a missing
// key or a null leaves the field empty; a value of the wrong JSON type throws the
// decoder's error, whose text the client then sees.
void requireObject(const nlohmann::json& j);
void readString(const nlohmann::json& j, const char* key, std::string& out);
// A list whose null items decode as empty strings.
void readStrings(const nlohmann::json& j, const char* key, std::vector<std::string>& out);

}  // namespace corvane::common
