#include "request/zip.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/console.hpp"
#include "common/format.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"
#include "request/event_stream.hpp"
#include "request/paths.hpp"
#include "request/response.hpp"
#include "request/zip_archive.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidParams = "Invalid request parameters: %v";
constexpr const char* kNoPaths = "At least one path is required";
constexpr const char* kNoTargetDir = "Target directory does not exist: %s";
constexpr const char* kNoPath = "Path does not exist: %s";
constexpr const char* kCreateZipFailed = "Failed to create zip file: %v";
constexpr const char* kCountFailed = "Failed to count files: %v";
constexpr const char* kCompressFailed = "Failed to compress files: %v";
constexpr const char* kCompressDone = "Compression completed successfully";
constexpr const char* kNoZipFile = "Zip file does not exist: %s";
constexpr const char* kZipIsDir = "Path is a directory, not a zip file: %s";
constexpr const char* kCreateTargetFailed = "Failed to create target directory: %v";
constexpr const char* kOpenZipFailed = "Failed to open zip file: %v";
constexpr const char* kCreateDirFailed = "Failed to create directory: %v";
constexpr const char* kCreateFileFailed = "Failed to create file: %v";
constexpr const char* kReadEntryFailed = "Failed to read file from zip: %v";
constexpr const char* kExtractFailed = "Failed to extract file: %v";
constexpr const char* kDecompressDone = "Decompression completed successfully";
constexpr const char* kOverwritesArchive = "the entry would overwrite the archive itself";

// Visits the files at and below `path`: depth-first, each directory's entries in ascending
// byte order of their names, links not followed (a link is visited as a file). `name` is
// the path relative to the directory that holds the walked path, with "/" separators.
using FileVisitor = std::function<Result<void>(const fs::path& path, const std::string& name)>;

Result<void> walkFiles(const fs::path& path, const std::string& name, const FileVisitor& visit) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return fsError(ec);
    if (status.type() != fs::file_type::directory) return visit(path, name);

    std::vector<std::string> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(platform::fromNative(it->path().filename()));
    if (ec) return fsError(ec);
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        const std::string childName = name.empty() ? child : name + "/" + child;
        if (auto done = walkFiles(path / platform::toNative(child), childName, visit); !done)
            return done;
    }
    return {};
}

// The name a walked path gets in the archive: its path relative to its parent directory,
// nothing for a volume root (its children then start the names).
std::string rootEntryName(const std::string& path) {
    const std::string name = getPathRel(parentDir(path), path);
    return name == "." ? std::string() : name;
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::status(platform::toNative(path), ec));
}

nlohmann::ordered_json envelope(int code, nlohmann::ordered_json data, const std::string& message) {
    nlohmann::ordered_json j;
    j["code"] = code;
    j["data"] = std::move(data);
    j["message"] = message;
    return j;
}

// The answer of a zip or unzip request. While no event has gone out a failure is an
// ordinary error envelope (status 400); the first event opens the stream, and from then on
// a failure is one last "error" event carrying the same envelope, so the browser shows it.
class ProgressAnswer {
  public:
    explicit ProgressAnswer(http::Context& c) : c_(c) {}

    // Error answers carry the event-stream headers from here on, as the stream will
    // (chunked transfer comes with the stream itself).
    void useEventHeaders() {
        eventHeaders_ = true;
        c_.setHeader("Content-Type", "text/event-stream");
        c_.setHeader("Cache-Control", "no-cache");
        c_.setHeader("Connection", "keep-alive");
    }

    // Sends one event with its data in the envelope. A browser that has gone away gets
    // nothing more, while the work itself goes on to the end.
    void event(std::string_view name, nlohmann::ordered_json data) {
        if (!stream_) stream_.emplace(c_);
        if (connected_) connected_ = stream_->send(name, envelope(0, std::move(data), ""));
    }

    void fail(const std::string& message) {
        if (!stream_) {
            if (!eventHeaders_) return errorResponse(c_, Error{message});
            // Sent as the stream would be (chunked), so that it carries every header the
            // event stream announces.
            if (c_.startStream(400, "text/event-stream"))
                c_.write(common::dumpJson(Response{1, nullptr, message}.toJson()));
            return;
        }
        if (connected_) connected_ = stream_->send("error", envelope(1, nullptr, message));
    }

