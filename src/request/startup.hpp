#pragma once
#include <string>

#include "common/result.hpp"

namespace corvane::request {

// Enters a directory: empty path -> "" and nothing changes; a missing path -> the
// current directory; otherwise the absolute directory now current, or the error.
Result<std::string> ChDir(const std::string& path);

// Opens the URL in the host's browser; prints the error when that fails.
void OpenBrowser(const std::string& url);

}  // namespace corvane::request
