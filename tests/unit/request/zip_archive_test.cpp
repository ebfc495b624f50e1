/*
 * Tests ZipWriter and ZipReader against the bytes of real archives. Archives are either written
 * with ZipWriter or crafted with minizip to mimic other tools, then checked by walking the ZIP
 * headers by hand and by reading them back through ZipReader. Scratch gives each test a private
 * temporary directory that is deleted with it. Failures are provoked through missing paths,
 * directories, a corrupted byte and a file size limit set with setrlimit, and the tests check the
 * exact error texts. The reader is driven by calling next and then extractCurrent on the entry it
 * returned.
 */
#include "request/zip_archive.hpp"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using corvane::request::ExtractStep;
using corvane::request::needsUtf8Flag;
using corvane::request::ZipReader;
using corvane::request::ZipWriter;

namespace {

class Scratch {
  public:
    // mkdtemp replaces the XXXXXX in place, which is why the template is a mutable string passed
    // through data().
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "zip-archive-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
    }
    ~Scratch() {
        std::error_code ec;
        // Owner rights are added back first so that remove_all can also descend into anything a
        // test left without them.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
    std::string write(const std::string& rel, const std::string& content) const {
        const auto p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

  private:
    fs::path dir_;
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Reads n bytes starting at at as a little-endian integer, working from the highest byte down; for
// the bytes 0x34 0x12 with n 2 the result is 0x1234.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// One entry as both of its headers describe it.
struct RawEntry {
    std::string name;
    std::uint32_t flag, method, time, date, centralExtra, localFlag, localMethod, localTime,
        localDate, localExtra;
    std::string centralExtraBytes;
};

// Walks the central directory by hand, so the test sees the bytes other readers see.
std::vector<RawEntry> rawEntries(const std::string& zip) {
    // The end-of-central-directory record is searched for from the back because it sits at the end
    // of the archive; its entry count is at offset 10 and the directory's start is at offset 16.
    const auto eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
    const std::uint32_t count = le(zip, eocd + 10, 2);
    std::size_t at = le(zip, eocd + 16, 4);
    std::vector<RawEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each central header is checked by its signature and then followed to its local header
        // through the offset stored at byte 42, so both copies of flag, method, time and date can
        // be compared.
        if (le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        RawEntry e{};
        e.flag = le(zip, at + 8, 2);
        e.method = le(zip, at + 10, 2);
        e.time = le(zip, at + 12, 2);
        e.date = le(zip, at + 14, 2);
        const auto nameLen = le(zip, at + 28, 2), extraLen = le(zip, at + 30, 2),
                   commentLen = le(zip, at + 32, 2);
        e.centralExtra = extraLen;
        e.name = zip.substr(at + 46, nameLen);
        e.centralExtraBytes = zip.substr(at + 46 + nameLen, extraLen);
        const std::size_t local = le(zip, at + 42, 4);
        if (le(zip, local, 4) != 0x04034b50) throw std::runtime_error("bad local header");
        e.localFlag = le(zip, local + 6, 2);
        e.localMethod = le(zip, local + 8, 2);
        e.localTime = le(zip, local + 10, 2);
        e.localDate = le(zip, local + 12, 2);
        e.localExtra = le(zip, local + 28, 2);
        out.push_back(e);
        // The next central header follows the fixed 46 bytes plus the variable-length name, extra
        // field and comment.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
}

struct CraftedEntry {
    std::string name, content;
    unsigned creator;  // host byte of "version made by"
    std::uint32_t externalFa;
    // Defaults to deflate; 0 stores the content unchanged.
    int method = Z_DEFLATED;
};

// Writes an archive with chosen creator hosts and attributes, as other tools make them.
void craft(const std::string& path, const std::vector<CraftedEntry>& entries) {
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        info.external_fa = e.externalFa;
        // The version-made-by value puts the creator host in the high byte over version 20, and
        // the negative window bits ask zlib for raw deflate as the ZIP format requires.
        ASSERT_EQ(zipOpenNewFileInZip4_64(z, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          e.method, 6, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                                          nullptr, 0, (e.creator << 8) | 20, 0, 0),
                  ZIP_OK);
        // Empty entries are opened and closed without any write.
        if (!e.content.empty())
            zipWriteInFileInZip(z, e.content.data(), static_cast<unsigned>(e.content.size()));
        zipCloseFileInZip(z);
    }
    ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);
}

}  // namespace

TEST(NeedsUtf8Flag, FlagsControlHighAndBackslashOnly) {
    struct Row {
        std::string name;
        bool want;
    };
    // Control bytes, backslash and bytes above ASCII need the UTF-8 flag, and so, by the second
    // row, do space and tilde, while the printable punctuation in the last row does not.
    const Row rows[] = {
        {"docs/a.txt", false},
        {"a b(1)~x.txt", true},
        {"a}b.txt", false},
        {"报告.pdf", true},
        {"a\\b.txt", true},
        {std::string("a\x1f"), true},
        {"!#$%&'()+,-.;=@[]^_`{", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(needsUtf8Flag(r.name), r.want);
    }
}

// Checks that every entry is deflated, carries a zero DOS time and date and no extra field in
// either header, and sets bit 0x800 only for the name with non-ASCII characters.
TEST(ZipWriter, WritesUndatedDeflateEntriesThatReadBack) {
    Scratch s;
    // Repeated text compresses well and random noise does not, so both kinds of deflate output get
    // read back.
    const std::string text(200000, 'x');
    const std::string noise = randomBytes(300000, 1);
    const auto a = s.write("src/a.txt", text);
    const auto b = s.write("src/b.bin", noise);
    const auto empty = s.write("src/empty", "");
    const auto zipPath = s.path("out.zip");

    auto w = ZipWriter::create(zipPath);
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE(w->addFile("docs/a.txt", a));
    ASSERT_TRUE(w->addFile("文档/报告.bin", b));
    ASSERT_TRUE(w->addFile("docs/empty", empty));
    ASSERT_TRUE(w->finish());

    const auto raw = rawEntries(readAll(zipPath));
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].name, "docs/a.txt");
    EXPECT_EQ(raw[1].name, "文档/报告.bin");
    for (const auto& e : raw) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 8u);
        EXPECT_EQ(e.localMethod, 8u);
        EXPECT_EQ(e.time, 0u);
        EXPECT_EQ(e.date, 0u);
        EXPECT_EQ(e.localTime, 0u);
        EXPECT_EQ(e.localDate, 0u);
        EXPECT_EQ(e.centralExtra, 0u);
        EXPECT_EQ(e.localExtra, 0u);
        const bool utf8 = e.name != "docs/a.txt" && e.name != "docs/empty";
        EXPECT_EQ((e.flag & 0x800) != 0, utf8);
        EXPECT_EQ((e.localFlag & 0x800) != 0, utf8);
    }

    auto r = ZipReader::open(zipPath);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->entryCount(), 3u);
    const std::string want[] = {text, noise, ""};
    // Entries come back in write order, and each is extracted over the same path x; the empty
    // entry reading back as empty shows that extraction truncates what the previous entry left. A
    // result that tests false means no error.
    for (const auto& content : want) {
        auto e = r->next();
        ASSERT_TRUE(e && *e);
        EXPECT_FALSE((*e)->isDir);
        EXPECT_TRUE((*e)->ownerWritable);
        ASSERT_FALSE(r->extractCurrent(s.path("x")));
        EXPECT_EQ(readAll(s.path("x")), content);
    }
    // Past the last entry, next still succeeds but holds no entry.
    auto end = r->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(ZipWriter, ReportsWhatCannotBeOpenedOrRead) {
    Scratch s;
    // The error texts are the system's own messages for the failing call: a missing parent
    // directory, a missing source file, and a source that is a directory.
    auto bad = ZipWriter::create(s.path("missing/dir/out.zip"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "No such file or directory");

    auto w = ZipWriter::create(s.path("out.zip"));
    ASSERT_TRUE(w);
    auto gone = w->addFile("gone.txt", s.path("gone.txt"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "No such file or directory");

    fs::create_directories(s.path("dir"));
    auto dir = w->addFile("dir", s.path("dir"));
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text, "Is a directory");
}

// The central directory is what makes an archive readable: a writer that cannot write it
// must say so instead of leaving a truncated file behind as if it were whole.
TEST(ZipWriter, FinishReportsAFailedCentralDirectory) {
    Scratch s;
    const auto src = s.write("a.bin", randomBytes(100000, 2));
    const auto zipPath = s.path("out.zip");
    auto w = ZipWriter::create(zipPath);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addFile("a.bin", src));

    // The size limit is capped at the archive's current size, so the entry data already written
    // fits but any further write, including the central directory, is refused with EFBIG; SIGXFSZ
    // is ignored so the refusal comes back as an error instead of ending the process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit capped = old;
    capped.rlim_cur = static_cast<rlim_t>(fs::file_size(zipPath));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    // The old limit and handler are restored right after finish and before any assertion, so a
    // failed check cannot leave the rest of the run capped.
    auto done = w->finish();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "File too large");
}

