/*
 * Tests MultipartReader, which pulls a multipart body from a ByteSource callback. next() returns
 * each part's headers, and read() returns that part's data until an empty piece. The file also
 * tests boundaryOf, which finds the boundary in a Content-Type value, and SpooledData, which keeps
 * appended data in memory up to a limit and on disk beyond it. sourceOf hands out the body in
 * small fixed pieces so boundaries and headers fall across separate reads. readAll collects the
 * parts into plain structs for comparison.
 */
#include "http/multipart.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using corvane::Result;
using corvane::http::ByteSource;
using corvane::http::MultipartReader;
using corvane::http::SpooledData;

namespace {

// Hands out `body` in pieces of at most `step` bytes, as a socket might.
ByteSource sourceOf(std::string body, std::size_t step) {
    // The offset is held in a shared_ptr so that copies of the returned callable all advance one
    // position.
    auto at = std::make_shared<std::size_t>(0);
    return [body = std::move(body), step, at](char* buf, std::size_t n) -> Result<std::size_t> {
        // Once the whole body has been handed out, k is 0.
        const std::size_t k = std::min({n, step, body.size() - *at});
        std::memcpy(buf, body.data() + *at, k);
        *at += k;
        return k;
    };
}

struct Part {
    std::string name, fileName, contentType, data;
    bool operator==(const Part&) const = default;
};

Result<std::vector<Part>> readAll(const std::string& body, std::size_t step,
                                  const std::string& boundary = "XyZ") {
    MultipartReader r(sourceOf(body, step), boundary);
    std::vector<Part> out;
    for (;;) {
        auto h = r.next();
        // An error aborts the read; an empty optional means the closing boundary was reached;
        // otherwise it holds the next part's headers.
        if (!h) return h.error();
        if (!*h) return out;
        Part p{(*h)->name, (*h)->fileName, (*h)->contentType, ""};
        for (;;) {
            auto piece = r.read();
            if (!piece) return piece.error();
            // An empty piece ends the current part's data.
            if (piece->empty()) break;
            p.data += *piece;
        }
        out.push_back(p);
    }
}

// The second part's data contains a line that starts with the boundary text but goes on, and that
// line must be kept as data.
const std::string kForm =
    "--XyZ\r\nContent-Disposition: form-data; name=\"dir\"\r\n\r\n/share/photos/a.jpg\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"报告 1.txt\"\r\n"
    "Content-Type: text/plain\r\n\r\nline one\r\n--XyZnot a boundary\r\n\r\n"
    "--XyZ--\r\n";

}  // namespace

TEST(MultipartReader, ReadsPartsWhateverTheBodyIsCutInto) {
    const std::vector<Part> want = {
        {"dir", "", "", "/share/photos/a.jpg"},
        {"file", "报告 1.txt", "text/plain", "line one\r\n--XyZnot a boundary\r\n"},
    };
    // Step 1 splits every boundary and header byte by byte, while the largest step hands over the
    // whole body in one read.
    for (std::size_t step :
         {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(1 << 20)}) {
        SCOPED_TRACE(step);
        auto got = readAll(kForm, step);
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, want);
    }
}

TEST(MultipartReader, AcceptsPreambleBareLineFeedsAndExtendedNames) {
    // Covers text before the first boundary, spaces after a boundary, bare LF line ends, an
    // unquoted name, and filename* winning over filename.
    const std::string body =
        "preamble text\r\n--XyZ  \nContent-Disposition: form-data; name=file; "
        "filename*=UTF-8''%E4%B8%AD.txt; filename=\"fallback.txt\"\n\nabc\r\n--XyZ--";
    auto got = readAll(body, 5);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], (Part{"file", "中.txt", "", "abc"}));
}

TEST(MultipartReader, UnescapesOnlySeparatorsInQuotedNames) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"C:\\dir\\a\\\"b.txt\"\r\n\r\n"
        "x\r\n--XyZ--\r\n";
    auto got = readAll(body, 64);
    ASSERT_TRUE(got) << got.error().text;
    ASSERT_EQ(got->size(), 1u);
    // Only the backslash before the quote is removed; backslashes before other characters stay as
    // they are.
    EXPECT_EQ((*got)[0].fileName, R"(C:\dir\a"b.txt)");
}

TEST(MultipartReader, SkipsUnreadDataOfAPart) {
    // Calling next() without reading the first part's data must skip that data to reach the second
    // part.
    MultipartReader r(sourceOf(kForm, 4), "XyZ");
    ASSERT_TRUE(r.next());
    auto second = r.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->name, "file");
    auto end = r.next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(MultipartReader, RefusesTruncatedAndForeignBodies) {
    // The bodies lack a closing boundary or the blank line that ends the headers, and the empty
    // body has no boundary at all.
    for (const std::string& body : {
             kForm.substr(0, kForm.size() - 12),  // cut inside the last part
             std::string("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"),
             std::string(""),
             std::string("--XyZ\r\nno blank line follows"),
         }) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(readAll(body, 6));
    }
}

TEST(MultipartReader, FindsTheBoundaryInTheContentType) {
    EXPECT_EQ(*MultipartReader::boundaryOf("multipart/form-data; boundary=----abc"), "----abc");
    // The media type matches regardless of case, other parameters are skipped, and a quoted
    // boundary comes back unquoted.
    EXPECT_EQ(*MultipartReader::boundaryOf("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""),
              "a b");
    EXPECT_FALSE(MultipartReader::boundaryOf("application/json"));
    EXPECT_FALSE(MultipartReader::boundaryOf("multipart/form-data"));
    EXPECT_FALSE(MultipartReader::boundaryOf(""));
}

TEST(SpooledData, KeepsSmallDataInMemoryAndSpillsTheRestToDisk) {
    // The limit is 10 bytes, and exactly 10 bytes still stays in memory.
    SpooledData small(10);
    ASSERT_TRUE(small.append("0123456789"));
    EXPECT_FALSE(small.onDisk());

    SpooledData big(10);
    std::string want;
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        want += piece;
        ASSERT_TRUE(big.append(piece));
    }
    EXPECT_TRUE(big.onDisk());
    EXPECT_EQ(big.size(), want.size());
    std::string got;
    // replay hands the stored data, here read back from disk, to the callback in the order it was
    // appended.
    ASSERT_TRUE(big.replay([&](std::string_view s) -> Result<void> {
        got += s;
        return {};
    }));
    EXPECT_EQ(got, want);
}
