#pragma once
// Packing selections into ZIP archives and unpacking archives inside the shared tree,
// reported file by file over an event stream.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "http/context.hpp"

namespace corvane::request {

// The body of /api/file-zip. `TargetDir` is accepted and not used: the archive always goes
// into the directory of the first path.
struct ZipRequest {
    std::vector<std::string> Paths;
    std::string TargetDir;
    std::string FileName;  // empty: generateZipFileName
};

// The body of /api/file-unzip.
struct UnzipRequest {
    std::string FileName;  // the archive's name inside `Dir`
    std::string Dir;
    std::string TargetDir;  // created with its parents when missing
};

// The data of a "progress" event, after each file written (zip) or extracted (unzip).
struct ZipProgress {
    std::string CurrentFile;  // the entry's name in the archive
    std::int64_t ProcessedFiles = 0;
    std::int64_t TotalFiles = 0;
    double PercentComplete = 0;
};
using UnzipProgress = ZipProgress;

// Missing keys and nulls decode as empty; a value of the wrong JSON type throws the
// decoder's error.
void from_json(const nlohmann::json& j, ZipRequest& r);
void from_json(const nlohmann::json& j, UnzipRequest& r);
// The fields in their declared order; a whole percentage is written without a fraction.
void to_json(nlohmann::ordered_json& j, const ZipProgress& p);

// POST /api/file-zip: the event stream of the archive being written, or an error
// envelope (with the event-stream content type) while no event has been sent.
void HandleFileZip(http::Context& c);

// POST /api/file-unzip: the event stream of the archive being unpacked, or an error
// envelope while no event has been sent.
void HandleFileUnzip(http::Context& c);

// The archive's name when the request gives none: "<last component>_<time>.zip" for one
// path, "archive_<time>.zip" for several, the local time written as 20241205_130405.
std::string generateZipFileName(const std::vector<std::string>& paths);

// The number of files (non-directories, links not followed) at and below `path`. Error:
// the first walk error, as the file system words it.
Result<std::int64_t> countFiles(const std::string& path);

}  // namespace corvane::request
