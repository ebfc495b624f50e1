#pragma once
// New content for a file, written to a hidden file beside it and moved over it only when
// complete: a failed upload or edit leaves the old file as it was and nothing half
// written behind.
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvane::request {

class AtomicFile {
  public:
    // Creates an empty temporary file in the existing directory `dir`.
    // Errors: the file system's message.
    static Result<std::unique_ptr<AtomicFile>> create(const std::string& dir);

    // Closes and removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    Result<void> write(std::string_view data);
    // Gives the new file the permission bits of the file at `like` and, where the
    // process may, its owner.
    void keepAttributesOf(const std::string& like);
    // Closes the file and renames it over `target`, which it replaces.
    Result<void> commit(const std::string& target);

    const std::string& path() const { return path_; }

  private:
    AtomicFile() = default;
    void closeFile();

    std::string path_;
#if defined(_WIN32)
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
    bool committed_ = false;
};

// Whether the existing file at `path` may be written, as opening it for writing would
// tell: replacing a file by renaming over it needs no such right, and a read-only file
// must stay refused. Errors: the file system's message.
Result<void> checkWritable(const std::string& path);

}  // namespace corvane::request
