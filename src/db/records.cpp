/*
 * Converts the two records to and from JSON text for the store and the wire. The to_json overloads
 * build an ordered_json with keys in declared order, and encode renders it through
 * common::dumpJson. The decode template parses with nlohmann, runs the matching from_json, and
 * turns every exception into an Error carrying its text. Empty or cut-off input all maps to the
 * one message "unexpected end of JSON input".
 */
#include "db/records.hpp"

#include "common/json.hpp"

namespace corvane::db {

namespace {
using common::readString, common::requireObject;

// A missing or null "id" leaves `out` as it was, 0 for a fresh record. A negative or fractional
// number, or a string, throws type_error 302, and decode returns that text.
void readId(const nlohmann::json& j, std::uint64_t& out) {
    const auto it = j.find("id");
    if (it == j.end() || it->is_null()) return;
    if (!it->is_number_unsigned())
        throw nlohmann::json::type_error::create(302, "id must be an unsigned integer", &*it);
    out = it->get<std::uint64_t>();
}

template <class T>
Result<T> decode(std::string_view text) {
    // Empty or cut-off input always reads as this one text (a missing ID reads as an
    // empty value): the QR-code endpoint hands it to the browser as it stands.
    const auto blank = text.find_first_not_of(" \t\r\n");
    if (blank == std::string_view::npos) return Error{"unexpected end of JSON input"};
    try {
        return nlohmann::json::parse(text).get<T>();
    } catch (const nlohmann::json::parse_error& e) {
        // nlohmann's errors for truncated text contain "unexpected end of input". So `{"id":1`
        // yields the shared message, while `{"id":x}` returns nlohmann's full syntax-error text.
        if (std::string_view(e.what()).find("unexpected end of input") != std::string_view::npos)
            return Error{"unexpected end of JSON input"};
        return Error{e.what()};
    } catch (const std::exception& e) {
        // Errors raised while converting an already parsed value, such as the type_error from
        // readId or from the common helpers, arrive here with their text unchanged.
        return Error{e.what()};
    }
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const TextShareItem& t) {
    j = nlohmann::ordered_json{{"id", t.ID},     {"from", t.From}, {"content", t.Content},
                               {"date", t.Date}, {"icon", t.Icon}, {"name", t.Name}};
}

void to_json(nlohmann::ordered_json& j, const LogCacheItem& l) {
    j = nlohmann::ordered_json{
        {"target", l.Target}, {"action", l.Action}, {"id", l.ID}, {"date", l.Date}};
}

void from_json(const nlohmann::json& j, TextShareItem& t) {
    requireObject(j);
    // When requireObject lets a JSON null through, the record keeps all its defaults.
    if (j.is_null()) return;
    readId(j, t.ID);
    readString(j, "from", t.From);
    readString(j, "content", t.Content);
    readString(j, "date", t.Date);
    readString(j, "icon", t.Icon);
    readString(j, "name", t.Name);
}

void from_json(const nlohmann::json& j, LogCacheItem& l) {
    requireObject(j);
    if (j.is_null()) return;
    readString(j, "target", l.Target);
    readString(j, "action", l.Action);
    readId(j, l.ID);
    readString(j, "date", l.Date);
}

std::string encode(const TextShareItem& t) { return common::dumpJson(nlohmann::ordered_json(t)); }

std::string encode(const LogCacheItem& l) { return common::dumpJson(nlohmann::ordered_json(l)); }

Result<TextShareItem> decodeTextShareItem(std::string_view text) {
    return decode<TextShareItem>(text);
}

Result<LogCacheItem> decodeLogCacheItem(std::string_view text) {
    return decode<LogCacheItem>(text);
}

}  // namespace corvane::db