// Creator host 0 is FAT, where attribute bit 0x10 marks a directory and 0x01 marks read-only; host
// 3 is Unix, with the mode in the upper 16 bits of the external attributes; the host 7 entry,
// which has no attributes, comes out as a writable file.
TEST(ZipReader, ReadsModesAndDirectoriesByCreatorHost) {
    Scratch s;
    const auto zipPath = s.path("in.zip");
    craft(zipPath, {
                       {"fat-dir/", "", 0, 0x10},
                       {"fat-dir-by-attr", "", 0, 0x10},
                       {"fat-ro.txt", "ro", 0, 0x01},
                       {"unix-dir", "", 3, 0040755u << 16},
                       {"unix-ro.txt", "u", 3, 0100444u << 16},
                       {"unix-rw.txt", "w", 3, 0100644u << 16},
                       {"link", "../../etc/passwd", 3, 0120777u << 16},
                       {"other.txt", "o", 7, 0},
                       {"stored.txt", "kept as it is", 0, 0, 0},
                   });
    auto r = ZipReader::open(zipPath);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->entryCount(), 9u);

    struct Want {
        std::string name;
        bool isDir, writable;
    };
    // The symbolic link entry is expected as a plain writable file: the loop uses symlink_status
    // to check that the destination is a regular file rather than a link, and its content is the
    // link's target text.
    const Want want[] = {
        {"fat-dir/", true, true}, {"fat-dir-by-attr", true, true}, {"fat-ro.txt", false, false},
        {"unix-dir", true, true}, {"unix-ro.txt", false, false},   {"unix-rw.txt", false, true},
        {"link", false, true},    {"other.txt", false, true},      {"stored.txt", false, true},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.name);
        auto e = r->next();
        ASSERT_TRUE(e && *e);
        EXPECT_EQ((*e)->name, w.name);
        EXPECT_EQ((*e)->isDir, w.isDir);
        EXPECT_EQ((*e)->ownerWritable, w.writable);
        if (w.isDir) continue;
        const auto dest = s.path("out-" + w.name);
        ASSERT_FALSE(r->extractCurrent(dest));
        const auto st = fs::symlink_status(dest);
        EXPECT_EQ(st.type(), fs::file_type::regular);
        EXPECT_EQ((st.permissions() & fs::perms::owner_write) != fs::perms::none, w.writable);
    }
    EXPECT_EQ(readAll(s.path("out-link")), "../../etc/passwd");
    EXPECT_EQ(readAll(s.path("out-stored.txt")), "kept as it is");
}

