/*
 * Writes replacement content to a hidden file with a random name in the target's directory, then
 * closes it and renames it over the target. Callers use create, then write any number of times,
 * optionally keepAttributesOf, then commit. The destructor closes the handle and deletes the
 * temporary file when commit has not succeeded, so each early return cleans up. checkWritable
 * separately tests the write right on an existing file.
 */
#include "request/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/platform.hpp"
#include "request/paths.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane::request {

namespace {

// The name is ".corvane-", then 16 hex digits from a per-thread generator seeded once from
// random_device, then ".tmp".
std::string randomName() {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = ".corvane-";
    for (int i = 0; i < 16; ++i) out += kHex[gen() & 15];
    return out + ".tmp";
}

}  // namespace

Result<void> checkWritable(const std::string& path) {
#if defined(_WIN32)
    std::FILE* f = _wfopen(platform::toNative(path).c_str(), L"r+b");
    if (!f) return errnoError();
    std::fclose(f);
#else
    // With no O_CREAT or O_TRUNC, this open neither creates nor truncates; it only tests the right
    // and closes again.
    const int fd = ::open(platform::toNative(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errnoError();
    ::close(fd);
#endif
    return {};
}

Result<std::unique_ptr<AtomicFile>> AtomicFile::create(const std::string& dir) {
    std::unique_ptr<AtomicFile> f(new AtomicFile);
    // A name collision retries with a new name; attempts 0 to 7 may retry, so at most nine names
    // are tried before the error is returned.
    for (int attempt = 0;; ++attempt) {
        f->path_ = joinPath(dir, randomName());
#if defined(_WIN32)
        std::error_code ec;
        // "wb" would truncate an existing file, so existence is checked first.
        if (std::filesystem::exists(platform::toNative(f->path_), ec) && attempt < 8) continue;
        f->file_ = _wfopen(platform::toNative(f->path_).c_str(), L"wb");
        if (f->file_) return f;
#else
        f->fd_ = ::open(platform::toNative(f->path_).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f->fd_ >= 0) return f;
        if (errno == EEXIST && attempt < 8) continue;
#endif
        Error e = errnoError();
        // The failed name may belong to a file this object did not create, so the destructor must
        // not delete it.
        f->path_.clear();  // nothing to remove
        return e;
    }
}

AtomicFile::~AtomicFile() {
    closeFile();
    if (!committed_ && !path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(platform::toNative(path_), ignored);
    }
}

void AtomicFile::closeFile() {
#if defined(_WIN32)
    if (file_) std::fclose(file_);
    file_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
}

Result<void> AtomicFile::write(std::string_view data) {
#if defined(_WIN32)
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size())
        return errnoError();
#else
    // Loops over partial writes: if 10 bytes are asked for and 4 are written, the next call sends
    // the remaining 6. An interrupted call is retried.
    while (!data.empty()) {
        const auto n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError();
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
#endif
    return {};
}

void AtomicFile::keepAttributesOf(const std::string& like) {
    std::error_code ec;
    const auto st = std::filesystem::status(platform::toNative(like), ec);
    // A missing or non-regular `like` leaves the new file with its creation defaults.
    if (ec || !std::filesystem::is_regular_file(st)) return;
#if !defined(_WIN32)
    // Root, or a member of the owner's group, may hand the file back to its owner;
    // anyone else leaves it with the process. Before the bits: chown clears set-id bits.
    struct stat old {};
    if (fd_ >= 0 && ::stat(platform::toNative(like).c_str(), &old) == 0) {
        // A refused fchown is ignored; the file then keeps the process's owner.
        [[maybe_unused]] const int chowned = ::fchown(fd_, old.st_uid, old.st_gid);
    }
#endif
    std::filesystem::permissions(platform::toNative(path_), st.permissions(), ec);
}

Result<void> AtomicFile::commit(const std::string& target) {
#if defined(_WIN32)
    if (file_ && std::fclose(file_) != 0) {
        file_ = nullptr;
        return errnoError();
    }
    file_ = nullptr;
#else
    // The descriptor is marked closed even when close fails, so the destructor never closes it
    // twice.
    if (fd_ >= 0 && ::close(fd_) != 0) {
        fd_ = -1;
        return errnoError();
    }
    fd_ = -1;
#endif
    // If the rename fails, committed_ stays false and the destructor deletes the temporary file,
    // leaving the target untouched.
    if (auto done = platform::renameReplacing(path_, target); !done) return done;
    committed_ = true;
    return {};
}

}  // namespace corvane::request
