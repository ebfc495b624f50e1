/*
 * Implements the archive writer and reader on top of NativeFile, which turns stream-buffer
 * failures into a remembered errno so that errors carry the system's text. The writer passes its
 * opened NativeFile to minizip through custom I/O callbacks and deflates each source file in 1 MiB
 * chunks. The reader parses the end record, any zip64 records and the central headers itself, and
 * inflates with zlib directly. ZipReader::open checks every central header first. next() then
 * walks the headers again one at a time, and extractCurrent copies the entry that next() last
 * returned, verifying its size and CRC-32.
 */
#include "request/zip_archive.hpp"

#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"

namespace corvane::request {

namespace {

// Copy buffer size: 1 << 20 = 1,048,576 bytes. It serves as the writer's read buffer and the
// reader's output buffer.
constexpr std::size_t kChunk = 1 << 20;

// An errno of 0 means the failure set no errno, so the caller's fallback text is used instead of a
// system message.
Error errnoError(int err, const char* fallback) {
    if (err == 0) return Error{fallback};
    return Error{std::generic_category().message(err)};
}

// A file opened through its native path (wide on Windows), remembering the errno of the
// first failed operation: a stream buffer alone cannot tell a read error from the end.
class NativeFile {
  public:
    // errno is cleared first so that a stale value from an earlier call is never reported for this
    // open. Binary mode is always added so that no newline translation touches archive bytes.
    Result<void> open(const std::string& path, std::ios::openmode mode) {
        errno = 0;
        if (!buf_.open(platform::toNative(path), mode | std::ios::binary))
            return errnoError(errno, "cannot open file");
        return {};
    }
    bool isOpen() const { return buf_.is_open(); }

    // Bytes read; fewer than asked at the end of the file or on an error (see `failed`).
    // The stream buffer throws on some system errors (a read from a directory); those
    // become the remembered errno like any other failure.
    std::size_t read(void* data, std::size_t n) {
        // Cleared so that, after a short read, a nonzero errno marks a real error rather than the
        // end of the file.
        errno = 0;
        std::streamsize got = 0;
        try {
            got = buf_.sgetn(static_cast<char*>(data), static_cast<std::streamsize>(n));
        } catch (const std::exception&) {
            fail();
            return 0;
        }
        // A short read that leaves errno at 0 is taken as the end of the file and leaves the
        // failure state untouched.
        if (got < static_cast<std::streamsize>(n) && errno != 0) fail();
        return got < 0 ? 0 : static_cast<std::size_t>(got);
    }
    bool write(const void* data, std::size_t n) {
        errno = 0;
        try {
            const auto put =
                buf_.sputn(static_cast<const char*>(data), static_cast<std::streamsize>(n));
            // A partial write counts as a failure too, and an exception falls through to the same
            // fail() path.
            if (put == static_cast<std::streamsize>(n)) return true;
        } catch (const std::exception&) {
        }
        fail();
        return false;
    }
    std::int64_t seek(std::int64_t off, std::ios::seekdir dir) {
        errno = 0;
        try {
            const auto pos = buf_.pubseekoff(off, dir, std::ios::in | std::ios::out);
            // -1 is the stream's failure position; any other value is the new absolute offset.
            if (pos != std::streampos(-1)) return static_cast<std::int64_t>(pos);
        } catch (const std::exception&) {
        }
        fail();
        return -1;
    }
    // Flushes and closes; false when the last bytes could not be written.
    bool close() {
        // Closing an already closed file only reports whether an earlier operation failed.
        if (!buf_.is_open()) return err_ == 0;
        errno = 0;
        try {
            if (!buf_.close()) fail();
        } catch (const std::exception&) {
            fail();
        }
        // Any failure since opening makes the result false, not just one during close, so an
        // earlier write error is still reported here.
        return err_ == 0;
    }
    bool failed() const { return err_ != 0; }
    Error error(const char* fallback) const { return errnoError(err_, fallback); }

