/*
 * Picks a content type for a resource's first bytes by testing fixed rules in a set order, and the
 * first rule that matches decides. sniffContentType cuts the input to kSniffLength bytes. It then
 * tries HTML tags after leading whitespace, the XML, PDF and PostScript prefixes, three byte-order
 * marks, a table of exact or masked signatures, and an MP4 box check. Only when all of these miss
 * does it scan the bytes: any binary control byte gives a generic binary type, otherwise plain
 * UTF-8 text. Empty input matches nothing and ends as plain text.
 */
#include "http/sniff.hpp"

#include <cstdint>

namespace corvane::http {

namespace {

bool isWhitespace(unsigned char b) {
    return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A binary data byte: a control character that text does not use.
bool isBinary(unsigned char b) {
    return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// Returns the view past the leading whitespace bytes; input that is all whitespace gives an empty
// view.
std::string_view skipWhitespace(std::string_view s) {
    while (!s.empty() && isWhitespace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

// Case-insensitive prefix for the HTML patterns: ASCII letters compare without case.
bool startsNoCase(std::string_view s, std::string_view pattern) {
    if (s.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(s[i]),
                      b = static_cast<unsigned char>(pattern[i]);
        // Clearing bit 0x20 folds a lowercase letter onto its capital, e.g. 'h' (0x68) becomes 'H'
        // (0x48). It is done only when the pattern byte is a capital letter, so '<', '!' and '-'
        // compare exactly.
        if (b >= 'A' && b <= 'Z') a &= 0xDF;
        if (a != b) return false;
    }
    return true;
}

// An HTML pattern: after leading whitespace, the tag without case, then a tag-ending
// byte (blank or '>').
bool htmlTag(std::string_view s, std::string_view tag) {
    s = skipWhitespace(s);
    // The tag needs one more byte after it, so data ending right after "<html" is not HTML. The
    // end check also keeps "<abbr" from counting as "<A", since 'b' is neither blank nor '>'.
    if (!startsNoCase(s, tag) || s.size() <= tag.size()) return false;
    const char end = s[tag.size()];
    return end == ' ' || end == '>';
}

// A masked pattern: '?' in `pattern` matches any byte.
bool masked(std::string_view s, std::string_view pattern) {
    if (s.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && s[i] != pattern[i]) return false;
    return true;
}

bool starts(std::string_view s, std::string_view prefix) {
    // substr clamps to the size of s, so shorter data compares unequal and is never read past its
    // end.
    return s.substr(0, prefix.size()) == prefix;
}

// Reads four bytes from `at` as a big-endian number; the caller must make sure at + 4 bytes exist.
std::uint32_t be32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

// "matches the signature for MP4": an ftyp box naming an mp4 brand.
bool isMp4(std::string_view s) {
    if (s.size() < 12) return false;
    const std::uint32_t boxSize = be32(s, 0);
    // The box size from the first four bytes must be at least 12, a multiple of 4 and inside the
    // sniffed bytes, which keeps the brand scan below in range.
    if (boxSize < 12 || s.size() < boxSize || boxSize % 4 != 0) return false;
    if (s.substr(4, 4) != "ftyp") return false;
    if (s.substr(8, 3) == "mp4") return true;
    // Bytes 8 to 10 are checked first, then every 4 bytes from offset 16, skipping bytes 12 to 15.
    // With a box size of 24 the loop checks offsets 16 and 20.
    for (std::size_t at = 16; at + 3 <= boxSize; at += 4)
        if (s.substr(at, 3) == "mp4") return true;
    return false;
}

}  // namespace

std::string sniffContentType(std::string_view head) {
    // substr clamps, so a head shorter than kSniffLength is used whole.
    const std::string_view s = head.substr(0, kSniffLength);

    static constexpr std::string_view kHtmlTags[] = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
        "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
        "<!--",
    };
    // HTML is tested first, so data that starts with "<!--" is HTML whatever follows.
    for (auto tag : kHtmlTags)
        if (htmlTag(s, tag)) return "text/html; charset=utf-8";
    if (starts(skipWhitespace(s), "<?xml")) return "text/xml; charset=utf-8";
    if (starts(s, "%PDF-")) return "application/pdf";
    if (starts(s, "%!PS-Adobe-")) return "application/postscript";

    // The byte-order marks are checked after the markup rules but before the signature table.
    if (starts(s, "\xFE\xFF")) return "text/plain; charset=utf-16be";
    if (starts(s, "\xFF\xFE")) return "text/plain; charset=utf-16le";
    if (starts(s, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

    struct Sig {
        std::string_view pattern;
        const char* type;
        bool wild = false;  // '?' in `pattern` matches any byte; elsewhere '?' is itself
    };
    using namespace std::string_view_literals;
    static constexpr Sig kSigs[] = {
        // images
        {"\x00\x00\x01\x00"sv, "image/x-icon"},
        {"\x00\x00\x02\x00"sv, "image/x-icon"},
        {"BM"sv, "image/bmp"},
        {"GIF87a"sv, "image/gif"},
        {"GIF89a"sv, "image/gif"},
        {"RIFF????WEBPVP"sv, "image/webp", true},
        {"\x89PNG\r\n\x1A\n"sv, "image/png"},
        {"\xFF\xD8\xFF"sv, "image/jpeg"},
        // audio and video
        {"FORM????AIFF"sv, "audio/aiff", true},
        {"ID3"sv, "audio/mpeg"},
        {"OggS\x00"sv, "application/ogg"},
        {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
        {"RIFF????AVI "sv, "video/avi", true},
        {"RIFF????WAVE"sv, "audio/wave", true},
        {"\x1A\x45\xDF\xA3"sv, "video/webm"},
        // fonts; an embedded OpenType font has "LP" after 34 bytes of header
        {"??????????????????????????????????LP"sv, "application/vnd.ms-fontobject", true},
        {"\x00\x01\x00\x00"sv, "font/ttf"},
        {"OTTO"sv, "font/otf"},
        {"ttcf"sv, "font/collection"},
        {"wOFF"sv, "font/woff"},
        {"wOF2"sv, "font/woff2"},
        // archives
        {"\x1F\x8B\x08"sv, "application/x-gzip"},
        {"PK\x03\x04"sv, "application/zip"},
        {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
        {"\x00\x61\x73\x6D"sv, "application/wasm"},
    };
    // Each entry is tried in table order and the first match returns. Entries flagged wild go
    // through masked, the rest through an exact prefix compare, so a '?' in an unflagged pattern
    // matches only '?'. A masked pattern longer than the data never matches: the 36-byte font
    // pattern needs at least 36 bytes.
    for (const auto& sig : kSigs)
        if (sig.wild ? masked(s, sig.pattern) : starts(s, sig.pattern)) return sig.type;
    // The MP4 test runs only after every table entry has missed.
    if (isMp4(s)) return "video/mp4";

    // Reached only when no rule matched; a single binary byte anywhere in the sniffed bytes makes
    // the whole resource binary.
    for (const char ch : s)
        if (isBinary(static_cast<unsigned char>(ch))) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

}  // namespace corvane::http
