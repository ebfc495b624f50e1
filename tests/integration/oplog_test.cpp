// The operation log kept in memory, and its console line.
#include <gtest/gtest.h>

#include <regex>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
using nlohmann::json;

// Each addText call appends one entry to the log. The three queries then show that the in-memory
// log ignores last and size: it returns every entry, oldest first, each with id 0.
TEST(OperationLog, MemoryLogListsOldestFirstWithIdZeroAndClears) {
    ServerProcess server;
    // With nothing recorded yet, the in-memory log returns an empty array, not null.
    EXPECT_EQ(get(server.port(), "/admin/logs").body, R"({"code":0,"data":[],"message":""})");
    for (const char* text : {"one", "two", "<three>"})
        ASSERT_EQ(postJson(server.port(), "/api/addText", {{"content", text}}).status, 200);

    for (const char* query : {"", "?last=2&size=1", "?size=0"}) {
        SCOPED_TRACE(query);
        auto r = get(server.port(), std::string("/admin/logs") + query);
        ASSERT_EQ(r.status, 200);
        // Only the first entry's date is matched against the full YYYY-MM-DD hh:mm:ss shape; for
        // the later ones any quote-free string is accepted.
        const std::regex page(
            R"(^\{"code":0,"data":\[)"
            R"(\{"target":"127\.0\.0\.1","action":"【发送剪切板】one","id":0,"date":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\},)"
            R"(\{"target":"127\.0\.0\.1","action":"【发送剪切板】two","id":0,"date":"[^"]+"\},)"
            R"(\{"target":"127\.0\.0\.1","action":"【发送剪切板】\\u003cthree\\u003e","id":0,"date":"[^"]+"\})"
            R"(\],"message":""\}$)");
        EXPECT_TRUE(std::regex_match(r.body, page)) << r.body;
    }

    auto cleared = request(server.port(), "POST", "/admin/clearLog");
    EXPECT_EQ(cleared.status, 200);
    // clearLog answers with data null, but the list read afterwards is an empty array.
    EXPECT_EQ(cleared.body, R"({"code":0,"data":null,"message":""})");
    EXPECT_EQ(get(server.port(), "/admin/logs").json()["data"], json::array());
}

TEST(OperationLog, ConsoleLineOnlyWithLogSwitch) {
    ServerProcess quiet;
    ASSERT_EQ(postJson(quiet.port(), "/api/addText", {{"content", "silent"}}).status, 200);
    // The entry is recorded even without --log; the switch only controls the console line.
    EXPECT_EQ(get(quiet.port(), "/admin/logs").json()["data"].size(), 1u);  // recorded all the same
    EXPECT_EQ(quiet.output().find("silent"), std::string::npos);

    ServerProcess loud(Launch{.args = {"--log"}});
    // The percent sign in the text must appear literally in the console line.
    ASSERT_EQ(postJson(loud.port(), "/api/addText", {{"content", "a%sb"}}).status, 200);
    // The test waits for the text to show up before matching output(), rather than reading the
    // output once right after the response.
    ASSERT_TRUE(loud.waitForOutput("a%sb"));
    // The console line is the client address in brackets, then the timestamp, then the bracketed
    // action, on a line of its own.
    const std::regex line(
        R"(\n【127\.0\.0\.1】\d{4}-\d\d-\d\d \d\d:\d\d:\d\d【【发送剪切板】a%sb】\n)");
    EXPECT_TRUE(std::regex_search(loud.output(), line)) << loud.output();
}
