#pragma once
// The client side of HTTP/1.1, for requests to peer instances: one connection per
// request, closed after the answer, and no time limit on any step (a peer may take long
// over a large listing or file). Beast stays inside client.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace corvane::http {

struct ClientRequest {
    std::string method = "GET";
    std::string url;  // "http://host:port/path?query", already escaped
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as it stands unless `bodySource` is set
    // A body too large to hold (a multipart form carrying a file, its boundary given in a
    // Content-Type header): fills `buf` with up to `n` bytes and returns how many, 0 at
    // the end. Sent with `contentLength` when that is known, else chunked.
    std::function<Result<std::size_t>(char* buf, std::size_t n)> bodySource;
    std::optional<std::uint64_t> contentLength;
};

struct ClientResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty when a sink took the body
};

// Receives the answer's body piece by piece; an Error stops the transfer with that text.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// Sends the request and reads the whole answer, whatever its status. The error is the
// connection's or the transfer's text, prefixed with the method and the URL without its
// query (the query may carry a password): `POST http://10.0.0.2:22223/api/file-list:
// Connection refused`.
Result<ClientResponse> send(const ClientRequest& request);
// The same, handing the body to `sink` instead of keeping it (downloads of whole files).
Result<ClientResponse> send(const ClientRequest& request, const BodySink& sink);

// POST of a JSON text with the content type "application/json".
Result<ClientResponse> postJson(const std::string& url, std::string body);
Result<ClientResponse> get(const std::string& url);

}  // namespace corvane::http
