/*
 * A small blocking HTTP/1.1 client for the integration tests, over IPv4 loopback. request builds a
 * request with Connection: close, sends it, reads until the server closes the connection or 30
 * seconds pass, and hands the bytes to parseResponse. ClientSource sets a thread-local source
 * address, which connectLoopback binds before connecting and which is restored when the
 * ClientSource is destroyed. rawExchange sends bytes unchanged and returns the unparsed reply, and
 * multipartBody builds form-data bodies.
 */
#include "integration/support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace corvane::testing {

namespace {
// Thread-local, so each thread's ClientSource only affects that thread's connections.
thread_local std::string sourceAddress;  // empty: the system picks 127.0.0.1

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

int connectLoopback(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (!sourceAddress.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress.c_str(), &from.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(s);
            throw std::runtime_error("cannot bind the client to " + sourceAddress);
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("connect failed");
    }
    return s;
}

void sendAll(int s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // send may write only part of the data, so the loop resumes at off. MSG_NOSIGNAL makes a
        // closed peer show up as an error instead of raising SIGPIPE.
        const ssize_t n = ::send(s, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        off += static_cast<size_t>(n);
    }
}

// Stops when the peer closes, on an error, or at the deadline. The poll timeout is recomputed on
// each pass, so the total wait stays within ms. A timeout returns whatever arrived, without an
// error.
std::string readUntilClose(int s, int ms) {
    std::string out;
    char buf[65536];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}
}  // namespace

// std::exchange keeps the previous address, so nested ClientSource objects restore addresses in
// reverse order.
ClientSource::ClientSource(std::string address) : previous_(std::exchange(sourceAddress, std::move(address))) {}
ClientSource::~ClientSource() { sourceAddress = std::move(previous_); }

// parseResponse stores header names in lowercase, so name must be lowercase too. Returns the first
// match, or an empty string when the header is absent, which looks the same as a header with an
// empty value.
std::string HttpResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// Returns every value with that name, in the order received.
std::vector<std::string> HttpResponse::headerAll(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (k == name) out.push_back(v);
    return out;
}

// Each head ends at a blank line. Heads with status 100 to 199 are skipped, and the next one is
// parsed.
HttpResponse parseResponse(const std::string& raw) {
    HttpResponse r;
    size_t pos = 0;
    // Skip interim answers such as "100 Continue".
    for (;;) {
        const auto end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos) throw std::runtime_error("no complete header in: " + raw.substr(0, 200));
        const std::string head = raw.substr(pos, end - pos);
        pos = end + 4;
        const auto sp = head.find(' ');
        // The status is the number after the first space, e.g. "HTTP/1.1 307 Temporary Redirect"
        // gives 307.
        r.status = std::atoi(head.c_str() + sp + 1);
        if (r.status >= 100 && r.status < 200) continue;
        // Header lines start after the status line. Names are lowercased, leading spaces are
        // trimmed from values, and lines without a colon are dropped.
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const auto colon = h.find(':');
            if (colon != std::string::npos) {
                std::string v = h.substr(colon + 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                r.headers.emplace_back(lower(h.substr(0, colon)), v);
            }
            line = next;
        }
        break;
    }
    // Each chunk is a hex size line, then the data, then CRLF; a zero size ends the body and any
    // trailers are ignored. For example, "5\r\nhello\r\n0\r\n\r\n" gives "hello".
    if (lower(r.header("transfer-encoding")) == "chunked") {
        for (;;) {
            const auto eol = raw.find("\r\n", pos);
            if (eol == std::string::npos) break;
            const size_t n = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
            pos = eol + 2;
            if (n == 0) break;
            r.body += raw.substr(pos, n);
            pos += n + 2;
        }
    } else if (!r.header("content-length").empty()) {
        // Takes Content-Length bytes; substr clamps the count if fewer bytes arrived.
        r.body = raw.substr(pos, std::stoul(r.header("content-length")));
    } else {
        // With neither header, the body is everything the server sent before closing.
        r.body = raw.substr(pos);
    }
    return r;
}

// Always adds Host. Adds Content-Length for a non-empty body, or for any POST (0 when empty),
// unless the caller already gave one in any letter case. Connection: close lets readUntilClose end
// as soon as the server finishes.
HttpResponse request(int port, const std::string& method, const std::string& target, const std::string& body,
                     const Headers& headers) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    bool hasLength = false;
    for (const auto& [k, v] : headers) {
        raw += k + ": " + v + "\r\n";
        hasLength |= lower(k) == "content-length";
    }
    if (!hasLength && (!body.empty() || method == "POST")) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n" + body;
    const int s = connectLoopback(port);
    try {
        sendAll(s, raw);
    } catch (...) {
        ::close(s);
        throw;
    }
    const std::string got = readUntilClose(s, 30000);
    ::close(s);
    auto r = parseResponse(got);
    // A HEAD reply has no body, whatever its headers say, so anything parsed is dropped.
    if (method == "HEAD") r.body.clear();
    return r;
}

// Sends raw exactly as given, adds no headers, and waits at most ms for the reply, which is
// returned unparsed.
std::string rawExchange(int port, const std::string& raw, int ms) {
    const int s = connectLoopback(port);
    sendAll(s, raw);
    std::string got = readUntilClose(s, ms);
    ::close(s);
    return got;
}

std::string multipartBody(const std::vector<FormPart>& parts, std::string& contentType) {
    // The boundary is fixed, so part contents must not contain it. contentType is filled in for
    // the caller to send as the request's Content-Type.
    const std::string boundary = "corvaneTestBoundary7MA4YWxkTrZu0gW";
    contentType = "multipart/form-data; boundary=" + boundary;
    std::string out;
    for (const auto& p : parts) {
        out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
        // The filename and the part's Content-Type are written only when they are non-empty. The
        // body ends with the closing delimiter, the boundary followed by "--".
        if (!p.fileName.empty()) out += "; filename=\"" + p.fileName + "\"";
        out += "\r\n";
        if (!p.contentType.empty()) out += "Content-Type: " + p.contentType + "\r\n";
        out += "\r\n" + p.content + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace corvane::testing
