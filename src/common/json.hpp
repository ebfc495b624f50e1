#pragma once
// JSON text as peers and browsers expect it: compact, with <, > and & escaped as
// \u003c, \u003e, \u0026 (and U+2028/U+2029 escaped), invalid UTF-8 replaced by U+FFFD.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::common {

std::string dumpJson(const nlohmann::json& j);
std::string dumpJson(const nlohmann::ordered_json& j);

// Appends `s` as a JSON string by the same rules, without building a JSON value (large
// answers are written as text directly).
void appendJsonString(std::string& out, std::string_view s);

// Readers of request bodies and stored records. A missing or null member leaves `out` as
// it is; a member of the wrong type throws the decoder's error, which the caller passes on
// as the client's message.
void readString(const nlohmann::json& j, const char* key, std::string& out);
// A null element reads as "".
void readStringList(const nlohmann::json& j, const char* key, std::vector<std::string>& out);
// Throws the decoder's error unless `j` is an object; null reads as an empty object.
void requireObject(const nlohmann::json& j);

}  // namespace corvane::common
