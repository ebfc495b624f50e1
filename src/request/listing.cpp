#include "request/listing.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/console.hpp"
#include "common/format.hpp"
#include "common/json.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "platform/platform.hpp"
#include "request/auth_local.hpp"
#include "request/oplog.hpp"
#include "request/response.hpp"
#include "utils/image_header.hpp"

namespace corvane::request {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVisitLog = "【访问文件夹】%s";

// From the last dot of the name to its end; "" without a dot.
std::string extOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::int64_t unixSeconds(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

struct Named {
    std::string name;
    fs::directory_entry entry;
};

// The entries of a directory sorted by the bytes of their names.
Result<std::vector<Named>> readSorted(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fsError(ec);
    std::vector<Named> out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fsError(ec);
        out.push_back({platform::fromNative(it->path().filename()), *it});
    }
    if (ec) return fsError(ec);
    std::sort(out.begin(), out.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    return out;
}

// Kind, size and time of an entry; a link counts as what it points to, a dangling link
// as itself. None when the entry is gone.
struct Info {
    bool dir = false;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

std::optional<Info> entryInfo(const fs::directory_entry& e) {
    std::error_code ec;
    auto st = e.status(ec);
    if (ec) {
        st = e.symlink_status(ec);
        if (ec) return std::nullopt;
    }
    Info info;
    info.dir = fs::is_directory(st);
    if (fs::is_regular_file(st)) {
        const auto size = e.file_size(ec);
        if (ec) return std::nullopt;
        info.size = static_cast<std::int64_t>(size);
    }
    const auto t = fs::is_symlink(st) ? fs::file_time_type{} : e.last_write_time(ec);
    if (ec) return std::nullopt;
    info.mtime = unixSeconds(t);
    return info;
}

void listDirectory(http::Context& c) {
    const auto params = run::params();
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto path = body->fullPath(*params);
    if (!path) return errorResponse(c, path.error());

    auto listing = GetFileList(*params, *path, *body);
    if (!listing) return errorResponse(c, listing.error());
    listing->local = isLocal(c.clientIp());

    addLog(c.clientIp(), common::format(kVisitLog, listing->path));
    ok(c, listing->toJson());
}

// A peer is named by host and port alone: anything that could reach another path of the
// peer, or carry credentials, is refused.
bool isHostAndPort(const std::string& target) {
    if (target.empty()) return false;
    for (const unsigned char ch : target) {
        const bool fine = std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_' || ch == ':' ||
                          ch == '[' || ch == ']' || ch == '%' || ch >= 0x80;
        if (!fine) return false;
    }
    return true;
}

void relayFileList(http::Context& c, const std::string& target) {
    if (!isHostAndPort(target)) return errorResponse(c, {"invalid peer address: " + target});
    auto body = c.body();
    if (!body) return errorResponse(c, body.error());
    const std::string url =
        "http://" + target + "/api/file-list?code=" + http::queryEscape(c.queryOr("code"));
    auto answer = http::postJson(url, std::move(*body));
    if (!answer) return errorResponse(c, answer.error());
    c.string(answer->status, "application/json; charset=utf-8", std::move(answer->body));
}

// Depth first, each directory's entries in name order; links are not followed.
void walkEntries(const std::string& dirText, const std::vector<Named>& entries,
                 std::vector<FileItemBody>& out) {
    for (const auto& [name, entry] : entries) {
        std::error_code ec;
        const auto st = entry.symlink_status(ec);
        if (ec) continue;
        const std::string text = joinPath(dirText, name);
        if (!fs::is_directory(st)) {
            out.push_back({name, "file", text, "", "", "", {}});
            continue;
        }
        // an unreadable subdirectory is skipped with its contents
        if (auto sub = readSorted(entry.path())) walkEntries(text, *sub, out);
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileItemBody& f) {
    j = nlohmann::ordered_json::object();
    j["name"] = f.Name;
    j["type"] = f.Type;
    j["fullPath"] = f.FullPath;
    j["size"] = f.Size;
    j["createdAt"] = f.CreatedAt;
    j["relPath"] = f.RelPath;
    if (f.Children.empty())
        j["children"] = nullptr;
    else
        j["children"] = f.Children;
}

void from_json(const nlohmann::json& j, FileItemBody& f) {
    common::requireObject(j);
    common::readString(j, "name", f.Name);
    common::readString(j, "type", f.Type);
    common::readString(j, "fullPath", f.FullPath);
    common::readString(j, "size", f.Size);
    common::readString(j, "createdAt", f.CreatedAt);
    common::readString(j, "relPath", f.RelPath);
    const auto it = j.find("children");
    if (it != j.end() && !it->is_null()) f.Children = it->get<std::vector<FileItemBody>>();
}

nlohmann::ordered_json FileListing::toJson() const {
    nlohmann::ordered_json list = nullptr;
    if (!files.empty()) {
        list = nlohmann::ordered_json::array();
        list.get_ref<nlohmann::ordered_json::array_t&>().reserve(files.size());
        for (const auto& f : files) {
            nlohmann::ordered_json e = nlohmann::ordered_json::object();
            e["createdAt"] = f.createdAt;
            e["createdAtInt"] = f.createdAtInt;
            e["ext"] = f.ext;
            e["fullPath"] = f.fullPath;
            e["h"] = f.h;
            e["name"] = f.name;
            e["size"] = f.size;
            e["type"] = f.type;
            e["w"] = f.w;
            list.push_back(std::move(e));
        }
    }
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["del"] = del;
    j["dirCount"] = dirCount;
    j["edit"] = edit;
    j["fileCount"] = fileCount;
    j["files"] = std::move(list);
    j["local"] = local;
    j["path"] = path;
    j["rename"] = rename;
    j["separator"] = separator;
    return j;
}

std::string formatFileSize(std::int64_t size) {
    if (size < 1024) return std::to_string(size) + " B";
    std::int64_t divisor = 1024;
    int unit = 0;
    for (std::int64_t v = size >> 10; v >= 1024; v >>= 10) {
        divisor *= 1024;
        ++unit;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %cB", static_cast<double>(size) / static_cast<double>(divisor),
                  "KMGTPE"[unit]);
    return buf;
}

Result<FileListing> GetFileList(const run::ParamsI& params, const std::string& directory,
                                const requestBody& body) {
    auto abs = getRealDirPath(directory);
    if (!abs) return abs.error();
    auto entries = readSorted(platform::toNative(*abs));
    if (!entries) return entries.error();

    std::vector<FileEntry> dirs, files;
    for (auto& [name, entry] : *entries) {
        const auto info = entryInfo(entry);
        if (!info) continue;  // removed meanwhile
        FileEntry e;
        e.ext = extOf(name);
        if (!info->dir && !body.ExtFilter.empty() &&
            std::find(body.ExtFilter.begin(), body.ExtFilter.end(), e.ext) == body.ExtFilter.end())
            continue;
        e.fullPath = joinPath(*abs, name);
        if (!info->dir && (e.ext == ".jpg" || e.ext == ".png")) {
            if (auto header = utils::readImageHeaderFile(e.fullPath)) {
                e.w = header->width;
                e.h = header->height;
            }
        }
        e.type = info->dir ? "directory" : "file";
        e.size = formatFileSize(info->dir ? 0 : info->size);
        e.createdAtInt = info->mtime;
        e.createdAt = common::timeText(static_cast<std::time_t>(info->mtime));
        e.name = std::move(name);
        (info->dir ? dirs : files).push_back(std::move(e));
    }

    FileListing out;
    out.path = (!params.LockDir.empty() && params.UseRelPath) ? getPathRel(params.LockDir, *abs) : *abs;
    out.separator = std::string(1, pathSeparator());
    out.dirCount = static_cast<int>(dirs.size());
    out.fileCount = static_cast<int>(files.size());
    out.files = std::move(dirs);
    out.files.insert(out.files.end(), std::make_move_iterator(files.begin()),
                     std::make_move_iterator(files.end()));
    out.edit = params.AllowEdit;
    out.del = params.AllowDelete;
    out.rename = params.AllowRename;
    return out;
}

Result<std::vector<FileItemBody>> walkLocalDir(const std::string& directory) {
    const auto native = platform::toNative(directory);
    std::error_code ec;
    const auto st = fs::symlink_status(native, ec);
    if (ec) return fsError(ec);
    std::vector<FileItemBody> out;
    if (!fs::is_directory(st)) {
        out.push_back({platform::fromNative(native.filename()), "file", directory, "", "", "", {}});
        return out;
    }
    auto entries = readSorted(native);
    if (!entries) return entries.error();
    walkEntries(directory, *entries, out);
    return out;
}

void FileList(http::Context& c) {
    if (auto target = c.queryOr("target"); !target.empty()) return relayFileList(c, target);
    listDirectory(c);
}

void GotoDir(http::Context& c) { listDirectory(c); }

void fileListWalk(http::Context& c) {
    const auto params = run::params();
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto dir = body->dirPath(*params);
    if (!dir) return errorResponse(c, dir.error());

    auto files = walkLocalDir(*dir);
    if (!files) return errorResponse(c, files.error());

    ok(c, files->empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*files));
}

}  // namespace corvane::request
