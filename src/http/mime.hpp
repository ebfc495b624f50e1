#pragma once
#include <string>
#include <string_view>

namespace corvane::http {

// Content type for a file name's extension (case-insensitive), with "; charset=utf-8"
// for text types; empty when the extension is unknown.
std::string mimeByExtension(std::string_view fileName);

}  // namespace corvane::http