  private:
    // Only the first error is kept and a later one never overwrites it. Without an errno the
    // failure is recorded as EIO, so failed() still turns true.
    void fail() {
        if (err_ == 0) err_ = errno != 0 ? errno : EIO;
    }

    std::filebuf buf_;
    // 0 while every operation has succeeded; otherwise the errno of the first failure.
    int err_ = 0;
};

// minizip's I/O goes through an already opened NativeFile: it is handed over in place of
// the file name, so opening is ours and its error text is the system's.
voidpf ioOpen(voidpf, const void* file, int) { return const_cast<void*>(file); }
// A short count, with failed() set, is how ioError later reports the read error to minizip.
uLong ioRead(voidpf, voidpf s, void* buf, uLong size) {
    return static_cast<uLong>(static_cast<NativeFile*>(s)->read(buf, size));
}
uLong ioWrite(voidpf, voidpf s, const void* buf, uLong size) {
    // Reports either all of `size` or nothing, since NativeFile already treats a partial write as
    // a failure.
    return static_cast<NativeFile*>(s)->write(buf, size) ? size : 0;
}
ZPOS64_T ioTell(voidpf, voidpf s) {
    const auto pos = static_cast<NativeFile*>(s)->seek(0, std::ios::cur);
    return pos < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(pos);
}
// Any origin other than SET or END is taken as CUR. minizip expects 0 on success and -1 on
// failure.
long ioSeek(voidpf, voidpf s, ZPOS64_T off, int origin) {
    const auto dir = origin == ZLIB_FILEFUNC_SEEK_SET   ? std::ios::beg
                     : origin == ZLIB_FILEFUNC_SEEK_END ? std::ios::end
                                                        : std::ios::cur;
    return static_cast<NativeFile*>(s)->seek(static_cast<std::int64_t>(off), dir) < 0 ? -1 : 0;
}
// Closes the stream but does not free it; the NativeFile belongs to the writer's Impl.
int ioClose(voidpf, voidpf s) { return static_cast<NativeFile*>(s)->close() ? 0 : -1; }
int ioError(voidpf, voidpf s) { return static_cast<NativeFile*>(s)->failed() ? 1 : 0; }

// The open callback ignores its name and mode, so zipOpen2_64 must be given an already opened
// NativeFile as the file name.
zlib_filefunc64_def fileFuncs() {
    zlib_filefunc64_def f{};
    f.zopen64_file = ioOpen;
    f.zread_file = ioRead;
    f.zwrite_file = ioWrite;
    f.ztell64_file = ioTell;
    f.zseek64_file = ioSeek;
    f.zclose_file = ioClose;
    f.zerror_file = ioError;
    return f;
}

// Deflate's worst case (zlib's deflateBound) decides whether an entry may reach the
// 32-bit size limit; only then does it carry the 64-bit extra field.
bool mayPass4GiB(std::uint64_t size) {
    // Example: for size 0xFFF00000 (4,293,918,720), the term size >> 12 = 1,048,320 alone brings
    // the sum to 4,294,967,040. size >> 14 = 262,080 then pushes it past 0xFFFFFFFF, so this entry
    // gets zip64 although the file is under 4 GiB.
    const std::uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 64;
    return bound >= 0xFFFFFFFFull;
}

// General purpose bit 11, which marks the entry name as UTF-8.
constexpr unsigned long kUtf8Flag = 1u << 11;

// What the creator's host byte says about the external attributes.
enum : unsigned {
    kCreatorFat = 0,
    kCreatorUnix = 3,
    kCreatorNtfs = 11,
    kCreatorVfat = 14,
    kCreatorMacOsx = 19
};

// The creator's host is the high byte of "version made by". Unix-style creators keep st_mode in
// the upper 16 bits of the attributes, while DOS-style creators use the low byte: 0x10 means
// directory and 0x01 means read-only. Example: mode 0100444 stored as attrs 0100444 << 16 is a
// regular file without owner write, so ownerWritable becomes false.
void decodeMode(std::uint32_t versionMadeBy, std::uint32_t attrs, ZipEntryInfo& e) {
    switch ((versionMadeBy >> 8) & 0xFF) {
        case kCreatorUnix:
        case kCreatorMacOsx: {
            const std::uint32_t mode = attrs >> 16;
            e.isDir = (mode & 0170000) == 0040000;
            e.ownerWritable = (mode & 0200) != 0;
            break;
        }
        case kCreatorFat:
        case kCreatorNtfs:
        case kCreatorVfat:
            e.isDir = (attrs & 0x10) != 0;
            e.ownerWritable = (attrs & 0x01) == 0;
            break;
        default:  // attributes of unknown meaning: an ordinary writable entry
            break;
    }
    // A trailing slash marks a directory whatever the creator byte says.
    if (!e.name.empty() && e.name.back() == '/') e.isDir = true;
}

}  // namespace

// Example: "report.txt" is not flagged. "a\\b.txt" is flagged for its backslash, and so is any
// name containing '~' (0x7E), since it lies above 0x7D.
bool needsUtf8Flag(std::string_view name) {
    for (const unsigned char c : name)
        if (c < 0x20 || c > 0x7D || c == '\\') return true;
    return false;
}

// ---- writing ----

struct ZipWriter::Impl {
    // Must stay alive and in place while `zip` is open, because minizip holds its address as the
    // stream.
    NativeFile file;
    zipFile zip = nullptr;

