#pragma once
// What differs by host. The POSIX side does the nearest harmless thing, or returns an
// Error naming the missing facility.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// The modification time of a link itself, not of what it points to (a dangling link has
// only its own), in seconds since 1970-01-01 UTC. Errors: the file system's message.
Result<std::int64_t> linkWriteTime(const std::filesystem::path& p);

// Renames, replacing an existing target.
Result<void> renameReplacing(const std::string& from, const std::string& to);

// Lifts the soft limit on open files to the hard limit, so that many idle browsers do
// not exhaust descriptors; nothing on hosts without such a limit.
void raiseFileLimit();

// "/" on POSIX hosts, "\\" on Windows.
char separator();

}  // namespace corvane::platform
