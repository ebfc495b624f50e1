/*
 * Exercises the download and preview routes of a running server over HTTP. It covers whole and
 * ranged transfers, conditional requests, the attachment filename, error envelopes, deleting after
 * download, and the size limits on preview. Requests are built with target, which escapes dir and
 * name with the server's own queryEscape, so names with spaces or multibyte text arrive intact.
 * Refusals come back as status 400 with a JSON message, which errorOf pulls out for comparison.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/url.hpp"
#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
using corvane::http::queryEscape;
namespace fs = std::filesystem;

namespace {

// extra is appended unescaped, so it must begin with '&'.
std::string target(const std::string& route, const std::string& dir, const std::string& name,
                   const std::string& extra = "") {
    return route + "?dir=" + queryEscape(dir) + "&name=" + queryEscape(name) + extra;
}

// A file of `size` bytes that takes no room on disk.
void sparse(const std::string& path, std::uintmax_t size) {
    // Opening and closing creates an empty file for resize_file to extend.
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

std::string errorOf(const HttpResponse& r) {
    // A failed status is recorded, but the message is still returned so the caller's comparison
    // also runs.
    EXPECT_EQ(r.status, 400);
    return r.json().at("message").get<std::string>();
}

}  // namespace

TEST(FileDownload, SendsTheFileWithRangesAndTheRawName) {
    ServerProcess server;
    std::string content;
    // A repeating digit pattern makes any misplaced byte range show up in the body comparisons.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>('0' + i % 10);
    const std::string name = "报告 2024 final.txt";
    const std::string file = server.root() + "/" + name;
    std::ofstream(file, std::ios::binary) << content;

    auto whole = get(server.port(), target("/api/file-download", server.root(), name));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    // The raw name is used, spaces and non-ASCII included, with no quoting or encoding.
    EXPECT_EQ(whole.header("content-disposition"), "attachment; filename=" + name);
    EXPECT_EQ(whole.header("content-description"), "File Transfer");
    EXPECT_EQ(whole.header("content-transfer-encoding"), "binary");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("content-length"), "5000");
    EXPECT_FALSE(whole.header("last-modified").empty());

    // Bytes 100 through 199 inclusive, which is 100 bytes.
    auto part = get(server.port(), target("/api/file-download", server.root(), name),
                    {{"Range", "bytes=100-199"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(100, 100));
    EXPECT_EQ(part.header("content-range"), "bytes 100-199/5000");

    // A suffix range: the last 7 bytes, which start at offset 4993 of 5000.
    auto tail = get(server.port(), target("/api/file-download", server.root(), name),
                    {{"Range", "bytes=-7"}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, content.substr(4993));

    // Echoing Last-Modified back as If-Modified-Since gives 304 and an empty body.
    auto again = get(server.port(), target("/api/file-download", server.root(), name),
                     {{"If-Modified-Since", whole.header("last-modified")}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");

    // dir holding the whole path, name empty: named after the last component.
    auto byPath = get(server.port(), target("/api/file-download", file, ""));
    EXPECT_EQ(byPath.status, 200);
    EXPECT_EQ(byPath.header("content-disposition"), "attachment; filename=" + name);

    // A line break in the name never reaches the header block.
    auto injected =
        get(server.port(), "/api/file-download?dir=" + queryEscape(server.root()) +
                               "&name=" + queryEscape(name) + "%0D%0ASet-Cookie:%20x=1");
    EXPECT_EQ(injected.header("set-cookie"), "");
}

TEST(FileDownload, AnswersMissingFilesDirectoriesAndRefusedPathsWithTheEnvelope) {
    TempDir share;
    // The server is locked to share, so ../secret.txt resolves outside the lock and is refused.
    ServerProcess server({.args = {"--lock", share.path()}});
    fs::create_directories(share.path() + "/sub");

    // The system's error text for a missing file is passed through as the message.
    EXPECT_EQ(errorOf(get(server.port(), target("/api/file-download", share.path(), "nope.txt"))),
              "No such file or directory");
    EXPECT_EQ(errorOf(get(server.port(), target("/api/file-download", share.path(), "sub"))),
              "不能下载文件夹");
    EXPECT_EQ(
        errorOf(get(server.port(), target("/api/file-download", share.path(), "../secret.txt"))),
        "访问权限不足");
    EXPECT_EQ(
        errorOf(get(server.port(), target("/api/file-preview", share.path(), "../secret.txt"))),
        "访问权限不足");
    EXPECT_EQ(errorOf(get(server.port(), target("/api/file-preview", share.path(), "nope.txt"))),
              "No such file or directory");
}

TEST(FileDownload, DeletesAfterSendingOnlyWhenDeletingIsAllowed) {
    // The same request runs with and without --del, to show that delete=true alone never removes
    // the file.
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow);
        Launch launch;
        // --log makes the server print the download and delete lines awaited below.
        launch.args = {"--log"};
        if (allow) launch.args.push_back("--del");
        ServerProcess server(launch);
        const std::string file = server.root() + "/archive.zip";
        std::ofstream(file, std::ios::binary) << "zip bytes";

        auto r = get(server.port(),
                     target("/api/file-download", server.root(), "archive.zip", "&delete=true"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "zip bytes");
        // Deletion follows the send, so the test waits for its log line before checking the disk.
        EXPECT_TRUE(server.waitForOutput("【下载文件】" + file));
        if (allow) {
            EXPECT_TRUE(server.waitForOutput("【删除文件】" + file));
            EXPECT_FALSE(fs::exists(file));
        } else {
            EXPECT_TRUE(fs::exists(file));
        }
    }
}

TEST(FilePreview, SendsSmallFilesAsPlainTextAndLargeOnesANote) {
    ServerProcess server;
    const auto& root = server.root();
    // The sizes straddle the limits. 1048576 is exactly 1 MB and 20971520 exactly 20 MB, while 15
    // << 20 and 25 << 20 are 15 MB and 25 MB.
    sparse(root + "/exact.txt", 1048576);
    sparse(root + "/over.txt", 1048577);
    sparse(root + "/small.PDF", 15 << 20);
    sparse(root + "/exact.pdf", 20971520);
    sparse(root + "/big.pdf", 25 << 20);

    auto exact = get(server.port(), target("/api/file-preview", root, "exact.txt"));
    EXPECT_EQ(exact.status, 200);
    EXPECT_EQ(exact.header("content-type"), "text/plain");
    // At exactly 1 MB the text file is still sent whole.
    EXPECT_EQ(exact.body.size(), 1048576u);

    auto over = get(server.port(), target("/api/file-preview", root, "over.txt"));
    EXPECT_EQ(over.status, 200);
    // One byte over the limit, a short note replaces the content, and the content type gains a
    // charset.
    EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(over.body, "该文件大于1MB，请下载查看");

    // The upper-case .PDF under 20 MB is still streamed and honours ranges.
    auto pdf = get(server.port(), target("/api/file-preview", root, "small.PDF"),
                   {{"Range", "bytes=0-3"}});
    EXPECT_EQ(pdf.status, 206);
    EXPECT_EQ(pdf.header("content-type"), "text/plain");
    // At exactly 20 MB the PDF is still streamed.
    EXPECT_EQ(
        get(server.port(), target("/api/file-preview", root, "exact.pdf"), {{"Range", "bytes=0-0"}})
            .status,
        206);

    auto big = get(server.port(), target("/api/file-preview", root, "big.pdf"));
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.header("content-type"), "text/html");
    EXPECT_EQ(big.body,
              "<html lang=en><head><meta charset=\"UTF-8\"><title>预览</title></head><body><h1>"
              "该文件大于20MB，请下载查看</h1></body></html>");
    // The length is in bytes, so the multibyte characters count several times each.
    EXPECT_EQ(big.body.size(), 136u);
}
