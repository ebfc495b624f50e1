/*
 * Keeps one WebSocket per page identity in a mutex-guarded map, sends packed refresh notices to
 * every connection but the sender's, and drops connections whose write or ping fails.
 * handleWebSocket upgrades a request and registers it. broadcastMessage and the endless sweep loop
 * both work through the single hub() registry, so every send and ping is serialised by its one
 * lock.
 */
#include "request/ws_hub.hpp"

#include <thread>
#include <utility>

#include "common/console.hpp"
#include "common/format.hpp"
#include "common/json.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace {
constexpr std::chrono::seconds kSweepInterval{29};
}  // namespace

std::string WsMessage::Pack() const {
    return common::format("%s|%s|%s|%s", Action, Topic, Detail, Sender);
}

std::string senderOf(http::Context& c) {
    // Without the header the identity is the client address, so pages sharing an address without
    // the header are treated as one sender.
    auto id = c.header("X-Request-ID");
    return id.empty() ? c.clientIp() : id;
}

bool WsRegistry::add(const std::string& id, std::unique_ptr<http::WebSocket> ws) {
    std::unique_ptr<http::WebSocket> replaced;
    {
        std::scoped_lock lock(mutex_);
        if (!ws->open()) return false;
        auto& slot = clients_[id];
        // The displaced socket is held in replaced, so it is closed only after the lock is
        // released.
        replaced = std::exchange(slot, std::move(ws));
    }
    if (replaced) replaced->close();
    return true;
}

void WsRegistry::broadcast(const WsMessage& message, bool debug) {
    const std::string frame = message.Pack();
    std::scoped_lock lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (debug) common::println(it->first + " " + message.Sender);
        // For Sender "p1", the entry "p1" is neither written nor removed.
        if (it->first == message.Sender || it->second->sendText(frame)) {
            ++it;
            continue;
        }
        it = clients_.erase(it);  // its transport is already closed
    }
}

void WsRegistry::sweep() {
    std::scoped_lock lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->second->ping())
            ++it;
        else
            it = clients_.erase(it);
    }
}

std::size_t WsRegistry::size() const {
    std::scoped_lock lock(mutex_);
    return clients_.size();
}

WsRegistry& hub() {
    static auto* registry = new WsRegistry;
    return *registry;
}

void handleWebSocket(http::Context& c) {
    std::string id = c.header("x-request-id");
    if (id.empty()) id = c.queryOr("x-request-id");
    if (id.empty()) id = c.clientIp();
    if (run::params()->Dev) common::println("requestID " + id);

    auto ws = http::upgradeWebSocket(c, kWsWriteLimit);
    if (!ws) {
        nlohmann::json j;
        j["error"] = ws.error().text;
        c.write(common::dumpJson(j));
        return;
    }
    (void)hub().add(id, std::move(*ws));
}

void broadcastMessage(const WsMessage& message) { hub().broadcast(message, run::params()->Dev); }

void cleanupDisconnectedClients() {
    for (;;) {
        // The wait comes first, so the first sweep runs 29 seconds after start.
        std::this_thread::sleep_for(kSweepInterval);
        hub().sweep();
    }
}

}  // namespace corvane::request
