/*
 * Runs a blocking HTTP/1.1 server. serve accepts connections in a loop and gives each socket to a
 * detached thread running serveConnection. That function reads one request header at a time,
 * splits the target into path and query, dispatches through the router, sends an answer when the
 * handler left none, logs a line and drains any unread body before reading the next request on the
 * same connection. Server::Impl owns the io_context and acceptor, and on POSIX a spare descriptor
 * used to shed connections when descriptors run out; listen must succeed before serve.
 */
#include "http/server.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/http/read.hpp>

#include "common/console.hpp"
#include "http/connection_state.hpp"
#include "http/url.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvane::http {

namespace {

// Empty when the peer's address cannot be read.
std::string peerAddress(const tcp::socket& s) {
    boost::system::error_code ec;
    auto ep = s.remote_endpoint(ec);
    if (ec) return {};
    auto addr = ep.address();
    // A dual-stack listener sees IPv4 clients as mapped IPv6 addresses.
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).to_string();
    return addr.to_string();
}

// The request line as logged: the value of "code" (it carries the access password)
// never reaches the console.
std::string loggedTarget(const ConnectionState& conn) {
    // The query is rebuilt from the parsed pairs rather than copied from rawQuery, so
    // /login?code=x&next=/ is logged as /login?code=***&next=/.
    std::string out = conn.path;
    if (conn.rawQuery.empty()) return out;
    out += '?';
    bool first = true;
    for (const auto& [k, v] : conn.query) {
        if (!first) out += '&';
        first = false;
        out += k + "=" + (k == "code" ? std::string("***") : v);
    }
    return out;
}

// The connection always closes afterwards. Headers a handler had set are dropped, and the body is
// written only if the header went out.
void badRequest(ConnectionState& conn) {
    conn.keepAlive = false;
    conn.headers.clear();
    conn.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    static constexpr std::string_view kBody = "400 Bad Request";
    if (writeHeader(conn, 400, kBody.size())) writeRaw(conn, kBody.data(), kBody.size());
}

// Reads what is left of a body the handler did not want, so the connection can carry
// the next request; a large remainder closes the connection instead.
bool drainBody(ConnectionState& conn) {
    auto& p = *conn.parser;
    // 4 << 20 is 4 MiB of leftover body read into a throwaway buffer; beyond that the connection
    // is closed instead.
    std::uint64_t budget = 4 << 20;
    char buf[16 * 1024];
    while (!p.is_done()) {
        // The body is pointed at the stack buffer again each round because the parser advances it
        // as it fills; need_buffer only means that buffer is full.
        p.get().body().data = buf;
        p.get().body().size = sizeof buf;
        boost::system::error_code ec;
        const auto n = bhttp::read_some(conn.socket, conn.buffer, p, ec);
        if (ec && ec != bhttp::error::need_buffer) return false;
        // n is this round's byte count, and testing before subtracting keeps budget from wrapping
        // below zero.
        if (n > budget) return false;
        budget -= n;
    }
    return true;
}

void serveConnection(tcp::socket socket, const Router& router, const ServeOptions& options) {
    ConnectionState conn(std::move(socket));
    conn.clientIp = peerAddress(conn.socket);
    boost::system::error_code nodelay;
    // A header and its body often go out as two writes; Nagle would hold the second
    // back until the client's delayed ACK.
    conn.socket.set_option(tcp::no_delay(true), nodelay);
    for (;;) {
        // A fresh parser for each request, while conn.buffer keeps any bytes already read past the
        // previous one.
        conn.parser.emplace();
        conn.parser->body_limit(boost::none);  // uploads have no size limit
        // The header block is limited to 1 MiB (1 << 20).
        conn.parser->header_limit(1 << 20);
        conn.method.clear();
        conn.body.reset();
        conn.headers.clear();
        conn.continueSent = false;
        conn.answered = conn.streaming = false;
        conn.status = 0;

        boost::system::error_code ec;
        bhttp::read_header(conn.socket, conn.buffer, *conn.parser, ec);
        // A close or reset between requests ends quietly; a 400 goes out only when bytes of a
        // request were actually received.
        if (ec) {
            if (ec != bhttp::error::end_of_stream && ec != boost::asio::error::eof &&
                ec != boost::asio::error::connection_reset && conn.buffer.size() > 0)
                badRequest(conn);
            break;
        }
        const auto started = std::chrono::steady_clock::now();
        auto& req = conn.parser->get();
        conn.method = std::string(req.method_string());
        conn.target = std::string(req.target());
        conn.keepAlive = req.keep_alive();
        auto parsed = parseTarget(conn.target);
        if (!parsed) {
            badRequest(conn);
            break;
        }
        conn.path = std::move(parsed->path);
        conn.rawQuery = std::move(parsed->rawQuery);
        conn.query = std::move(parsed->query);

        // A handler's exception is logged and becomes a 500 if nothing was sent yet; either way
        // the connection closes after this request.
        Context ctx(conn);
        try {
            router.dispatch(ctx);
        } catch (const std::exception& e) {
            common::eprintln(std::string("[Recovery] panic recovered: ") + e.what());
            conn.keepAlive = false;
            if (!conn.answered) ctx.string(500, "", "");
        } catch (...) {
            common::eprintln("[Recovery] panic recovered: unknown exception");
            conn.keepAlive = false;
            if (!conn.answered) ctx.string(500, "", "");
        }
        if (conn.detached) return;  // the socket went to the WebSocket hub
        // A streamed answer is finished here, and a handler that wrote nothing still gets an empty
        // 200, so the client has an answer before the next request is read.
        if (conn.streaming) ctx.endStream();
        if (!conn.answered) ctx.string(200, "", "");

        if (options.requestLog) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
            char dur[32];
            // 1534 microseconds prints as 1.534ms.
            std::snprintf(dur, sizeof dur, "%.3fms", static_cast<double>(us) / 1000.0);
            options.requestLog("[HTTP] " + common::nowText() + " | " + std::to_string(conn.status) +
                               " | " + dur + " | " + conn.clientIp + " | " + conn.method + " \"" +
                               loggedTarget(conn) + "\"");
        }
        // Draining comes after the answer, so a handler that ignored an upload still gets its
        // reply out first.
        if (!conn.keepAlive || conn.broken) break;
        if (!drainBody(conn)) break;
    }
    // Shut down both directions, then close; errors are ignored because the peer may already be
    // gone.
    boost::system::error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_both, ignored);
    conn.socket.close(ignored);
}

}  // namespace

