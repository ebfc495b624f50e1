/*
 * Serves directory listings and the recursive file walk. listDirectory decodes the body, resolves
 * the path through the access rule and has GetFileList read and describe it. It fills in `local`
 * from the client address and writes the FileListing as JSON text through appendJson. FileList
 * sends the raw body to a peer instead when `target` is given. fileListWalk uses walkLocalDir,
 * which descends through readSorted and walkEntries and returns FileItemBody records that to_json
 * serializes.
 */
#include "request/listing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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
    // Examples: "a.tar.gz" gives ".gz" and ".bashrc" gives ".bashrc". Case is kept, so ExtFilter
    // and the ".jpg"/".png" test below are case-sensitive.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The entries of a directory sorted by the bytes of their names.
Result<std::vector<platform::DirEntryInfo>> readSorted(const std::string& dir, bool followLinks) {
    // followLinks is passed through: listings follow links, while walks do not.
    auto entries = platform::readDirInfo(dir, followLinks);
    if (!entries) return entries.error();
    // std::string's operator< compares byte by byte, so "B" sorts before "a".
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntryInfo& a, const platform::DirEntryInfo& b) { return a.name < b.name; });
    return entries;
}

// `dir` is clean and `name` one component, so joining needs no cleaning.
std::string childPath(const std::string& dir, const std::string& name) {
    const char sep = pathSeparator();
    // This avoids doubling a separator that is already present. For example, "/" and "etc" give
    // "/etc", not "//etc".
    if (!dir.empty() && (dir.back() == sep || dir.back() == '/')) return dir + name;
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    out += sep;
    out += name;
    return out;
}

void listDirectory(http::Context& c) {
    const auto params = run::params();
    auto body = c.decodeJson<requestBody>();
    if (!body) return errorResponse(c, body.error());

    auto path = body->fullPath(*params);
    if (!path) return errorResponse(c, path.error());

    auto listing = GetFileList(*params, *path, *body);
    if (!listing) return errorResponse(c, listing.error());
    // GetFileList leaves `local` false, so it is set here from the requesting address.
    listing->local = isLocal(c.clientIp());

    addLog(c.clientIp(), common::format(kVisitLog, listing->path));
    // The listing is appended as text straight into the answer buffer, with no JSON tree built.
    okJsonText(c, [&](std::string& out) { listing->appendJson(out); });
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
    // Only `code` is carried over, escaped so that it stays a single query value; the peer's path
    // is always /api/file-list.
    const std::string url =
        "http://" + target + "/api/file-list?code=" + http::queryEscape(c.queryOr("code"));
    // The body is sent on as received, without being decoded or checked here.
    auto answer = http::postJson(url, std::move(*body));
    if (!answer) return errorResponse(c, answer.error());
    // The peer's status and body come back unchanged, including its error answers.
    c.string(answer->status, "application/json; charset=utf-8", answer->body);
}

