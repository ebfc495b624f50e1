/*
 * Tests the directory-listing helpers. formatFileSize picks a unit and prints one decimal, and
 * FileItemBody converts to and from JSON. GetFileList reads a directory into a FileListing with
 * directories first, an extension filter, a relative-path mode and the settings' edit and delete
 * flags. walkLocalDir collects every file below a path depth-first. The TempTree fixture gives
 * each test a fresh directory and removes it afterwards.
 */
#include "request/listing.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::request {
namespace {

namespace fs = std::filesystem;

// The unit is chosen from the raw size and only then rounded, so 1048575 bytes reads "1024.0 KB",
// not "1.0 MB".
TEST(FormatFileSize, ChoosesTheUnitBeforeRounding) {
    const std::pair<std::int64_t, std::string> rows[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {2097152, "2.0 MB"},
        {1073741824, "1.0 GB"},
        {INT64_MAX, "8.0 EB"},
    };
    for (const auto& [size, want] : rows) EXPECT_EQ(formatFileSize(size), want) << size;
}

// Seven keys are written in a fixed order, with empty strings for unset text and null for empty
// children. Reading tolerates extra keys such as ext, w and h.
TEST(FileItemBodyJson, WritesSevenKeysInOrderAndReadsListingEntries) {
    FileItemBody f;
    f.Name = "a.txt";
    f.Type = "file";
    f.FullPath = "/s/a.txt";
    EXPECT_EQ(nlohmann::ordered_json(f).dump(),
              R"({"name":"a.txt","type":"file","fullPath":"/s/a.txt","size":"","createdAt":"","relPath":"","children":null})");

    const auto back = nlohmann::json::parse(
                          R"({"createdAt":"2024-12-05 13:04:05","createdAtInt":1,"ext":".txt","fullPath":"/s/a.txt",
                              "h":0,"name":"a.txt","size":"1.0 KB","type":"file","w":0,
                              "children":[{"name":"c"}]})")
                          .get<FileItemBody>();
    EXPECT_EQ(back.Name, "a.txt");
    EXPECT_EQ(back.Size, "1.0 KB");
    EXPECT_EQ(back.CreatedAt, "2024-12-05 13:04:05");
    ASSERT_EQ(back.Children.size(), 1u);
    EXPECT_EQ(back.Children[0].Name, "c");
}

// Parses appendJson's output into ordered_json so that the key order written can be checked.
nlohmann::ordered_json json(const FileListing& l) {
    std::string text;
    l.appendJson(text);
    return nlohmann::ordered_json::parse(text);
}