// Open failures come first, then an archive whose second entry is damaged: extracting the first
// entry onto an existing directory fails at CreateFile, and extracting the second fails at Copy
// because its damaged data cannot be inflated or checked.
TEST(ZipReader, ReportsEachStepOfAFailedExtraction) {
    Scratch s;
    auto missing = ZipReader::open(s.path("nope.zip"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "No such file or directory");

    s.write("not.zip", "this is not an archive");
    auto notZip = ZipReader::open(s.path("not.zip"));
    ASSERT_FALSE(notZip);
    EXPECT_EQ(notZip.error().text, "zip: not a valid zip file");

    // A flipped byte inside the compressed data of the second entry.
    const auto zipPath = s.path("in.zip");
    craft(zipPath, {{"a.txt", "first", 0, 0}, {"b.bin", randomBytes(5000, 3), 0, 0}});
    std::string bytes = readAll(zipPath);
    // The first occurrence of b.bin is its name in the local header, so 100 bytes past it falls
    // inside that entry's compressed data of about 5000 random bytes.
    const auto second = bytes.find("b.bin") + 5 + 100;
    bytes[second] = static_cast<char>(bytes[second] ^ 0x55);
    std::ofstream(zipPath, std::ios::binary | std::ios::trunc) << bytes;

    auto r = ZipReader::open(zipPath);
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r->next());
    fs::create_directories(s.path("occupied"));
    auto create = r->extractCurrent(s.path("occupied"));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->step, ExtractStep::CreateFile);
    EXPECT_EQ(create->error.text, "Is a directory");

    ASSERT_TRUE(*r->next());
    auto copy = r->extractCurrent(s.path("b.bin"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->step, ExtractStep::Copy);
}

