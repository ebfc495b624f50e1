/*
 * Carries out one HTTP/1.1 exchange per call over a fresh blocking socket on its own io_context.
 * exchange parses the URL into a Peer, resolves and connects, and has writeRequest send the header
 * and body. It then reads the response header and pulls the body through a fixed 64 KiB buffer,
 * appending each piece to the response or handing it to the sink. send, postJson and get only fill
 * a ClientRequest and call exchange. Every failure after URL parsing is prefixed with the method
 * and the query-less URL.
 */
#include "http/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

namespace corvane::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Peer {
    std::string host;    // without brackets
    std::string port;    // "80" when the URL names none
    std::string hostHeader;
    std::string target;  // path and query
    std::string shown;   // the URL without its query, for error texts
};

Result<Peer> parseUrl(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Error{"parse \"" + url + "\": " + parsed.error().message()};
    const auto& u = *parsed;
    if (u.scheme() != "http") return Error{"unsupported protocol scheme \"" + std::string(u.scheme()) + "\""};
    Peer p;
    p.host = u.host_address();
    if (p.host.empty()) return Error{"http: no Host in request URL"};
    p.port = u.has_port() ? std::string(u.port()) : std::string("80");
    p.hostHeader = std::string(u.encoded_host_and_port());
    p.target = std::string(u.encoded_target());
    if (p.target.empty() || p.target.front() != '/') p.target.insert(0, "/");
    p.shown = "http://" + p.hostHeader + std::string(u.encoded_path());
    return p;
}

// Writes the request: a held body in one go, a streamed one with Content-Length or in
// chunks.
Result<void> writeRequest(tcp::socket& socket, const ClientRequest& r, const Peer& peer) {
    // string_to_verb yields unknown for a method Beast does not know, and the text is then written
    // as given further down.
    bhttp::request<bhttp::empty_body> req{bhttp::string_to_verb(r.method), peer.target, 11};
    req.set(bhttp::field::host, peer.hostHeader);
    req.set(bhttp::field::user_agent, "corvane");
    // Caller headers are set after Host and User-Agent, so they replace those two rather than
    // duplicating them.
    for (const auto& [k, v] : r.headers) req.set(k, v);
    req.keep_alive(false);
    // A streamed body without a known length must go chunked. Otherwise Content-Length is the
    // stated length, or the held body's size, which is 0 for a plain GET.
    const bool chunked = r.bodySource && !r.contentLength;
    if (chunked)
        req.chunked(true);
    else
        req.content_length(r.bodySource ? *r.contentLength : r.body.size());
    if (req.method() == bhttp::verb::unknown) req.method_string(r.method);

    beast::error_code ec;
    bhttp::request_serializer<bhttp::empty_body> sr{req};
    bhttp::write_header(socket, sr, ec);
    if (ec) return Error{ec.message()};
    if (!r.bodySource) {
        asio::write(socket, asio::buffer(r.body), ec);
        return ec ? Result<void>(Error{ec.message()}) : Result<void>();
    }
    // Each piece is written before the source is asked again. When chunked, every non-empty piece
    // becomes one chunk, and the last-chunk marker follows once the source returns 0.
    std::vector<char> buf(64 * 1024);
    for (;;) {
        auto n = r.bodySource(buf.data(), buf.size());
        if (!n) return n.error();
        if (*n == 0) break;
        if (chunked)
            asio::write(socket, bhttp::make_chunk(asio::buffer(buf.data(), *n)), ec);
        else
            asio::write(socket, asio::buffer(buf.data(), *n), ec);
        if (ec) return Error{ec.message()};
    }
    if (chunked) asio::write(socket, bhttp::make_chunk_last(), ec);
    return ec ? Result<void>(Error{ec.message()}) : Result<void>();
}

Result<ClientResponse> exchange(const ClientRequest& r, const BodySink* sink) {
    auto peer = parseUrl(r.url);
    if (!peer) return peer.error();
    auto fail = [&](const std::string& text) {
        return Error{r.method + " " + peer->shown + ": " + text};
    };

    asio::io_context io;
    tcp::resolver resolver(io);
    beast::error_code ec;
    const auto endpoints = resolver.resolve(peer->host, peer->port, ec);
    if (ec) return fail(ec.message());
    tcp::socket socket(io);
    asio::connect(socket, endpoints, ec);
    if (ec) return fail(ec.message());

    if (auto sent = writeRequest(socket, r, *peer); !sent) return fail(sent.error().text);

    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::buffer_body> parser;
    // No limit on the body, since listings and files may be large; the header may take up to 1
    // MiB.
    parser.body_limit(boost::none);
    parser.header_limit(1 << 20);
    bhttp::read_header(socket, buffer, parser, ec);
    if (ec) return fail(ec.message());

    ClientResponse out;
    out.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) out.headers.emplace_back(field.name_string(), field.value());

    std::vector<char> chunk(64 * 1024);
    // Each pass points the buffer_body at the start of `chunk`. The size left afterwards tells how
    // much was filled, e.g. 65536 - 61440 = 4096 bytes. need_buffer only means the chunk is full.
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        bhttp::read(socket, buffer, parser, ec);
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec) return fail(ec.message());
        const size_t n = chunk.size() - parser.get().body().size;
        // A read that consumed only framing, such as a chunk header, yields no body bytes, and the
        // loop reads again.
        if (n == 0) continue;
        const std::string_view piece(chunk.data(), n);
        if (!sink) {
            out.body.append(piece);
        } else if (auto taken = (*sink)(piece); !taken) {
            return taken.error();
        }
    }
    // The shutdown error is ignored, because the whole answer has already been read.
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

}  // namespace

Result<ClientResponse> send(const ClientRequest& request) { return exchange(request, nullptr); }

Result<ClientResponse> send(const ClientRequest& request, const BodySink& sink) {
    return exchange(request, &sink);
}

Result<ClientResponse> postJson(const std::string& url, std::string body) {
    ClientRequest r;
    r.method = "POST";
    r.url = url;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return send(r);
}

Result<ClientResponse> get(const std::string& url) {
    ClientRequest r;
    r.url = url;
    return send(r);
}

}  // namespace corvane::http