struct Server::Impl {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io};
#if !defined(_WIN32)
    int spareFd = -1;  // released to accept-and-close a connection when descriptors run out
#endif
};

Server::Server() : impl_(std::make_unique<Impl>()) {
#if !defined(_WIN32)
    // A client that goes away mid-answer must fail the write, not end the process:
    // sendfile(2) raises SIGPIPE where socket writes pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
Server::~Server() = default;

Result<void> Server::listen(std::uint16_t port) {
    // The acceptor is built in a local and moved into impl_ only on success, so a failed attempt
    // leaves impl_ as it was.
    auto tryListen = [&](const tcp::endpoint& ep, bool dual) -> boost::system::error_code {
        boost::system::error_code ec;
        tcp::acceptor a(impl_->io);
        a.open(ep.protocol(), ec);
        if (ec) return ec;
        if (dual) a.set_option(boost::asio::ip::v6_only(false), ec);
        a.set_option(boost::asio::socket_base::reuse_address(true), ec);
        a.bind(ep, ec);
        if (ec) return ec;
        a.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) return ec;
        impl_->acceptor = std::move(a);
        return {};
    };
    // An IPv6 socket with v6_only off also takes IPv4 clients. Where IPv6 is unavailable, an
    // address-family or invalid-argument error leads to a plain IPv4 listener on the same port.
    auto ec = tryListen(tcp::endpoint(tcp::v6(), port), true);
    if (ec == boost::asio::error::address_family_not_supported || ec == boost::asio::error::invalid_argument)
        ec = tryListen(tcp::endpoint(tcp::v4(), port), false);
    if (ec) return Error{ec.message()};
#if !defined(_WIN32)
    // The spare descriptor is opened once, on the first successful listen.
    if (impl_->spareFd < 0) impl_->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
    return {};
}

std::uint16_t Server::port() const {
    boost::system::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    // 0 when no acceptor is bound.
    return ec ? 0 : ep.port();
}

Error Server::serve(const Router& router, ServeOptions options) {
    // Every connection thread shares the options through one shared_ptr, so they outlive serve's
    // frame for as long as a thread holds them.
    auto shared = std::make_shared<const ServeOptions>(std::move(options));
    for (;;) {
        tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec) {
#if !defined(_WIN32)
            if (ec == boost::asio::error::no_descriptors || ec.value() == ENFILE) {
                // Out of descriptors: refuse the waiting connection rather than spin on it.
                if (impl_->spareFd >= 0) {
                    ::close(impl_->spareFd);
                    // Closing the spare frees one descriptor, which this extra accept uses to take
                    // the waiting connection and close it at once; the spare is then opened again
                    // for next time.
                    tcp::socket refused(impl_->io);
                    boost::system::error_code ignored;
                    impl_->acceptor.accept(refused, ignored);
                    refused.close(ignored);
                    impl_->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                } else {
                    // Without a spare, wait briefly instead of calling accept again at once.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                continue;
            }
#endif
            // These accept errors are retried; any other error ends serve and is returned.
            if (ec == boost::asio::error::connection_aborted || ec == boost::asio::error::interrupted ||
                ec == boost::asio::error::try_again || ec == boost::asio::error::no_buffer_space ||
                ec == boost::asio::error::no_memory)
                continue;
            return Error{ec.message()};
        }
        try {
            // Each connection gets its own detached thread. router is captured by reference, so it
            // must outlive every connection thread.
            std::thread([s = std::move(socket), &router, shared]() mutable {
                serveConnection(std::move(s), router, *shared);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the connection is refused, serving goes on. The socket
            // moved into the failed thread's closure is closed with it.
        }
    }
}

}  // namespace corvane::http
