#pragma once
// A request over a real loopback connection, for testing the http layer's writers
// without the router: the test writes raw request bytes on the client side and reads
// what the server side answered.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "http/connection_state.hpp"
#include "http/context.hpp"

namespace corvane::testing {

// One sized (not chunked) answer, as read back from the client side.
struct Answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    std::string header(const std::string& lowerName) const {
        for (const auto& [k, v] : headers)
            if (k == lowerName) return v;
        return {};
    }
};

inline Answer parseAnswer(const std::string& raw) {
    Answer a;
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.status = std::stoi(raw.substr(9, 3));
    std::size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const auto eol = raw.find("\r\n", at);
        const std::string line = raw.substr(at, eol - at);
        const auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        a.headers.emplace_back(name, value);
        at = eol + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

class Loopback {
  public:
    // Connects, sends `rawRequest` and reads its header on the server side.
    explicit Loopback(const std::string& rawRequest) {
        using boost::asio::ip::tcp;
        tcp::acceptor acceptor(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        tcp::socket server(io_);
        acceptor.accept(server);
        conn.emplace(std::move(server));
        conn->clientIp = "127.0.0.1";
        conn->parser.emplace();
        conn->parser->body_limit(boost::none);
        boost::asio::write(client, boost::asio::buffer(rawRequest));
        http::bhttp::read_header(conn->socket, conn->buffer, *conn->parser);
        auto& req = conn->parser->get();
        conn->method = std::string(req.method_string());
        conn->target = std::string(req.target());
        conn->path = conn->target.substr(0, conn->target.find('?'));
        ctx.emplace(*conn);
    }

    // Ends the answer, closes the server side and returns everything the client got.
    std::string finish() {
        if (conn->streaming) ctx->endStream();
        boost::system::error_code ec;
        conn->socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        std::string out;
        char buf[65536];
        for (;;) {
            auto n = client.read_some(boost::asio::buffer(buf), ec);
            if (ec) break;
            out.append(buf, n);
        }
        return out;
    }

    // Reads what has arrived so far, waiting for at least `n` bytes.
    std::string readAtLeast(std::size_t n) {
        std::string out(n, '\0');
        boost::asio::read(client, boost::asio::buffer(out.data(), n));
        return out;
    }

  private:
    boost::asio::io_context io_;

  public:
    boost::asio::ip::tcp::socket client{io_};
    std::optional<http::ConnectionState> conn;
    std::optional<http::Context> ctx;
};

}  // namespace corvane::testing
