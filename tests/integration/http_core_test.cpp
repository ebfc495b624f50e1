/*
 * Checks the server's basic HTTP handling. It covers the index, unknown paths and missing static
 * files, several requests over one keep-alive connection, recovery after a malformed request,
 * holding many idle connections, and hiding the access code in the --dev request log. rawExchange
 * sends bytes exactly as written, for requests the regular client can't produce.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;

TEST(HttpCore, ServesIndexStaticAnd404) {
    ServerProcess server;
    auto index = get(server.port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");

    auto missing = get(server.port(), "/no/such/route");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found");

    auto staticMissing = get(server.port(), "/static/nope.js");
    EXPECT_EQ(staticMissing.status, 404);
}

TEST(HttpCore, KeepAliveCarriesSeveralRequests) {
    ServerProcess server;
    const std::string one = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string raw = rawExchange(server.port(), one + one + "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    size_t count = 0;
    // Counts a status line for each response in the raw stream. The third request asks to close,
    // which ends the exchange.
    for (size_t at = raw.find("HTTP/1.1 200"); at != std::string::npos; at = raw.find("HTTP/1.1 200", at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

TEST(HttpCore, MalformedRequestGets400AndServerGoesOn) {
    ServerProcess server;
    const std::string raw = rawExchange(server.port(), "GARBAGE\r\n\r\n");
    EXPECT_NE(raw.find("400"), std::string::npos);
    EXPECT_EQ(get(server.port(), "/").status, 200);
}

TEST(HttpCore, HoldsAThousandIdleConnectionsAndKeepsServing) {
    ServerProcess server;
    std::vector<int> idle;
    // These connections stay open and send nothing. The request afterwards shows they don't stop
    // others from being served.
    for (int i = 0; i < 1000; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(server.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (s >= 0) ::close(s);
            break;  // this process ran out of descriptors; what was opened still counts
        }
        idle.push_back(s);
    }
    // The margin below 1000 allows for a lower descriptor limit in the test process.
    EXPECT_GE(idle.size(), 900u);
    EXPECT_EQ(get(server.port(), "/").status, 200);
    for (int s : idle) ::close(s);
}

TEST(HttpCore, DebugRequestLogNeverShowsTheAccessCode) {
    ServerProcess server({.args = {"--dev"}});
    get(server.port(), "/api/status?code=s3cret-value&x=1");
    // Waiting for x=1 shows that the request was logged, so the code's absence means it was hidden
    // rather than never printed.
    ASSERT_TRUE(server.waitForOutput("x=1"));
    EXPECT_EQ(server.output().find("s3cret-value"), std::string::npos);
    EXPECT_NE(server.output().find("127.0.0.1"), std::string::npos);
}
