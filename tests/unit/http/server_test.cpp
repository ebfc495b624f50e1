/*
 * Runs a real Server on a loopback port with a Router of small handlers and checks it through a
 * test HTTP client. The tests cover exceptions thrown by handlers, trailing-slash redirects, which
 * routes middleware applies to, body reading with 100-continue, query and cookie access, and
 * chunked streaming. startServer builds the router and server once in function-local statics, so
 * every test shares one listening port and one serving thread.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "integration/support/http_client.hpp"

namespace http = corvane::http;
namespace client = corvane::testing;

namespace {
// One server for the whole suite: serve() never returns, so its thread outlives the tests.
int startServer() {
    static http::Router* router = [] {
        // Allocated and never freed, so the router stays valid for the detached serving thread.
        auto* r = new http::Router;
        r->get("/boom", [](http::Context&) { throw std::runtime_error("handler failed"); });
        r->get("/ok", [](http::Context& c) { c.string(200, "text/plain", "fine"); });
        r->post("/echo", [](http::Context& c) {
            auto body = c.body();
            c.string(200, "text/plain", body ? *body : body.error().text);
        });
        r->get("/stream", [](http::Context& c) {
            c.startStream(200, "text/event-stream");
            c.write("event:a\n");
            c.write("data:1\n\n");
        });
        r->get("/q", [](http::Context& c) {
            c.string(200, "text/plain", c.queryOr("a") + "|" + c.cookie("code") + "|" + c.clientIp());
        });
        // Middleware added with use() runs for routes registered after it and for unmatched paths.
        // After the 403, abort() keeps the route handler from running.
        r->use([](http::Context& c) {
            if (c.header("X-Refuse") == "1") {
                c.string(403, "text/plain", "no");
                c.abort();
            }
        });
        r->get("/guarded", [](http::Context& c) { c.string(200, "text/plain", "in"); });
        r->post("/slash/", [](http::Context& c) { c.string(200, "text/plain", "slash"); });
        return r;
    }();
    static int port = [] {
        auto* server = new http::Server;
        // Port 0 lets the system choose a free port, which port() then reads back.
        EXPECT_TRUE(server->listen(0));
        const int p = server->port();
        std::thread([server] { server->serve(*router); }).detach();
        return p;
    }();
    return port;
}
}  // namespace

TEST(HttpServer, ThrowingHandlerAnswers500AndServingGoesOn) {
    const int port = startServer();
    EXPECT_EQ(client::get(port, "/boom").status, 500);
    auto ok = client::get(port, "/ok");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "fine");
}

TEST(HttpServer, RoutesRedirectsAndMiddlewareOrder) {
    const int port = startServer();
    struct Row {
        std::string method, target;
        client::Headers headers;
        int status;
        std::string location;
    };
    // A GET with an extra slash gets a 301 to the path without it, keeping the query. A POST
    // missing the slash gets a 307, which keeps the method. A known path with the wrong method is
    // a 404.
    const Row rows[] = {
        {"GET", "/ok/", {}, 301, "/ok"},
        {"GET", "/ok/?x=1", {}, 301, "/ok?x=1"},
        {"POST", "/slash", {}, 307, "/slash/"},
        {"POST", "/ok", {}, 404, ""},
        {"GET", "/missing", {}, 404, ""},
        // a route registered before the middleware does not pass it; later ones and 404 do
        {"GET", "/ok", {{"X-Refuse", "1"}}, 200, ""},
        {"GET", "/guarded", {{"X-Refuse", "1"}}, 403, ""},
        {"GET", "/missing", {{"X-Refuse", "1"}}, 403, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.method + " " + r.target);
        auto res = client::request(port, r.method, r.target, "", r.headers);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.header("location"), r.location);
    }
    EXPECT_EQ(client::get(port, "/missing").body, "404 page not found");
}

TEST(HttpServer, ReadsBodiesQueriesCookiesAndStreams) {
    const int port = startServer();
    EXPECT_EQ(client::request(port, "POST", "/echo", "hello body").body, "hello body");

    // curl-style upload: the body follows only after "100 Continue"
    const std::string raw = client::rawExchange(
        port, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nabc");
    // The raw reply must hold an interim 100 Continue ahead of the final response that echoes abc.
    EXPECT_NE(raw.find("100 Continue"), std::string::npos);
    EXPECT_EQ(client::parseResponse(raw).body, "abc");

    auto q = client::get(port, "/q?a=x%20y+z&b=2", {{"Cookie", "other=1; code=p%40ss"}});
    // In the query, %20 and + both decode to spaces, while the cookie value stays percent-encoded,
    // and the client address is the loopback one.
    EXPECT_EQ(q.body, "x y z|p%40ss|127.0.0.1");

    auto s = client::get(port, "/stream");
    // A stream started with startStream has no set length, so it is sent chunked.
    EXPECT_EQ(s.header("transfer-encoding"), "chunked");
    EXPECT_EQ(s.body, "event:a\ndata:1\n\n");
}
