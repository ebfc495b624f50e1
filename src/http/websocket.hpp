#pragma once
// Server side of a WebSocket that only ever writes: change notices and pings go out,
// nothing is read. An upgraded connection costs no thread while it idles.
#include <chrono>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "http/context.hpp"

namespace corvane::http {

// One open WebSocket. Not safe for two calls at once: the owner serialises them.
class WebSocket {
  public:
    virtual ~WebSocket() = default;
    // Writes the handshake's answer (within the time limit), before the handler that
    // upgraded the request returns. False when the handshake failed: the WebSocket
    // layer has answered it with 400 and the socket is of no further use.
    virtual bool open() = 0;
    // One text frame. False when the write failed or outlasted the time limit; the
    // transport is then closed and the socket is of no further use.
    virtual bool sendText(std::string_view text) = 0;
    // A ping frame with an empty payload; false as for `sendText`.
    virtual bool ping() = 0;
    // A close frame (within the time limit), then the transport is closed.
    virtual void close() = 0;
};

// Takes a WebSocket handshake (any Origin, no subprotocol, no compression) out of the
// HTTP server: the request's thread ends once the handler returns, and the handshake is
// answered by `open`. Every write has `writeLimit`.
// A request that is no valid WebSocket handshake is answered 400 here, its body left
// open for the caller to add to; the error is the failure's text.
Result<std::unique_ptr<WebSocket>> upgradeWebSocket(Context& c,
                                                    std::chrono::milliseconds writeLimit);

}  // namespace corvane::http
