/*
 * Implements the per-request Context over a ConnectionState. It reads the request's query,
 * headers, cookies and body, and writes the answer either whole or as a chunked stream. Writes go
 * straight to the blocking socket. A failed write marks the connection broken and not to be kept
 * alive, and write checks that flag before each chunk. Response headers gather in conn.headers
 * until writeHeader sends them with the status line; it also sets answered, so a second answer
 * through string is dropped. The body is read only on demand, and the first read sends "100
 * Continue" when the client asked for it.
 */
#include "http/context.hpp"

#include <algorithm>

#include <boost/beast/http/chunk_encode.hpp>
#include <boost/asio/write.hpp>

#include "common/json.hpp"
#include "http/connection_state.hpp"

namespace corvane::http {

namespace {
constexpr std::size_t kBodyReadSize = 256 * 1024;

// An ASCII-only, case-insensitive comparison, used for the Expect value and for header names.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips only spaces and tabs, the whitespace HTTP allows around header values and cookie pairs.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Asks the client for the body of an `Expect: 100-continue` request, once.
void sendContinue(ConnectionState& conn) {
    // The flag is set before the Expect check, so the lookup runs once per request even without
    // the header. The write's error is ignored here; a dead socket shows up on the following body
    // read.
    if (conn.continueSent) return;
    conn.continueSent = true;
    auto& req = conn.parser->get();
    auto it = req.find(bhttp::field::expect);
    if (it == req.end() || !iequals(trim(it->value()), "100-continue")) return;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(conn.socket, boost::asio::buffer(kContinue.data(), kContinue.size()), ec);
}
}  // namespace

// Pending headers are inserted rather than set, so several Set-Cookie lines all go out. answered
// and status are set before the write, so even a failed header counts as the answer.
bool writeHeader(ConnectionState& conn, int status, std::optional<std::uint64_t> length, bool chunked) {
    bhttp::response<bhttp::empty_body> res{static_cast<bhttp::status>(status), 11};
    for (const auto& [k, v] : conn.headers) res.insert(k, v);
    if (chunked)
        res.chunked(true);
    else if (length)
        res.content_length(*length);
    res.keep_alive(conn.keepAlive);
    // Beast drops "keep-alive" as HTTP/1.1's default; a handler that names it (an event
    // stream) still gets it written.
    if (conn.keepAlive)
        for (const auto& [k, v] : conn.headers)
            if (beast::iequals(k, "Connection") && beast::iequals(v, "keep-alive"))
                res.set(bhttp::field::connection, "keep-alive");
    conn.answered = true;
    conn.status = status;
    bhttp::response_serializer<bhttp::empty_body> sr{res};
    boost::system::error_code ec;
    bhttp::write_header(conn.socket, sr, ec);
    if (ec) conn.keepAlive = false, conn.broken = true;
    return !ec;
}

bool writeRaw(ConnectionState& conn, const void* data, std::size_t n) {
    boost::system::error_code ec;
    boost::asio::write(conn.socket, boost::asio::buffer(data, n), ec);
    if (ec) conn.keepAlive = false, conn.broken = true;
    return !ec;
}

Context::Context(ConnectionState& conn) : conn_(conn) {}

const std::string& Context::method() const { return conn_.method; }
const std::string& Context::target() const { return conn_.target; }
const std::string& Context::path() const { return conn_.path; }
const std::string& Context::rawQuery() const { return conn_.rawQuery; }
const std::string& Context::clientIp() const { return conn_.clientIp; }
bool Context::isHead() const { return conn_.method == "HEAD"; }
bool Context::answered() const { return conn_.answered; }
int Context::status() const { return conn_.status; }

// For a key repeated in the query, the first value wins.
std::optional<std::string> Context::query(std::string_view key) const {
    for (const auto& [k, v] : conn_.query)
        if (k == key) return v;
    return std::nullopt;
}

std::string Context::queryOr(std::string_view key, std::string_view fallback) const {
    auto v = query(key);
    return v ? *v : std::string(fallback);
}

// Beast matches the name case-insensitively. A repeated header gives only its first value, and a
// missing one gives an empty string.
std::string Context::header(std::string_view name) const {
    auto& req = conn_.parser->get();
    auto it = req.find(name);
    return it == req.end() ? std::string() : std::string(it->value());
}

// Walks every Cookie header and each `name=value` pair in it, returning the first exact-name match
// with surrounding double quotes removed. For `a=1; b="x y"`, cookie("b") gives `x y`. Pairs
// without '=' are skipped. A missing cookie gives an empty string, the same as an empty value.
std::string Context::cookie(std::string_view name) const {
    auto& req = conn_.parser->get();
    for (auto it = req.find(bhttp::field::cookie); it != req.end() && it->name() == bhttp::field::cookie; ++it) {
        std::string_view rest = it->value();
        while (!rest.empty()) {
            auto semi = rest.find(';');
            std::string_view pair = trim(rest.substr(0, semi));
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            auto eq = pair.find('=');
            if (eq == std::string_view::npos) continue;
            if (trim(pair.substr(0, eq)) != name) continue;
            std::string_view v = trim(pair.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return std::string(v);
        }
    }
    return {};
}

Result<std::size_t> Context::readSome(char* buf, std::size_t n) {
    auto& p = *conn_.parser;
    sendContinue(conn_);
    // The parser reads no more than the buffer's free room at a time (512 bytes right
    // after a small header): give it room for large reads.
    if (conn_.buffer.capacity() < kBodyReadSize) conn_.buffer.reserve(kBodyReadSize);
    // A read may consume only framing (a chunk header): go on until body bytes arrive,
    // so that 0 means the end of the body.
    while (!p.is_done()) {
        // The caller's buffer is the body target on each pass. The size left after read_some gives
        // the count received: with n 65536 and 1000 left, 64536 bytes were read.
        p.get().body().data = buf;
        p.get().body().size = n;
        p.get().body().more = true;
        boost::system::error_code ec;
        bhttp::read_some(conn_.socket, conn_.buffer, p, ec);
        // need_buffer means the caller's buffer is full, so it is counted as a successful read.
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) {
            // After a failed body read the rest of the stream cannot be trusted, so the connection
            // is closed after this answer.
            conn_.keepAlive = false;
            return Error{ec.message()};
        }
        if (const std::size_t got = n - p.get().body().size; got > 0) return got;
    }
    return std::size_t{0};
}

Result<std::string> Context::body() {
    // The body is read once and cached. If a handler already consumed part of it with readSome,
    // only the remainder is read and cached here.
    if (conn_.body) return *conn_.body;
    std::string out;
    char buf[64 * 1024];
    for (;;) {
        auto got = readSome(buf, sizeof buf);
        if (!got) return got.error();
        if (*got == 0 && conn_.parser->is_done()) break;
        out.append(buf, *got);
    }
    conn_.body = out;
    return out;
}

void Context::setHeader(std::string_view name, std::string_view value) {
    // A line break from client input (a download name) must never end the header line.
    std::string clean(value);
    std::replace_if(clean.begin(), clean.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    // A header of the same name, in any case, is replaced rather than repeated; repeated
    // Set-Cookie lines go through setCookie instead.
    for (auto& [k, v] : conn_.headers)
        if (iequals(k, name)) {
            v = std::move(clean);
            return;
        }
    conn_.headers.emplace_back(name, std::move(clean));
}

void Context::setCookie(const Cookie& ck) {
    std::string v = ck.name + "=" + ck.value;
    if (!ck.path.empty()) v += "; Path=" + ck.path;
    // An unset maxAge writes no Max-Age, giving a session cookie. Zero or a negative value becomes
    // Max-Age=0, which tells browsers to drop the cookie at once.
    if (ck.maxAge) {
        if (*ck.maxAge > 0)
            v += "; Max-Age=" + std::to_string(*ck.maxAge);
        else
            v += "; Max-Age=0";
    }
    if (ck.httpOnly) v += "; HttpOnly";
    conn_.headers.emplace_back("Set-Cookie", v);  // several cookies may be set
}

// Only the first answer counts. For HEAD the Content-Length is still the body's size, but no body
// bytes are sent. An empty contentType keeps any Content-Type set earlier.
void Context::string(int status, std::string_view contentType, std::string_view body) {
    if (conn_.answered) return;
    if (!contentType.empty()) setHeader("Content-Type", contentType);
    if (!writeHeader(conn_, status, body.size())) return;
    if (!isHead() && !body.empty()) writeRaw(conn_, body.data(), body.size());
}

void Context::json(int status, const nlohmann::json& value) {
    string(status, "application/json; charset=utf-8", common::dumpJson(value));
}

void Context::json(int status, const nlohmann::ordered_json& value) {
    string(status, "application/json; charset=utf-8", common::dumpJson(value));
}

void Context::redirect(int status, std::string_view location) {
    setHeader("Location", location);
    // As browsers have long been answered: a GET also gets a link to follow by hand.
    if (conn_.method != "GET" && conn_.method != "HEAD") return string(status, "", "");
    // The location is escaped for the href attribute, e.g. `/a?x=1&y=<2>` becomes
    // `/a?x=1&amp;y=&lt;2&gt;`. The link text is the status's reason phrase, such as "Found" for
    // 302.
    std::string escaped;
    for (char ch : location) {
        switch (ch) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&#34;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += ch;
        }
    }
    const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    string(status, "text/html; charset=utf-8",
           "<a href=\"" + escaped + "\">" + std::string(reason) + "</a>.\n\n");
}

// After a streamed answer has begun this returns true without writing anything; after a whole
// answer it returns false.
bool Context::startStream(int status, std::string_view contentType) {
    if (conn_.answered) return conn_.streaming;
    if (!contentType.empty()) setHeader("Content-Type", contentType);
    conn_.streaming = true;
    return writeHeader(conn_, status, std::nullopt, true);
}

bool Context::write(std::string_view data) {
    // Writing without startStream first opens a 200 chunked answer with whatever Content-Type was
    // set. An empty piece is skipped, because a zero-size chunk would read as the end of the
    // chunked body.
    if (!conn_.streaming && !startStream(200, "")) return false;
    if (conn_.broken) return false;
    if (data.empty()) return true;
    boost::system::error_code ec;
    boost::asio::write(conn_.socket, bhttp::make_chunk(boost::asio::buffer(data.data(), data.size())), ec);
    if (ec) {
        conn_.keepAlive = false;
        conn_.broken = true;
        return false;
    }
    return true;
}

// Clearing streaming first makes a repeated call do nothing. The terminating zero chunk tells the
// client the body is complete; a failed write stops the connection being kept alive.
void Context::endStream() {
    if (!conn_.streaming) return;
    conn_.streaming = false;
    boost::system::error_code ec;
    boost::asio::write(conn_.socket, bhttp::make_chunk_last(), ec);
    if (ec) conn_.keepAlive = false;
}

}  // namespace corvane::http
