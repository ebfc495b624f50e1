/*
 * Implements the path string functions for both styles and the host-side access check built on
 * them. Most functions split off the volume with volumeName, pass the remainder through cleanRest
 * to resolve "." and "..", and put the volume back with backslashes. relPath compares two cleaned
 * paths component by component; isSubPath and getPathRel interpret its result. On the host side, a
 * request path is resolved against the current directory with absPath and tested against the
 * locked directory with isWithinDir. allowedPath and the checked requestBody methods wrap that
 * test.
 */
#include "request/paths.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/console.hpp"
#include "common/format.hpp"
#include "common/json.hpp"
#include "platform/platform.hpp"
#include "request/response.hpp"

namespace corvane::request {

namespace {

bool isSep(char ch, PathStyle style) {
    return ch == '/' || (style == PathStyle::Windows && ch == '\\');
}

bool isLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Only ASCII letters are folded; any other byte, including every non-ASCII byte, must match
// exactly.
char foldAscii(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Names on Windows file systems match without regard to case.
bool sameWord(std::string_view a, std::string_view b, PathStyle style) {
    if (style == PathStyle::Posix) return a == b;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::string toBackslash(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string toSlash(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Cleans what follows the volume: `rooted` paths keep one leading separator and drop a
// ".." that would climb above it; relative paths keep their leading "..".
std::string cleanRest(std::string_view rest, PathStyle style, bool hasVolume) {
    // Example: a rooted "/a/./b/../../.." gives "/", because the last ".." would climb past the
    // root and is dropped. An unrooted "a/../../b" gives "../b": the first ".." cancels "a" and
    // the second has nothing to cancel, so it is kept.
    const char sep = pathSeparator(style);
    const bool rooted = !rest.empty() && isSep(rest.front(), style);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        if (isSep(rest[i], style)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j], style)) ++j;
        const std::string_view part = rest.substr(i, j - i);
        i = j;
        if (part == ".") continue;
        if (part == "..") {
            // A ".." cancels only a real name; after another ".." it stacks, so "../.." stays as
            // it is.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? std::string(1, sep) : std::string();
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += sep;
        out += parts[k];
    }
    // Empty only for a relative rest whose parts all vanished, such as "a/.." or "."; a rooted
    // rest yields at least the separator.
    if (out.empty()) return ".";
    // "a:b" would read as a volume once the text before it is gone.
    if (style == PathStyle::Windows && !hasVolume && !rooted &&
        parts.front().find(':') != std::string_view::npos)
        out = ".\\" + out;
    return out;
}

}  // namespace

char pathSeparator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

std::string volumeName(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return {};
    // Drive form: a letter and a colon, so "c:foo" gives "c:". The volume keeps the input's own
    // separators until cleanPath rewrites them.
    if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return std::string(path.substr(0, 2));
    // \\host\share
    if (path.size() >= 5 && isSep(path[0], style) && isSep(path[1], style) && !isSep(path[2], style)) {
        size_t i = 3;
        while (i < path.size() && !isSep(path[i], style)) ++i;
        // The share name must be non-empty: "\\host", "\\host\" and "\\host\\share" all give no
        // volume, while "\\host\share\x" gives "\\host\share".
        if (i + 1 >= path.size() || isSep(path[i + 1], style)) return {};
        size_t j = i + 1;
        while (j < path.size() && !isSep(path[j], style)) ++j;
        return std::string(path.substr(0, j));
    }
    return {};
}

bool isAbsPath(std::string_view path, PathStyle style) {
    if (style == PathStyle::Posix) return !path.empty() && path.front() == '/';
    const auto vol = volumeName(path, style);
    if (vol.empty()) return false;
    const auto rest = path.substr(vol.size());
    // A UNC volume is absolute even with nothing after it, while a drive needs a separator right
    // after it: "C:\" is absolute, "C:" and "C:a" are not.
    if (vol.size() > 2) return rest.empty() || isSep(rest.front(), style);
    return !rest.empty() && isSep(rest.front(), style);
}

std::string cleanPath(std::string_view path, PathStyle style) {
    const auto vol = volumeName(path, style);
    const auto rest = path.substr(vol.size());
    const std::string volOut = toBackslash(vol);
    // With nothing after the volume, a UNC volume stands alone and a drive gets a "." ("C:" gives
    // "C:."); with no volume at all the result is ".".
    if (rest.empty()) return vol.size() > 2 ? volOut : volOut + ".";
    return volOut + cleanRest(rest, style, !vol.empty());
}

// b is never taken as absolute on its own: "a" joined with "/b" gives "a/b". "a/b" joined with
// "../c" cleans to "a/c".
std::string joinPath(std::string_view a, std::string_view b, PathStyle style) {
    if (a.empty()) return cleanPath(b, style);
    if (b.empty()) return cleanPath(a, style);
    std::string joined(a);
    joined += pathSeparator(style);
    joined += b;
    return cleanPath(joined, style);
}

std::string parentDir(std::string_view path, PathStyle style) {
    const auto vol = volumeName(path, style);
    size_t i = path.size();
    while (i > vol.size() && !isSep(path[i - 1], style)) --i;
    const std::string dir = cleanRest(path.substr(vol.size(), i - vol.size()), style, !vol.empty());
    // A bare UNC volume such as "\\h\s" is returned as it is, not as "\\h\s.".
    if (dir == "." && vol.size() > 2) return toBackslash(vol);
    return toBackslash(vol) + dir;
}

std::string absPath(std::string_view path, std::string_view cwd, PathStyle style) {
    if (isAbsPath(path, style)) return cleanPath(path, style);
    if (style == PathStyle::Windows) {
        const auto vol = volumeName(path, style);
        const auto cwdVol = volumeName(cwd, style);
        // The drives are compared ignoring case. With cwd "D:\w", "d:a" gives "D:\w\a" and "C:a"
        // gives "C:\a".
        if (vol.size() == 2) {  // "C:a": relative to the current directory of that drive
            const auto rest = path.substr(2);
            if (sameWord(vol, cwdVol, style)) return joinPath(cwd, rest, style);
            return joinPath(vol + "\\", rest, style);
        }
        // With cwd "D:\w", "\a" gives "D:\a".
        if (!path.empty() && isSep(path.front(), style))  // "\a": on the current drive
            return cleanPath(cwdVol + std::string(path), style);
    }
    return joinPath(cwd, path, style);
}

bool isWithinDir(std::string_view abs, std::string_view lockDir, PathStyle style) {
    // isPathAllowed returns before reaching here when the locked directory is empty, so this guard
    // applies only to other callers. With lockDir "/srv", "/srv/a" passes and "/srvx" does not.
    if (lockDir.empty()) return false;
    if (abs == lockDir) return true;
    if (abs.size() <= lockDir.size() || abs.substr(0, lockDir.size()) != lockDir) return false;
    // A volume root such as D:\ or / ends with its separator and is itself the prefix.
    return isSep(lockDir.back(), style) || isSep(abs[lockDir.size()], style);
}

std::optional<std::string> relPath(std::string_view basepath, std::string_view targpath,
                                   PathStyle style) {
    const char sep = pathSeparator(style);
    const auto baseVol = volumeName(basepath, style);
    const auto targVol = volumeName(targpath, style);
    std::string base = cleanPath(basepath, style);
    std::string targ = cleanPath(targpath, style);
    // This compares the whole cleaned paths, volumes included, before the volumes are stripped.
    if (sameWord(targ, base, style)) return ".";
    base = base.substr(baseVol.size());
    targ = targ.substr(targVol.size());
    // A base of "." becomes empty so that it pairs with a relative target. A bare UNC volume gets
    // a root so that it pairs with a rooted target.
    if (base == ".")
        base.clear();
    else if (base.empty() && baseVol.size() > 2)
        base = std::string(1, sep);
    if (targ == ".") targ.clear();

    const bool baseSlashed = !base.empty() && base.front() == sep;
    const bool targSlashed = !targ.empty() && targ.front() == sep;
    // Both paths must be rooted or both relative, on the same volume: "C:\a" against "D:\a", or
    // "/a" against "a", gives none.
    if (baseSlashed != targSlashed || !sameWord(baseVol, targVol, style)) return std::nullopt;

    // Move b0..bi and t0..ti to the first components that differ.
    const size_t bl = base.size(), tl = targ.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    // bi and ti stop at each component's end; the loop exits at the first pair of components that
    // differ.
    for (;;) {
        while (bi < bl && base[bi] != sep) ++bi;
        while (ti < tl && targ[ti] != sep) ++ti;
        if (!sameWord(std::string_view(targ).substr(t0, ti - t0),
                      std::string_view(base).substr(b0, bi - b0), style))
            break;
        if (bi >= bl && ti >= tl) return ".";
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    // A leftover ".." in base cannot be climbed back out of without knowing the name it stands
    // for, so base "../a" to target "b" gives none.
    if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
    if (b0 != bl) {
        // Components of base are left: climb out of them before going down.
        const auto ups = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), sep);
        std::string out = "..";
        for (std::ptrdiff_t k = 0; k < ups; ++k) (out += sep) += "..";
        if (t0 != tl) (out += sep) += targ.substr(t0);
        return out;
    }
    // Base is used up, so the rest of target is the answer: base "/a" to target "/a/b/c" gives
    // "b/c".
    return targ.substr(t0);
}

bool isSubPath(std::string_view base, std::string_view target, PathStyle style) {
    const auto rel = relPath(base, target, style);
    if (!rel || isAbsPath(*rel, style)) return false;
    // "." (the target equals the base) passes; a result that starts with ".." climbs out of the
    // base and fails.
    return rel->rfind("..", 0) != 0;
}

std::string getPathRel(std::string_view base, std::string_view target, PathStyle style) {
    const auto rel = relPath(base, target, style);
    if (!rel) return {};
    return style == PathStyle::Windows ? toSlash(*rel) : *rel;
}

namespace {
// Keeps empty pieces: "/a//b" gives "", "a", "", "b", and "" gives one empty piece.
std::vector<std::string_view> splitSlash(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t k = s.find('/', start);
        out.push_back(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start));
        if (k == std::string_view::npos) return out;
        start = k + 1;
    }
}

// The drive that a path starts with ("C:"), when its first "/" follows one.
std::optional<std::string_view> drivePrefix(std::string_view slashed) {
    // "C:/x" gives "C:"; a path with no "/" gives none, even "C:".
    const size_t k = slashed.find('/');
    if (k == std::string_view::npos || k == 0 || slashed[k - 1] != ':') return std::nullopt;
    return slashed.substr(0, k);
}
}  // namespace