// An entry past 4 GiB needs the 64-bit sizes; small entries around it must not get them.
// The source is a sparse file of zeros, so the test costs compression time, not disk.
TEST(ZipWriter, EntriesPast4GiBUseTheWideFormAndReadBack) {
    Scratch s;
    const auto big = s.path("big.bin");
    // 4 GiB plus 12345 bytes is just past what the 32-bit size fields can hold.
    const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    { std::ofstream(big, std::ios::binary); }
    fs::resize_file(big, size);
    const auto small = s.write("small.txt", "small");

    const auto zipPath = s.path("big.zip");
    auto w = ZipWriter::create(zipPath);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->addFile("small.txt", small));
    ASSERT_TRUE(w->addFile("big.bin", big));
    ASSERT_TRUE(w->finish());

    const auto raw = rawEntries(readAll(zipPath));
    ASSERT_EQ(raw.size(), 2u);
    // The small entry is written first and must have no extra field in either header.
    EXPECT_EQ(raw[0].centralExtra, 0u);
    EXPECT_EQ(raw[0].localExtra, 0u);
    // The zip64 block holds the one size that overflows: the uncompressed one.
    ASSERT_GE(raw[1].centralExtra, 12u);
    // In the zip64 extra block, header ID 1 is followed by a two-byte length and then the 64-bit
    // uncompressed size, stored as two little-endian halves at offsets 4 and 8.
    EXPECT_EQ(le(raw[1].centralExtraBytes, 0, 2), 1u);
    EXPECT_EQ(le(raw[1].centralExtraBytes, 4, 4), static_cast<std::uint32_t>(size));
    EXPECT_EQ(le(raw[1].centralExtraBytes, 8, 4), static_cast<std::uint32_t>(size >> 32));

    auto r = ZipReader::open(zipPath);
    ASSERT_TRUE(r);
    // The first next only moves past small.txt.
    ASSERT_TRUE(*r->next());
    auto e = r->next();
    ASSERT_TRUE(e && *e);
    EXPECT_EQ((*e)->size, size);
    // The whole entry is inflated and its checksum checked, without landing on disk.
    EXPECT_FALSE(r->extractCurrent("/dev/null"));
}
