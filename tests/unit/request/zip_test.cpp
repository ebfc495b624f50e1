/*
 * Tests the zip request helpers and the file-zip handler: the JSON form of ZipProgress, the
 * archive name built from the selected paths, file counting, and how HandleFileZip reports a
 * failure while writing the archive. The handler runs through a Loopback that feeds it a raw HTTP
 * request and returns the whole raw answer, which for this handler is a chunked stream of
 * server-sent events.
 */
#include "request/zip.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include "unit/support/loopback.hpp"

namespace fs = std::filesystem;
using corvane::request::countFiles;
using corvane::request::generateZipFileName;
using corvane::request::ZipProgress;

namespace {

class Scratch {
  public:
    // mkdtemp creates a private directory, and the destructor deletes it with all its contents,
    // ignoring errors.
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "zip-handler-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path operator/(const std::string& rel) const { return dir_ / rel; }
    void write(const std::string& rel, const std::string& content) const {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << content;
    }

  private:
    fs::path dir_;
};

// Runs the zip handler on an in-memory request and returns the raw answer.
std::string postZip(const std::string& body) {
    // Content-Length is computed from the body, so the request is complete exactly as written.
    corvane::testing::Loopback lb("POST /api/file-zip HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    corvane::request::HandleFileZip(*lb.ctx);
    return lb.finish();
}

}  // namespace

TEST(ZipProgress, WritesItsFieldsInOrderAndWholePercentagesWithoutFraction) {
    // The ordered_json conversion keeps the fields in declaration order; 100/3 prints at full
    // double precision, while 50 prints as an integer with no trailing .0.
    nlohmann::ordered_json third = ZipProgress{"a/b.txt", 1, 3, 100.0 / 3};
    EXPECT_EQ(
        third.dump(),
        R"({"currentFile":"a/b.txt","processedFiles":1,"totalFiles":3,"percentComplete":33.333333333333336})");
    nlohmann::ordered_json half = ZipProgress{"x", 1, 2, 50};
    EXPECT_EQ(half.dump(),
              R"({"currentFile":"x","processedFiles":1,"totalFiles":2,"percentComplete":50})");
}

TEST(GenerateZipFileName, NamesOneSelectionAfterItselfAndSeveralAsArchive) {
    // Generated names end in an underscore, eight digits, an underscore, six digits and .zip; a
    // single path gives its last component, even with a trailing slash, and zero or several paths
    // give archive.
    const std::string stamp = R"(_\d{8}_\d{6}\.zip)";
    struct Row {
        std::vector<std::string> paths;
        std::string pattern;
    };
    const Row rows[] = {
        {{"/share/report.pdf"}, R"(report\.pdf)" + stamp},
        {{"/share/docs/"}, "docs" + stamp},
        {{"docs"}, "docs" + stamp},
        {{"/share/a", "/share/b"}, "archive" + stamp},
        {{}, "archive" + stamp},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pattern);
        const auto name = generateZipFileName(r.paths);
        EXPECT_TRUE(std::regex_match(name, std::regex(r.pattern))) << name;
    }
}

TEST(CountFiles, CountsFilesAndLinksButNotDirectories) {
    Scratch s;
    s.write("d/a.txt", "a");
    s.write("d/sub/b.txt", "b");
    fs::create_directories(s / "d/empty");
    // The directory link counts as one file and is not followed, so d holds a.txt, sub/b.txt and
    // the link, which makes 3, while the empty directory adds nothing.
    fs::create_directory_symlink(s / "d/sub", s / "d/link-to-dir");  // counted, not followed
    EXPECT_EQ(*countFiles((s / "d").string()), 3);
    EXPECT_EQ(*countFiles((s / "d/a.txt").string()), 1);
    auto missing = countFiles((s / "nope").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory");
}

// The central directory is written last; when that write fails the client must hear of
// it, not be told that an unreadable archive is complete.
TEST(HandleFileZip, AFailureWhileFinishingTheArchiveIsTheLastEvent) {
    Scratch s;
    std::mt19937 gen(7);
    std::string noise(50000, '\0');
    for (auto& c : noise) c = static_cast<char>(gen());
    s.write("sel/a.bin", noise);
    s.write("sel/b.txt", std::string(30000, 'b'));
    const std::string body =
        nlohmann::json{{"paths", {(s / "sel").string()}}, {"fileName", "x.zip"}}.dump();

    // A first run shows where the central directory starts; the archive is the same
    // byte for byte each time, so the second run may write everything up to there.
    ASSERT_NE(postZip(body).find("event:complete"), std::string::npos);
    std::ifstream in(s / "x.zip", std::ios::binary);
    std::string zip((std::istreambuf_iterator<char>(in)), {});
    const auto eocd = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(eocd, std::string::npos);
    // Bytes 16 to 18 of the end record hold the low three bytes of the central directory offset,
    // which is enough for this archive of well under 16 MiB.
    const auto dirOffset = static_cast<unsigned char>(zip[eocd + 16]) |
                           static_cast<unsigned char>(zip[eocd + 17]) << 8 |
                           static_cast<unsigned char>(zip[eocd + 18]) << 16;

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old;
    // Capping the file size at that offset lets all the entry data through but makes the central
    // directory write fail with EFBIG, which is reported as File too large.
    capped.rlim_cur = static_cast<rlim_t>(dirOffset);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    const std::string answer = postZip(body);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // Progress events still arrive, no complete event is sent, and the error event with code 1 is
    // the last thing before the zero-length chunk that ends the chunked stream.
    EXPECT_NE(answer.find("event:progress\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("event:complete"), std::string::npos) << answer;
    const std::string last =
        "event:error\n"
        R"(data:{"code":1,"data":null,"message":"Failed to compress files: File too large"})"
        "\n\n";
    const auto at = answer.find(last);
    ASSERT_NE(at, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(at + last.size()), "\r\n0\r\n\r\n");  // only the end of the chunks
}