std::string findShortestCommonPath(const std::vector<std::string>& paths, PathStyle style) {
    if (paths.empty()) return {};
    if (paths.size() == 1) return parentDir(paths.front(), style);

    const bool windows = style == PathStyle::Windows;
    std::vector<std::string> slashed;
    for (const auto& p : paths) slashed.push_back(windows ? toSlash(p) : p);

    if (windows) {
        const auto reference = drivePrefix(slashed.front());
        for (size_t i = 1; i < slashed.size(); ++i) {
            const auto drive = drivePrefix(slashed[i]);
            // Drives are compared byte for byte, so "C:" and "c:" count as different. A path with
            // no drive is skipped here.
            if (drive && drive != reference) return "/";
        }
    }

    std::vector<std::vector<std::string_view>> parts;
    for (const auto& s : slashed) parts.push_back(splitSlash(s));
    const auto& first = parts.front();
    const bool firstRooted = !windows && !slashed.front().empty() && slashed.front().front() == '/';
    // Example: "/a/b/x" and "/a/b/y" share "", "a" and "b", giving "/a/b". On Windows, "C:\x" and
    // "C:\y" differ at index 1, giving "C:".
    for (size_t j = 0; j < first.size(); ++j) {
        bool same = true;
        for (size_t i = 1; i < parts.size() && same; ++i)
            same = j < parts[i].size() && parts[i][j] == first[j];
        if (same) continue;
        if (windows) {
            // The first path has a drive that another path lacks, as with "C:\x" against "x\y";
            // the result keeps a "/" after the drive.
            if (j == 0 && !first[0].empty() && first[0].back() == ':') return std::string(first[0]) + "/";
        } else if (firstRooted && j <= 1) {
            return "/";  // only the root is shared (or, against a relative path, nothing)
        }
        std::string out;
        for (size_t k = 0; k < j; ++k) {
            if (k > 0) out += pathSeparator(style);
            out += first[k];
        }
        return out;
    }
    // Every component of the first path is shared, as with "/a" and "/a/b", so the first path
    // itself is returned.
    return windows ? toBackslash(paths.front()) : paths.front();
}

