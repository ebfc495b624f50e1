#pragma once
// One HTTP request and its answer, as handlers and middleware see it. Beast stays
// behind this header: handlers include it without paying for Beast's templates.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace corvane::http {

struct ConnectionState;  // Beast's side of the connection (http/connection_state.hpp)

struct Cookie {
    std::string name;
    std::string value;  // written as it stands: escape it first when needed
    std::string path = "/";
    std::optional<std::int64_t> maxAge;  // none: a session cookie; <= 0: delete at once
    bool httpOnly = false;
};

class Context {
  public:
    explicit Context(ConnectionState& conn);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // ---- the request ----
    const std::string& method() const;  // "GET", "POST", ...
    const std::string& target() const;  // as received: path and query
    const std::string& path() const;    // percent-decoded, without the query
    const std::string& rawQuery() const;
    // First value of a query parameter, decoded; none when absent.
    std::optional<std::string> query(std::string_view key) const;
    std::string queryOr(std::string_view key, std::string_view fallback = {}) const;
    // Header value (name in any case); empty when absent.
    std::string header(std::string_view name) const;
    // Cookie value as sent; empty when absent.
    std::string cookie(std::string_view name) const;
    // The TCP peer address in plain text: "192.168.1.5" (never "::ffff:..."), "::1".
    const std::string& clientIp() const;
    bool isHead() const;

    // The whole body (for JSON and small bodies). Reads it on first call.
    Result<std::string> body();
    // Decodes the body as JSON into T (nlohmann's from_json); the error is the decoder's text.
    template <class T>
    Result<T> decodeJson() {
        auto text = body();
        if (!text) return text.error();
        try {
            return nlohmann::json::parse(*text).get<T>();
        } catch (const std::exception& e) {
            return Error{e.what()};
        }
    }
    // Streaming body: fills up to n bytes, returns 0 at the end of the body.
    Result<std::size_t> readSome(char* buf, std::size_t n);

    // ---- the answer ----
    void setHeader(std::string_view name, std::string_view value);
    void setCookie(const Cookie& cookie);
    // Compact JSON, "application/json; charset=utf-8".
    void json(int status, const nlohmann::json& value);
    void json(int status, const nlohmann::ordered_json& value);
    void string(int status, std::string_view contentType, std::string_view body);
    // Location set; a GET also gets a short HTML body with the link (HEAD its type only).
    void redirect(int status, std::string_view location);

    // Streamed answer (chunked transfer): status and headers go out with the first call
    // to `startStream`; each `write` is flushed at once. A false result means the client
    // is gone; nothing more needs writing.
    bool startStream(int status, std::string_view contentType);
    bool write(std::string_view data);
    void endStream();

    // Ends the middleware chain; the answer already written stands.
    void abort() { aborted_ = true; }
    bool aborted() const { return aborted_; }
    bool answered() const;
    int status() const;

    ConnectionState& connection() { return conn_; }

  private:
    ConnectionState& conn_;
    bool aborted_ = false;
};

using Handler = std::function<void(Context&)>;

}  // namespace corvane::http
