/*
 * Tests the file-serving helpers. parseRange turns a Range header into a whole, partial or
 * unsatisfiable answer against a file size, and httpDate and parseHttpDate convert between epoch
 * seconds and HTTP date text. serveFile writes a complete response for a path. The ServeFile
 * fixture builds a 1000-byte file with a fixed modification time in a per-test temporary
 * directory. It runs each request through a Loopback context and parses what was written, so
 * status, headers and body can be compared with slices of the known content.
 */
#include "http/file_response.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "unit/support/loopback.hpp"

using namespace corvane::http;
using corvane::testing::Loopback;
using Kind = RangeRequest::Kind;

TEST(ParseRange, ReadsByteRangesAgainstTheFileSize) {
    struct Row {
        std::string header;
        std::uint64_t size;
        Kind kind;
        // Each expected range is a start and a length, not a start and an end.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
    };
    // Traces against size 100: "bytes=-10" is the last ten bytes, so it starts at 90.
    // "bytes=95-500" is clipped to the 5 bytes left. In "bytes=0-1,200-300" the range past the end
    // is dropped and the first one kept. Headers that do not parse, such as a reversed range, a
    // missing dash or another unit, fall back to Whole rather than an error.
    const Row rows[] = {
        {"", 100, Kind::Whole, {}},
        {"bytes=0-9", 100, Kind::Partial, {{0, 10}}},
        {"bytes=90-", 100, Kind::Partial, {{90, 10}}},
        {"bytes=-10", 100, Kind::Partial, {{90, 10}}},
        {"bytes=-500", 100, Kind::Partial, {{0, 100}}},
        {"bytes=95-500", 100, Kind::Partial, {{95, 5}}},
        {"Bytes= 0-1 , 5-6", 100, Kind::Partial, {{0, 2}, {5, 2}}},
        {"bytes=0-1,200-300", 100, Kind::Partial, {{0, 2}}},
        {"bytes=100-", 100, Kind::Unsatisfiable, {}},
        {"bytes=-0", 100, Kind::Unsatisfiable, {}},
        {"bytes=5-", 0, Kind::Whole, {}},  // an empty file is sent whole
        {"bytes=9-5", 100, Kind::Whole, {}},
        {"bytes=a-b", 100, Kind::Whole, {}},
        {"bytes=5", 100, Kind::Whole, {}},
        {"items=0-5", 100, Kind::Whole, {}},
        {"bytes=0-99,0-99", 100, Kind::Whole, {}},  // more than the file in total
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.header + " of " + std::to_string(r.size));
        const auto got = parseRange(r.header, r.size);
        EXPECT_EQ(got.kind, r.kind);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (const auto& b : got.ranges) ranges.emplace_back(b.start, b.length);
        // The returned ranges are compared only for Partial; for Whole and Unsatisfiable the list
        // is not checked.
        if (r.kind == Kind::Partial) {
            EXPECT_EQ(ranges, r.ranges);
        }
    }
}

TEST(HttpDate, WritesAndReadsTheThreeForms) {
    // One instant is written in the first form and parsed back from all three forms; an impossible
    // day, free text or trailing words give nullopt.
    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_EQ(parseHttpDate("Sun, 31 Feb 1994 08:49:37 GMT"), std::nullopt);
    EXPECT_EQ(parseHttpDate("yesterday"), std::nullopt);
    EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"), std::nullopt);
}

namespace {

class ServeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name joins the process id and the test name, so concurrent runs and
        // separate tests do not share a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("serve-file-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        // Repeating a to z gives a byte at every offset that is known in advance, so a wrong range
        // shows as a wrong slice, and the content sniffs as plain text.
        for (int i = 0; i < 1000; ++i) content_ += static_cast<char>('a' + i % 26);
        file_ = write("data.bin", content_);
        // Pins the modification time so Last-Modified and the conditional requests below compare
        // against a fixed instant.
        utimbuf times{kMtime, kMtime};
        ::utime(file_.c_str(), &times);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) {
        const auto p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Serves `path` for a request with these extra header lines.
    corvane::testing::Answer serve(const std::string& path, const std::string& headers = "",
                                   const std::string& method = "GET",
                                   const std::string& presetType = "") {
        // The headers end with a blank line and no body is sent.
        Loopback lb(method + " /f HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n");
        // A Content-Type already set on the context before serveFile acts as the caller's own
        // choice of type.
        if (!presetType.empty()) lb.ctx->setHeader("Content-Type", presetType);
        serveFile(*lb.ctx, path);
        raw_ = lb.finish();
        // For HEAD, only the header block through its ending blank line is kept.
        if (method == "HEAD") raw_ = raw_.substr(0, raw_.find("\r\n\r\n") + 4);
        return corvane::testing::parseAnswer(raw_);
    }

    static constexpr std::time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
    std::filesystem::path dir_;
    std::string content_, file_, raw_;
};

}  // namespace

