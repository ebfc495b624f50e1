#pragma once
// Change notices to the browsers: each open page holds one WebSocket, registered under
// its identity; a change made by one page is announced to every other.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/context.hpp"
#include "http/websocket.hpp"

namespace corvane::request {

// One notice: what to do, which view, what changed, who caused it.
struct WsMessage {
    std::string Action;  // "refresh"
    std::string Topic;   // "file" or "text"
    std::string Detail;  // the changed directory, or "add" / "sub"
    std::string Sender;  // identity of the page that made the change

    // The wire form: the four fields joined by "|", unescaped.
    std::string Pack() const;
};

// How long one write to a browser may take before its connection is given up.
inline constexpr std::chrono::milliseconds kWsWriteLimit{5000};

// Identity of the page behind a request: header X-Request-ID, else the client address.
std::string senderOf(http::Context& c);

class WsRegistry {
  public:
    // Answers the handshake of `ws` and registers it under `id`, both under the lock, so
    // that a browser whose socket has opened already receives the next notice. A
    // connection already registered under `id` is closed (outside the lock): its page
    // has moved on to the new one. False when the handshake failed.
    bool add(const std::string& id, std::unique_ptr<http::WebSocket> ws);
    // Sends the packed message to every connection but the sender's; a connection
    // whose write fails is closed and removed. Holds the lock throughout.
    void broadcast(const WsMessage& message, bool debug);
    // Pings every connection; one whose ping fails is closed and removed.
    void sweep();
    std::size_t size() const;

  private:
    // Guards clients_ and serialises every write to them: frames to one connection must
    // never interleave. Each write has a short time limit (kWsWriteLimit) so that one
    // stalled browser cannot hold up the others for long.
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<http::WebSocket>> clients_;
};

// The process-wide registry, made on first use and never destroyed.
WsRegistry& hub();

// GET /api/ws: registers the caller's WebSocket under its identity (header
// x-request-id, else query x-request-id, else the client address).
void handleWebSocket(http::Context& c);

// Sends `message` to every registered page except its sender's.
void broadcastMessage(const WsMessage& message);

// Pings every registered page every 29 seconds, forever; started once with the server.
[[noreturn]] void cleanupDisconnectedClients();

}  // namespace corvane::request
