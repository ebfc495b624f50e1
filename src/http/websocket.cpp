#include "http/websocket.hpp"

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include "http/connection_state.hpp"

namespace corvane::http {

namespace {

namespace websocket = boost::beast::websocket;
namespace net = boost::asio;

// Every WebSocket write runs as an asynchronous operation with a timer on this one
// context, driven by the writing thread itself, one write at a time: that is how a
// blocking write gets a time limit. Made on first use and never destroyed, since
// detached threads may still write while the process exits.
struct Writer {
    net::io_context io{1};
    std::mutex mutex;  // guards io: one timed operation at a time
};

Writer& writer() {
    static auto* w = new Writer;
    return *w;
}

class BeastWebSocket final : public WebSocket {
  public:
    BeastWebSocket(tcp::socket socket, const bhttp::request<bhttp::buffer_body>& req,
                   std::chrono::milliseconds limit)
        : ws_(beast::tcp_stream(std::move(socket))), req_(&req), limit_(limit) {}

    ~BeastWebSocket() override { closeTransport(); }

    bool open() override {
        if (dead_ || !req_) return false;
        // A failed handshake is answered by the WebSocket layer itself.
        const bool ok = timed([&](auto done) { ws_.async_accept(*req_, done); });
        req_ = nullptr;  // the request dies with its handler
        return ok;
    }

    bool sendText(std::string_view text) override {
        if (dead_) return false;
        ws_.text(true);
        return timed(
            [&](auto done) { ws_.async_write(net::buffer(text.data(), text.size()), done); });
    }

    bool ping() override {
        if (dead_) return false;
        return timed([&](auto done) { ws_.async_ping({}, done); });
    }

    void close() override {
        if (!dead_) timed([&](auto done) { ws_.async_close(websocket::close_code::normal, done); });
        closeTransport();
    }

  private:
    // Runs one asynchronous operation to its end or to the time limit; a failure
    // closes the transport, as the stream is unusable after a broken frame.
    template <class Start>
    bool timed(Start start) {
        auto& w = writer();
        boost::system::error_code result = net::error::would_block;
        {
            std::scoped_lock lock(w.mutex);
            w.io.restart();
            beast::get_lowest_layer(ws_).expires_after(limit_);
            start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
            w.io.run();
        }
        if (result) closeTransport();
        return !result;
    }

    void closeTransport() {
        dead_ = true;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    websocket::stream<beast::tcp_stream, false> ws_;
    const bhttp::request<bhttp::buffer_body>* req_;  // until open()
    std::chrono::milliseconds limit_;
    bool dead_ = false;
};

// The first reason a request is no valid WebSocket handshake, tested as the WebSocket
// layer itself tests them and in its order; none when the layer will accept it. Every
// refusal is answered here, so that each one gets the same 400 and error text (the
// layer would answer a bad key or version with a body of its own, or 426).
std::optional<websocket::error> notAnUpgrade(const bhttp::request<bhttp::buffer_body>& req) {
    if (req.version() != 11) return websocket::error::bad_http_version;
    if (req.method() != bhttp::verb::get) return websocket::error::bad_method;
    if (req.find(bhttp::field::host) == req.end()) return websocket::error::no_host;
    auto conn = req.find(bhttp::field::connection);
    if (conn == req.end()) return websocket::error::no_connection;
    if (!bhttp::token_list{conn->value()}.exists("upgrade"))
        return websocket::error::no_connection_upgrade;
    auto up = req.find(bhttp::field::upgrade);
    if (up == req.end()) return websocket::error::no_upgrade;
    if (!bhttp::token_list{up->value()}.exists("websocket"))
        return websocket::error::no_upgrade_websocket;
    auto key = req.find(bhttp::field::sec_websocket_key);
    if (key == req.end()) return websocket::error::no_sec_key;
    if (key->value().empty() ||
        key->value().size() > websocket::detail::sec_ws_key_type::static_capacity)
        return websocket::error::bad_sec_key;
    auto version = req.find(bhttp::field::sec_websocket_version);
    if (version == req.end()) return websocket::error::no_sec_version;
    if (version->value() != "13") return websocket::error::bad_sec_version;
    return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<WebSocket>> upgradeWebSocket(Context& c,
                                                    std::chrono::milliseconds writeLimit) {
    auto& conn = c.connection();
    auto& req = conn.parser->get();
    if (auto why = notAnUpgrade(req)) {
        conn.keepAlive = false;
        c.startStream(400, "text/plain; charset=utf-8");
        c.write("Bad Request\n");
        return Error{websocket::make_error_code(*why).message()};
    }

    // The socket moves to the writers' context; the request's thread gives it up.
    boost::system::error_code ec;
    const auto protocol = conn.socket.local_endpoint(ec).protocol();
    if (ec) return Error{ec.message()};
    const auto fd = conn.socket.release(ec);
    if (ec) return Error{ec.message()};
    tcp::socket moved(writer().io);
    moved.assign(protocol, fd, ec);
    if (ec) return Error{ec.message()};
    conn.detached = true;
    conn.answered = true;

    return std::unique_ptr<WebSocket>(std::make_unique<BeastWebSocket>(std::move(moved), req, writeLimit));
}

}  // namespace corvane::http