    // Runs only when finish() did not, because finish() clears `zip`. The destructor body runs
    // before `file` is destroyed, so minizip can still close through it.
    ~Impl() {
        if (zip) zipClose(zip, nullptr);
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    // in|out|trunc creates a missing file and empties an existing one.
    if (auto opened = impl->file.open(path, std::ios::in | std::ios::out | std::ios::trunc);
        !opened)
        return opened.error();
    auto funcs = fileFuncs();
    // APPEND_STATUS_CREATE starts a fresh archive. The NativeFile's address is passed as the file
    // name, and ioOpen returns it as the stream.
    impl->zip = zipOpen2_64(&impl->file, APPEND_STATUS_CREATE, nullptr, &funcs);
    // When minizip failed on I/O, the file's remembered errno supplies the system's text;
    // otherwise the fallback text is used.
    if (!impl->zip) return impl->file.error("cannot start the archive");
    return ZipWriter(std::move(impl));
}

Result<void> ZipWriter::addFile(const std::string& name, const std::string& source) {
    if (!impl_ || !impl_->zip) return Error{"archive already closed"};
    NativeFile in;
    if (auto opened = in.open(source, std::ios::in); !opened) return opened.error();
    // The size is found by seeking to the end and back, and it only decides the zip64 flag. The
    // bytes are then streamed, so the entry holds whatever the file contains while it is being
    // read.
    const auto size = in.seek(0, std::ios::end);
    if (size < 0 || in.seek(0, std::ios::beg) < 0) return in.error("cannot read file");

    zip_fileinfo info{};
    // A zeroed date still encodes as 1 January 1980; month "-1" cancels the one that the
    // date formula adds, so both date and time fields come out 0.
    info.tmz_date.tm_mon = static_cast<uInt>(-1);
    const unsigned long flags = needsUtf8Flag(name) ? kUtf8Flag : 0;
    const int zip64 = mayPass4GiB(static_cast<std::uint64_t>(size)) ? 1 : 0;
    // Raw Deflate (negative window bits) at the default level, with no extra field, comment or
    // password. `flags` adds the UTF-8 bit, and `zip64` asks for the 64-bit form.
    int rc =
        zipOpenNewFileInZip4_64(impl_->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64);
    if (rc != ZIP_OK) return impl_->file.error("cannot write the archive");

    std::vector<char> buf(kChunk);
    for (;;) {
        const std::size_t got = in.read(buf.data(), buf.size());
        if (in.failed()) {
            // The open entry is closed before returning, so minizip is not left with an entry in
            // progress.
            zipCloseFileInZip(impl_->zip);
            return in.error("cannot read file");
        }
        if (got == 0) break;
        rc = zipWriteInFileInZip(impl_->zip, buf.data(), static_cast<unsigned>(got));
        if (rc != ZIP_OK) {
            zipCloseFileInZip(impl_->zip);
            return impl_->file.error("cannot write the archive");
        }
        // A short read means the end was reached, which spares one more read that would return 0.
        if (got < buf.size()) break;
    }
    rc = zipCloseFileInZip(impl_->zip);
    if (rc == ZIP_BADZIPFILE) return Error{"file grew past 4 GiB while it was compressed"};
    if (rc != ZIP_OK) return impl_->file.error("cannot write the archive");
    return {};
}

Result<void> ZipWriter::finish() {
    if (!impl_ || !impl_->zip) return Error{"archive already closed"};
    const int rc = zipClose(impl_->zip, nullptr);
    // Cleared whatever zipClose returns, so the destructor does not close again and later calls
    // report the archive as closed.
    impl_->zip = nullptr;
    // A write error remembered by the file fails the finish even when minizip returned ZIP_OK.
    if (rc != ZIP_OK || impl_->file.failed()) return impl_->file.error("cannot finish the archive");
    return {};
}

// ---- reading ----
//
// Read by hand on zlib's inflate: minizip's reader compares the 64-bit sizes and offsets
// with the host's `unsigned long` -1, which on 64-bit hosts never matches, so it cannot
// read entries or archives past 4 GiB.

namespace {

// The standard ZIP record signatures, as little-endian 32-bit values.
constexpr std::uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50,
                        kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
// Sizes of the fixed parts of those records, before their variable fields.
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kLocatorSize = 20,
                      kEnd64Size = 56;
// All-ones values, which in ZIP mean the real value is stored in a zip64 field.
constexpr std::uint32_t kMax16 = 0xFFFF, kMax32 = 0xFFFFFFFF;

const Error kNotZip{"zip: not a valid zip file"};

// Little-endian decoding of n bytes. Example: bytes 50 4B 03 04 give 0x04034b50, the local header
// signature.
std::uint64_t get(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct CentralEntry {
    std::string name;
    std::uint32_t madeBy = 0, flag = 0, method = 0, crc = 0, attrs = 0;
    std::uint64_t csize = 0, usize = 0, offset = 0;
};

// Reads exactly n bytes at `pos`; false on a short read or an error.
bool readAt(NativeFile& f, std::uint64_t pos, void* buf, std::size_t n) {
    if (f.seek(static_cast<std::int64_t>(pos), std::ios::beg) < 0) return false;
    return f.read(buf, n) == n;
}

// Parses the central header at `pos` into `e`; returns the position of the next one.
Result<std::uint64_t> readCentral(NativeFile& f, std::uint64_t pos, std::uint64_t base,
                                  CentralEntry& e) {
    unsigned char h[kCentralSize];
    if (!readAt(f, pos, h, sizeof h) || get(h, 4) != kCentralSig) return kNotZip;
    e.madeBy = static_cast<std::uint32_t>(get(h + 4, 2));
    e.flag = static_cast<std::uint32_t>(get(h + 8, 2));
    e.method = static_cast<std::uint32_t>(get(h + 10, 2));
    e.crc = static_cast<std::uint32_t>(get(h + 16, 4));
    e.csize = get(h + 20, 4);
    e.usize = get(h + 24, 4);
    const auto nameLen = get(h + 28, 2), extraLen = get(h + 30, 2), commentLen = get(h + 32, 2);
    e.attrs = static_cast<std::uint32_t>(get(h + 38, 4));
    e.offset = get(h + 42, 4);

    std::vector<unsigned char> var(nameLen + extraLen);
    // The name and extra field follow the 46 fixed bytes, where readAt left the file position. The
    // comment is never read; the returned position skips it.
    if (!var.empty() && f.read(var.data(), var.size()) != var.size()) return kNotZip;
    e.name.assign(var.begin(), var.begin() + static_cast<std::ptrdiff_t>(nameLen));

    // The zip64 block holds, in this order, only the fields whose 32-bit form is full.
    for (std::size_t at = nameLen; at + 4 <= var.size();) {
        const auto id = get(&var[at], 2), size = get(&var[at + 2], 2);
        if (at + 4 + size > var.size()) break;
        if (id == 0x0001) {
            const unsigned char* p = &var[at + 4];
            std::size_t left = size;
            // Example: with usize 0xFFFFFFFF, csize 1000 and offset 0xFFFFFFFF, a 16-byte block
            // gives usize from its bytes 0–7 and offset from bytes 8–15, while csize stays 1000. A
            // block too short for a needed field rejects the archive.
            auto wide = [&](std::uint64_t& field) {
                if (field != kMax32) return true;
                if (left < 8) return false;
                field = get(p, 8);
                p += 8;
                left -= 8;
                return true;
            };
            if (!wide(e.usize) || !wide(e.csize) || !wide(e.offset)) return kNotZip;
        }
        at += 4 + size;
    }
    // Offsets in the archive count from its own start; adding `base` turns them into file
    // positions.
    e.offset += base;
    return pos + kCentralSize + nameLen + extraLen + commentLen;
}

// The directory's file position (base already added), the number of entries it announces, and the
// number of bytes in front of the archive.
struct Directory {
    std::uint64_t offset = 0, count = 0, base = 0;
};

// Finds the central directory from the end record (and its zip64 form when present).
Result<Directory> findDirectory(NativeFile& f) {
    const auto size = f.seek(0, std::ios::end);
    if (size < 0) return f.error("read error");
    const auto fileSize = static_cast<std::uint64_t>(size);
    if (fileSize < kEndSize) return kNotZip;
    // The end record is 22 bytes and may be followed by a comment of at most 65,535 bytes, so only
    // that tail needs searching.
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, kEndSize + 0xFFFF);
    std::vector<unsigned char> buf(tail);
    if (!readAt(f, fileSize - tail, buf.data(), buf.size()))
        return f.failed() ? f.error("read error") : kNotZip;

    // The backward scan takes the last signature whose declared comment length fits inside the
    // tail. A signature whose comment would run past the end of the file is skipped.
    std::int64_t at = static_cast<std::int64_t>(tail - kEndSize);
    for (; at >= 0; --at) {
        const unsigned char* p = &buf[static_cast<std::size_t>(at)];
        if (get(p, 4) == kEndSig &&
            static_cast<std::uint64_t>(at) + kEndSize + get(p + 20, 2) <= tail)
            break;
    }
    if (at < 0) return kNotZip;
    const unsigned char* end = &buf[static_cast<std::size_t>(at)];
    const std::uint64_t endPos = fileSize - tail + static_cast<std::uint64_t>(at);
    Directory d;
    d.count = get(end + 10, 2);
    std::uint64_t dirSize = get(end + 12, 4);
    d.offset = get(end + 16, 4);
    std::uint64_t recordPos = endPos;

    // A zip64 locator, when present, sits just before the end record. It gives the position of the
    // zip64 end record, whose 64-bit fields replace the classic ones.
    if (endPos >= kLocatorSize) {
        unsigned char loc[kLocatorSize];
        if (readAt(f, endPos - kLocatorSize, loc, sizeof loc) && get(loc, 4) == kLocator64Sig) {
            const std::uint64_t pos64 = get(loc + 8, 8);
            unsigned char e64[kEnd64Size];
            // The zip64 record must lie before the end record; a locator that points elsewhere, or
            // to bytes without the signature, makes the archive invalid.
            if (pos64 >= endPos || !readAt(f, pos64, e64, sizeof e64) || get(e64, 4) != kEnd64Sig)
                return kNotZip;
            d.count = get(e64 + 32, 8);
            dirSize = get(e64 + 40, 8);
            d.offset = get(e64 + 48, 8);
            recordPos = pos64;
        }
    }
    // The directory must fit in front of the record that describes it. The check is written as a
    // subtraction so that no sum can overflow.
    if (d.offset > recordPos || dirSize > recordPos - d.offset) return kNotZip;
    // Bytes in front of the archive (a self-extractor's stub) shift every offset.
    d.base = recordPos - dirSize - d.offset;
    d.offset += d.base;
    return d;
}

// Owns a raw-Deflate zlib stream. ok_ records whether initialisation succeeded, so the destructor
// only ends a stream that was started; copying is disabled because the z_stream holds zlib's own
// state.
class Inflater {
  public:
    Inflater() { ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&zs_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return zs_; }

