#pragma once
// Answers a request with a file on disk: sizes, dates, content type, byte ranges and
// conditional requests, the body streamed from disk (with sendfile(2) on Linux), never
// read whole.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"

namespace corvane::http {

// Writes the answer for the file at `path` (UTF-8): 200 with Content-Length,
// Last-Modified, Accept-Ranges "bytes" and a content type (one already set on `c` is
// kept; else by the extension of `path`, else sniffed from the first 512 bytes); 206
// for satisfiable byte ranges (multipart/byteranges for several), 416 for ranges that
// miss the file, 304 / 412 for conditional requests on the modification time, headers
// only for HEAD. A missing file answers 404, one that cannot be read 403 or 500, a
// directory 404.
void serveFile(Context& c, const std::string& path);

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

struct RangeRequest {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::vector<ByteRange> ranges;  // for Partial: in the order asked
};

// Reads a Range header against a file of `size` bytes. A header that is absent,
// malformed or not in bytes is ignored (Whole), as are ranges that together ask for
// more than the file; ranges that all start past the end are Unsatisfiable, except on
// an empty file.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

// "Sun, 06 Nov 1994 08:49:37 GMT" for a time in seconds since the epoch.
std::string httpDate(std::int64_t seconds);
// Reads the three HTTP date forms (IMF-fixdate, RFC 850, asctime); none when invalid.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace corvane::http
