#include <gtest/gtest.h>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/ws_client.hpp"

using namespace corvane::testing;

TEST(WebSocketHub, RequestWithoutUpgradeHeadersGets400) {
    ServerProcess server;
    auto r = get(server.port(), "/api/ws");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.rfind("Bad Request\n{\"error\":", 0), 0u) << r.body;
}

TEST(WebSocketHub, SecondRegistrationUnderOneIdentityClosesTheFirst) {
    ServerProcess server;
    WsClient first(server.port(), "/api/ws?x-request-id=page-1");
    ASSERT_EQ(first.status(), 101);
    WsClient other(server.port(), "/api/ws", {{"X-Request-ID", "page-2"}});
    ASSERT_EQ(other.status(), 101);
    EXPECT_FALSE(first.closedByServer(300));

    WsClient second(server.port(), "/api/ws?x-request-id=page-1");
    ASSERT_EQ(second.status(), 101);
    EXPECT_TRUE(first.closedByServer());
    EXPECT_FALSE(other.closedByServer(300));
}
