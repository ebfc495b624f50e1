/*
 * Checks the routes that change files (folder and file creation, delete, rename, move and edit)
 * against a live server. It looks both at the JSON envelope returned and at what is left on disk.
 * Most tests use Share, which locks the server to a fresh temporary directory with every switch
 * on, so any path leaving that directory must be refused. message asserts the error envelope
 * (status 400, code 1) and returns its text. Log lines printed under --log are awaited with
 * waitForOutput before the disk is checked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "integration/support/http_client.hpp"
#include "integration/support/server_process.hpp"

using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary mode, so line endings come back unchanged.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The envelope checks only record failures, so the text is returned even when they fail.
std::string message(const HttpResponse& r) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["code"], 1);
    return r.json()["message"].get<std::string>();
}

// A share locked to its own directory with every switch on.
struct Share {
    // dir is declared before server, so the directory exists when the server starts with its path,
    // and it is destroyed after the server.
    TempDir dir;
    ServerProcess server{{.args = {"--lock", dir.path(), "--del", "--rename", "--edit",
                                   "--allowFileMove", "--log"}}};
    const std::string& root() const { return dir.path(); }
    HttpResponse post(const std::string& route, const nlohmann::json& body) {
        return postJson(server.port(), route, body);
    }
};

}  // namespace

TEST(FileOps, EachSwitchRefusesBeforeReadingTheBody) {
    // Only --closeCreateDir is passed. The other four refusals show that delete, rename, move and
    // edit are off unless their flags are given.
    ServerProcess server({.args = {"--closeCreateDir"}});
    struct Row {
        std::string route, text;
    };
    const Row rows[] = {
        {"/api/dir-create", "不允许创建文件夹"}, {"/api/delete", "不允许删除操作"},
        {"/api/rename", "不允许重命名操作"},     {"/api/file-move", "不允许移动文件"},
        {"/api/edit", "不允许编辑操作"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.route);
        // The body is not JSON. Getting the refusal text rather than a parse error shows the
        // switch is checked first.
        auto got = request(server.port(), "POST", r.route, "not json",
                           {{"Content-Type", "application/json"}});
        EXPECT_EQ(got.body, R"({"code":1,"data":null,"message":")" + r.text + "\"}");
    }
    // None of the refused requests created anything in the root.
    EXPECT_TRUE(fs::is_empty(server.root()));
}

TEST(FileOps, CreatesFoldersAndEmptyFiles) {
    Share s;
    // The request is sent twice, showing that creating a folder path that already exists still
    // succeeds.
    for (int i = 0; i < 2; ++i) {
        auto r = s.post("/api/dir-create",
                        {{"dir", s.root()}, {"name", "a/b/c"}, {"content", "directory"}});
        EXPECT_EQ(r.body, R"({"code":0,"data":null,"message":""})");
    }
    EXPECT_TRUE(fs::is_directory(s.root() + "/a/b/c"));

    EXPECT_EQ(
        s.post("/api/dir-create", {{"dir", s.root()}, {"name", "new.txt"}, {"content", "txt"}})
            .status,
        200);
    EXPECT_TRUE(fs::is_regular_file(s.root() + "/new.txt"));
    std::ofstream(s.root() + "/kept.txt") << "content";
    // Creating a file that already exists leaves its content untouched.
    EXPECT_EQ(
        s.post("/api/dir-create", {{"dir", s.root()}, {"name", "kept.txt"}, {"content", "txt"}})
            .status,
        200);
    EXPECT_EQ(slurp(s.root() + "/kept.txt"), "content");

    // Unlike folders, a new file doesn't get its missing parent folders created.
    EXPECT_EQ(message(s.post("/api/dir-create",
                             {{"dir", s.root()}, {"name", "no/such/x.txt"}, {"content", "txt"}})),
              "No such file or directory");
    EXPECT_EQ(message(s.post("/api/dir-create", {{"dir", s.root()}, {"name", "../out"}})),
              "访问权限不足");
    // A non-string dir fails decoding. Only the presence of some message is checked.
    EXPECT_EQ(message(s.post("/api/dir-create", {{"dir", 5}})).empty(),
              false);  // the decoder's message
}

TEST(FileOps, DeleteStopsAtARefusedNameAndKeepsWhatFollows) {
    Share s;
    for (auto n : {"x", "z"}) std::ofstream(s.root() + "/" + n) << n;
    fs::create_directories(s.root() + "/dir/inner");
    // Names are handled in order: x is deleted, ../y is refused and ends the request, and z is
    // never reached.
    auto r = s.post("/api/delete", {{"dir", s.root()}, {"names", {"x", "../y", "z"}}});
    EXPECT_EQ(message(r), "访问权限不足");
    EXPECT_FALSE(fs::exists(s.root() + "/x"));
    EXPECT_TRUE(fs::exists(s.root() + "/z"));
    EXPECT_TRUE(s.server.waitForOutput("【删除文件】" + s.root() + "/x"));

    // A single name field is also accepted, and a folder is removed together with its contents.
    auto dir = s.post("/api/delete", {{"dir", s.root()}, {"name", "dir"}});
    EXPECT_EQ(dir.body, R"({"code":0,"data":"success","message":""})");
    EXPECT_FALSE(fs::exists(s.root() + "/dir"));

    // Deleting a name that doesn't exist still succeeds and is still logged.
    EXPECT_EQ(s.post("/api/delete", {{"dir", s.root()}, {"name", "missing"}}).status, 200);
    EXPECT_TRUE(s.server.waitForOutput("【删除文件】" + s.root() + "/missing"));

    // The share itself is never emptied by one request.
    EXPECT_EQ(message(s.post("/api/delete", {{"dir", ""}, {"name", ""}})), "不能删除共享的根目录");
    // Naming the root explicitly with an empty name is refused the same way.
    EXPECT_EQ(message(s.post("/api/delete", {{"dir", s.root()}, {"name", ""}})),
              "不能删除共享的根目录");
    EXPECT_TRUE(fs::exists(s.root() + "/z"));
}

TEST(FileOps, RenamesAndMovesWithinTheShare) {
    Share s;
    std::ofstream(s.root() + "/a.txt") << "a";
    std::ofstream(s.root() + "/b.txt") << "b";
    fs::create_directories(s.root() + "/sub");

    // Renaming onto an existing file replaces that file.
    auto r = s.post("/api/rename", {{"dir", s.root()}, {"name", "a.txt"}, {"rename", "b.txt"}});
    EXPECT_EQ(r.body, R"({"code":0,"data":"success","message":""})");
    EXPECT_EQ(slurp(s.root() + "/b.txt"), "a");  // replaced
    EXPECT_TRUE(
        s.server.waitForOutput("【重命名文件】" + s.root() + "/a.txt-->" + s.root() + "/b.txt"));

    EXPECT_EQ(message(s.post("/api/rename",
                             {{"dir", s.root()}, {"name", "b.txt"}, {"rename", "../b.txt"}})),
              "访问权限不足");
    // An existing folder as the target fails with the system's error text.
    EXPECT_EQ(
        message(s.post("/api/rename", {{"dir", s.root()}, {"name", "b.txt"}, {"rename", "sub"}})),
        "Is a directory");

    // For a move, rename holds the destination folder, and the file keeps its name.
    auto moved = s.post("/api/file-move",
                        {{"dir", s.root()}, {"name", "b.txt"}, {"rename", s.root() + "/sub"}});
    EXPECT_EQ(moved.body, R"({"code":0,"data":null,"message":""})");
    EXPECT_EQ(slurp(s.root() + "/sub/b.txt"), "a");
    // /tmp lies outside the lock, so the file stays where it is.
    EXPECT_EQ(message(s.post("/api/file-move",
                             {{"dir", s.root() + "/sub"}, {"name", "b.txt"}, {"rename", "/tmp"}})),
              "访问权限不足");
    EXPECT_TRUE(fs::exists(s.root() + "/sub/b.txt"));
}

TEST(FileOps, EditReplacesTheWholeContentKeepingPermissions) {
    Share s;
    const std::string file = s.root() + "/notes.md";
    // The old content is longer than the new, so any leftover bytes from writing in place would
    // show in the comparison.
    std::ofstream(file) << "a much longer original text\r\n";
    ::chmod(file.c_str(), 0604);

    auto r = s.post("/api/edit", {{"dir", s.root()}, {"name", "notes.md"}, {"content", "短\n"}});
    EXPECT_EQ(r.body, R"({"code":0,"data":"success","message":""})");
    EXPECT_EQ(slurp(file), "短\n");
    // The 0604 mode set before the edit survives it.
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_TRUE(s.server.waitForOutput("【编辑文件】" + file));

    // Editing never creates a missing file.
    EXPECT_EQ(
        message(s.post("/api/edit", {{"dir", s.root()}, {"name", "missing.md"}, {"content", "x"}})),
        "No such file or directory");
    EXPECT_FALSE(fs::exists(s.root() + "/missing.md"));
    EXPECT_EQ(
        message(s.post("/api/edit", {{"dir", s.root()}, {"name", "../x.md"}, {"content", "x"}})),
        "访问权限不足");

    // Only notes.md may remain in the share after all the edits.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.root())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
}