class TempTree : public testing::Test {
  protected:
    void SetUp() override {
        // The pid plus the test name gives each test its own tree, even across parallel runs.
        root_ = fs::temp_directory_path() / ("corvane-listing-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // Restores access to "locked" before removal, since one test leaves it with no
        // permissions. The error_code overloads keep tests without that directory from throwing.
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    void file(const std::string& rel, const std::string& content = "x") {
        fs::create_directories((root_ / rel).parent_path());
        // Binary mode keeps the byte count exact, for example 1536 bytes for b.txt.
        std::ofstream(root_ / rel, std::ios::binary) << content;
    }
    std::vector<std::string> names(const FileListing& l) {
        std::vector<std::string> out;
        for (const auto& e : l.files) out.push_back(e.name);
        return out;
    }
    fs::path root_;
};

// Directories come before files, each group in byte order, so uppercase sorts first: "B" before
// "a-dir" and "A.txt" before "a.txt".
TEST_F(TempTree, ListsDirectoriesFirstInByteOrder) {
    file("a.txt");
    file("A.txt");
    file("b.txt", std::string(1536, 'x'));
    fs::create_directories(root_ / "B");
    fs::create_directories(root_ / "a-dir");
    run::ParamsI params;
    // AllowEdit shows up as edit, and del stays false by default.
    params.AllowEdit = true;
    auto l = GetFileList(params, root_.string(), requestBody{});
    ASSERT_TRUE(l) << l.error().text;
    EXPECT_EQ(names(*l), (std::vector<std::string>{"B", "a-dir", "A.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(l->dirCount, 2);
    EXPECT_EQ(l->fileCount, 3);
    EXPECT_EQ(l->path, root_.string());
    EXPECT_EQ(l->separator, "/");
    EXPECT_TRUE(l->edit);
    EXPECT_FALSE(l->del);
    const auto& b = l->files[4];
    // 1536 bytes is 1.5 × 1024, giving "1.5 KB".
    EXPECT_EQ(b.size, "1.5 KB");
    EXPECT_EQ(b.fullPath, (root_ / "b.txt").string());
    // Directories show size "0 B" and type "directory".
    EXPECT_EQ(l->files[0].size, "0 B");
    EXPECT_EQ(l->files[0].type, "directory");
}

TEST_F(TempTree, ExtAndExtFilter) {
    file("photo.png");
    file("photo.PNG");
    file("notes.txt");
    file(".gitignore");
    file("README");
    fs::create_directories(root_ / "dir.png.d");
    run::ParamsI params;

    auto all = GetFileList(params, root_.string(), requestBody{});
    ASSERT_TRUE(all);
    std::map<std::string, std::string> ext;
    for (const auto& e : all->files) ext[e.name] = e.ext;
    // ext runs from the last dot with its case kept. ".gitignore" is its own extension, README has
    // none, and a directory gets one too.
    EXPECT_EQ(ext[".gitignore"], ".gitignore");
    EXPECT_EQ(ext["README"], "");
    EXPECT_EQ(ext["photo.PNG"], ".PNG");
    EXPECT_EQ(ext["dir.png.d"], ".d");

    requestBody filter;
    // The filter matches case-sensitively, so photo.PNG, notes.txt, .gitignore and README are
    // dropped. The directory dir.png.d is kept even though its ext is ".d".
    filter.ExtFilter = {".png"};
    auto kept = GetFileList(params, root_.string(), filter);
    ASSERT_TRUE(kept);
    EXPECT_EQ(names(*kept), (std::vector<std::string>{"dir.png.d", "photo.png"}));
    EXPECT_EQ(kept->dirCount, 1);
    EXPECT_EQ(kept->fileCount, 1);
}

TEST_F(TempTree, ADanglingLinkIsAFileWithTheLinksOwnTime) {
    // The target does not exist, so the entry is a file, and its time is the link's own, near now
    // within 60 seconds.
    fs::create_symlink(root_ / "gone", root_ / "dangling");
    auto l = GetFileList(run::ParamsI{}, root_.string(), requestBody{});
    ASSERT_TRUE(l) << l.error().text;
    ASSERT_EQ(l->files.size(), 1u);
    EXPECT_EQ(l->files[0].type, "file");
    EXPECT_NEAR(static_cast<double>(l->files[0].createdAtInt), static_cast<double>(std::time(nullptr)),
                60.0);
}

TEST_F(TempTree, EmptyDirectoryHasNullFiles) {
    auto l = GetFileList(run::ParamsI{}, root_.string(), requestBody{});
    ASSERT_TRUE(l);
    const auto j = json(*l);
    // An empty directory gives files as null, not an empty array.
    EXPECT_TRUE(j["files"].is_null());
    EXPECT_EQ(j["dirCount"], 0);
    EXPECT_EQ(j["fileCount"], 0);
}

TEST_F(TempTree, KeysAreInByteOrder) {
    file("a.txt");
    auto l = GetFileList(run::ParamsI{}, root_.string(), requestBody{});
    ASSERT_TRUE(l);
    const auto j = json(*l);
    auto keys = [](const nlohmann::ordered_json& o) {
        std::vector<std::string> k;
        for (const auto& [key, v] : o.items()) k.push_back(key);
        return k;
    };
    const auto top = keys(j);
    const auto entry = keys(j["files"][0]);
    EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
    EXPECT_TRUE(std::is_sorted(entry.begin(), entry.end()));
    // Both the listing and each entry have nine keys, written in byte order.
    EXPECT_EQ(top.size(), 9u);
    EXPECT_EQ(entry.size(), 9u);
}

TEST_F(TempTree, RelativePathModeUnderALock) {
    file("photos/2024/a.txt");
    run::ParamsI params;
    params.LockDir = root_.string();
    // UseRelPath shows the path relative to LockDir: "." at the lock itself and "photos/2024"
    // below it. An entry's fullPath stays absolute.
    params.UseRelPath = true;
    auto top = GetFileList(params, root_.string(), requestBody{});
    ASSERT_TRUE(top);
    EXPECT_EQ(top->path, ".");
    EXPECT_EQ(top->files[0].fullPath, (root_ / "photos").string());
    auto below = GetFileList(params, (root_ / "photos/2024").string(), requestBody{});
    ASSERT_TRUE(below);
    EXPECT_EQ(below->path, "photos/2024");

    // Without a lock the mode has no effect, and the absolute path is shown.
    params.LockDir.clear();  // the mode needs a lock
    auto plain = GetFileList(params, root_.string(), requestBody{});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->path, root_.string());
}

TEST_F(TempTree, MissingDirectoryIsTheFileSystemsError) {
    auto l = GetFileList(run::ParamsI{}, (root_ / "nope").string(), requestBody{});
    ASSERT_FALSE(l);
    // The failure text is the message of the standard no-such-file error code.
    EXPECT_EQ(l.error().text, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Only files are yielded, depth-first in name order. The empty directory sub/e adds nothing, and
// Name is the base name.
TEST_F(TempTree, WalkIsDepthFirstInNameOrderAndSkipsEmptyDirectories) {
    file("a.txt");
    file("sub/x.txt");
    fs::create_directories(root_ / "sub/e");
    file("z.txt");
    file("sub2/B/y.txt");
    auto w = walkLocalDir(root_.string());
    ASSERT_TRUE(w) << w.error().text;
    std::vector<std::string> got;
    for (const auto& f : *w) {
        EXPECT_EQ(f.Type, "file");
        got.push_back(f.FullPath);
    }
    const auto r = root_.string();
    // Each directory is walked where it sorts, so everything under sub comes before sub2, and
    // z.txt comes last.
    EXPECT_EQ(got, (std::vector<std::string>{r + "/a.txt", r + "/sub/x.txt", r + "/sub2/B/y.txt",
                                             r + "/z.txt"}));
    EXPECT_EQ((*w)[1].Name, "x.txt");
}

TEST_F(TempTree, WalkOfAFileOrAMissingPath) {
    file("one.txt");
    // Walking a file yields just that file.
    auto single = walkLocalDir((root_ / "one.txt").string());
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].FullPath, (root_ / "one.txt").string());
    EXPECT_EQ((*single)[0].Name, "one.txt");

    // A missing path is an error, not an empty list.
    EXPECT_FALSE(walkLocalDir((root_ / "missing").string()));
}

TEST_F(TempTree, WalkSkipsAnUnreadableSubdirectory) {
    // The superuser can read a directory even with no permissions, so the case cannot be made.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    file("one.txt");
    file("locked/secret.txt");
    file("open.txt");
    fs::permissions(root_ / "locked", fs::perms::none);
    auto w = walkLocalDir(root_.string());
    ASSERT_TRUE(w);
    std::vector<std::string> got;
    for (const auto& f : *w) got.push_back(f.Name);
    // An unreadable subdirectory is skipped silently during a walk, yet walking it directly fails.
    EXPECT_EQ(got, (std::vector<std::string>{"one.txt", "open.txt"}));
    EXPECT_FALSE(walkLocalDir((root_ / "locked").string()));
}

TEST_F(TempTree, WalkKeepsARelativeDirectoryRelative) {
    file("d/sub/x.txt");
    const auto old = fs::current_path();
    fs::current_path(root_);
    // "./" and the trailing slash are cleaned away, but the path stays relative, giving
    // "d/sub/x.txt".
    auto w = walkLocalDir("d/./");
    // The working directory is restored before any assertion, so a failure cannot leave later
    // tests in root_.
    fs::current_path(old);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 1u);
    EXPECT_EQ((*w)[0].FullPath, "d/sub/x.txt");
}

}  // namespace
}  // namespace corvane::request
