#pragma once
// Beast's side of one connection, for the http layer's own files (context, files,
// WebSocket upgrade). Handlers never include this header.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace corvane::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct ConnectionState {
    explicit ConnectionState(tcp::socket s) : socket(std::move(s)) {}

    tcp::socket socket;
    beast::flat_buffer buffer;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser;

    // the request, decoded once
    std::string method, target, path, rawQuery, clientIp;
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    bool continueSent = false;  // "100 Continue" written for this request
    std::optional<std::string> body;  // filled by Context::body()

    // the answer
    std::vector<std::pair<std::string, std::string>> headers;  // set before the answer
    bool answered = false;   // a status line went out
    bool streaming = false;  // chunked answer open
    bool keepAlive = true;   // false: close once this answer is done
    bool broken = false;     // a write failed: the client is gone
    bool detached = false;   // the socket now belongs to someone else (WebSocket)
    int status = 0;
};

// Writes the status line and headers (the pending ones and `extra`) with the given
// Content-Length, or chunked when none; marks the answer as begun.
// False when the client is gone.
bool writeHeader(ConnectionState& conn, int status, std::optional<std::uint64_t> length,
                 bool chunked = false);

// Writes raw bytes of a body to the socket. False when the client is gone.
bool writeRaw(ConnectionState& conn, const void* data, std::size_t n);

}  // namespace corvane::http
