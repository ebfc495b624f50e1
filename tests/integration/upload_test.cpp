/*
 * Checks the upload endpoint end to end against a live server. Each test builds a multipart form
 * with the helpers below, posts it, then inspects the files on disk, the exact JSON reply, the log
 * lines on standard output and the WebSocket notices other pages receive. Name cleaning, collision
 * modes, interrupted and very large uploads, and refusals each get their own test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"
#include "integration/support/ws_client.hpp"

using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// The multipart Content-Type, carrying its boundary, is added after the caller's headers.
HttpResponse upload(int port, const std::vector<FormPart>& parts, const Headers& extra = {}) {
    std::string type;
    const std::string body = multipartBody(parts, type);
    Headers h = extra;
    h.emplace_back("Content-Type", type);
    return request(port, "POST", "/api/upload", body, h);
}

// Parts go in the order dir, mode, file; in these tests dir holds the full target path of the
// file, not only its folder.
HttpResponse uploadFile(int port, const std::string& dir, const std::string& fileName,
                        const std::string& content, const std::string& mode = "one",
                        const Headers& extra = {}) {
    return upload(
        port,
        {{"dir", "", dir, ""}, {"mode", "", mode, ""}, {"file", fileName, content, "text/plain"}},
        extra);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only direct entries are listed; a missing folder makes the iterator throw.
std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

void expectOk(const HttpResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":""})");
}

}  // namespace

// --log makes the upload log line appear on standard output. photos/2024 does not exist
// beforehand; the notice names the stored file's folder and the sending page, and that page itself
// is skipped.
TEST(FileUpload, StoresIntoANewFolderAndTellsTheOtherBrowsers) {
    ServerProcess server({.args = {"--log"}});
    WsClient sender(server.port(), "/api/ws?x-request-id=page-A");
    WsClient other(server.port(), "/api/ws", {{"X-Request-ID", "page-B"}});
    ASSERT_EQ(sender.status(), 101);
    ASSERT_EQ(other.status(), 101);

    const std::string dir = server.root() + "/photos/2024";
    expectOk(uploadFile(server.port(), dir + "/a.jpg", "a.jpg", "jpeg bytes", "one",
                        {{"X-Request-ID", "page-A"}}));
    EXPECT_EQ(slurp(dir + "/a.jpg"), "jpeg bytes");
    EXPECT_EQ(namesIn(dir), std::set<std::string>{"a.jpg"});  // no temporary file left
    EXPECT_TRUE(server.waitForOutput("【上传文件】" + dir + "/a.jpg"));

    EXPECT_EQ(other.nextText(), "refresh|file|" + dir + "|page-A");
    EXPECT_EQ(sender.nextText(300), std::nullopt);
}

TEST(FileUpload, WithoutAnIdentityAnnouncesUnderTheCallersAddress) {
    ServerProcess server;
    WsClient anonymous(server.port(), "/api/ws");  // registered as 127.0.0.1
    WsClient named(server.port(), "/api/ws?x-request-id=page-B");
    expectOk(uploadFile(server.port(), server.root() + "/x.txt", "x.txt", "x"));
    EXPECT_EQ(named.nextText(), "refresh|file|" + server.root() + "|127.0.0.1");
    EXPECT_EQ(anonymous.nextText(300), std::nullopt);
}

// The target ends in a slash, so the name the browser sent decides the stored name; as the rows
// show, reserved characters become underscores and folder or drive prefixes are dropped.
TEST(FileUpload, CleansTheNameTheBrowserSent) {
    ServerProcess server;
    const auto& root = server.root();
    struct Row {
        std::string sent, stored;
    };
    const Row rows[] = {
        {"re:port?.txt", "re_port_.txt"},  {"docs/a.txt", "a.txt"},        {"C:b.txt", "b.txt"},
        {R"(C:\Users\me\c.txt)", "c.txt"}, {"x<y>|z*.txt", "x_y__z_.txt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sent);
        expectOk(uploadFile(server.port(), root + "/", r.sent, "data of " + r.stored));
        EXPECT_EQ(slurp(root + "/" + r.stored), "data of " + r.stored);
    }
}

// Mode "both" keeps the old file and puts the first free (n) before the last extension, e.g.
// archive.tar.gz becomes archive.tar(1).gz; with no dot it is appended, and for .env the whole
// name counts as extension.
TEST(FileUpload, ResolvesTakenNamesByTheMode) {
    ServerProcess server({.args = {"--log"}});
    WsClient watcher(server.port(), "/api/ws?x-request-id=watcher");
    const auto& root = server.root();
    struct Row {
        std::vector<std::string> existing;
        std::string sent, stored;
    };
    const Row rows[] = {
        {{"report.pdf"}, "report.pdf", "report(1).pdf"},
        {{"report.pdf", "report(1).pdf"}, "report.pdf", "report(2).pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar(1).gz"},
        {{"README"}, "README", "README(1)"},
        {{".env"}, ".env", "(1).env"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sent);
        TempDir scratch;
        // Each row gets its own empty folder under root, borrowing the unique name of a scratch
        // TempDir; the scratch folder itself stays outside root.
        const std::string dir = root + "/" + fs::path(scratch.path()).filename().string();
        fs::create_directories(dir);
        for (const auto& e : r.existing) std::ofstream(dir + "/" + e) << "old " << e;
        expectOk(uploadFile(server.port(), dir + "/" + r.sent, r.sent, "new", "both"));
        EXPECT_EQ(slurp(dir + "/" + r.stored), "new");
        for (const auto& e : r.existing) EXPECT_EQ(slurp(dir + "/" + e), "old " + e);
        EXPECT_EQ(watcher.nextText(), "refresh|file|" + dir + "|127.0.0.1");
    }

    // "ignore": the old file stays; nothing is logged or announced.
    std::ofstream(root + "/keep.txt") << "old";
    expectOk(uploadFile(server.port(), root + "/keep.txt", "keep.txt", "new", "ignore"));
    EXPECT_EQ(slurp(root + "/keep.txt"), "old");

    // "one" and an empty mode replace, keeping the old file's permissions.
    ::chmod((root + "/keep.txt").c_str(), 0640);
    expectOk(uploadFile(server.port(), root + "/keep.txt", "keep.txt", "one", "one"));
    EXPECT_EQ(slurp(root + "/keep.txt"), "one");
    // 0640 survives the replacement: owner read and write, group read, nothing for others.
    EXPECT_EQ(fs::status(root + "/keep.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A form with no mode part replaces the file just as "one" does.
    expectOk(upload(server.port(),
                    {{"dir", "", root + "/keep.txt", ""}, {"file", "keep.txt", "unset", ""}}));
    EXPECT_EQ(slurp(root + "/keep.txt"), "unset");

    // The first notice after the ignored upload is the replacement's, and only the two
    // replacements were logged.
    EXPECT_EQ(watcher.nextText(), "refresh|file|" + root + "|127.0.0.1");
    // Waiting for the marker's own log line bounds when the output is read, so the keep.txt lines
    // before it have had time to arrive.
    expectOk(uploadFile(server.port(), root + "/marker.txt", "marker.txt", "m"));
    ASSERT_TRUE(server.waitForOutput("【上传文件】" + root + "/marker.txt"));
    const std::string out = server.output(), line = "【上传文件】" + root + "/keep.txt";
    int logged = 0;
    for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++logged;
    EXPECT_EQ(logged, 2);
}

TEST(FileUpload, AnInterruptedUploadLeavesTheOldFileAndNoTemporaryFile) {
    ServerProcess server;
    const auto& root = server.root();
    std::ofstream(root + "/doc.txt") << "precious";

    std::string type;
    const std::string body = multipartBody({{"dir", "", root + "/doc.txt", ""},
                                            {"mode", "", "one", ""},
                                            {"file", "doc.txt", std::string(300000, 'x'), ""}},
                                           type);
    // Content-Length announces the full body, but only 200000 of its bytes are sent, so the server
    // is still reading the file part when the connection ends.
    const std::string head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    rawExchange(server.port(), head + body.substr(0, 200000), 300);  // then the client vanishes

    // The server notices the lost client at its next read; give it a bounded while.
    for (int i = 0; i < 100 && namesIn(root).size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop above waits up to 100 × 50 ms = 5 s for any partial file to vanish; only the
    // original may remain, unchanged.
    EXPECT_EQ(namesIn(root), std::set<std::string>{"doc.txt"});
    EXPECT_EQ(slurp(root + "/doc.txt"), "precious");
}

TEST(FileUpload, TakesTheFileBeforeItsFolderAndLargeFilesWhole) {
    ServerProcess server;
    const auto& root = server.root();
    // 40 << 20 is 40 MiB; each 4096-byte block starts with its index as a char, wrapping every 256
    // blocks, so a lost or misplaced block changes the content.
    std::string big(40 << 20, '\0');  // more than the form keeps in memory
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
    // As a peer pushing during sync sends it: the file part first, then "dir".
    expectOk(upload(server.port(),
                    {{"file", "big.bin", big, "application/octet-stream"},
                     {"dir", "", root + "/in/big.bin", ""}},
                    {{"Expect", "100-continue"}}));
    // EXPECT_TRUE on == keeps gtest from printing 40 MiB when the comparison fails.
    EXPECT_TRUE(slurp(root + "/in/big.bin") == big);
    EXPECT_EQ(namesIn(root + "/in"), std::set<std::string>{"big.bin"});
}

// The closed server lives in its own scope, so it is killed before the locked one starts.
TEST(FileUpload, RefusesWhatItMustAndStoresNothing) {
    TempDir share;
    {
        ServerProcess closed({.args = {"--closeUpload"}});
        auto r = uploadFile(closed.port(), closed.root() + "/a.txt", "a.txt", "x");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, R"({"code":1,"data":null,"message":"不允许上传文件"})");
    }
    ServerProcess server({.args = {"--lock", share.path()}});
    // With --lock, a path climbing out of the shared folder through .. is refused, and nothing
    // appears in its parent.
    auto refused = uploadFile(server.port(), share.path() + "/../escape.txt", "escape.txt", "x");
    EXPECT_EQ(refused.json()["message"], "访问权限不足");
    EXPECT_FALSE(fs::exists(fs::path(share.path()).parent_path() / "escape.txt"));

    auto noFile = upload(server.port(), {{"dir", "", share.path() + "/a.txt", ""}});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["code"], 1);

    // A JSON body is not a form at all; both refusals leave the shared folder empty.
    auto notAForm = postJson(server.port(), "/api/upload", {{"dir", "x"}});
    EXPECT_EQ(notAForm.status, 400);
    EXPECT_EQ(notAForm.json()["code"], 1);
    EXPECT_TRUE(namesIn(share.path()).empty());
}
