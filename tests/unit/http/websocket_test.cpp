/*
 * Exercises the server's WebSocket upgrade over an in-process loopback connection. A complete
 * handshake gets a 101 answer, and the connection is detached from HTTP handling so frames can be
 * written on it. Requests that lack the upgrade headers or the key get a 400, and their connection
 * stays with the HTTP layer. A third case shows that once the peer stops reading, a send and then
 * a ping both report failure.
 */
#include "http/websocket.hpp"

#include <gtest/gtest.h>

#include "unit/support/loopback.hpp"

using corvane::http::upgradeWebSocket;
using corvane::testing::Loopback;

namespace {
// The Origin names a different host, so the first test also shows that no origin check refuses the
// upgrade. The key and version 13 make this a complete handshake.
const std::string kHandshake =
    "GET /api/ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Origin: http://elsewhere.example\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}  // namespace

TEST(UpgradeWebSocket, AcceptsAnyOriginAndSendsTextAndPingFrames) {
    Loopback lb(kHandshake);
    // The third test passes 300 ms for the case where a write to a peer that no longer reads must
    // give up.
    auto ws = upgradeWebSocket(*lb.ctx, std::chrono::milliseconds(2000));
    ASSERT_TRUE(ws) << ws.error().text;
    // The detached flag is set only on a successful upgrade. Both refusal tests expect it clear,
    // because the HTTP layer must still write their 400.
    EXPECT_TRUE(lb.conn->detached);
    ASSERT_TRUE((*ws)->open());

    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) got += lb.readAtLeast(1);
    // rfind with position 0 checks that the status line is a prefix.
    EXPECT_EQ(got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
    EXPECT_NE(got.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos);

    ASSERT_TRUE((*ws)->sendText("refresh|file|/d|x"));
    ASSERT_TRUE((*ws)->ping());
    const std::string frames = lb.readAtLeast(2 + 17 + 2);
    // 0x81 marks a final text frame and 0x11 gives its 17-byte payload length. 0x89 0x00 is a
    // final ping with an empty payload. That makes 2+17+2 = 21 bytes with no masking, the exact
    // count read above.
    EXPECT_EQ(frames, std::string("\x81\x11refresh|file|/d|x\x89\x00", 21));
}

TEST(UpgradeWebSocket, RefusesAPlainRequestWith400) {
    Loopback lb("GET /api/ws HTTP/1.1\r\nHost: h\r\n\r\n");
    auto ws = upgradeWebSocket(*lb.ctx, std::chrono::milliseconds(2000));
    ASSERT_FALSE(ws);
    EXPECT_FALSE(ws.error().text.empty());
    EXPECT_FALSE(lb.conn->detached);
    const std::string got = lb.finish();
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // Besides the status line, the body repeats the reason followed by a newline.
    EXPECT_NE(got.find("Bad Request\n"), std::string::npos);
}

TEST(UpgradeWebSocket, AWriteToABrowserThatStoppedReadingGivesUp) {
    Loopback lb(kHandshake);
    auto ws = upgradeWebSocket(*lb.ctx, std::chrono::milliseconds(300));
    ASSERT_TRUE(ws && (*ws)->open());
    // The client reads nothing: far more than the socket buffers hold cannot go out.
    const std::string big(64 << 20, 'x');
    EXPECT_FALSE((*ws)->sendText(big));
    // After a failed send, the following ping fails as well.
    EXPECT_FALSE((*ws)->ping());
}

// Upgrade headers alone are not a handshake: a missing key is refused like a plain request,
// before the WebSocket layer could answer it with a body of its own.
TEST(UpgradeWebSocket, RefusesAHandshakeWithoutAKeyWith400) {
    Loopback lb(
        "GET /api/ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n");
    auto ws = upgradeWebSocket(*lb.ctx, std::chrono::milliseconds(2000));
    ASSERT_FALSE(ws);
    // The error text names the missing key header exactly, not a generic refusal.
    EXPECT_EQ(ws.error().text, "The WebSocket handshake Sec-WebSocket-Key field is missing");
    EXPECT_FALSE(lb.conn->detached);
    const std::string got = lb.finish();
    EXPECT_EQ(got.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_NE(got.find("Bad Request\n"), std::string::npos);
}