std::string sanitizeFileName(std::string_view name) {
    static constexpr std::string_view kBad = "<>:\"/\\|?*";
    std::string out(name);
    for (auto& ch : out)
        if (kBad.find(ch) != std::string_view::npos) ch = '_';
    return out;
}

Result<std::string> getRealDirPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) return Error{kNulInPath};
    // An absolute path is only cleaned; a relative one is resolved against the current directory,
    // taken in the form that platform::fromNative gives.
    if (isAbsPath(path)) return cleanPath(path);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return fsError(ec);
    return absPath(path, platform::fromNative(cwd));
}

bool isPathAllowed(const run::ParamsI& params, const std::string& path) {
    if (params.LockDir.empty()) return true;
    const auto abs = getRealDirPath(path);
    // The line is printed even when resolution failed, with an empty resolved path.
    if (params.Dev)
        common::println(common::format("%s %s %s %s %s", abs ? *abs : std::string(), " || LockDir:",
                                       params.LockDir, " ||requestedPath: ", path));
    if (!abs) {
        if (params.Dev) common::println(abs.error().text);
        return false;
    }
    // Compares the cleaned absolute path with LockDir exactly as LockDir is stored.
    return isWithinDir(*abs, params.LockDir);
}

Result<std::string> allowedPath(const run::ParamsI& params, std::string path) {
    // Checked here as well, because isPathAllowed returns true without looking at the path when no
    // directory is locked.
    if (path.find('\0') != std::string::npos) return Error{kNulInPath};
    if (!isPathAllowed(params, path)) return Error{kAccessDenied};
    return path;
}

