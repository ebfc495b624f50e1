/*
 * Exercises /api/file-zip and /api/file-unzip against a fresh server process with its own root
 * directory. Both endpoints answer with an event stream: one progress event per packed or
 * extracted file, closed by a complete or error event. The helpers split such a body into events,
 * read a produced archive's central directory straight from its bytes, and build input archives
 * with minizip, patching in compression methods minizip cannot write. The tests check refusals for
 * status, content type and message, and check results on disk for entry names, contents and
 * permissions.
 */
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

namespace fs = std::filesystem;
using namespace corvane::testing;
using nlohmann::json;

namespace {

// One parsed stream event: the word after "event:" and the JSON after "data:".
struct Event {
    std::string name;
    json data;
};

// Splits an event-stream body into its events; anything not framed as one fails the test.
std::vector<Event> events(const std::string& body) {
    // Each block is "event:NAME\ndata:JSON" followed by a blank line. For example,
    // "event:complete\ndata:{}\n\n" yields name "complete" (the text from offset 6 up to the
    // newline) and data {} (the text from the newline plus six, past "\ndata:").
    std::vector<Event> out;
    std::size_t at = 0;
    while (at < body.size()) {
        const auto end = body.find("\n\n", at);
        EXPECT_NE(end, std::string::npos) << "unterminated event in: " << body;
        // Without a terminator the rest cannot be framed, so parsing stops once the failure is
        // recorded.
        if (end == std::string::npos) break;
        const std::string block = body.substr(at, end - at);
        const auto nl = block.find('\n');
        EXPECT_EQ(block.rfind("event:", 0), 0u) << block;
        EXPECT_EQ(block.compare(nl + 1, 5, "data:"), 0) << block;
        out.push_back({block.substr(6, nl - 6), json::parse(block.substr(nl + 6))});
        // Steps past the two newlines that end the block.
        at = end + 2;
    }
    return out;
}

// Reads a whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates any missing parent directories first, so a test can place a file at a nested path in one
// call.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Reads an n-byte little-endian unsigned integer starting at offset at, which is how ZIP header
// fields are stored; bytes 0x34 0x12 give 0x1234.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Fields of one central-directory header: the general-purpose flag, the compression method, and
// the DOS modification time and date.
struct CentralEntry {
    std::string name;
    std::uint32_t flag, method, time, date;
};

// The central directory as any reader sees it.
std::vector<CentralEntry> centralDirectory(const std::string& zip) {
    // The end-of-central-directory record is searched for from the end of the archive. Its offset
    // 10 holds the entry count and its offset 16 the start of the directory. With no record found,
    // the list is empty.
    const auto eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) return {};
    std::vector<CentralEntry> out;
    std::size_t at = le(zip, eocd + 16, 4);
    for (std::uint32_t i = 0, n = le(zip, eocd + 10, 2); i < n; ++i) {
        // Each header is 46 fixed bytes, then the name (length at offset 28), an extra field
        // (length at offset 30) and a comment (length at offset 32); the next header follows all
        // three.
        const auto nameLen = le(zip, at + 28, 2);
        out.push_back({zip.substr(at + 46, nameLen), le(zip, at + 8, 2), le(zip, at + 10, 2),
                       le(zip, at + 12, 2), le(zip, at + 14, 2)});
        at += 46 + nameLen + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    return out;
}

// One entry to craft. externalFa goes into the external file attributes, where the unzip tests use
// 0x10 for a DOS directory and 0x01 for read-only.
struct Crafted {
    std::string name, content;
    std::uint32_t externalFa = 0;
    int method = Z_DEFLATED;  // any other: `content` is stored and the method field says this
};

// An archive as other tools write them, directory entries and hostile names included.
void craft(const std::string& path, const std::vector<Crafted>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.external_fa = e.externalFa;
        // Any method other than Deflate is first written as stored (0), at level 6 and without
        // zip64. A failed ASSERT here returns only from craft, so the calling test carries on.
        ASSERT_EQ(zipOpenNewFileInZip64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        e.method == Z_DEFLATED ? Z_DEFLATED : 0, 6, 0),
                  ZIP_OK);
        // Empty content, as for directory entries, writes no data at all.
        if (!e.content.empty())
            zipWriteInFileInZip(z, e.content.data(), static_cast<unsigned>(e.content.size()));
        zipCloseFileInZip(z);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);

    // Methods minizip cannot write are patched into both headers of the entry.
    std::string bytes = readAll(path);
    for (const auto& e : entries) {
        // Deflate and stored entries already carry their real method.
        if (e.method == Z_DEFLATED || e.method == 0) continue;
        // Local headers keep the name at offset 30 and the method at offset 8; central headers
        // keep them at 46 and 10. Every occurrence of each signature is tried, and only headers
        // whose name matches are changed. Only the method field's low byte is written, so patched
        // methods must be below 256.
        for (const auto& [sig, nameAt, methodAt] : {std::tuple{std::string("PK\x03\x04", 4), 30, 8},
                                                    {std::string("PK\x01\x02", 4), 46, 10}}) {
            for (auto at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1))
                if (bytes.compare(at + nameAt, e.name.size(), e.name) == 0)
                    bytes[at + methodAt] = static_cast<char>(e.method);
        }
    }
    // The truncating rewrite replaces minizip's output with the patched bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Posts a JSON body to the zip endpoint (and, below, to the unzip endpoint) of the given server.
