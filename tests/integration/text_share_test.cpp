// The shared text list kept in memory.
#include <gtest/gtest.h>

#include <regex>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/ws_client.hpp"

using namespace corvane::testing;
using nlohmann::json;

namespace {
// Every addition carries the same icon and name, which the list test expects back verbatim in the
// stored entry.
HttpResponse addText(int port, const std::string& content, const Headers& headers = {}) {
    return postJson(port, "/api/addText", {{"content", content}, {"icon", "cat"}, {"name", "Li"}},
                    headers);
}

json textList(int port) {
    auto r = get(port, "/api/textList");
    EXPECT_EQ(r.status, 200);
    return r.json();
}
}  // namespace

// Starts empty; after 101 additions the list holds 100, so "text 1" has been dropped and "text 2"
// comes first.
TEST(TextShare, MemoryListKeepsTheNewest100OldestFirst) {
    ServerProcess server;
    EXPECT_EQ(textList(server.port()), json::parse(R"({"code":0,"data":[],"message":""})"));

    for (int i = 1; i <= 101; ++i) {
        auto r = addText(server.port(), "text " + std::to_string(i));
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.body, R"({"code":0,"data":null,"message":""})");
    }
    auto list = get(server.port(), "/api/textList?size=5&last=3");  // both ignored in memory
    const auto data = list.json()["data"];
    ASSERT_EQ(data.size(), 100u);
    EXPECT_EQ(data.front()["content"], "text 2");
    EXPECT_EQ(data.back()["content"], "text 101");

    // Keys in declared order; the sender's address and the local time of adding.
    const std::regex entry(
        R"(\{"id":(\d+),"from":"127\.0\.0\.1","content":"text 101","date":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","icon":"cat","name":"Li"\}\],"message":""\}$)");
    // The pattern is anchored at the end of the body, so it matches only the last entry and its
    // closing brackets; the first group is the id.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list.body, m, entry)) << list.body.substr(list.body.size() - 300);
    // The id must fit in a signed 32-bit integer, at most 2147483647.
    EXPECT_LE(std::stoull(m[1]), 2147483647ull);
}

