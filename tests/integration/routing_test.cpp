/*
 * Checks how the router answers requests that match no route: unknown paths, methods a path does
 * not accept, and paths that differ from a route only by a trailing slash. Each test starts its
 * own server process and talks to it through the shared HTTP client.
 */
#include <gtest/gtest.h>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;

namespace {

TEST(Routing, UnknownPathsAndMethodsAnswer404) {
    ServerProcess server;
    // GET /api/status is in the list, so a path under /api that has no route gets the same
    // plain-text 404 as any other unknown path.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/nowhere"}, {"POST", "/"}, {"DELETE", "/"}, {"GET", "/api/status"}}) {
        SCOPED_TRACE(method + " " + target);
        const auto r = request(server.port(), method, target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "404 page not found");
        EXPECT_EQ(r.header("content-type"), "text/plain");
    }
}

TEST(Routing, TrailingSlashIsRedirectedToTheRoute) {
    ServerProcess server;
    // The missing slash is added and the query string is kept. In the HTML body the & is escaped
    // as &amp;, but the Location header keeps it raw.
    const auto toStatic = get(server.port(), "/static?v=1&w=2");
    EXPECT_EQ(toStatic.status, 301);
    EXPECT_EQ(toStatic.header("location"), "/static/?v=1&w=2");
    EXPECT_EQ(toStatic.body, "<a href=\"/static/?v=1&amp;w=2\">Moved Permanently</a>.\n\n");

    // This path differs from a route only by an extra slash, so the slash is removed rather than
    // added.
    const auto getRoute = get(server.port(), "/api/ws/");
    EXPECT_EQ(getRoute.status, 301);
    EXPECT_EQ(getRoute.header("location"), "/api/ws");
    EXPECT_EQ(getRoute.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(getRoute.body, "<a href=\"/api/ws\">Moved Permanently</a>.\n\n");

    // Other methods get a 307, which keeps the method and the body.
    const auto post = request(server.port(), "POST", "/api/file-list/?x=1", "{}");
    // Unlike the 301 answers above, this 307 has no body and no Content-Type header.
    EXPECT_EQ(post.status, 307);
    EXPECT_EQ(post.header("location"), "/api/file-list?x=1");
    EXPECT_EQ(post.body, "");
    EXPECT_EQ(post.header("content-type"), "");
}

}  // namespace
