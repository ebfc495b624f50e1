/*
 * Maps a file name's extension to a Content-Type from a fixed table. The lookup ignores letter
 * case, and text types carry "charset=utf-8". An unknown or missing extension yields an empty
 * string; serveFile then sniffs the type from the file's content.
 */
#include "http/mime.hpp"

#include <algorithm>
#include <map>

namespace corvane::http {

std::string mimeByExtension(std::string_view fileName) {
    // `std::less<>` allows transparent lookups. As a function-local static, the table is built
    // once, on first use.
    static const std::map<std::string, std::string, std::less<>> kTypes = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".ogg", "audio/ogg"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".flac", "audio/flac"},
        {".m4a", "audio/mp4"},
        {".mkv", "video/x-matroska"},
        {".mov", "video/quicktime"},
        {".zip", "application/zip"},
        {".gz", "application/gzip"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".bmp", "image/bmp"},
    };
    // Both separators are handled, so a dot in a directory name of a Windows or POSIX path is
    // never taken as the extension.
    const auto slash = fileName.find_last_of("/\\");
    const auto base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    // Uses the last dot: "a.tar.gz" gives ".gz" and "Photo.JPG" gives ".jpg". ".bashrc" gives
    // ".bashrc", which is not listed, so the result is empty.
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext(base.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    auto it = kTypes.find(ext);
    return it == kTypes.end() ? std::string() : it->second;
}

}  // namespace corvane::http