TEST(TextShare, RemovalAndQrTextAddressTheEntryById) {
    ServerProcess server;
    ASSERT_EQ(addText(server.port(), "first").status, 200);
    // Percent signs check that the QR text comes back exactly as stored, with nothing decoded or
    // substituted.
    ASSERT_EQ(addText(server.port(), "100% sure, 50%off %20 %%").status, 200);
    auto data = textList(server.port())["data"];
    const auto firstId = data[0]["id"].get<std::uint64_t>();
    const auto secondId = data[1]["id"].get<std::uint64_t>();

    auto qr = get(server.port(), "/api/qrCodeShort?id=" + std::to_string(secondId));
    EXPECT_EQ(qr.status, 200);
    EXPECT_EQ(qr.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(qr.body, "100% sure, 50%off %20 %%");

    struct Row {
        std::string query;
        int status;
        std::string body;
    };
    // Bad ids give 400 with the parse error in the message: empty, non-numeric, negative, and
    // 2^64, one past the largest unsigned 64-bit value. The sum of both ids plus one exceeds each
    // of them, so it names no entry and yields 200 with an empty body.
    const Row rows[] = {
        {"", 400,
         R"({"code":1,"data":null,"message":"strconv.ParseUint: parsing \"\": invalid syntax"})"},
        {"?id=abc", 400,
         R"({"code":1,"data":null,"message":"strconv.ParseUint: parsing \"abc\": invalid syntax"})"},
        {"?id=-1", 400,
         R"({"code":1,"data":null,"message":"strconv.ParseUint: parsing \"-1\": invalid syntax"})"},
        {"?id=18446744073709551616", 400,
         R"({"code":1,"data":null,"message":"strconv.ParseUint: parsing \"18446744073709551616\": value out of range"})"},
        {"?id=" + std::to_string(firstId + secondId + 1), 200, ""},  // not in the list: empty text
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        auto got = get(server.port(), "/api/qrCodeShort" + r.query);
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.body, r.body);
    }

    // The whole first entry, as the list returned it, is sent back as the removal body; afterwards
    // only the second remains.
    auto removed = postJson(server.port(), "/api/text-remove", data[0]);
    EXPECT_EQ(removed.body, R"({"code":0,"data":null,"message":""})");
    data = textList(server.port())["data"];
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["id"], secondId);

    // Truncated or non-JSON bodies are refused with 400 and code 1, and the list stays at one
    // entry.
    auto bad = request(server.port(), "POST", "/api/text-remove",
                       "{\"id\":", {{"Content-Type", "application/json"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["code"], 1);
    bad = request(server.port(), "POST", "/api/addText", "not json",
                  {{"Content-Type", "application/json"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["code"], 1);
    EXPECT_EQ(textList(server.port())["data"].size(), 1u);
}

// An unknown id still returns success; the single log entry joins the fixed action prefix with the
// sent content and names the client address as target.
TEST(TextShare, RemovingAMissingIdStillSucceedsAndLogs) {
    ServerProcess server;
    auto r =
        postJson(server.port(), "/api/text-remove", {{"id", 424242}, {"content", "never there"}});
    EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":""})");
    auto logs = get(server.port(), "/admin/logs").json()["data"];
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["action"], "【删除剪切板】never there");
    EXPECT_EQ(logs[0]["target"], "127.0.0.1");
}

// With --closeClipboard only addition is refused: the list stays empty, while removal and QR text
// still answer 200.
TEST(TextShare, ClosedClipboardRefusesOnlyAdding) {
    ServerProcess server(Launch{.args = {"--closeClipboard"}});
    auto add = addText(server.port(), "x");
    EXPECT_EQ(add.status, 400);
    EXPECT_EQ(add.body, R"({"code":1,"data":null,"message":"剪切板已关闭"})");
    EXPECT_EQ(textList(server.port())["data"], json::array());
    EXPECT_EQ(postJson(server.port(), "/api/text-remove", {{"id", 1}, {"content", "x"}}).status,
              200);
    EXPECT_EQ(get(server.port(), "/api/qrCodeShort?id=1").status, 200);
    // The refused addition left no log entry; the removal did.
    EXPECT_EQ(get(server.port(), "/admin/logs").json()["data"].size(), 1u);
}

TEST(TextShare, ChangesAreAnnouncedToEveryOtherPage) {
    ServerProcess server;
    // Three ways to register a page: the identity in the query, in the X-Request-ID header, or
    // none at all.
    WsClient a(server.port(), "/api/ws?x-request-id=page-a");
    WsClient b(server.port(), "/api/ws", {{"X-Request-ID", "page-b"}});
    WsClient anonymous(server.port(), "/api/ws");  // registered under its address
    ASSERT_EQ(a.status(), 101);
    ASSERT_EQ(b.status(), 101);
    ASSERT_EQ(anonymous.status(), 101);
    // Once every page has a notice, every page is registered.
    ASSERT_EQ(addText(server.port(), "warm-up", {{"X-Request-ID", "elsewhere"}}).status, 200);
    for (auto* page : {&a, &b, &anonymous})
        EXPECT_EQ(page->nextText(), "refresh|text|add|elsewhere");

    // A notice reads refresh|text|<add or sub>|<sender>; page-a sent this one, so only b and
    // anonymous receive it.
    ASSERT_EQ(addText(server.port(), "hello", {{"X-Request-ID", "page-a"}}).status, 200);
    EXPECT_EQ(b.nextText(), "refresh|text|add|page-a");
    EXPECT_EQ(anonymous.nextText(), "refresh|text|add|page-a");

    // A removal that finds nothing is announced all the same; without an identity the
    // sender is the client's address, and the page registered under it is skipped.
    auto removed = postJson(server.port(), "/api/text-remove", {{"id", 7777}, {"content", "gone"}});
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(a.nextText(), "refresh|text|sub|127.0.0.1");
    EXPECT_EQ(b.nextText(), "refresh|text|sub|127.0.0.1");
    // The 300 ms waits only confirm silence, keeping the test short.
    EXPECT_EQ(anonymous.nextText(300), std::nullopt);
    // The sender of the addition heard nothing of its own change.
    EXPECT_EQ(a.nextText(300), std::nullopt);
}
