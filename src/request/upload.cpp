#include "request/upload.hpp"

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "common/format.hpp"
#include "http/multipart.hpp"
#include "platform/platform.hpp"
#include "request/atomic_file.hpp"
#include "request/oplog.hpp"
#include "request/paths.hpp"
#include "request/response.hpp"
#include "request/ws_hub.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUploadLog = "【上传文件】%s";
constexpr const char* kFormTooLarge = "multipart: message too large";
constexpr const char* kNoFreeName = "no free file name";
constexpr int kNameAttempts = 100000;

bool isSeparator(char ch) { return ch == '/' || ch == '\\'; }

// The browser's file name reduced to its last component, a leading drive and colon
// dropped too ("C:a.txt", "docs/a.txt" and "C:\docs\a.txt" give "a.txt").
std::string baseName(std::string_view name) {
    while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        name.remove_prefix(2);
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return name.empty() ? std::string(1, pathSeparator()) : std::string(name);
}

// "Exists" for the same-name modes: the file system can report on the path.
bool exists(const std::string& path) {
    std::error_code ec;
    (void)fs::status(platform::toNative(path), ec);
    return !ec;
}

bool doesNotExist(const std::string& path) {
    std::error_code ec;
    (void)fs::status(platform::toNative(path), ec);
    return ec == std::errc::no_such_file_or_directory;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of(kHostStyle == PathStyle::Windows ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The body of the request, 0 at its end.
http::ByteSource bodySource(http::Context& c) {
    return [&c](char* buf, std::size_t n) { return c.readSome(buf, n); };
}

// Creates the directory with its parents and an empty temporary file in it.
Result<std::unique_ptr<AtomicFile>> openBeside(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(platform::toNative(dir), ec);
    if (ec) return fsError(ec);
    return AtomicFile::create(dir);
}

}  // namespace

std::string generateNewFileName(const std::string& path) {
    const std::string dir = parentDir(path);
    const std::string base = lastComponent(path);
    const auto dot = base.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
    const std::string stem = base.substr(0, base.size() - ext.size());

    std::string candidate = path;
    for (int n = 1; n <= kNameAttempts; ++n) {
        if (doesNotExist(candidate)) return lastComponent(candidate);
        candidate = joinPath(dir, common::format("%s(%d)%s", stem, n, ext));
    }
    return {};
}

void FileUpload(http::Context& c) {
    const auto params = run::params();
    if (params->CloseUpload) return errorResponse(c, {kUploadClosed});

    auto boundary = http::MultipartReader::boundaryOf(c.header("Content-Type"));
    if (!boundary) return errorResponse(c, boundary.error());
    http::MultipartReader form(bodySource(c), *boundary);

    // Read the whole form. The file's data goes straight into a temporary file in its
    // directory when "dir" came first (as browsers send it) and the access rule allows
    // the target; otherwise it waits in memory and a temporary file of its own.
    std::optional<std::string> dir, mode, fileName;
    std::unique_ptr<AtomicFile> file;
    std::optional<Error> storeError;  // reported only if the file is to be stored
    http::SpooledData spool(kFormMemory);
    std::size_t textBytes = 0;
    for (;;) {
        auto part = form.next();
        if (!part) return errorResponse(c, part.error());
        if (!*part) break;
        const http::PartHeader& h = **part;

        if (h.fileName.empty()) {  // a plain field; the first of a name counts
            std::string value;
            for (;;) {
                auto piece = form.read();
                if (!piece) return errorResponse(c, piece.error());
                if (piece->empty()) break;
                textBytes += piece->size();
                if (textBytes > kFormMemory) return errorResponse(c, {kFormTooLarge});
                value += *piece;
            }
            if (h.name == "dir" && !dir) dir = std::move(value);
            if (h.name == "mode" && !mode) mode = std::move(value);
            continue;
        }
        if (h.name != "file" || fileName) continue;  // other files are skipped unread
        fileName = baseName(h.fileName);

        // Where the data goes; a target the access rule refuses is refused after the form.
        enum class Sink { Spool, File, Discard } sink = Sink::Spool;
        if (dir) {
            sink = Sink::Discard;
            if (allowedPath(*params, joinPath(parentDir(*dir), sanitizeFileName(*fileName)))) {
                auto opened = openBeside(parentDir(*dir));
                if (opened)
                    file = std::move(*opened), sink = Sink::File;
                else
                    storeError = opened.error();
            }
        }
        for (;;) {
            auto piece = form.read();
            if (!piece) return errorResponse(c, piece.error());
            if (piece->empty()) break;
            if (sink == Sink::Discard || storeError) continue;
            auto done = sink == Sink::File ? file->write(*piece) : spool.append(*piece);
            if (!done) storeError = done.error();
        }
    }
    if (!fileName) return errorResponse(c, {kNoFilePart});

    const std::string targetDir = parentDir(dir.value_or(""));
    std::string name = sanitizeFileName(*fileName);
    auto target = allowedPath(*params, joinPath(targetDir, name));
    if (!target) return errorResponse(c, target.error());

    bool existed = exists(*target);
    if (mode == "both" && existed) {
        name = generateNewFileName(*target);
        if (name.empty()) return errorResponse(c, {kNoFreeName});
        target = allowedPath(*params, joinPath(targetDir, name));
        if (!target) return errorResponse(c, target.error());
        existed = false;
    }
    if (mode == "ignore" && existed) return ok(c);

    if (storeError) return errorResponse(c, *storeError);
    if (!file) {
        auto opened = openBeside(targetDir);
        if (!opened) return errorResponse(c, opened.error());
        file = std::move(*opened);
        auto copied = spool.replay([&](std::string_view piece) { return file->write(piece); });
        if (!copied) return errorResponse(c, copied.error());
    }
    if (existed) {
        // The file it replaces must be one that could be overwritten in place.
        if (auto writable = checkWritable(*target); !writable)
            return errorResponse(c, writable.error());
        file->keepAttributesOf(*target);
    }
    if (auto done = file->commit(*target); !done) return errorResponse(c, done.error());

    broadcastMessage({"refresh", "file", targetDir, senderOf(c)});
    addLog(c.clientIp(), common::format(kUploadLog, *target));
    ok(c);
}

}  // namespace corvane::request
