/*
 * Implements the platform functions with libc and system calls, turning failures into Error values
 * that carry the system's message. Programs are launched through xdg-open without a shell and
 * reaped in the background, and paths pass through as raw bytes. Directory listings read each
 * entry's details relative to one open directory handle.
 */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

extern char** environ;

namespace corvane::platform {

namespace {
// Starts a program with its arguments and reaps it on a detached thread, so it never
// lingers as a zombie and the caller never waits.
Result<void> spawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers point into argv's strings and stay valid while argv lives; the list ends with
    // the null pointer that exec requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno, so rc is
    // what goes to strerror.
    const int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) return Error{"exec: \"" + argv[0] + "\": " + std::strerror(rc)};
    // One detached thread per launch waits for the child, so its exit status is collected without
    // blocking the caller.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}
}  // namespace

Result<void> openUrl(const std::string& url) { return spawnDetached({"xdg-open", url}); }

Result<void> openPath(const std::string& path) { return spawnDetached({"xdg-open", path}); }

Result<std::string> executablePath() {
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return Error{std::strerror(errno)};
    return std::string(buf, static_cast<size_t>(n));
}

Result<std::string> homeDir() {
    const char* h = std::getenv("HOME");
    // An empty HOME counts as undefined.
    if (h && *h) return std::string(h);
    return Error{"$HOME is not defined"};
}

std::string tempDir() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::string(t) : std::string("/tmp");
}

std::filesystem::path toNative(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string fromNative(const std::filesystem::path& p) { return p.string(); }

Result<void> renameReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Error{std::strerror(errno)};
    return {};
}

void raiseFileLimit() {
    rlimit lim{};
    // Nothing changes when the limits cannot be read or the soft limit already reaches the hard
    // one; a failing setrlimit is ignored.
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

Result<std::vector<DirEntryInfo>> readDirInfo(const std::string& dir, bool followLinks) {
    // The deleter closes the directory on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return Error{std::generic_category().message(errno)};
    const int fd = ::dirfd(d.get());
    std::vector<DirEntryInfo> out;
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell the
        // two apart.
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return Error{std::generic_category().message(errno)};
            return out;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // relative to the open directory: no walk down the whole path per entry
        struct stat st {};
        // When links are followed, a failed stat, as for a dangling link, is retried without
        // following, so the link itself is listed. Without following, a failed stat skips the
        // entry.
        if (::fstatat(fd, e->d_name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0 &&
            (!followLinks || ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0))
            continue;
        DirEntryInfo info;
        info.name = std::string(name);
        info.isDir = S_ISDIR(st.st_mode);
        info.size = info.isDir ? 0 : static_cast<std::int64_t>(st.st_size);
        info.mtime = static_cast<std::int64_t>(st.st_mtime);
        out.push_back(std::move(info));
    }
}

}  // namespace corvane::platform
