#pragma once
// Content type from a file's first bytes, by the standard MIME sniffing rules for a
// resource of unknown type (WHATWG MIME Sniffing, "identifying an unknown MIME type").
#include <string>
#include <string_view>

namespace corvane::http {

// How many leading bytes the rules look at.
inline constexpr std::size_t kSniffLength = 512;

// The content type of data that starts with `head` (only its first 512 bytes count):
// HTML, XML, PDF, PostScript, text with a byte-order mark, the common image, audio,
// video, font and archive signatures; otherwise "text/plain; charset=utf-8" when no
// byte is binary, else "application/octet-stream".
std::string sniffContentType(std::string_view head);

}  // namespace corvane::http