TEST_F(ServeFile, SendsTheWholeFileWithItsHeaders) {
    auto r = serve(file_);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, content_);
    EXPECT_EQ(r.header("content-length"), "1000");
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("last-modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");  // sniffed

    auto head = serve(file_, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "1000");
    EXPECT_EQ(raw_.size(), raw_.find("\r\n\r\n") + 4);  // no body
}

TEST_F(ServeFile, TakesTheTypeFromACallerThenTheExtensionThenTheContent) {
    // The extension beats content that would sniff as text. With no extension the content decides.
    // A preset type beats even a .pdf extension.
    EXPECT_EQ(serve(write("a.png", "plain words")).header("content-type"), "image/png");
    EXPECT_EQ(serve(write("noext", "%PDF-1.4 ...")).header("content-type"), "application/pdf");
    EXPECT_EQ(serve(write("b.pdf", "%PDF-1.4"), "", "GET", "text/plain").header("content-type"),
              "text/plain");
}

TEST_F(ServeFile, AnswersSingleSuffixAndMultipleRanges) {
    auto one = serve(file_, "Range: bytes=10-19\r\n");
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.body, content_.substr(10, 10));
    EXPECT_EQ(one.header("content-range"), "bytes 10-19/1000");
    EXPECT_EQ(one.header("content-length"), "10");

    auto suffix = serve(file_, "Range: bytes=-5\r\n");
    EXPECT_EQ(suffix.status, 206);
    EXPECT_EQ(suffix.body, content_.substr(995));
    EXPECT_EQ(suffix.header("content-range"), "bytes 995-999/1000");

    // Two ranges give a multipart/byteranges body. Each part opens with the boundary, its own
    // Content-Range and the file's type, and the body ends with the boundary followed by two
    // dashes.
    auto multi = serve(file_, "Range: bytes=0-2,990-\r\n");
    EXPECT_EQ(multi.status, 206);
    const std::string type = multi.header("content-type");
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u);
    const std::string b = type.substr(type.find('=') + 1);
    EXPECT_EQ(
        multi.body,
        "--" + b +
            "\r\nContent-Range: bytes 0-2/1000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
            content_.substr(0, 3) + "\r\n--" + b +
            "\r\nContent-Range: bytes 990-999/1000\r\nContent-Type: text/plain; "
            "charset=utf-8\r\n\r\n" +
            content_.substr(990) + "\r\n--" + b + "--\r\n");
    // Content-Length must count the whole multipart body, boundaries and part headers included.
    EXPECT_EQ(multi.header("content-length"), std::to_string(multi.body.size()));

    auto missed = serve(file_, "Range: bytes=1000-\r\n");
    EXPECT_EQ(missed.status, 416);
    // A 416 gives the full size after an asterisk, because no range could be served.
    EXPECT_EQ(missed.header("content-range"), "bytes */1000");
}

TEST_F(ServeFile, AnswersConditionalRequestsOnTheModificationTime) {
    struct Row {
        std::string headers;
        int status;
    };
    // If-Modified-Since gives 304 at or after the mtime and 200 a second before it, and an
    // unparseable date is ignored. A non-matching If-None-Match outweighs a later
    // If-Modified-Since, so the result is 200. If-Range keeps the 206 only for an exact date
    // match; a later date or any entity tag sends the whole file.
    const Row rows[] = {
        {"If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n", 304},
        {"If-Modified-Since: Wed, 15 Nov 2023 00:00:00 GMT\r\n", 304},
        {"If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", 200},
        {"If-Modified-Since: not a date\r\n", 200},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"x\"\r\nIf-Modified-Since: Wed, 15 Nov 2023 00:00:00 GMT\r\n", 200},
        {"If-Unmodified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", 412},
        {"If-Match: \"x\"\r\n", 412},
        {"Range: bytes=0-0\r\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n", 206},
        {"Range: bytes=0-0\r\nIf-Range: Tue, 14 Nov 2023 22:13:21 GMT\r\n", 200},
        {"Range: bytes=0-0\r\nIf-Range: \"etag\"\r\n", 200},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.headers);
        auto got = serve(file_, r.headers);
        EXPECT_EQ(got.status, r.status);
        // A 304 carries neither a body nor a Content-Type.
        if (r.status == 304) {
            EXPECT_EQ(got.header("content-type"), "");
            EXPECT_EQ(got.body, "");
        }
        if (r.status == 200) {
            EXPECT_EQ(got.body, content_);
        }
    }
}

TEST_F(ServeFile, AnswersMissingFilesAndDirectoriesWith404) {
    EXPECT_EQ(serve((dir_ / "missing").string()).status, 404);
    // A directory path is answered the same as a missing file.
    EXPECT_EQ(serve(dir_.string()).status, 404);
}
