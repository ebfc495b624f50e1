// The log and the shared texts in the store file beside the executable. Each test runs
// its own copy of the executable, so that each has a store file of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// A store-backed list that comes up empty answers with data null, while the in-memory lists answer
// with [].
constexpr const char* kEmptyPage = R"({"code":0,"data":null,"message":""})";
constexpr const char* kFallback =
    "> 启用存储失败：存储进程已被占用，当前使用内存存储日志和剪切板数据";

// Copies the executable into a fresh temporary directory, so the store file data.db beside it
// belongs to this test alone. path and store rely on dir being declared first, because members are
// initialised in declaration order.
struct BinaryCopy {
    TempDir dir;
    std::string path = dir.path() + "/corvane";
    std::string store = dir.path() + "/data.db";
    BinaryCopy() { fs::copy_file(CORVANE_BIN, path); }
};

// Null data gives an empty vector, so an empty store page compares equal to {}.
std::vector<std::uint64_t> ids(const json& data) {
    std::vector<std::uint64_t> out;
    if (data.is_null()) return out;
    for (const auto& e : data) out.push_back(e["id"].get<std::uint64_t>());
    return out;
}

// Counts down inclusively, e.g. down(30, 28) gives {30, 29, 28}. to must be at least 1: with 0,
// the unsigned i never drops below it.
std::vector<std::uint64_t> down(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (auto i = from; i >= to; --i) out.push_back(i);
    return out;
}

// Checks for status 200 and returns only the data member of the reply.
json pageOf(int port, const std::string& target) {
    auto r = get(port, target);
    EXPECT_EQ(r.status, 200) << target;
    return r.json()["data"];
}
}  // namespace