  private:
    z_stream zs_{};
    bool ok_ = false;
};

}  // namespace

struct ZipReader::Impl {
    NativeFile file;
    Directory dir;
    std::uint64_t index = 0;  // entries read so far
    // Where next() reads its next central header. `current` is the entry next() last returned, and
    // the only one extractCurrent can copy.
    std::uint64_t nextPos = 0;
    std::optional<CentralEntry> current;
};

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::string& path) {
    auto impl = std::make_unique<Impl>();
    if (auto opened = impl->file.open(path, std::ios::in); !opened) return opened.error();
    auto dir = findDirectory(impl->file);
    if (!dir) return dir.error();
    impl->dir = *dir;
    // Every header is checked up front, so a damaged directory is refused before anything
    // is extracted; only positions are kept, never the entries.
    std::uint64_t pos = dir->offset;
    CentralEntry scratch;
    for (std::uint64_t i = 0; i < dir->count; ++i) {
        auto next = readCentral(impl->file, pos, dir->base, scratch);
        // A failure of the file itself reports the system's text; bad content reports the parser's
        // error.
        if (!next) return impl->file.failed() ? impl->file.error("read error") : next.error();
        pos = *next;
    }
    // Reading restarts at the first header, so next() parses each header a second time.
    impl->nextPos = dir->offset;
    return ZipReader(std::move(impl));
}

std::uint64_t ZipReader::entryCount() const { return impl_->dir.count; }

Result<std::optional<ZipEntryInfo>> ZipReader::next() {
    if (impl_->index >= impl_->dir.count) {
        // Past the last entry, `current` is cleared so that a later extractCurrent reports no
        // current entry.
        impl_->current.reset();
        return std::optional<ZipEntryInfo>{};
    }
    CentralEntry e;
    auto next = readCentral(impl_->file, impl_->nextPos, impl_->dir.base, e);
    if (!next) return impl_->file.failed() ? impl_->file.error("read error") : next.error();
    impl_->nextPos = *next;
    ++impl_->index;

    ZipEntryInfo info;
    info.name = e.name;
    info.size = e.usize;
    decodeMode(e.madeBy, e.attrs, info);
    // The raw entry is kept because extractCurrent needs its offset, method, sizes and CRC.
    impl_->current = std::move(e);
    return std::optional<ZipEntryInfo>(std::move(info));
}

std::optional<ExtractError> ZipReader::extractCurrent(const std::string& dest) {
    if (!impl_->current) return ExtractError{ExtractStep::OpenEntry, Error{"no current entry"}};
    const CentralEntry& e = *impl_->current;
    // Shares the archive's file position with next(). Both seek before every read, so their calls
    // can interleave.
    NativeFile& in = impl_->file;
    auto fail = [](ExtractStep step, Error err) { return ExtractError{step, std::move(err)}; };
    auto readError = [&in]() {
        return in.failed() ? in.error("read error") : Error{"unexpected EOF"};
    };

    // Only regular files are ever created, whatever type the entry claims.
    NativeFile out;
    // The destination is created before the local header is checked, so a later failure still
    // leaves a created or truncated file at `dest`.
    if (auto opened = out.open(dest, std::ios::out | std::ios::trunc); !opened)
        return fail(ExtractStep::CreateFile, opened.error());

    unsigned char local[kLocalSize];
    if (!readAt(in, e.offset, local, sizeof local) || get(local, 4) != kLocalSig)
        return fail(ExtractStep::OpenEntry, in.failed() ? in.error("read error") : kNotZip);
    if (e.method != 0 && e.method != Z_DEFLATED)
        return fail(ExtractStep::OpenEntry, Error{"zip: unsupported compression algorithm"});
    // The data follows the local header's own name and extra lengths, which can differ from the
    // central header's, so these two lengths are read from the local header.
    const std::uint64_t dataPos = e.offset + kLocalSize + get(local + 26, 2) + get(local + 28, 2);
    if (in.seek(static_cast<std::int64_t>(dataPos), std::ios::beg) < 0)
        return fail(ExtractStep::OpenEntry, in.error("read error"));

    std::vector<unsigned char> inBuf(256 * 1024), outBuf(kChunk);
    // The sizes and CRC come from the central header; the local header's copies are never read.
    std::uint64_t remaining = e.csize, written = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Counting before writing stops output that exceeds the declared size at once, as corrupt
    // data, instead of writing all of it.
    auto emit = [&](const unsigned char* data, std::size_t n) -> std::optional<ExtractError> {
        written += n;
        if (written > e.usize) return fail(ExtractStep::Copy, Error{"zip: corrupt data"});
        crc = crc32(crc, data, static_cast<uInt>(n));
        if (!out.write(data, n)) return fail(ExtractStep::Copy, out.error("write error"));
        return std::nullopt;
    };

    // Stored entries are copied unchanged, in pieces of at most 1 MiB.
    if (e.method == 0) {
        while (remaining > 0) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, outBuf.size()));
            if (in.read(outBuf.data(), n) != n) return fail(ExtractStep::Copy, readError());
            remaining -= n;
            if (auto err = emit(outBuf.data(), n)) return err;
        }
    } else {
        Inflater inflater;
        if (!inflater.ok()) return fail(ExtractStep::OpenEntry, Error{"zlib: out of memory"});
        z_stream& zs = inflater.stream();
        for (int rc = Z_OK; rc != Z_STREAM_END;) {
            // Input is refilled only once zlib has used all of it. Running out of compressed bytes
            // before the stream's end counts as an early end.
            if (zs.avail_in == 0) {
                if (remaining == 0) return fail(ExtractStep::Copy, Error{"unexpected EOF"});
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining, inBuf.size()));
                if (in.read(inBuf.data(), n) != n) return fail(ExtractStep::Copy, readError());
                remaining -= n;
                zs.next_in = inBuf.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that zlib made no progress on this call, so it is not treated
            // as corrupt data.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(ExtractStep::Copy, Error{"zip: corrupt data"});
            // Whatever zlib produced on this pass is counted, checksummed and written before the
            // output buffer is reused.
            if (auto err = emit(outBuf.data(), outBuf.size() - zs.avail_out)) return err;
        }
    }
    // The size and CRC are compared only after all output has been written, so a mismatch still
    // leaves the written bytes at `dest`.
    if (written != e.usize) return fail(ExtractStep::Copy, Error{"unexpected EOF"});
    if (crc != e.crc) return fail(ExtractStep::Copy, Error{"zip: checksum error"});
    if (!out.close()) return fail(ExtractStep::Copy, out.error("write error"));

    // Only the write bits for owner, group and others are removed, so the read bits stay. This
    // runs after close so that the last writes are not refused.
    if (ZipEntryInfo mode; decodeMode(e.madeBy, e.attrs, mode), !mode.ownerWritable) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(platform::toNative(dest),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove, ec);
        if (ec) return fail(ExtractStep::CreateFile, fsError(ec));
    }
    return std::nullopt;
}

}  // namespace corvane::request
