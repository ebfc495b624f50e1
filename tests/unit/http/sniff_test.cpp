/*
 * Checks sniffContentType, which picks a MIME type from the first bytes of content. It recognises
 * markup after optional leading whitespace, byte-order marks, and fixed signatures for documents,
 * images, media, archives and fonts. Any other content is octet-stream if a binary control byte
 * appears and plain UTF-8 text otherwise.
 */
#include "http/sniff.hpp"

#include <gtest/gtest.h>

using corvane::http::sniffContentType;

TEST(SniffContentType, FollowsTheStandardTables) {
    using namespace std::string_literals;
    struct Row {
        std::string head, want;
    };
    // Markup patterns match without regard to case, but a tag or comment opener counts only when a
    // tag-ending byte such as a space or > follows it.
    const Row rows[] = {
        {"", "text/plain; charset=utf-8"},
        {"hello, world\n", "text/plain; charset=utf-8"},
        {"\n\t <!doctype html><html>", "text/html; charset=utf-8"},
        {"<HtMl>", "text/html; charset=utf-8"},
        {"<b>bold", "text/html; charset=utf-8"},
        {"<body", "text/plain; charset=utf-8"},  // no tag-ending byte
        {"<bodyx>", "text/plain; charset=utf-8"},
        {"  <!-- note", "text/html; charset=utf-8"},
        {"<!--note", "text/plain; charset=utf-8"},  // a comment needs its tag-ending byte too
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"%PDF-1.7\n", "application/pdf"},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
        {"\xFF\xFEt\0"s, "text/plain; charset=utf-16le"},
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"GIF89a", "image/gif"},
        {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
        {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
        {"\0\0\0\x18"
         "ftypmp42\0\0\0\0mp42isom"s,
         "video/mp4"},
        {"\x1A\x45\xDF\xA3", "video/webm"},
        {"ID3\x03", "audio/mpeg"},
        {"PK\x03\x04", "application/zip"},
        {std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"text then \x01 binary", "application/octet-stream"},
        {"tab\tand\r\nline feeds\x1b[0m", "text/plain; charset=utf-8"},  // ESC is text
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.head));
        EXPECT_EQ(sniffContentType(r.head), r.want);
    }
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
    // A binary byte just past the first 512 bytes is not looked at, while the same byte at index
    // 511 makes the result octet-stream.
    std::string head(512, 'a');
    EXPECT_EQ(sniffContentType(head + "\x01"), "text/plain; charset=utf-8");
    head[511] = '\x01';
    EXPECT_EQ(sniffContentType(head), "application/octet-stream");
}