  private:
    http::Context& c_;
    bool eventHeaders_ = false;
    bool connected_ = true;
    std::optional<EventStream> stream_;
};

nlohmann::ordered_json progress(const std::string& name, std::int64_t processed,
                                std::int64_t total) {
    return ZipProgress{name, processed, total,
                       static_cast<double>(processed) * 100 / static_cast<double>(total)};
}

}  // namespace

void from_json(const nlohmann::json& j, ZipRequest& r) {
    using common::readString;
    common::requireObject(j);
    common::readStringList(j, "paths", r.Paths);
    readString(j, "targetDir", r.TargetDir);
    readString(j, "fileName", r.FileName);
}

void from_json(const nlohmann::json& j, UnzipRequest& r) {
    using common::readString;
    common::requireObject(j);
    readString(j, "fileName", r.FileName);
    readString(j, "dir", r.Dir);
    readString(j, "targetDir", r.TargetDir);
}

void to_json(nlohmann::ordered_json& j, const ZipProgress& p) {
    j = nlohmann::ordered_json::object();
    j["currentFile"] = p.CurrentFile;
    j["processedFiles"] = p.ProcessedFiles;
    j["totalFiles"] = p.TotalFiles;
    // Browsers and peers read 50, not 50.0, for a whole percentage.
    if (std::isfinite(p.PercentComplete) && p.PercentComplete == std::trunc(p.PercentComplete))
        j["percentComplete"] = static_cast<std::int64_t>(p.PercentComplete);
    else
        j["percentComplete"] = p.PercentComplete;
}

std::string generateZipFileName(const std::vector<std::string>& paths) {
    std::string stamp;
    for (const char ch : common::nowText()) {  // "2024-12-05 13:04:05" -> "20241205_130405"
        if (ch == ' ')
            stamp += '_';
        else if (ch != '-' && ch != ':')
            stamp += ch;
    }
    if (paths.size() != 1) return common::format("archive_%s.zip", stamp);

    const std::string clean = cleanPath(paths.front());
    const std::string_view seps = kHostStyle == PathStyle::Windows ? "\\/" : "/";
    const auto cut = clean.find_last_of(seps);
    std::string base = cut == std::string::npos ? clean : clean.substr(cut + 1);
    if (base.empty()) base = std::string(1, pathSeparator());
    return common::format("%s_%s.zip", base, stamp);
}

namespace {

// An archive placed inside a tree it packs would be read while it grows, without end
// (until the disk is full): it is left out of the count and of itself, as zip tools do.
bool isArchive(const fs::path& file, const std::optional<fs::path>& archive) {
    std::error_code ec;
    return archive && fs::equivalent(file, *archive, ec);
}

Result<std::int64_t> countFilesExcept(const std::string& path,
                                      const std::optional<fs::path>& archive) {
    std::int64_t count = 0;
    auto done = walkFiles(platform::toNative(path), "",
                          [&](const fs::path& file, const std::string&) {
                              if (!isArchive(file, archive)) ++count;
                              return Result<void>{};
                          });
    if (!done) return done.error();
    return count;
}

}  // namespace

Result<std::int64_t> countFiles(const std::string& path) { return countFilesExcept(path, {}); }

void HandleFileZip(http::Context& c) {
    const auto params = run::params();
    ProgressAnswer answer(c);
    answer.useEventHeaders();

    auto body = c.decodeJson<ZipRequest>();
    if (!body) return answer.fail(common::format(kInvalidParams, body.error()));
    if (body->Paths.empty()) return answer.fail(kNoPaths);
    for (const auto& p : body->Paths)
        if (auto allowed = allowedPath(*params, p); !allowed)
            return answer.fail(allowed.error().text);

    const std::string targetDir = parentDir(body->Paths.front());
    if (!exists(targetDir)) return answer.fail(common::format(kNoTargetDir, targetDir));
    for (const auto& p : body->Paths)
        if (!exists(p)) return answer.fail(common::format(kNoPath, p));

    const std::string name =
        body->FileName.empty() ? generateZipFileName(body->Paths) : body->FileName;
    auto zipPath = allowedPath(*params, joinPath(targetDir, name));
    if (!zipPath) return answer.fail(zipPath.error().text);

    auto writer = ZipWriter::create(*zipPath);
    if (!writer) return answer.fail(common::format(kCreateZipFailed, writer.error()));

    const std::optional<fs::path> archive = platform::toNative(*zipPath);
    std::int64_t total = 0;
    for (const auto& p : body->Paths) {
        auto n = countFilesExcept(p, archive);
        if (!n) return answer.fail(common::format(kCountFailed, n.error()));
        total += *n;
    }

    std::int64_t processed = 0;
    for (const auto& p : body->Paths) {
        auto done = walkFiles(
            platform::toNative(p), rootEntryName(p),
            [&](const fs::path& file, const std::string& entry) -> Result<void> {
                if (isArchive(file, archive)) return {};
                if (auto added = writer->addFile(entry, platform::fromNative(file)); !added)
                    return added;
                answer.event("progress", progress(entry, ++processed, total));
                return {};
            });
        if (!done) return answer.fail(common::format(kCompressFailed, done.error()));
    }
    // An archive whose central directory could not be written is unreadable: never
    // announce it as complete.
    if (auto finished = writer->finish(); !finished)
        return answer.fail(common::format(kCompressFailed, finished.error()));

    nlohmann::ordered_json done;  // keys in byte order
    done["message"] = kCompressDone;
    done["zipPath"] = *zipPath;
    answer.event("complete", std::move(done));
}

