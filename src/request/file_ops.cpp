/*
 * Handlers that change the shared tree. Each one checks its switch in the params, decodes the JSON
 * body into requestBody, resolves every path through the access rule (fullPath, renameFullPath or
 * allowedPath), changes the file system and answers with ok or errorResponse. Rename and move
 * share renameFile. Delete goes through deleteOne, which FileDownload also calls. Edit writes the
 * new content into an AtomicFile in the target's directory and commits it over the target. A log
 * entry is added only after a change succeeds, and move adds none.
 */
#include "request/file_ops.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/format.hpp"
#include "platform/platform.hpp"
#include "request/atomic_file.hpp"
#include "request/oplog.hpp"
#include "request/paths.hpp"
#include "request/response.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvane::request {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDeleteLog = "【删除文件】%s";
constexpr const char* kRenameLog = "【重命名文件】%s-->%s";
constexpr const char* kEditLog = "【编辑文件】%s";

// Creates an empty file unless one exists; the parent must exist.
Result<void> touch(const std::string& path) {
#if defined(_WIN32)
    // Mode "ab" creates a missing file and leaves an existing one's content untouched, because
    // nothing is written before the close.
    std::FILE* f = _wfopen(platform::toNative(path).c_str(), L"ab");
    if (!f) return errnoError();
    std::fclose(f);
#else
    // There is no O_TRUNC, so an existing file is opened and closed unchanged. O_CLOEXEC keeps the
    // descriptor out of child processes, and the umask further narrows 0666.
    const int fd = ::open(platform::toNative(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errnoError();
    ::close(fd);
#endif
    return {};
}

// A rename that, like the host it was made for, never replaces a directory.
Result<void> renameFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a directory may still be replaced. If
    // the status call fails, the type is not a directory, so a missing target passes. A rename
    // onto itself skips the check and goes straight to renameReplacing.
    if (from != to && fs::is_directory(fs::symlink_status(platform::toNative(to), ec)))
        return fsError(std::make_error_code(std::errc::is_a_directory));
    return platform::renameReplacing(from, to);
}

}  // namespace

void createDir(http::Context& c) {
    const auto params = run::params();
    // The switch is checked before the body is read, so a closed operation fails even on a
    // malformed body.
    if (params->CloseCreateDir) return errorResponse(c, {kCreateDirClosed});
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto path = body->fullPath(*params);
    if (!path) return errorResponse(c, path.error());

    // Content "txt" asks for an empty file; any other value, including an empty one, asks for a
    // directory.
    if (body->Content == "txt") {
        if (auto done = touch(*path); !done) return errorResponse(c, done.error());
    } else {
        std::error_code ec;
        // An existing directory is not an error here, but an existing file of that name is.
        fs::create_directories(platform::toNative(*path), ec);
        if (ec) return errorResponse(c, fsError(ec));
    }
    ok(c);
}

Result<void> deleteOne(http::Context& c, const run::ParamsI& params, const std::string& path) {
    auto allowed = allowedPath(params, path);
    if (!allowed) return allowed.error();

    // Both sides are compared as real paths, so "." or a link that reaches the working directory
    // is caught too. If either side cannot be resolved, the comparison is skipped.
    auto abs = getRealDirPath(*allowed);
    auto cwd = getRealDirPath(".");
    if (abs && cwd && *abs == *cwd) return Error{kDeleteShareRoot};

    std::error_code ec;
    // The log line is written only after remove_all reports success, and it names the allowed path
    // rather than the real one.
    fs::remove_all(platform::toNative(*allowed), ec);
    if (ec) return fsError(ec);
    addLog(c.clientIp(), common::format(kDeleteLog, *allowed));
    return {};
}

void fileDelete(http::Context& c) {
    const auto params = run::params();
    if (!params->AllowDelete) return errorResponse(c, {kDeleteClosed});
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    // Each path passes the access rule in deleteOne, right before it is removed, so a
    // refused name stops the loop after the names before it.
    const auto paths = body->Names.empty() ? std::vector<std::string>{body->getFullPath()}
                                           : body->getAllFullPath();
    // For example, with Names ["a","b","c"] and "b" refused, "a" is already gone when the error is
    // answered.
    for (const auto& p : paths)
        if (auto done = deleteOne(c, *params, p); !done) return errorResponse(c, done.error());
    ok(c, "success");
}

void fileRename(http::Context& c) {
    const auto params = run::params();
    if (!params->AllowRename) return errorResponse(c, {kRenameClosed});
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    // The source comes from Dir and Name; the destination comes from renameFullPath, with each
    // path checked by the access rule separately.
    auto from = body->fullPath(*params);
    if (!from) return errorResponse(c, from.error());
    auto to = body->renameFullPath(*params);
    if (!to) return errorResponse(c, to.error());

    if (auto done = renameFile(*from, *to); !done) return errorResponse(c, done.error());
    addLog(c.clientIp(), common::format(kRenameLog, *from, *to));
    ok(c, "success");
}

void fileMove(http::Context& c) {
    const auto params = run::params();
    if (!params->AllowFileMove) return errorResponse(c, {kMoveClosed});
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto from = body->fullPath(*params);
    if (!from) return errorResponse(c, from.error());
    // The destination keeps the source's Name under the directory given in Rename. Dir is used
    // only for the source.
    auto to = allowedPath(*params, joinPath(body->Rename, body->Name));
    if (!to) return errorResponse(c, to.error());

    if (auto done = renameFile(*from, *to); !done) return errorResponse(c, done.error());
    ok(c);
}

void fileEdit(http::Context& c) {
    const auto params = run::params();
    if (!params->AllowEdit) return errorResponse(c, {kEditClosed});
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto path = body->fullPath(*params);
    if (!path) return errorResponse(c, path.error());

    // The file must exist and be writable, as opening it for writing would demand; the
    // new content then replaces it whole, so a failed write leaves the old one intact.
    // A link is followed: its target gets the new content.
    if (auto writable = checkWritable(*path); !writable) return errorResponse(c, writable.error());
    std::error_code ec;
    // canonical follows links and fails on a missing path, so the commit replaces the link's final
    // target rather than the link itself.
    const auto target = platform::fromNative(fs::canonical(platform::toNative(*path), ec));
    if (ec) return errorResponse(c, fsError(ec));

    // The temporary file is made in the target's own directory, next to the file it will replace.
    auto file = AtomicFile::create(parentDir(target));
    if (!file) return errorResponse(c, file.error());
    if (auto done = (*file)->write(body->Content); !done) return errorResponse(c, done.error());
    (*file)->keepAttributesOf(target);
    if (auto done = (*file)->commit(target); !done) return errorResponse(c, done.error());

    // The log names the path as the client gave it, not the resolved target.
    addLog(c.clientIp(), common::format(kEditLog, *path));
    ok(c, "success");
}

}  // namespace corvane::request