// Depth first, each directory's entries in name order; links are not followed.
void walkEntries(const std::string& dirText, const std::vector<platform::DirEntryInfo>& entries,
                 std::vector<FileItemBody>& out) {
    for (const auto& e : entries) {
        const std::string text = joinPath(dirText, e.name);
        if (!e.isDir) {
            // A file record carries its name, type and joined path; size, time and relative path
            // stay empty, and there are no children.
            out.push_back({e.name, "file", text, "", "", "", {}});
            continue;
        }
        // an unreadable subdirectory is skipped with its contents
        if (auto sub = readSorted(text, false)) walkEntries(text, *sub, out);
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FileItemBody& f) {
    // Assigning a fresh object drops anything already in `j`; ordered_json then keeps the keys in
    // the order they are set below.
    j = nlohmann::ordered_json::object();
    j["name"] = f.Name;
    j["type"] = f.Type;
    j["fullPath"] = f.FullPath;
    j["size"] = f.Size;
    j["createdAt"] = f.CreatedAt;
    j["relPath"] = f.RelPath;
    // An empty vector and a null decode to the same empty Children, so a record survives a round
    // trip.
    if (f.Children.empty())
        j["children"] = nullptr;
    else
        j["children"] = f.Children;
}

void from_json(const nlohmann::json& j, FileItemBody& f) {
    using common::readString;
    common::requireObject(j);
    readString(j, "name", f.Name);
    readString(j, "type", f.Type);
    readString(j, "fullPath", f.FullPath);
    readString(j, "size", f.Size);
    readString(j, "createdAt", f.CreatedAt);
    readString(j, "relPath", f.RelPath);
    const auto it = j.find("children");
    // A non-null "children" value decodes recursively through this same function.
    if (it != j.end() && !it->is_null()) f.Children = it->get<std::vector<FileItemBody>>();
}

void FileListing::appendJson(std::string& out) const {
    // Key names are literals that need no escaping; string values go through appendJsonString.
    auto key = [&out](const char* k) {
        out += '"';
        out += k;
        out += "\":";
    };
    auto text = [&out](const std::string& v) { common::appendJsonString(out, v); };
    auto flag = [&out](bool v) { out += v ? "true" : "false"; };
    // The reservation is only an estimate: 256 bytes plus the path for the fixed fields, and 200
    // bytes plus path and name for each entry. The string still grows past it if needed.
    size_t need = 256 + path.size();
    for (const auto& f : files) need += 200 + f.fullPath.size() + f.name.size();
    out.reserve(out.size() + need);

    // Keys are written in ascending byte order by hand, both here and for each entry, so any new
    // key must be placed where it keeps that order.
    out += '{';
    key("del"), flag(del), out += ',';
    key("dirCount"), out += std::to_string(dirCount), out += ',';
    key("edit"), flag(edit), out += ',';
    key("fileCount"), out += std::to_string(fileCount), out += ',';
    key("files");
    if (files.empty()) {
        // An empty directory, or one whose files are all filtered out, gives null here rather than
        // [].
        out += "null";
    } else {
        out += '[';
        for (size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            if (i > 0) out += ',';
            out += '{';
            key("createdAt"), text(f.createdAt), out += ',';
            key("createdAtInt"), out += std::to_string(f.createdAtInt), out += ',';
            key("ext"), text(f.ext), out += ',';
            key("fullPath"), text(f.fullPath), out += ',';
            key("h"), out += std::to_string(f.h), out += ',';
            key("name"), text(f.name), out += ',';
            key("size"), text(f.size), out += ',';
            key("type"), text(f.type), out += ',';
            key("w"), out += std::to_string(f.w);
            out += '}';
        }
        out += ']';
    }
    out += ',';
    key("local"), flag(local), out += ',';
    key("path"), text(path), out += ',';
    key("rename"), flag(rename), out += ',';
    key("separator"), text(separator);
    out += '}';
}

std::string formatFileSize(std::int64_t size) {
    if (size < 1024) return std::to_string(size) + " B";
    std::int64_t divisor = 1024;
    int unit = 0;
    // Each pass moves up one unit. The largest int64 needs five passes and reaches 'E', the last
    // letter of the table.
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
    // The entries are read from the real path, and every fullPath and the reported path are built
    // from it.
    auto abs = getRealDirPath(directory);
    if (!abs) return abs.error();
    auto entries = readSorted(*abs, true);
    if (!entries) return entries.error();

    // directories first, each group keeping the name order
    std::stable_partition(entries->begin(), entries->end(),
                          [](const platform::DirEntryInfo& e) { return e.isDir; });

    FileListing out;
    out.files.reserve(entries->size());
    for (auto& info : *entries) {
        const std::string ext = extOf(info.name);
        // Only files are filtered; directories always stay so the client can navigate. The match
        // is exact against extOf, so filter entries need the dot and the same case, for example
        // ".txt".
        if (!info.isDir && !body.ExtFilter.empty() &&
            std::find(body.ExtFilter.begin(), body.ExtFilter.end(), ext) == body.ExtFilter.end())
            continue;
        auto& e = out.files.emplace_back();
        e.ext = ext;
        e.fullPath = childPath(*abs, info.name);
        // If the header cannot be read, the picture keeps w and h at 0.
        if (!info.isDir && (ext == ".jpg" || ext == ".png")) {
            if (auto header = utils::readImageHeaderFile(e.fullPath)) {
                e.w = header->width;
                e.h = header->height;
            }
        }
        e.type = info.isDir ? "directory" : "file";
        // Directories always report "0 B", whatever their contents.
        e.size = formatFileSize(info.isDir ? 0 : info.size);
        e.createdAtInt = info.mtime;
        e.createdAt = common::timeText(static_cast<std::time_t>(info.mtime));
        e.name = std::move(info.name);
        // Filtered-out files were skipped above, so they count in neither total.
        ++(info.isDir ? out.dirCount : out.fileCount);
    }

    // The path is made relative to LockDir only when both LockDir and UseRelPath are set;
    // otherwise the real absolute path is shown.
    out.path = (!params.LockDir.empty() && params.UseRelPath) ? getPathRel(params.LockDir, *abs) : *abs;
    out.separator = std::string(1, pathSeparator());
    out.edit = params.AllowEdit;
    out.del = params.AllowDelete;
    out.rename = params.AllowRename;
    return out;
}

Result<std::vector<FileItemBody>> walkLocalDir(const std::string& directory) {
    std::error_code ec;
    const auto native = platform::toNative(directory);
    // symlink_status means a link given as `directory` is treated as a file, even when it points
    // to a directory.
    const auto st = fs::symlink_status(native, ec);
    if (ec) return fsError(ec);
    std::vector<FileItemBody> out;
    if (!fs::is_directory(st)) {
        // The record's name is the last component, and FullPath is `directory` exactly as given.
        out.push_back({platform::fromNative(native.filename()), "file", directory, "", "", "", {}});
        return out;
    }
    auto entries = readSorted(directory, false);
    if (!entries) return entries.error();
    walkEntries(directory, *entries, out);
    return out;
}

void FileList(http::Context& c) {
    // Any non-empty `target` is relayed and never listed locally; a refused target is answered
    // with an error.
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

    // An empty walk is sent as null rather than as an empty array.
    ok(c, files->empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*files));
}

}  // namespace corvane::request
