#pragma once
// A minimal WebSocket client over a raw loopback socket: it performs the handshake and
// reads the server's frames, which is all a browser does with the change notices.
#include <optional>
#include <string>

#include "integration/support/http_client.hpp"

namespace corvane::testing {

struct WsFrame {
    int opcode = 0;  // 1 text, 8 close, 9 ping
    std::string payload;
};

class WsClient {
  public:
    // Connects and upgrades; `status` is the handshake's answer (101 on success).
    WsClient(int port, const std::string& target, const Headers& headers = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    int status() const { return status_; }
    // The next frame within `ms`; none on time-out or when the server closed the socket.
    std::optional<WsFrame> next(int ms = 3000);
    // The next text frame, skipping pings; none as for `next`.
    std::optional<std::string> nextText(int ms = 3000);
    // True once the server has closed the connection (a close frame or end of stream).
    bool closedByServer(int ms = 3000);

  private:
    bool fill(std::size_t n, int ms);
    int fd_ = -1;
    int status_ = 0;
    std::string buf_;
    bool eof_ = false;
};

}  // namespace corvane::testing