std::string requestBody::getFullPath(PathStyle style) const { return joinPath(Dir, Name, style); }

std::vector<std::string> requestBody::getAllFullPath(PathStyle style) const {
    std::vector<std::string> out;
    out.reserve(Names.size());
    for (const auto& n : Names) out.push_back(joinPath(Dir, n, style));
    return out;
}

std::string requestBody::getRenameFullPath(PathStyle style) const { return joinPath(Dir, Rename, style); }

Result<std::string> requestBody::fullPath(const run::ParamsI& params) const {
    // The path checked and returned is the cleaned join of Dir and Name, so "a//b" comes back as
    // "a/b".
    return allowedPath(params, getFullPath());
}

Result<std::vector<std::string>> requestBody::allFullPaths(const run::ParamsI& params) const {
    // Every path is checked before any is returned; the list is returned as built, because
    // allowedPath hands back each path unchanged.
    auto paths = getAllFullPath();
    for (const auto& p : paths)
        if (auto ok = allowedPath(params, p); !ok) return ok.error();
    return paths;
}

Result<std::string> requestBody::renameFullPath(const run::ParamsI& params) const {
    return allowedPath(params, getRenameFullPath());
}

Result<std::string> requestBody::dirPath(const run::ParamsI& params) const {
    return allowedPath(params, Dir);
}

void from_json(const nlohmann::json& j, requestBody& b) {
    common::requireObject(j);
    common::readString(j, "name", b.Name);
    common::readString(j, "dir", b.Dir);
    common::readString(j, "rename", b.Rename);
    common::readString(j, "content", b.Content);
    common::readStrings(j, "names", b.Names);
    common::readStrings(j, "extFilter", b.ExtFilter);
}

void to_json(nlohmann::ordered_json& j, const requestBody& b) {
    auto list = [](const std::vector<std::string>& v) {
        return v.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v);
    };
    j = nlohmann::ordered_json::object();
    j["name"] = b.Name;
    j["dir"] = b.Dir;
    j["rename"] = b.Rename;
    j["content"] = b.Content;
    j["names"] = list(b.Names);
    j["extFilter"] = list(b.ExtFilter);
}

}  // namespace corvane::request