TEST(Store, TextsPageBelowThePositionAndSurviveARestart) {
    BinaryCopy bin;
    {
        // --clipPersist makes the server print the store path and create the file with owner-only
        // permissions (0600).
        ServerProcess server(Launch{.args = {"--clipPersist"}, .binary = bin.path});
        EXPECT_NE(server.output().find("> 持久化存储文件: " + bin.store + "\n"), std::string::npos)
            << server.output();
        struct stat st {};
        ASSERT_EQ(::stat(bin.store.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The 30 texts get ids 1 to 30.
        for (int i = 1; i <= 30; ++i)
            ASSERT_EQ(
                postJson(server.port(), "/api/addText", {{"content", "t" + std::to_string(i)}})
                    .status,
                200);
        const int port = server.port();
        // With no query, the 20 newest texts come back, newest first. last=11 gives the ids
        // strictly below 11. A non-numeric size falls back to 20, last=1000 starts from the top,
        // and an empty last is treated as no position.
        EXPECT_EQ(ids(pageOf(port, "/api/textList")), down(30, 11));
        EXPECT_EQ(ids(pageOf(port, "/api/textList?last=11")), down(10, 1));
        EXPECT_EQ(ids(pageOf(port, "/api/textList?last=1000&size=abc")), down(30, 11));
        EXPECT_EQ(ids(pageOf(port, "/api/textList?size=3&last=")), down(30, 28));
        // Nothing lies below id 1, and size=0 asks for nothing, so both answers carry data null.
        EXPECT_EQ(get(port, "/api/textList?last=1").body, kEmptyPage);
        EXPECT_EQ(get(port, "/api/textList?size=0").body, kEmptyPage);

        ASSERT_EQ(postJson(port, "/api/text-remove", {{"id", 30}, {"content", "t30"}}).status, 200);
        // Removing an id that does not exist still answers 200.
        ASSERT_EQ(postJson(port, "/api/text-remove", {{"id", 999}, {"content", "nothing"}}).status,
                  200);
        // A removed text cannot be fetched: the server answers 400 with this error message.
        auto gone = get(port, "/api/qrCodeShort?id=30");
        EXPECT_EQ(gone.status, 400);
        EXPECT_EQ(gone.body, R"({"code":1,"data":null,"message":"unexpected end of JSON input"})");
        EXPECT_EQ(get(port, "/api/qrCodeShort?id=7").body, "t7");
    }  // killed, as an operator closing the console would
    // The new process reopens the same store. The next id is 31, so the removed 30 is not reused,
    // and 29 and its content survive.
    ServerProcess server(Launch{.args = {"--clipPersist"}, .binary = bin.path});
    ASSERT_EQ(postJson(server.port(), "/api/addText", {{"content", "after"}}).status, 200);
    const auto page = pageOf(server.port(), "/api/textList?size=3");
    EXPECT_EQ(ids(page), (std::vector<std::uint64_t>{31, 29, 28}));  // 30 is never given out again
    EXPECT_EQ(page[0]["content"], "after");
    EXPECT_EQ(page[1]["content"], "t29");
}

// The persisted log pages newest first, with real ids, from the given position inclusive (last=21
// starts at 21), unlike the texts, which page strictly below it. Clearing does not empty it.
TEST(Store, LogPagesFromThePositionAndIsNotCleared) {
    BinaryCopy bin;
    ServerProcess server(Launch{.args = {"--logPersist"}, .binary = bin.path});
    const int port = server.port();
    EXPECT_EQ(get(port, "/admin/logs").body, kEmptyPage);
    for (int i = 1; i <= 25; ++i)
        ASSERT_EQ(postJson(port, "/api/addText", {{"content", "t" + std::to_string(i)}}).status,
                  200);
    // The texts themselves stay in memory: only the log is persisted.
    EXPECT_TRUE(pageOf(port, "/api/textList").is_array());
    EXPECT_EQ(pageOf(port, "/api/textList").size(), 25u);

    struct Row {
        std::string query;
        std::vector<std::uint64_t> want;
    };
    // The rows cover these cases: with no size or a non-numeric size, all 25 entries come back;
    // size=20 gives the 20 newest; last=21 starts at 21. A last too large to parse and a negative
    // size both give empty pages.
    const Row rows[] = {
        {"", down(25, 1)},
        {"?size=20", down(25, 6)},
        {"?size=abc", down(25, 1)},
        {"?last=21&size=5", down(21, 17)},
        {"?last=21&size=50", down(21, 1)},
        {"?last=abc&size=5", {1}},  // not a number: position 0
        {"?last=99999999999999999999999", {}},
        {"?size=-1", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        EXPECT_EQ(ids(pageOf(port, "/admin/logs" + r.query)), r.want);
    }
    EXPECT_EQ(get(port, "/admin/logs?size=0").body, kEmptyPage);
    // The newest entry records the addText action and the client address.
    const auto newest = pageOf(port, "/admin/logs?size=1")[0];
    EXPECT_EQ(newest["action"], "【发送剪切板】t25");
    EXPECT_EQ(newest["target"], "127.0.0.1");

    EXPECT_EQ(request(port, "POST", "/admin/clearLog").status, 200);
    // clearLog answers 200, yet the store log still holds every entry.
    EXPECT_EQ(ids(pageOf(port, "/admin/logs?size=20")), down(25, 6));
}

// A second server on the same store file cannot open it, prints the fallback line instead of the
// store file line, and keeps its log and texts in memory.
TEST(Store, SecondInstanceOnTheSameFileFallsBackToMemory) {
    BinaryCopy bin;
    ServerProcess first(Launch{.args = {"--logPersist", "--clipPersist"}, .binary = bin.path});
    ASSERT_EQ(postJson(first.port(), "/api/addText", {{"content", "first's"}}).status, 200);

    ServerProcess second(Launch{.args = {"--logPersist", "--clipPersist"}, .binary = bin.path});
    const std::string out = second.output();
    EXPECT_NE(out.find(std::string(kFallback) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("> 持久化存储文件:"), std::string::npos);
    // The second serves from memory: whole lists, arrays even when empty.
    EXPECT_EQ(get(second.port(), "/api/textList").body, R"({"code":0,"data":[],"message":""})");
    ASSERT_EQ(postJson(second.port(), "/api/addText", {{"content", "second's"}}).status, 200);
    // The in-memory log ignores size=0 and returns its single entry with id 0.
    const auto mine = pageOf(second.port(), "/admin/logs?size=0");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["id"], 0);

    // The first keeps the file.
    ASSERT_EQ(postJson(first.port(), "/api/addText", {{"content", "first's again"}}).status, 200);
    const auto texts = pageOf(first.port(), "/api/textList");
    // The first instance's ids continue in the file (1, then 2), and the second instance's text is
    // not among them.
    ASSERT_EQ(ids(texts), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(texts[0]["content"], "first's again");
}
