#pragma once
#include <map>
#include <string>
#include <string_view>

#include "http/context.hpp"

namespace corvane::http {

// Answers with the embedded file `name` (relative to the served directory): 404 when
// missing; a ".gz" twin is sent instead when the browser accepts gzip; hashed build
// assets (below "assets/") are cached for a year.
void serveEmbedded(Context& c, const std::map<std::string, std::string_view, std::less<>>& files,
                   const std::string& name);

}  // namespace corvane::http