HttpResponse zip(const ServerProcess& s, const json& body) {
    return postJson(s.port(), "/api/file-zip", body);
}
HttpResponse unzip(const ServerProcess& s, const json& body) {
    return postJson(s.port(), "/api/file-unzip", body);
}

}  // namespace

TEST(FileZip, StreamsOneFramedEventPerFileThenCompletion) {
    ServerProcess server;
    const fs::path root = server.root();
    // Three files, one with a non-ASCII name, plus an empty directory that must produce neither an
    // entry nor an event.
    writeFile(root / "docs/a.txt", "alpha");
    writeFile(root / "docs/sub/b.txt", "beta");
    writeFile(root / "docs/报告.txt", "gamma");
    fs::create_directories(root / "docs/e");

    auto r = zip(server, {{"paths", {(root / "docs").string()}}, {"fileName", "out.zip"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_EQ(r.header("transfer-encoding"), "chunked");

    const std::string zipPath = (root / "out.zip").string();
    // percentComplete is processed times 100 over total at full double precision: 1 of 3 prints as
    // 33.333333333333336, 2 of 3 as 66.66666666666667 and 3 of 3 as 100. Entry names are relative
    // to the selected directory's parent, hence the docs/ prefix.
    const std::string want =
        "event:progress\n"
        R"(data:{"code":0,"data":{"currentFile":"docs/a.txt","processedFiles":1,"totalFiles":3,"percentComplete":33.333333333333336},"message":""})"
        "\n\n"
        "event:progress\n"
        R"(data:{"code":0,"data":{"currentFile":"docs/sub/b.txt","processedFiles":2,"totalFiles":3,"percentComplete":66.66666666666667},"message":""})"
        "\n\n"
        "event:progress\n"
        R"(data:{"code":0,"data":{"currentFile":"docs/报告.txt","processedFiles":3,"totalFiles":3,"percentComplete":100},"message":""})"
        "\n\n"
        "event:complete\n"
        R"(data:{"code":0,"data":{"message":"Compression completed successfully","zipPath":")" +
        zipPath +
        R"("},"message":""})"
        "\n\n";
    EXPECT_EQ(r.body, want);

    // A browser keeps its connection: the stream says so, and the next request is served.
    const std::string body = json{{"paths", {(root / "docs/a.txt").string()}}}.dump();
    // The POST and a following GET go out in one write, so the second response can appear only if
    // the server keeps reading after the stream ends.
    const std::string raw =
        rawExchange(server.port(),
                    "POST /api/file-zip HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body +
                        "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    const auto head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_NE(head.find("\r\nConnection: keep-alive"), std::string::npos) << head;
    // Searching past the first head finds the GET's own 200 rather than the stream's status line.
    EXPECT_NE(raw.find("HTTP/1.1 200", head.size()), std::string::npos);

    // Files only, Deflate, no date, the UTF-8 flag on the Chinese name alone.
    const auto entries = centralDirectory(readAll(zipPath));
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 8u);
        EXPECT_EQ(e.time, 0u);
        EXPECT_EQ(e.date, 0u);
        // Flag bit 0x800 marks a UTF-8 name, and only the non-ASCII name may carry it. Time and
        // date of zero mean no timestamp is recorded.
        EXPECT_EQ((e.flag & 0x800) != 0, e.name == "docs/报告.txt");
    }
}

