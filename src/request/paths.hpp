#pragma once
// The shared tree: the request record of the file endpoints, the path algebra of both
// host flavours, and the access rule of the locked directory.
//
// How a handler gets a path it may touch
// --------------------------------------
// Only through a checked accessor: `allowedPath(params, path)` for a path taken from a
// query or form field, or the checked methods of `requestBody` (`fullPath`,
// `allFullPaths`, `renameFullPath`, `dirPath`) for a decoded body. Each one refuses a
// path holding a NUL byte (kNulInPath), applies `isPathAllowed` with the request's one
// settings snapshot and, on refusal, returns kAccessDenied; hand that Error straight to
// `errorResponse`. The returned text is the path as requested (a relative path stays
// relative: it resolves against the working directory, which is the locked directory
// when one is set), so log lines and change notices show what the client sent.
//
//     auto from = body->fullPath(*params);
//     if (!from) return errorResponse(c, from.error());
//     ... touch only *from ...
//
// The unchecked `get*` methods and the pure functions below are path algebra: they never
// decide whether a path may be touched.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "run/params.hpp"

namespace corvane::request {

inline constexpr const char* kNulInPath = "路径不能包含空字符";

// The two path flavours. Windows: drive letters and UNC volumes, "\" and "/" both read as
// separators, "\" written. Posix: one root, "/".
enum class PathStyle { Windows, Posix };

#if defined(_WIN32)
inline constexpr PathStyle kHostStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kHostStyle = PathStyle::Posix;
#endif

// ---- path algebra: pure string functions ----

char pathSeparator(PathStyle style = kHostStyle);
// The volume at the start of `path` ("C:", "\\host\share"); always empty for Posix.
std::string volumeName(std::string_view path, PathStyle style = kHostStyle);
// A volume and a root ("C:\a", "/a"); "\a" and "C:a" are not absolute on Windows.
bool isAbsPath(std::string_view path, PathStyle style = kHostStyle);
// Collapses repeated separators, drops ".", lets ".." remove the component before it (a
// ".." right after a root is dropped), writes the style's separator; "" becomes ".".
std::string cleanPath(std::string_view path, PathStyle style = kHostStyle);
// The non-empty parts with one separator between them, cleaned; "." when all are empty.
std::string joinPath(std::string_view a, std::string_view b, PathStyle style = kHostStyle);
// The path without its last component, cleaned ("C:\a\b.txt" -> "C:\a", "C:\x" -> "C:\").
std::string parentDir(std::string_view path, PathStyle style = kHostStyle);
// `path` made absolute against the working directory `cwd` (itself absolute), cleaned.
std::string absPath(std::string_view path, std::string_view cwd, PathStyle style = kHostStyle);
// The prefix test of the access rule on an absolute, cleaned path: `abs` equals `lockDir`
// or continues it after a separator; exact bytes, case-sensitive, links not resolved.
bool isWithinDir(std::string_view abs, std::string_view lockDir, PathStyle style = kHostStyle);

// The relative path from `base` to `target` in the style's separators; none when there is
// none (different volumes, one absolute and one relative). Windows compares names
// without regard to ASCII case, as its file systems do.
std::optional<std::string> relPath(std::string_view base, std::string_view target,
                                   PathStyle style = kHostStyle);
// `target` lies at or below `base`: a relative path exists, is not absolute and does not
// begin with "..". Keeps unzipped entries inside their target directory.
bool isSubPath(std::string_view base, std::string_view target, PathStyle style = kHostStyle);
// `relPath` with "/" separators; "." for the same directory, "" when there is none.
std::string getPathRel(std::string_view base, std::string_view target, PathStyle style = kHostStyle);
// The folder that a selection of files shares, as sync needs it: "" for no paths, the
// parent for one; on Windows "/" when the drives differ and "C:" for files directly under
// C:\. Posix mirrors it: "/" for files directly under the root or for an absolute first
// path that shares nothing with a relative one.
std::string findShortestCommonPath(const std::vector<std::string>& paths,
                                   PathStyle style = kHostStyle);
// Each of < > : " / \ | ? * becomes "_"; nothing else changes.
std::string sanitizeFileName(std::string_view name);

// ---- the host ----

// `path` made absolute against the process's working directory and cleaned. Fails only
// when no full path can be formed (the working directory is gone, a NUL byte).
Result<std::string> getRealDirPath(const std::string& path);

// The access rule: with no locked directory every path is allowed; otherwise the
// resolved path must be the locked directory or lie below it. In debug mode prints the
// resolved path, the locked directory and the request on one line.
bool isPathAllowed(const run::ParamsI& params, const std::string& path);

// The checked accessor: `path` itself when it holds no NUL byte and the access rule
// allows it; else kNulInPath or kAccessDenied.
Result<std::string> allowedPath(const run::ParamsI& params, std::string path);

// The JSON body of the listing, create, delete, rename, move, edit and open-file
// endpoints; download, preview and upload fill it from their query or form fields.
struct requestBody {
    std::string Name;
    std::string Dir;
    std::string Rename;
    std::string Content;
    std::vector<std::string> Names;
    std::vector<std::string> ExtFilter;

    // Path algebra, unchecked: `Dir` joined with `Name` / each of `Names` / `Rename`.
    std::string getFullPath(PathStyle style = kHostStyle) const;
    std::vector<std::string> getAllFullPath(PathStyle style = kHostStyle) const;
    std::string getRenameFullPath(PathStyle style = kHostStyle) const;

    // The checked accessors (see the top of this header).
    Result<std::string> fullPath(const run::ParamsI& params) const;
    // Every path of `Names`, in order; the first refusal refuses them all.
    Result<std::vector<std::string>> allFullPaths(const run::ParamsI& params) const;
    Result<std::string> renameFullPath(const run::ParamsI& params) const;
    // `Dir` alone, as requested.
    Result<std::string> dirPath(const run::ParamsI& params) const;
};

// Missing keys and nulls decode as empty; a value of the wrong JSON type throws the
// decoder's error (Context::decodeJson turns it into the Error).
void from_json(const nlohmann::json& j, requestBody& b);
// All six keys in the record's order; empty lists as null.
void to_json(nlohmann::ordered_json& j, const requestBody& b);

}  // namespace corvane::request
