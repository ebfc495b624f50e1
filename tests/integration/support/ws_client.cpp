/*
 * Speaks the client side of a WebSocket over a plain loopback socket. The constructor sends the
 * upgrade request and reads the answer's headers; next then cuts one frame at a time out of a
 * shared byte buffer that fill tops up. nextText and closedByServer read frames through next until
 * they meet the kind they wait for.
 */
#include "integration/support/ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace corvane::testing {

WsClient::WsClient(int port, const std::string& target, const Headers& headers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
    std::string req = "GET " + target +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                      "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
        throw std::runtime_error("send failed");
    std::size_t end;
    // fill(size + 1) waits for at least one more byte, so headers arriving in pieces are gathered
    // until the blank line; bytes after it stay in buf_ as the first frames.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(buf_.size() + 1, 5000)) throw std::runtime_error("no handshake answer");
    // The status code sits right after "HTTP/1.1 ", e.g. "HTTP/1.1 101 Switching Protocols" gives
    // 101.
    status_ = std::stoi(buf_.substr(9, 3));
    buf_.erase(0, end + 4);
}

WsClient::~WsClient() {
    if (fd_ >= 0) ::close(fd_);
}

// Returns false on time-out or end of stream; eof_ is kept, so every later call fails at once.
bool WsClient::fill(std::size_t n, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (buf_.size() < n) {
        if (eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char tmp[65536];
        const ssize_t got = ::recv(fd_, tmp, sizeof tmp, 0);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(tmp, static_cast<std::size_t>(got));
    }
    return true;
}

std::optional<WsFrame> WsClient::next(int ms) {
    if (!fill(2, ms)) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(buf_[0]);
    const auto b1 = static_cast<unsigned char>(buf_[1]);
    // The low seven bits give the length or escape to a longer form: 126 means a 16-bit length in
    // bytes 2-3, 127 a 64-bit one in bytes 2-9.
    std::size_t len = b1 & 0x7f, head = 2;
    if (len == 126) {
        if (!fill(4, ms)) return std::nullopt;
        len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]);
        head = 4;
    } else if (len == 127) {
        if (!fill(10, ms)) return std::nullopt;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
        head = 10;
    }
    if (!fill(head + len, ms)) return std::nullopt;
    WsFrame f{b0 & 0x0f, buf_.substr(head, len)};
    buf_.erase(0, head + len);
    return f;
}

std::optional<std::string> WsClient::nextText(int ms) {
    for (;;) {
        auto f = next(ms);
        if (!f) return std::nullopt;
        // Other opcodes, such as pings, are dropped, and each read gets the full ms again.
        if (f->opcode == 1) return f->payload;
        if (f->opcode == 8) return std::nullopt;
    }
}

bool WsClient::closedByServer(int ms) {
    for (;;) {
        auto f = next(ms);
        // Timing out gives false while end of stream gives true; frames other than close are
        // discarded while waiting.
        if (!f) return eof_;
        if (f->opcode == 8) return true;
    }
}

}  // namespace corvane::testing
