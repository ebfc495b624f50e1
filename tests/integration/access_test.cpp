// The IP-list, password and administrator guards and the login, seen from the host and
// from other loopback addresses standing in for other machines.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;

namespace {

// Expected bodies, each compared whole: a refused address, a missing code on a guarded endpoint, a
// wrong login (the only one that carries code and data), and a locked address.
const nlohmann::json kDenied = {{"message", "Access denied"}};
const nlohmann::json kNeedsCode = {{"message", "访问需要口令"}};
const nlohmann::json kWrongCode = {{"code", 1}, {"data", nullptr}, {"message", "口令错误"}};
const nlohmann::json kLocked = {{"message", "口令错误，当前IP已被锁定，请重启服务解除"}};

// A file that cannot be opened gives an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The cookie "code" a successful login sets, as the browser sends it back.
std::string loginCookie(int port, const std::string& code) {
    // Fails the calling test unless the login succeeds.
    const auto r = get(port, "/auth/login?code=" + code);
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string set = r.header("set-cookie");
    // Keeps "code=value" and drops the attributes after the first semicolon; with no semicolon,
    // npos keeps the whole header.
    const auto semi = set.find(';');
    return set.substr(0, semi);
}

TEST(WhiteList, BlackBeforeWhiteAndTheHostNeverRefused) {
    struct Row {
        std::string white, black, from;
        bool passes;
    };
    const Row rows[] = {
        {"", "", "127.0.0.2", true},
        {"127.0.0.2", "127.0.0.2", "127.0.0.2", false},         // in both lists
        {"127.0.0.3", "", "127.0.0.2", false},                  // outside the white list
        {"127.0.0.0/24", "127.0.0.2", "127.0.0.2", false},      // black wins over white
        {"127.0.0.0/24", "127.0.0.2", "127.0.0.3", true},
        {"127.0.0.3-127.0.0.9", "", "127.0.0.4", true},
        {"127.0.0.3", "127.0.0.1", "127.0.0.1", true},          // the host itself
        {"  ", "\t", "127.0.0.2", true},                        // blank lists are not in force
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("white=" + r.white + " black=" + r.black + " from " + r.from);
        // Every row starts its own server, and the empty and blank list values are passed through
        // as real arguments.
        ServerProcess server({.args = {"--white", r.white, "--black", r.black}});
        // While source is in scope, requests go out from r.from instead of the host address.
        ClientSource source(r.from);
        // A path that does not exist is refused with 403 as well, so the list guard runs before
        // routing.
        for (const char* target : {"/", "/nowhere", "/auth/login"}) {
            SCOPED_TRACE(target);
            const auto got = get(server.port(), target);
            if (r.passes) {
                EXPECT_NE(got.status, 403) << got.body;
            } else {
                EXPECT_EQ(got.status, 403);
                EXPECT_EQ(got.json(), kDenied);
            }
        }
        const auto status = request(server.port(), "POST", "/api/status");
        // No password is set, so an address that passes the lists gets 200 here.
        EXPECT_EQ(status.status, r.passes ? 200 : 403) << status.body;
        // The web client's files are served to everyone.
        const auto page = get(server.port(), "/static/index.html");
        // Static files are served whatever the lists say, even to a refused address.
        EXPECT_EQ(page.status, 200);
    }
}

// Each address may fail six times and gets 400 each time. From the seventh attempt it gets 403,
// even with the right code. The count is kept per address.
TEST(Login, SixWrongCodesThenLockedEvenWithTheRightOneOtherAddressesUnaffected) {
    ServerProcess server({.args = {"--pwd", "right"}});
    {
        ClientSource source("127.0.0.2");
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const auto r = get(server.port(), "/auth/login?code=wrong");
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.json(), kWrongCode);
            // A failed login sets no cookie.
            EXPECT_TRUE(r.header("set-cookie").empty());
        }
        for (const char* code : {"wrong", "right"}) {
            const auto r = get(server.port(), std::string("/auth/login?code=") + code);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.json(), kLocked);
            EXPECT_TRUE(r.header("set-cookie").empty());
        }
    }
    {
        ClientSource source("127.0.0.3");
        // A right code before the lock starts the count again.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(get(server.port(), "/auth/login?code=x").status, 400);
        EXPECT_EQ(get(server.port(), "/auth/login?code=right").status, 200);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(get(server.port(), "/auth/login?code=x").status, 400) << i;
        EXPECT_EQ(get(server.port(), "/auth/login?code=right").status, 403);
    }
    // This request comes from the host address, which no earlier failure touched, so it still logs
    // in.
    EXPECT_EQ(get(server.port(), "/auth/login?code=right").status, 200);
}

TEST(Login, WithoutPasswordOnlyTheEmptyCodeSucceeds) {
    ServerProcess server;
    const auto empty = get(server.port(), "/auth/login");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), nlohmann::json({{"code", 0}, {"data", nullptr}, {"message", ""}}));
    // Without a password, the cookie is set with an empty value and no Max-Age.
    EXPECT_EQ(empty.header("set-cookie"), "code=; Path=/");
    const auto some = get(server.port(), "/auth/login?code=x");
    EXPECT_EQ(some.status, 400);
    EXPECT_EQ(some.json(), kWrongCode);
}

