/*
 * Answers from an in-memory file map: a directory name resolves to its index.html, a ".gz" twin is
 * preferred when gzip is accepted, names under "assets/" get long caching, and the type comes from
 * the extension.
 */
#include "http/static_files.hpp"

#include "http/mime.hpp"

namespace corvane::http {

void serveEmbedded(Context& c, const std::map<std::string, std::string_view, std::less<>>& files,
                   const std::string& name) {
    // "docs/" becomes "docs/index.html", and an empty name becomes "index.html".
    const std::string file = (name.empty() || name.back() == '/') ? name + "index.html" : name;
    auto it = files.find(file);
    if (it == files.end()) return c.string(404, "text/plain", "404 page not found");

    std::string_view data = it->second;
    // Any Accept-Encoding text containing "gzip" counts; the headers are set only when the twin
    // exists.
    if (c.header("Accept-Encoding").find("gzip") != std::string::npos) {
        if (auto gz = files.find(file + ".gz"); gz != files.end()) {
            data = gz->second;
            c.setHeader("Content-Encoding", "gzip");
            c.setHeader("Vary", "Accept-Encoding");
        }
    }
    if (file.rfind("assets/", 0) == 0) c.setHeader("Cache-Control", "public, max-age=31536000, immutable");
    std::string type = mimeByExtension(file);
    if (type.empty()) type = "application/octet-stream";
    c.string(200, type, data);  // embedded data lives for the process: no copy
}

}  // namespace corvane::http
