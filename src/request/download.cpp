#include "request/download.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/console.hpp"
#include "common/format.hpp"
#include "http/file_response.hpp"
#include "platform/platform.hpp"
#include "request/file_ops.hpp"
#include "request/oplog.hpp"
#include "request/paths.hpp"
#include "request/response.hpp"
#include "run/params.hpp"

namespace corvane::request {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDownloadLog = "【下载文件】%s";
constexpr const char* kPreviewLog = "【预览文件】%s";
constexpr std::uintmax_t kPreviewLimit = 1048576;
constexpr std::uintmax_t kPdfPreviewLimit = 20971520;

// The file that the query's `name` and `dir` name, once the access rule allows it, with
// what the file system says of it (each handler decides which failures stop it).
struct QueryFile {
    requestBody body;
    std::string path;
    fs::file_status status;
    std::error_code statusError;
};

Result<QueryFile> queryFile(http::Context& c, const run::ParamsI& params) {
    QueryFile f;
    f.body.Name = c.queryOr("name");
    f.body.Dir = c.queryOr("dir");
    auto path = f.body.fullPath(params);
    if (!path) return path.error();
    f.path = std::move(*path);
    f.status = fs::status(platform::toNative(f.path), f.statusError);
    return f;
}

// The last component of a path, either separator counting.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of(kHostStyle == PathStyle::Windows ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// From the last dot of the name to its end, stopping at a separator; lower case.
std::string lowerExt(const std::string& name) {
    const std::string base = lastComponent(name);
    const auto dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return ext;
}

}  // namespace

void FileDownload(http::Context& c) {
    const auto params = run::params();
    auto file = queryFile(c, *params);
    if (!file) return errorResponse(c, file.error());
    const auto& [body, path, st, ec] = *file;
    // Other failures to examine the path are the file responder's to report.
    if (ec == std::errc::no_such_file_or_directory) return errorResponse(c, fsError(ec));
    if (!ec && fs::is_directory(st)) return errorResponse(c, {kDownloadDirectory});

    if (params->Dev) common::println("in download " + path);
    addLog(c.clientIp(), common::format(kDownloadLog, path));

    const std::string name = body.Name.empty() ? lastComponent(path) : body.Name;
    c.setHeader("Content-Description", "File Transfer");
    c.setHeader("Content-Transfer-Encoding", "binary");
    c.setHeader("Content-Disposition", "attachment; filename=" + name);
    http::serveFile(c, path);

    // The answer is complete; a failed deletion has nobody left to tell.
    if (c.queryOr("delete") == "true" && params->AllowDelete) (void)deleteOne(c, *params, path);
}

void FilePreview(http::Context& c) {
    const auto params = run::params();
    auto file = queryFile(c, *params);
    if (!file) return errorResponse(c, file.error());
    const auto& [body, path, st, statusError] = *file;
    if (statusError) return errorResponse(c, fsError(statusError));
    if (fs::is_directory(st)) return errorResponse(c, {kPreviewDirectory});
    std::error_code ec;
    const auto size = fs::file_size(platform::toNative(path), ec);
    if (ec) return errorResponse(c, fsError(ec));

    if (lowerExt(body.Name) == ".pdf") {
        if (size > kPdfPreviewLimit) return c.string(200, "text/html", kPreviewPdfTooLarge);
    } else if (size > kPreviewLimit) {
        return c.string(200, "text/plain; charset=utf-8", kPreviewTooLarge);
    }

    addLog(c.clientIp(), common::format(kPreviewLog, path));
    c.setHeader("Content-Type", "text/plain");
    http::serveFile(c, path);
}

}  // namespace corvane::request