void HandleFileUnzip(http::Context& c) {
    const auto params = run::params();
    ProgressAnswer answer(c);

    auto body = c.decodeJson<UnzipRequest>();
    if (!body) return answer.fail(common::format(kInvalidParams, body.error()));
    std::string targetDir = body->TargetDir;
    std::replace(targetDir.begin(), targetDir.end(), '\\', '/');
    auto zipPath = allowedPath(*params, joinPath(body->Dir, body->FileName));
    if (!zipPath) return answer.fail(zipPath.error().text);
    if (auto allowed = allowedPath(*params, targetDir); !allowed)
        return answer.fail(allowed.error().text);

    std::error_code ec;
    const auto status = fs::status(platform::toNative(*zipPath), ec);
    if (status.type() == fs::file_type::not_found)
        return answer.fail(common::format(kNoZipFile, *zipPath));
    if (ec) return answer.fail(fsError(ec).text);
    if (status.type() == fs::file_type::directory)
        return answer.fail(common::format(kZipIsDir, *zipPath));

    if (!exists(targetDir)) {
        fs::create_directories(platform::toNative(targetDir), ec);
        if (ec) return answer.fail(common::format(kCreateTargetFailed, fsError(ec)));
    }

    auto reader = ZipReader::open(*zipPath);
    const std::optional<fs::path> archive = platform::toNative(*zipPath);
    if (!reader) return answer.fail(common::format(kOpenZipFailed, reader.error()));

    answer.useEventHeaders();
    const auto total = static_cast<std::int64_t>(reader->entryCount());
    std::int64_t processed = 0;
    for (;;) {
        auto entry = reader->next();
        if (!entry) return answer.fail(common::format(kReadEntryFailed, entry.error()));
        if (!*entry) break;
        const ZipEntryInfo& e = **entry;

        // Either separator splits a name, whatever the host, so "..\x" cannot slip out.
        std::string rel = e.name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const std::string dest = joinPath(targetDir, rel);
        if (!isSubPath(targetDir, dest)) continue;

        if (e.isDir) {
            fs::create_directories(platform::toNative(dest), ec);
            if (ec) return answer.fail(common::format(kCreateDirFailed, fsError(ec)));
            continue;
        }
        fs::create_directories(platform::toNative(parentDir(dest)), ec);
        if (ec) return answer.fail(common::format(kCreateDirFailed, fsError(ec)));
        // Emptying the archive to write one of its own entries would destroy it and the
        // entries still to come.
        if (isArchive(platform::toNative(dest), archive))
            return answer.fail(common::format(kCreateFileFailed, Error{kOverwritesArchive}));
        if (auto failed = reader->extractCurrent(dest)) {
            const char* text = failed->step == ExtractStep::CreateFile  ? kCreateFileFailed
                               : failed->step == ExtractStep::OpenEntry ? kReadEntryFailed
                                                                        : kExtractFailed;
            return answer.fail(common::format(text, failed->error));
        }
        answer.event("progress", progress(e.name, ++processed, total));
    }

    nlohmann::ordered_json done;  // keys in byte order
    done["dir"] = targetDir;
    done["message"] = kDecompressDone;
    answer.event("complete", std::move(done));
}

}  // namespace corvane::request
