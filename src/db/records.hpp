#pragma once
// The two records kept in memory and in the store: a shared text and an operation-log
// entry. They are written with their keys in declared order (ordered_json) and read back
// from any JSON object; a missing key leaves the field empty.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/result.hpp"

namespace corvane::db {

struct TextShareItem {
    std::uint64_t ID = 0;  // store sequence number, or a random 31-bit number in memory
    std::string From;      // client address of the sender
    std::string Content;
    std::string Date;  // "2024-12-05 13:04:05", local time
    std::string Icon;
    std::string Name;
};

struct LogCacheItem {
    std::string Target;  // client address that caused the action
    std::string Action;
    std::uint64_t ID = 0;  // store sequence number; 0 in the in-memory log
    std::string Date;
};

void to_json(nlohmann::ordered_json& j, const TextShareItem& t);
void to_json(nlohmann::ordered_json& j, const LogCacheItem& l);
// Throw nlohmann's exceptions on a value of the wrong type; null counts as empty.
void from_json(const nlohmann::json& j, TextShareItem& t);
void from_json(const nlohmann::json& j, LogCacheItem& l);

// Compact JSON of a record with <, > and & escaped, as stored and as sent.
std::string encode(const TextShareItem& t);
std::string encode(const LogCacheItem& l);

// Decodes stored JSON text; the error is the decoder's text ("unexpected end of JSON
// input" for empty text).
Result<TextShareItem> decodeTextShareItem(std::string_view text);
Result<LogCacheItem> decodeLogCacheItem(std::string_view text);

}  // namespace corvane::db
