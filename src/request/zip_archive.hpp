#pragma once
// ZIP archives written and read one entry at a time (zlib's minizip underneath), so no
// file is ever held whole in memory. Paths are UTF-8 texts; entry names are taken and
// given as stored, their bytes read as UTF-8.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvane::request {

// Whether an entry name is flagged as UTF-8 (general purpose bit 11): a byte below 0x20
// or above 0x7D, or a backslash. Plain ASCII names stay unflagged, as most readers expect.
bool needsUtf8Flag(std::string_view name);

// Writes a new archive. Every entry is Deflate, dated 0 (no date, no time) and carries
// no extra field unless it or its offset needs the 64-bit form.
class ZipWriter {
  public:
    // Creates the archive file, replacing one of that name. Error: the file system's text.
    static Result<ZipWriter> create(const std::string& path);

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    // An archive never finished is closed without its central directory.
    ~ZipWriter();

    // Adds the bytes of the file at `source` as the entry `name`. Error: why the file
    // could not be opened or read, or the archive written.
    Result<void> addFile(const std::string& name, const std::string& source);

    // Writes the central directory and closes the file. An error means the archive is
    // incomplete; the writer is closed either way.
    Result<void> finish();

  private:
    struct Impl;
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct ZipEntryInfo {
    std::string name;           // as stored
    bool isDir = false;         // by its mode, or a name ending in "/"
    bool ownerWritable = true;  // false: extract as a read-only file
    std::uint64_t size = 0;     // uncompressed
};

// Where extracting an entry failed.
enum class ExtractStep { CreateFile, OpenEntry, Copy };
struct ExtractError {
    ExtractStep step;
    Error error;
};

// Reads an archive entry by entry, in central-directory order.
class ZipReader {
  public:
    // Opens the archive. Error: the file system's text, or "zip: not a valid zip file".
    static Result<ZipReader> open(const std::string& path);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // The number of entries the central directory announces.
    std::uint64_t entryCount() const;

    // Moves to the next entry (the first on the first call); none past the last one.
    Result<std::optional<ZipEntryInfo>> next();

    // Writes the current entry to the regular file `dest`, replacing it; the file is made
    // read-only when the entry lacks the owner's write permission. A link entry is written
    // as a file holding the link's text: extracting never creates links.
    std::optional<ExtractError> extractCurrent(const std::string& dest);

  private:
    struct Impl;
    explicit ZipReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::request