TEST(FileZip, NamesTheArchiveAfterTheSelectionInTheFirstPathsDirectory) {
    ServerProcess server;
    const fs::path root = server.root();
    writeFile(root / "docs/a.txt", "a");
    writeFile(root / "docs/sub/b.txt", "b");
    fs::create_directories(root / "docs/e");
    writeFile(root / "other/c.txt", "c");
    writeFile(root / "report.pdf", "pdf");

    struct Row {
        std::vector<std::string> paths;
        std::string pattern;  // the archive's name
        std::vector<std::string> entries;
    };
    // Without fileName, the archive takes its base name, then an underscore, eight digits, an
    // underscore, six digits and .zip.
    const std::string stamp = R"(_\d{8}_\d{6}\.zip)";
    // A single directory gives its own name and a single file its full name with extension, while
    // several paths give "archive". Each entry is named relative to its own selected path's
    // parent, so docs/sub/b.txt becomes b.txt while other/c.txt keeps its folder.
    const Row rows[] = {
        {{"docs"}, "docs" + stamp, {"docs/a.txt", "docs/sub/b.txt"}},
        {{"report.pdf"}, R"(report\.pdf)" + stamp, {"report.pdf"}},
        {{"docs/sub/b.txt", "other"}, "archive" + stamp, {"b.txt", "other/c.txt"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        json paths = json::array();
        for (const auto& p : row.paths) paths.push_back((root / p).string());
        // targetDir names another place: it has no effect.
        auto r = zip(server, {{"paths", paths}, {"targetDir", (root / "other").string()}});
        ASSERT_EQ(r.status, 200) << r.body;
        const auto ev = events(r.body);
        ASSERT_EQ(ev.size(), row.entries.size() + 1);
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            EXPECT_EQ(ev[i].data["data"]["currentFile"], row.entries[i]);
            EXPECT_EQ(ev[i].data["data"]["processedFiles"], i + 1);
            EXPECT_EQ(ev[i].data["data"]["totalFiles"], row.entries.size());
        }
        // The first event's percentage must be exactly 100 over the entry count, for example 50
        // for two entries.
        EXPECT_EQ(ev[0].data["data"]["percentComplete"],
                  100.0 / static_cast<double>(row.entries.size()));
        const fs::path zipPath = ev.back().data["data"]["zipPath"].get<std::string>();
        // The archive lands in the first path's parent: root for docs and for report.pdf, but
        // root/docs/sub for the third row.
        EXPECT_EQ(zipPath.parent_path(), (root / row.paths[0]).parent_path());
        EXPECT_TRUE(std::regex_match(zipPath.filename().string(), std::regex(row.pattern)))
            << zipPath;
        std::vector<std::string> names;
        for (const auto& e : centralDirectory(readAll(zipPath.string()))) names.push_back(e.name);
        EXPECT_EQ(names, row.entries);
        fs::remove(zipPath);
    }
}

TEST(FileZip, RefusesBadRequestsWithTheEventStreamContentType) {
    const corvane::testing::TempDir lockDir;
    // The locked server is given a different directory through --lock, and a request naming root's
    // files must get the access-refusal message.
    ServerProcess locked({.args = {"--lock", lockDir.path()}});
    ServerProcess server;
    const fs::path root = server.root();
    writeFile(root / "a.txt", "a");

    struct Row {
        const ServerProcess* server;
        std::string body;
        std::string message;  // empty: only the prefix below is checked
        std::string prefix;
    };
    const std::string a = (root / "a.txt").string();
    // Rows cover a body that is not JSON, paths that are not an array, empty or missing paths, a
    // path outside the locked directory, and a first path whose parent (where the archive would
    // go) is missing. They also cover a missing later path and a fileName whose directories do not
    // exist.
    const Row rows[] = {
        {&server, "not json", "", "Invalid request parameters: "},
        {&server, R"({"paths": "a.txt"})", "", "Invalid request parameters: "},
        {&server, R"({"paths": []})", "At least one path is required", ""},
        {&server, R"({})", "At least one path is required", ""},
        {&locked, json{{"paths", {a}}}.dump(), "访问权限不足", ""},
        {&server, json{{"paths", {(root / "gone/x.txt").string()}}}.dump(),
         "Target directory does not exist: " + (root / "gone").string(), ""},
        {&server, json{{"paths", {a, (root / "nope.txt").string()}}}.dump(),
         "Path does not exist: " + (root / "nope.txt").string(), ""},
        {&server, json{{"paths", {a}}, {"fileName", "no/such/dir.zip"}}.dump(), "",
         "Failed to create zip file: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto r = request(row.server->port(), "POST", "/api/file-zip", row.body,
                         {{"Content-Type", "application/json"}});
        // Refusals keep the event-stream headers, yet the body is one JSON envelope with code 1
        // and null data, which r.json() parses whole.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.header("content-type"), "text/event-stream");
        EXPECT_EQ(r.header("cache-control"), "no-cache");
        EXPECT_EQ(r.header("transfer-encoding"), "chunked");
        const auto j = r.json();
        // Dumping re-serialises with keys in sorted order, so this prefix fixes code and data
        // whatever the message says.
        EXPECT_EQ(j.dump().rfind(R"({"code":1,"data":null,"message":)", 0), 0u) << r.body;
        if (!row.message.empty()) {
            EXPECT_EQ(j["message"], row.message);
        } else {
            EXPECT_EQ(j["message"].get<std::string>().rfind(row.prefix, 0), 0u) << r.body;
        }
    }
}

// A directory too deep for its full path to be opened: counting fails before any event,
// and the archive created just before stays, empty of entries.
TEST(FileZip, CountingFailureAnswersBeforeAnyEvent) {
    ServerProcess server;
    const fs::path root = server.root();
    fs::path deep = root / "deep";
    fs::create_directories(deep);
    const auto cwd = fs::current_path();
    fs::current_path(deep);
    // Twenty-four levels of 200 characters each put f.txt more than 4800 bytes below deep.
    const std::string level(200, 'd');
    for (int i = 0; i < 24; ++i) {  // relative steps: no single call sees the long path
        fs::create_directory(level);
        fs::current_path(level);
    }
    std::ofstream("f.txt") << "x";
    // The working directory belongs to the whole process, so it is restored before the server is
    // asked for anything.
    fs::current_path(cwd);

    auto r = zip(server, {{"paths", {deep.string()}}, {"fileName", "deep.zip"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["message"], "Failed to count files: File name too long");
    // The archive exists although counting failed, and it has no entries.
    EXPECT_TRUE(fs::exists(root / "deep.zip"));
    EXPECT_TRUE(centralDirectory(readAll((root / "deep.zip").string())).empty());
}

// Once an event went out, a failure is one more event carrying the error envelope, and
// nothing follows it: no completion for an archive that is not whole.
TEST(FileZip, FailureAfterTheFirstEventIsTheLastEvent) {
    ServerProcess server;
    const fs::path root = server.root();
    writeFile(root / "sel/a.txt", "a");
    // The dangling link sorts between a.txt and c.txt. It is counted, making a total of 3, but
    // fails to open once packing reaches it, after a.txt's event has gone out.
    fs::create_symlink(root / "missing-target", root / "sel/b-broken-link");
    writeFile(root / "sel/c.txt", "c");

    auto r = zip(server, {{"paths", {(root / "sel").string()}}, {"fileName", "x.zip"}});
    // Status 200 went out with the first event, so the later failure can only travel as an event.
    ASSERT_EQ(r.status, 200);
    const auto ev = events(r.body);
    ASSERT_EQ(ev.size(), 2u) << r.body;
    EXPECT_EQ(ev[0].name, "progress");
    EXPECT_EQ(ev[0].data["data"]["currentFile"], "sel/a.txt");
    EXPECT_EQ(ev[0].data["data"]["totalFiles"], 3);
    EXPECT_EQ(ev[1].name, "error");
    EXPECT_EQ(
        ev[1].data.dump(),
        R"({"code":1,"data":null,"message":"Failed to compress files: No such file or directory"})");
}

// A selection whose walk reaches the archive being written: packing the archive into
// itself would never end. It is left out, and the counts agree with what is packed.
TEST(FileZip, LeavesTheArchiveOutOfItself) {
    ServerProcess server;
    const fs::path root = server.root();
    writeFile(root / "sel/a.txt", "a");
    // A link inside sel pointing at the archive that this very request creates there.
    fs::create_symlink(root / "sel/self.zip", root / "sel/link-to-archive");

    // The archive goes into sel, the first path's parent, so walking sel meets both self.zip and
    // the link to it, and neither may be counted or packed. The total of 2 is a.txt from the first
    // path plus sel/a.txt from the walk.
    auto r = zip(server, {{"paths", {(root / "sel/a.txt").string(), (root / "sel").string()}},
                          {"fileName", "self.zip"}});
    ASSERT_EQ(r.status, 200);
    const auto ev = events(r.body);
    ASSERT_EQ(ev.size(), 3u) << r.body;
    // ev[0] is a.txt from the first path; ev[1] is the same file reached by the walk.
    EXPECT_EQ(ev[1].data["data"]["currentFile"], "sel/a.txt");
    EXPECT_EQ(ev[1].data["data"]["totalFiles"], 2);
    EXPECT_EQ(ev[2].name, "complete");
    std::vector<std::string> names;
    for (const auto& e : centralDirectory(readAll((root / "sel/self.zip").string())))
        names.push_back(e.name);
    // The same file appears under two entry names, each relative to the parent of the path that
    // selected it.
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sel/a.txt"}));
}

TEST(FileUnzip, ExtractsEntriesSkipsEscapesAndCountsEveryEntry) {
    ServerProcess server;
    const fs::path root = server.root();
    const std::string archive = (root / "in.zip").string();
    // Two entries try to escape the target, one through ../ and one through a backslash. docs/
    // carries the directory attribute, and ro.txt the read-only one.
    craft(archive, {{"../evil.txt", "evil"},
                    {"docs/", "", 0x10},
                    {"docs/a.txt", "alpha"},
                    {"..\\evil2.txt", "evil"},
                    {"docs/报告.txt", "gamma"},
                    {"ro.txt", "read only", 0x01}});
    // The target is several levels deep and does not exist yet, so extraction must create it.
    const fs::path target = root / "new/deep/target";

    auto r = unzip(
        server, {{"fileName", "in.zip"}, {"dir", root.string()}, {"targetDir", target.string()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    const auto ev = events(r.body);
    // Six entries yield only three progress events, since the escaping entries and the directory
    // entry send none. totalFiles still counts all six, while processedFiles counts only extracted
    // files, so the last progress reads 3 of 6 (50 percent) before completion.
    ASSERT_EQ(ev.size(), 4u) << r.body;
    const char* names[] = {"docs/a.txt", "docs/报告.txt", "ro.txt"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ev[i].name, "progress");
        EXPECT_EQ(ev[i].data["code"], 0);
        EXPECT_EQ(ev[i].data["data"]["currentFile"], names[i]);
        EXPECT_EQ(ev[i].data["data"]["processedFiles"], i + 1);
        EXPECT_EQ(ev[i].data["data"]["totalFiles"], 6);
        EXPECT_DOUBLE_EQ(ev[i].data["data"]["percentComplete"].get<double>(), (i + 1) * 100.0 / 6);
    }
    EXPECT_EQ(r.body.substr(r.body.find("event:complete")),
              "event:complete\n"
              R"(data:{"code":0,"data":{"dir":")" +
                  target.string() +
                  R"(","message":"Decompression completed successfully"},"message":""})"
                  "\n\n");

    EXPECT_EQ(readAll((target / "docs/a.txt").string()), "alpha");
    EXPECT_EQ(readAll((target / "docs/报告.txt").string()), "gamma");
    // The ../ entries, taken from the target, would land in new/deep, which must hold neither
    // file.
    EXPECT_FALSE(fs::exists(root / "new/deep/evil.txt"));
    EXPECT_FALSE(fs::exists(root / "new/deep/evil2.txt"));
    // The read-only attribute removes owner write from ro.txt only.
    EXPECT_EQ(fs::status(target / "ro.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_NE(fs::status(target / "docs/a.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
}

TEST(FileUnzip, ADirectoryEntryCountsInTheTotal) {
    ServerProcess server;
    const fs::path root = server.root();
    // "dir/" has a trailing slash but no directory attribute, and it must still become a
    // directory.
    craft((root / "d.zip").string(), {{"dir/", ""}, {"dir/one.txt", "1"}, {"two.txt", "2"}});
    fs::create_directories(root / "out");
    auto r = unzip(
        server,
        {{"fileName", "d.zip"}, {"dir", root.string()}, {"targetDir", (root / "out").string()}});
    const auto ev = events(r.body);
    // Events come for one.txt and two.txt (processed 1 and 2 of 3), then completion; the directory
    // entry adds only to the total.
    ASSERT_EQ(ev.size(), 3u) << r.body;
    EXPECT_EQ(ev[0].data["data"]["processedFiles"], 1);
    EXPECT_EQ(ev[1].data["data"]["processedFiles"], 2);
    EXPECT_EQ(ev[1].data["data"]["totalFiles"], 3);
    EXPECT_EQ(ev[2].name, "complete");
    EXPECT_TRUE(fs::is_directory(root / "out/dir"));
}

TEST(FileUnzip, RefusesBadRequestsBeforeTheStreamAsJson) {
    const corvane::testing::TempDir outside;
    // Each locked row has exactly one of dir and targetDir outside the locked directory, and
    // either one alone must cause a refusal.
    ServerProcess locked({.args = {"--lock", outside.path()}});
    ServerProcess server;
    const fs::path root = server.root();
    writeFile(root / "not.zip", "plain text");
    writeFile(root / "file.txt", "x");
    fs::create_directories(root / "folder.zip");
    craft((root / "ok.zip").string(), {{"a.txt", "a"}});

    struct Row {
        const ServerProcess* server;
        std::string body;
        std::string message;
    };
    const std::string r0 = root.string();
    // Rows cover an unparsable body, the two lock checks, a missing archive, and an archive path
    // that is a directory. They also cover a target that cannot be created because file.txt is a
    // regular file, and a file that is not an archive.
    const Row rows[] = {
        {&server, "not json", "Invalid request parameters: "},
        {&locked, json{{"fileName", "ok.zip"}, {"dir", r0}, {"targetDir", outside.path()}}.dump(),
         "访问权限不足"},
        {&locked, json{{"fileName", "x.zip"}, {"dir", outside.path()}, {"targetDir", r0}}.dump(),
         "访问权限不足"},
        {&server, json{{"fileName", "gone.zip"}, {"dir", r0}, {"targetDir", r0}}.dump(),
         "Zip file does not exist: " + (root / "gone.zip").string()},
        {&server, json{{"fileName", "folder.zip"}, {"dir", r0}, {"targetDir", r0}}.dump(),
         "Path is a directory, not a zip file: " + (root / "folder.zip").string()},
        {&server,
         json{{"fileName", "ok.zip"}, {"dir", r0}, {"targetDir", r0 + "/file.txt/sub"}}.dump(),
         "Failed to create target directory: Not a directory"},
        {&server, json{{"fileName", "not.zip"}, {"dir", r0}, {"targetDir", r0}}.dump(),
         "Failed to open zip file: zip: not a valid zip file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto r = request(row.server->port(), "POST", "/api/file-unzip", row.body,
                         {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400);
        // Unlike the zip refusals, these come as plain JSON, because no event stream has started
        // yet.
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
        const auto message = r.json()["message"].get<std::string>();
        EXPECT_EQ(message.rfind(row.message, 0), 0u) << message;
        EXPECT_EQ(r.json()["code"], 1);
    }
}

TEST(FileUnzip, EntryFailuresAreAnsweredOnceWhereverTheyHappen) {
    ServerProcess server;
    const fs::path root = server.root();
    struct Row {
        std::vector<Crafted> entries;
        std::string existingFile, existingDir;  // already in the target directory
        std::string message;                    // its beginning
        std::size_t eventsBefore;               // 0: the failure is the whole (400) answer
    };
    // Row one fails on the very first entry, before any event. The others fail after earlier
    // entries sent events: the file dirfile blocks the directory that dirfile/b.txt needs, an
    // existing directory blocks a file of the same name, and method 12 (bzip2) cannot be read.
    const Row rows[] = {
        {{{"taken/", ""}}, "taken", "", "Failed to create directory: ", 0},
        {{{"a.txt", "a"}, {"dirfile", "x"}, {"dirfile/b.txt", "b"}},
         "",
         "",
         "Failed to create directory: ",
         2},
        {{{"a.txt", "a"}, {"taken", "x"}}, "", "taken", "Failed to create file: Is a directory", 1},
        {{{"a.txt", "a"}, {"b.bz2", "BZh91AY", 0, 12}},
         "",
         "",
         "Failed to read file from zip: zip: unsupported compression algorithm",
         1},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const std::string name = "x" + std::to_string(n) + ".zip";
        // Each row gets its own archive and its own target directory, so one row's leftovers
        // cannot affect the next.
        const fs::path target = root / ("t" + std::to_string(n++));
        craft((root / name).string(), row.entries);
        fs::create_directories(target);
        if (!row.existingFile.empty()) writeFile(target / row.existingFile, "in the way");
        if (!row.existingDir.empty()) fs::create_directories(target / row.existingDir);

        auto r = unzip(
            server, {{"fileName", name}, {"dir", root.string()}, {"targetDir", target.string()}});
        // With no event sent yet, the failure becomes a 400 reply, yet it keeps the event-stream
        // content type, unlike the JSON refusals made before streaming.
        if (row.eventsBefore == 0) {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.header("content-type"), "text/event-stream");
            EXPECT_EQ(r.json()["message"].get<std::string>().rfind(row.message, 0), 0u) << r.body;
            continue;
        }
        ASSERT_EQ(r.status, 200);
        const auto ev = events(r.body);
        // After events have gone out, exactly one error event closes the stream.
        ASSERT_EQ(ev.size(), row.eventsBefore + 1) << r.body;
        EXPECT_EQ(ev.back().name, "error");
        EXPECT_EQ(ev.back().data["code"], 1);
        EXPECT_TRUE(ev.back().data["data"].is_null());
        EXPECT_EQ(ev.back().data["message"].get<std::string>().rfind(row.message, 0), 0u) << r.body;
    }
}

// A damaged entry after a good one: the good one stays, the client learns of the damage.
TEST(FileUnzip, CorruptEntryAfterTheFirstEventIsAnErrorEvent) {
    ServerProcess server;
    const fs::path root = server.root();
    std::string noise(20000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
    const std::string archive = (root / "bad.zip").string();
    craft(archive, {{"a.txt", "alpha"}, {"b.bin", noise}});
    std::string bytes = readAll(archive);
    // The first "b.bin" is the name in the entry's local header, which precedes the central
    // directory. The byte 200 past that name is inverted, damaging b.bin's data.
    const auto at = bytes.find("b.bin") + 5 + 200;
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;

    auto r = unzip(
        server,
        {{"fileName", "bad.zip"}, {"dir", root.string()}, {"targetDir", (root / "out").string()}});
    ASSERT_EQ(r.status, 200);
    const auto ev = events(r.body);
    ASSERT_EQ(ev.size(), 2u) << r.body;
    EXPECT_EQ(ev[0].data["data"]["currentFile"], "a.txt");
    EXPECT_EQ(ev[1].name, "error");
    EXPECT_EQ(ev[1].data["message"].get<std::string>().rfind("Failed to extract file: ", 0), 0u);
    // a.txt, extracted before the damage was met, stays on disk.
    EXPECT_EQ(readAll((root / "out/a.txt").string()), "alpha");
}

// An entry named like the archive, unpacked beside it, would empty the archive being read.
TEST(FileUnzip, NeverOverwritesTheArchiveItReads) {
    ServerProcess server;
    const fs::path root = server.root();
    const std::string archive = (root / "self.zip").string();
    // The self.zip entry sits between two others; extracting it into the archive's own directory
    // would replace the archive.
    craft(archive, {{"a.txt", "alpha"}, {"self.zip", "inner"}, {"b.txt", "beta"}});
    const std::string before = readAll(archive);

    const std::string dir = root.string();
    auto r = unzip(server, {{"fileName", "self.zip"}, {"dir", dir}, {"targetDir", dir}});
    ASSERT_EQ(r.status, 200);
    const auto ev = events(r.body);
    // a.txt's event comes first, then the error for self.zip, and b.txt is never reached.
    ASSERT_EQ(ev.size(), 2u) << r.body;
    EXPECT_EQ(ev[1].name, "error");
    EXPECT_EQ(ev[1].data["message"],
              "Failed to create file: the entry would overwrite the archive itself");
    EXPECT_EQ(readAll(archive), before);
}
