#pragma once
// Directory listings, the recursive file list that peers ask for during sync, and the
// record in which files travel between instances.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/context.hpp"
#include "request/paths.hpp"
#include "run/params.hpp"

namespace corvane::request {

// One file or directory in the recursive list and in sync bodies.
struct FileItemBody {
    std::string Name;
    std::string Type;  // "file" or "directory"
    std::string FullPath;
    std::string Size;
    std::string CreatedAt;
    std::string RelPath;
    std::vector<FileItemBody> Children;
};

// All seven keys in the record's order; an empty `Children` is written as null.
void to_json(nlohmann::ordered_json& j, const FileItemBody& f);
// Missing keys and nulls decode as empty; a listing entry decodes too (its other keys
// are ignored).
void from_json(const nlohmann::json& j, FileItemBody& f);

// One entry of a listing.
struct FileEntry {
    std::string name;
    std::string type;  // "directory" or "file"
    int w = 0;
    int h = 0;
    std::string fullPath;
    std::string size;
    std::string ext;
    std::int64_t createdAtInt = 0;  // modification time, seconds since the epoch
    std::string createdAt;          // the same, local time
};

// The listing of one directory, as the client receives it.
struct FileListing {
    std::string path;
    std::string separator;
    std::vector<FileEntry> files;  // directories first, each group in byte order of names
    int dirCount = 0;
    int fileCount = 0;
    bool edit = false;
    bool del = false;
    bool rename = false;
    bool local = false;

    // Keys in ascending byte order, for the listing and for each entry; `files` null when
    // there are none.
    nlohmann::ordered_json toJson() const;
};

// "512 B", "1.5 KB", "1024.0 KB" for 1048575: the unit is chosen before rounding.
std::string formatFileSize(std::int64_t size);

// Lists `directory` (already allowed by the access rule) with `body.ExtFilter` applied;
// `local` is left false for the caller. Error: the file system's text for a directory
// that cannot be read. Pictures named ".png" or ".jpg" get their size from their header.
Result<FileListing> GetFileList(const run::ParamsI& params, const std::string& directory,
                                const requestBody& body);

// Every file below `directory` (already allowed), depth first in byte order of names,
// links not followed; directories give no record. `fullPath` is `directory` joined with
// the path below it; a file given as `directory` is listed alone under the name as given.
// Unreadable subdirectories are skipped; an unreadable `directory` is the Error.
Result<std::vector<FileItemBody>> walkLocalDir(const std::string& directory);

// POST /api/file-list; with the query parameter `target` the request goes to that peer
// and its answer comes back unchanged.
void FileList(http::Context& c);
// POST /api/goto: the same listing, never relayed.
void GotoDir(http::Context& c);
// POST /api/file-list-walk: `walkLocalDir` of the body's `dir`.
void fileListWalk(http::Context& c);

}  // namespace corvane::request