TEST(Login, CookieHoldsATokenNotThePasswordWithItsLifetime) {
    const std::string password = "p&ss +word";
    // The same password escaped for the query string: & as %26, the blank as %20, + as %2B.
    const std::string escaped = "p%26ss%20%2Bword";
    const std::pair<long long, std::string> rows[] = {
        {0, "; Path=/"}, {86400, "; Path=/; Max-Age=86400"}, {-1, "; Path=/; Max-Age=0"}};
    for (const auto& [expire, wanted] : rows) {
        SCOPED_TRACE(expire);
        ServerProcess server({.args = {"--pwd", password, "--passwordExpire", std::to_string(expire)}});
        const auto r = get(server.port(), "/auth/login?code=" + escaped);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string set = r.header("set-cookie");
        ASSERT_EQ(set.rfind("code=", 0), 0u) << set;
        // The value runs from after "code=" to the first semicolon. It must be 64 lowercase hex
        // digits that contain neither the raw nor the escaped password.
        const std::string value = set.substr(5, set.find(';') - 5);
        EXPECT_EQ(value.size(), 64u) << set;
        EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << set;
        EXPECT_EQ(set.find("p&ss"), std::string::npos);
        EXPECT_EQ(set.find("p%26ss"), std::string::npos);
        // The attributes after the token must match exactly, with nothing extra.
        EXPECT_EQ(set.substr(5 + value.size()), wanted);
    }
}

TEST(CheckPassword, TakesCookieThenHeaderThenQueryAndAcceptsTokenOrPassword) {
    ServerProcess server({.args = {"--pwd", "right +&"}});
    // The cookie holds the token, not the password; stripping "code=" leaves the bare token.
    const std::string cookie = loginCookie(server.port(), "right%20%2B%26");
    const std::string token = cookie.substr(5);
    struct Row {
        std::string name;
        Headers headers;
        std::string query;
        int status;
    };
    // The first source that holds a value decides. A wrong cookie makes a right query irrelevant,
    // while an empty cookie falls through to the header. Cookie values are unescaped like a query,
    // so + is a blank. The comparison is exact and case-sensitive, so an uppercased token and a
    // prefix of the password both fail.
    const Row rows[] = {
        {"nothing", {}, "", 401},
        {"token cookie", {{"Cookie", cookie}}, "", 200},
        {"password cookie, query-escaped", {{"Cookie", "code=right+%2B%26"}}, "", 200},
        {"wrong cookie, right query", {{"Cookie", "code=wrong"}}, "?code=right%20%2B%26", 401},
        {"empty cookie, right header", {{"Cookie", "code="}, {"code", "right +&"}}, "", 200},
        {"token header", {{"code", token}}, "", 200},
        {"wrong header, right query", {{"code", "wrong"}}, "?code=" + token, 401},
        {"token query", {}, "?code=" + token, 200},
        {"password query", {}, "?code=right%20%2B%26", 200},
        {"token in upper case", {}, "?code=" + [&] {
             std::string up = token;
             for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return up;
         }(), 401},
        {"password prefix", {}, "?code=right", 401},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // POST with an empty body; only the query and headers differ between rows.
        const auto got = request(server.port(), "POST", "/api/status" + r.query, "", r.headers);
        EXPECT_EQ(got.status, r.status) << got.body;
        if (r.status == 401) {
            EXPECT_EQ(got.json(), kNeedsCode);
        }
    }
    // Failed checks are no failed logins.
    EXPECT_EQ(get(server.port(), "/auth/login?code=right%20%2B%26").status, 200);
}

// The three runs share one config file. It stores a cookie secret but not the token. The token
// stays valid across a restart and stops working once the password changes.
TEST(CheckPassword, TokenOutlivesARestartAndDiesWithThePassword) {
    TempDir dir;
    const std::string config = dir.path() + "/shared.yaml";
    std::string cookie;
    {
        ServerProcess first({.args = {"--config", config, "--pwd", "one"}});
        cookie = loginCookie(first.port(), "one");
        const std::string file = readText(config);
        EXPECT_NE(file.find("cookiesecret:"), std::string::npos) << file;
        EXPECT_EQ(file.find(cookie.substr(5)), std::string::npos) << "the token is not stored";
    }
    {
        // No --pwd here, so the password comes from the shared config file.
        ServerProcess again({.args = {"--config", config}});
        EXPECT_EQ(request(again.port(), "POST", "/api/status", "", {{"Cookie", cookie}}).status, 200);
    }
    ServerProcess changed({.args = {"--config", config, "--pwd", "two"}});
    EXPECT_EQ(request(changed.port(), "POST", "/api/status", "", {{"Cookie", cookie}}).status, 401);
    // With the new password, a new login yields a different token.
    EXPECT_NE(loginCookie(changed.port(), "two"), cookie);
}

TEST(AdminAuth, HostAndListedAddressesOnly) {
    ServerProcess server({.args = {"--admin", " 127.0.0.2, ,127.0.0.3 ,", "--pwd", "pw"}});
    struct Row {
        std::string from;
        bool admin;
    };
    for (const Row& r : {Row{"127.0.0.1", true}, Row{"127.0.0.2", true}, Row{"127.0.0.3", true},
                         Row{"127.0.0.4", false}}) {
        SCOPED_TRACE(r.from);
        ClientSource source(r.from);
        // The cookie carries the plain password, which the check also accepts.
        const auto got = get(server.port(), "/admin/settings", {{"Cookie", "code=pw"}});
        if (r.admin) {
            EXPECT_EQ(got.status, 200);
        } else {
            EXPECT_EQ(got.status, 403);
            EXPECT_EQ(got.json(), nlohmann::json({{"message", "请使用宿主机访问"}}));
        }
        const auto status = request(server.port(), "POST", "/api/status", "", {{"Cookie", "code=pw"}});
        ASSERT_EQ(status.status, 200) << status.body;
        // isAdmin follows the admin list plus the host, while isLocal is true only for 127.0.0.1.
        EXPECT_EQ(status.json()["data"]["isAdmin"], r.admin);
        EXPECT_EQ(status.json()["data"]["isLocal"], r.from == "127.0.0.1");
    }
}

}  // namespace
