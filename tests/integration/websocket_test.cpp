/*
 * Drives the /api/ws endpoint of a freshly started server process. Failed handshakes must be
 * refused with 400 and an error object, while a well-formed upgrade still succeeds. A client
 * identity, given by the x-request-id query parameter or the X-Request-ID header, may hold only
 * one live connection at a time.
 */
#include <gtest/gtest.h>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/ws_client.hpp"

using namespace corvane::testing;

TEST(WebSocketHub, EveryFailedHandshakeGets400WithTheErrorObject) {
    ServerProcess server;
    auto r = get(server.port(), "/api/ws");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.rfind("Bad Request\n{\"error\":", 0), 0u) << r.body;

    // Upgrade headers present, but the key or the version is wrong or missing.
    const std::string upgrade =
        "GET /api/ws?x-request-id=bad HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // The three cases are a version with no key, a key with no version, and a key with version 8
    // instead of 13.
    for (const std::string& rest : {std::string("Sec-WebSocket-Version: 13\r\n"),
                                    key, key + "Sec-WebSocket-Version: 8\r\n"}) {
        SCOPED_TRACE(rest);
        const auto bad = parseResponse(rawExchange(server.port(), upgrade + rest + "\r\n"));
        EXPECT_EQ(bad.status, 400);
        EXPECT_EQ(bad.body.rfind("Bad Request\n{\"error\":", 0), 0u) << bad.body;
    }
    // After the refused handshakes, a well-formed upgrade must still get 101.
    WsClient probe(server.port(), "/api/ws?x-request-id=other");
    ASSERT_EQ(probe.status(), 101);
}

TEST(WebSocketHub, SecondRegistrationUnderOneIdentityClosesTheFirst) {
    ServerProcess server;
    WsClient first(server.port(), "/api/ws?x-request-id=page-1");
    ASSERT_EQ(first.status(), 101);
    WsClient other(server.port(), "/api/ws", {{"X-Request-ID", "page-2"}});
    ASSERT_EQ(other.status(), 101);
    EXPECT_FALSE(first.closedByServer(300));

    // Reusing page-1 must close the first connection, while page-2 stays open.
    WsClient second(server.port(), "/api/ws?x-request-id=page-1");
    ASSERT_EQ(second.status(), 101);
    EXPECT_TRUE(first.closedByServer());
    EXPECT_FALSE(other.closedByServer(300));
}
