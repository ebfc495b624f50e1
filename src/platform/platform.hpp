#pragma once
// What differs by host. The POSIX side does the nearest harmless thing, or returns an
// Error naming the missing facility.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvane::platform {

// Opens a URL in the desktop's default browser, without waiting for it.
Result<void> openUrl(const std::string& url);
// Opens a file or directory with the desktop's default program, without waiting.
// The path is passed as one argument, never through a shell.
Result<void> openPath(const std::string& path);

// The running executable's absolute path.
Result<std::string> executablePath();
// The user's home directory (the profile directory on Windows).
Result<std::string> homeDir();
std::string tempDir();

// UTF-8 text <-> native path. Windows would read a plain std::string in the ANSI code page.
std::filesystem::path toNative(std::string_view utf8);
std::string fromNative(const std::filesystem::path& p);

// Renames, replacing an existing target.
Result<void> renameReplacing(const std::string& from, const std::string& to);

// Lifts the soft limit on open files to the hard limit, so that many idle browsers do
// not exhaust descriptors; nothing on hosts without such a limit.
void raiseFileLimit();

// One entry of a directory with what a listing shows of it.
struct DirEntryInfo {
    std::string name;         // UTF-8 (on POSIX the bytes as stored)
    bool isDir = false;
    std::int64_t size = 0;    // bytes; 0 for a directory
    std::int64_t mtime = 0;   // last modification, seconds since 1970-01-01 UTC
};

// The entries of a directory, without "." and "..", in no particular order, each read in
// the same pass (listings of thousands of files must not pay a path lookup per file).
// `followLinks`: a link counts as what it points to (a dangling one as itself); else a
// link is never a directory. Entries whose information cannot be read (removed
// meanwhile) are left out. Error: the system's text when the directory cannot be read.
Result<std::vector<DirEntryInfo>> readDirInfo(const std::string& dir, bool followLinks);


}  // namespace corvane::platform
