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
    // One text frame. False when the write failed or outlasted the time limit; the
    // transport is then closed and the socket is of no further use.
    virtual bool sendText(std::string_view text) = 0;
    // A ping frame with an empty payload; false as for `sendText`.
    virtual bool ping() = 0;
    // A close frame (within the time limit), then the transport is closed.
    virtual void close() = 0;
};

// Answers the request's WebSocket handshake (any Origin, no subprotocol, no
// compression) and takes the connection out of the HTTP server: the request's thread
// ends once the handler returns. Every later write has `writeLimit`.
// A request that is no valid handshake is answered 400 here, its body left open for
// the caller to add to; the error is the failure's text.
Result<std::unique_ptr<WebSocket>> upgradeWebSocket(Context& c, std::chrono::milliseconds writeLimit);

}  // namespace corvane::http
