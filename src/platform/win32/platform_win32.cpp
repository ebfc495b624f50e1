/*
 * Implements the platform functions with the Windows wide-character calls. UTF-8 strings are
 * widened to UTF-16 for each call and results are narrowed back, and failures become Error values
 * carrying FormatMessageW's text for the last error code. URLs open through rundll32 and paths
 * through ShellExecuteW, and neither is waited for. readDirInfo takes each entry's kind, size and
 * time from one find enumeration and converts the time to Unix seconds.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace {
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    // Two passes: the first call, with no buffer, returns the length needed in wide characters,
    // and the second fills a string of that size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string lastError() {
    wchar_t* msg = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    // FormatMessageW allocates msg itself and LocalFree releases it; when no text was produced, a
    // fixed text is used instead.
    std::string out = msg ? narrow(msg) : std::string("unknown error");
    LocalFree(msg);
    return out;
}
}  // namespace

Result<void> openUrl(const std::string& url) {
    // The URL protocol handler, run through rundll32, opens the default browser.
    std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler " + widen(url);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return Error{lastError()};
    // Both handles are closed at once; the child runs on and is never waited for.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

Result<void> openPath(const std::string& path) {
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32.
    if (rc <= 32) return Error{lastError()};
    return {};
}

Result<std::string> executablePath() {
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n == 0) return Error{lastError()};
    return narrow(std::wstring_view(buf, n));
}

Result<std::string> homeDir() {
    const wchar_t* h = _wgetenv(L"USERPROFILE");
    if (h && *h) return narrow(h);
    return Error{"%userprofile% is not defined"};
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminating null, and that span is what gets
    // narrowed.
    const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    return narrow(std::wstring_view(buf, n));
}

std::filesystem::path toNative(std::string_view utf8) { return std::filesystem::path(widen(utf8)); }

std::string fromNative(const std::filesystem::path& p) { return narrow(p.wstring()); }

Result<void> renameReplacing(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return Error{lastError()};
    return {};
}

Result<std::vector<DirEntryInfo>> readDirInfo(const std::string& dir, bool followLinks) {
    const std::wstring wdir = widen(dir);
    if (wdir.empty()) {
        // An empty path is reported as path-not-found, so lastError yields a system message.
        SetLastError(ERROR_PATH_NOT_FOUND);
        return Error{lastError()};
    }
    std::wstring pattern = wdir;
    // "C:\data" becomes the pattern "C:\data\*"; a path that already ends in a slash or backslash
    // gets only the '*'.
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd{};
    // the find data carries kind, size and time: no further call per entry
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    std::vector<DirEntryInfo> out;
    if (h == INVALID_HANDLE_VALUE) {
        // an empty volume root has not even "." and ".."
        const DWORD attrs = GetFileAttributesW(wdir.c_str());
        if (GetLastError() == ERROR_FILE_NOT_FOUND && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY))
            return out;
        return Error{lastError()};
    }
    do {
        const std::wstring_view name = fd.cFileName;
        // continue in a do-while jumps to the loop condition, so FindNextFileW still advances past
        // these entries.
        if (name == L"." || name == L"..") continue;
        // A reparse point counts as a link only for the symlink and mount-point tags, which the
        // find data carries in dwReserved0.
        const bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        DirEntryInfo info;
        info.name = narrow(name);
        // A linked directory counts as a directory only when links are followed.
        info.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (followLinks || !link);
        // The size comes in two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
        info.size = info.isDir ? 0 : static_cast<std::int64_t>((static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
        // File times count 100-nanosecond ticks, so dividing by 10000000 gives seconds before the
        // shift between the two epochs.
        info.mtime = static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;  // 1601 -> 1970
        out.push_back(std::move(info));
    } while (FindNextFileW(h, &fd));
    // The loop ends when FindNextFileW fails, and only ERROR_NO_MORE_FILES marks a normal end. The
    // error text is read before FindClose, which could replace the last error code.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        std::string text = lastError();
        FindClose(h);
        return Error{std::move(text)};
    }
    FindClose(h);
    return out;
}

// Does nothing on this host.
void raiseFileLimit() {}

}  // namespace corvane::platform
