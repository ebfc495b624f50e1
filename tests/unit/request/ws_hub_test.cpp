/*
 * Exercises WsRegistry with in-memory sockets: each registered ID owns one socket, and broadcast
 * writes the packed message to every socket except the one whose ID equals the message's last
 * field. A failed write or ping drops that socket. FakeSocket records everything into a shared
 * Inbox, so the test can still inspect a socket after the registry has destroyed it.
 */
#include "request/ws_hub.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using corvane::request::WsMessage;
using corvane::request::WsRegistry;

namespace {

// What one fake browser received, kept alive by the test after the registry dropped it.
struct Inbox {
    std::vector<std::string> frames;
    int pings = 0;
    bool closed = false;
    bool failing = false;  // every write fails, as to a vanished browser
};

// Every method consults the shared Inbox: once failing is set, open reports false, and sends or
// pings mark the inbox closed and fail.
class FakeSocket : public corvane::http::WebSocket {
  public:
    explicit FakeSocket(std::shared_ptr<Inbox> in) : in_(std::move(in)) {}
    bool open() override { return !in_->failing; }
    bool sendText(std::string_view text) override {
        if (in_->failing) return in_->closed = true, false;
        in_->frames.emplace_back(text);
        return true;
    }
    bool ping() override {
        if (in_->failing) return in_->closed = true, false;
        ++in_->pings;
        return true;
    }
    void close() override { in_->closed = true; }

  private:
    std::shared_ptr<Inbox> in_;
};

// Registers a fake socket under id and hands back its inbox; the EXPECT fails the test if the
// registry refuses the socket.
std::shared_ptr<Inbox> join(WsRegistry& r, const std::string& id) {
    auto in = std::make_shared<Inbox>();
    EXPECT_TRUE(r.add(id, std::make_unique<FakeSocket>(in)));
    return in;
}

}  // namespace

TEST(WsMessage, PacksFourFieldsWithBars) {
    EXPECT_EQ((WsMessage{"refresh", "file", R"(C:\share\photos)", "abc"}.Pack()),
              R"(refresh|file|C:\share\photos|abc)");
    EXPECT_EQ((WsMessage{"refresh", "text", "add", ""}.Pack()), "refresh|text|add|");
}

TEST(WsRegistry, BroadcastSkipsTheSenderOnly) {
    WsRegistry r;
    auto a = join(r, "A");
    auto b = join(r, "B");
    auto ip = join(r, "127.0.0.1");
    r.broadcast({"refresh", "file", "/d", "A"}, false);
    r.broadcast({"refresh", "text", "add", "127.0.0.1"}, false);
    EXPECT_EQ(a->frames, (std::vector<std::string>{"refresh|text|add|127.0.0.1"}));
    EXPECT_EQ(b->frames,
              (std::vector<std::string>{"refresh|file|/d|A", "refresh|text|add|127.0.0.1"}));
    EXPECT_EQ(ip->frames, (std::vector<std::string>{"refresh|file|/d|A"}));
}

TEST(WsRegistry, SecondRegistrationReplacesAndClosesTheFirst) {
    WsRegistry r;
    auto first = join(r, "X");
    auto second = join(r, "X");
    EXPECT_TRUE(first->closed);
    EXPECT_FALSE(second->closed);
    EXPECT_EQ(r.size(), 1u);
    r.broadcast({"refresh", "file", "/d", "other"}, false);
    EXPECT_TRUE(first->frames.empty());
    EXPECT_EQ(second->frames.size(), 1u);
}

TEST(WsRegistry, FailedWritesDropTheConnectionAndSpareTheRest) {
    WsRegistry r;
    auto dead = join(r, "dead");
    auto live = join(r, "live");
    dead->failing = true;
    r.broadcast({"refresh", "file", "/d", "x"}, false);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(live->frames.size(), 1u);

    // Because open reports false for a failing inbox, add rejects refused at once, while gone
    // joins first and is dropped only when sweep pings it; live gets exactly one ping.
    auto gone = join(r, "gone");
    gone->failing = true;
    auto refused = std::make_shared<Inbox>();
    refused->failing = true;
    EXPECT_FALSE(r.add("refused", std::make_unique<FakeSocket>(refused)));
    r.sweep();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(live->pings, 1);
    EXPECT_TRUE(gone->closed);
}
