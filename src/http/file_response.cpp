/*
 * Serves a file from disk as an HTTP answer, and holds the date and Range parsers that this needs.
 * serveFile opens the file through SourceFile, sets the validator headers, and lets
 * answerPreconditions settle a 304 or 412 first. It then picks a content type, calls parseRange on
 * the surviving Range header, writes the header, and hands each byte span to sendRange. sendRange
 * copies through sendfile(2) on Linux and through a user-space buffer elsewhere or as a fallback.
 * The header lookups work on `conn.headers` (the headers set for the answer) and on Beast's parsed
 * request in `conn.parser`.
 */
#include "http/file_response.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "http/connection_state.hpp"
#include "http/mime.hpp"
#include "http/sniff.hpp"
#include "platform/platform.hpp"

#if defined(_WIN32)
#include <filesystem>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace corvane::http {

namespace {

// Indexed by `weekday::c_encoding()` (0 is Sunday) and by month number minus one; httpDate and
// parseHttpDate share these tables.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Only the RFC 850 date form spells the weekday in full.
constexpr std::array<const char*, 7> kLongWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case-sensitive and 1-based: "Mar" gives 3, while "mar" or "March" give none.
std::optional<unsigned> monthIndex(const char* name) {
    for (unsigned i = 0; i < kMonths.size(); ++i)
        if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
    return std::nullopt;
}

// ASCII case-insensitive equality, used for header names and the "bytes" unit.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, HTTP's optional whitespace.
std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Accepts plain decimal digits only, with no sign or space. The 19-digit cap keeps `v` from
// overflowing, because 9999999999999999999 is below 2^64.
std::optional<std::uint64_t> parseDigits(std::string_view s) {
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v;
}

// ---- the file being served ----

// A regular file opened for reading, with what the answer needs to know about it.
class SourceFile {
  public:
    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    // Closing here also covers the POSIX path where `open` got a descriptor but `fstat` then
    // failed.
    ~SourceFile() { closeFile(); }

    // Returns errno-based codes in the generic category, so callers can compare them with
    // `std::errc`. On POSIX the metadata comes from `fstat` on the opened descriptor, so it
    // describes the file that is actually read; a directory opens as well, and only `directory`
    // marks it. On Windows a directory returns before any handle is opened.
    std::error_code open(const std::string& path) {
#if defined(_WIN32)
        std::error_code ec;
        const auto native = platform::toNative(path);
        const auto st = std::filesystem::status(native, ec);
        if (ec) return ec;
        directory = std::filesystem::is_directory(st);
        if (directory) return {};
        size = std::filesystem::file_size(native, ec);
        if (ec) return ec;
        const auto mtime = std::filesystem::last_write_time(native, ec);
        if (ec) return ec;
        // The file-clock time is converted to the system clock and truncated to whole seconds,
        // matching the resolution of HTTP dates.
        modified = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                       .count();
        file_ = _wfopen(native.c_str(), L"rb");
        if (!file_) return std::error_code(errno, std::generic_category());
        return {};
#else
        fd_ = ::open(platform::toNative(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return std::error_code(errno, std::generic_category());
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return std::error_code(errno, std::generic_category());
        directory = S_ISDIR(st.st_mode);
        size = static_cast<std::uint64_t>(st.st_size);
        modified = static_cast<std::int64_t>(st.st_mtime);
        return {};
#endif
    }

    // Reads up to n bytes at `offset`; 0 at the end of the file.
    std::optional<std::size_t> readAt(std::uint64_t offset, char* buf, std::size_t n) {
#if defined(_WIN32)
        // The seek comes before every read, so calls can use offsets in any order.
        if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return std::nullopt;
        const auto got = std::fread(buf, 1, n, file_);
        // A count of zero with no stream error is the end of the file.
        if (got == 0 && std::ferror(file_)) return std::nullopt;
        return got;
#else
        for (;;) {
            // `pread` leaves the descriptor's file position alone, so reads at different offsets
            // do not disturb one another. An interrupted call is retried.
            const auto got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::nullopt;
        }
#endif
    }

#if !defined(_WIN32)
    // Exposed for `sendfile`, which needs the raw descriptor.
    int fd() const { return fd_; }
#endif

    bool directory = false;
    std::uint64_t size = 0;
    // Zero or less counts as unknown: no Last-Modified header is sent, and date conditions are
    // skipped.
    std::int64_t modified = 0;  // seconds since the epoch

  private:
    void closeFile() {
#if defined(_WIN32)
        if (file_) std::fclose(file_);
        file_ = nullptr;
#else
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
#endif
    }
#if defined(_WIN32)
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// ---- writing the body ----

#if defined(__linux__)
// Holds partial frames back while the header and the body go out, so that a small
// answer leaves in as few segments as possible.
class Cork {
  public:
    // The constructor sets TCP_CORK and the destructor clears it, which flushes any held partial
    // frame. The results of `setsockopt` are not checked.
    explicit Cork(int fd) : fd_(fd) { set(1); }
    ~Cork() { set(0); }
    Cork(const Cork&) = delete;
    Cork& operator=(const Cork&) = delete;

  private:
    void set(int on) { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
    int fd_;
};

// Waits until a socket that reported "would block" takes data again.
bool waitWritable(int fd) {
    // Waits with no timeout. An error or hang-up flag counts as failure even when POLLOUT is also
    // set.
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, -1) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}
#endif

// Copies [offset, offset + length) of the file to the client. False when the client is
// gone or the file ended early; the connection must not be reused then.
bool sendRange(ConnectionState& conn, SourceFile& file, std::uint64_t offset,
               std::uint64_t length) {
#if defined(__linux__)
    // The kernel copy runs first; whatever it leaves in `offset` and `length` is finished by the
    // buffered loop below.
    const int sock = conn.socket.native_handle();
    bool kernelCopy = true;
    while (length > 0 && kernelCopy) {
        off_t off = static_cast<off_t>(offset);
        // Each call asks for at most 1 GiB (1 << 30 bytes), so the count fits the call's size
        // type.
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
        // `off` is a fresh copy for each call; the loop moves forward only by the returned count
        // `n`.
        const auto n = ::sendfile(sock, file.fd(), &off, chunk);
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            // Zero bytes with data still owed means the file ran out before `length` bytes were
            // sent.
            return false;  // the file shrank
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN) {
            if (!waitWritable(sock)) return false;
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // Leaves the loop with the remaining span intact, so the copy below continues exactly
            // where sendfile stopped.
            kernelCopy = false;  // a file system without it: copy through user space
        } else {
            return false;
        }
    }
#endif
    // Sized min(length, 256 KiB); for example, 10 000 bytes left gives a 10 000-byte buffer. After
    // a complete sendfile copy it is empty and the loop does not run.
    std::vector<char> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256 * 1024)));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        const auto got = file.readAt(offset, buf.data(), want);
        // A failed read, or end of file before `length` bytes, means the body cannot match the
        // length already announced.
        if (!got || *got == 0) return false;
        if (!writeRaw(conn, buf.data(), *got)) return false;
        offset += *got;
        length -= *got;
    }
    return true;
}

// ---- headers ----

bool hasHeader(const ConnectionState& conn, std::string_view name) {
    return std::any_of(conn.headers.begin(), conn.headers.end(),
                       [&](const auto& h) { return iequals(h.first, name); });
}

std::string headerValue(const ConnectionState& conn, std::string_view name) {
    // Returns the first match only.
    for (const auto& [k, v] : conn.headers)
        if (iequals(k, name)) return v;
    return {};
}

void removeHeader(ConnectionState& conn, std::string_view name) {
    // Removes every header with that name, in any letter case.
    std::erase_if(conn.headers, [&](const auto& h) { return iequals(h.first, name); });
}

// An empty string stands for both an absent header and an empty one.
std::string requestHeader(const ConnectionState& conn, bhttp::field f) {
    const auto& req = conn.parser->get();
    auto it = req.find(f);
    return it == req.end() ? std::string() : std::string(it->value());
}

void plainAnswer(Context& c, int status, std::string_view text) {
    // Drops any type set earlier, such as one chosen by the caller for the file, so it does not
    // stay on the error text.
    removeHeader(c.connection(), "Content-Type");
    c.string(status, "text/plain; charset=utf-8", text);
}

// ---- conditional requests (RFC 9110 section 13.2.2; files carry no entity tag) ----

enum class Cond { None, True, False };

// Without an entity tag only "*" can match a list of tags.
Cond tagListMatches(const std::string& list) {
    // No header gives None. "*" matches because the file exists. Any other tag list gives False,
    // because files carry no tag.
    if (list.empty()) return Cond::None;
    return trimOws(list) == "*" ? Cond::True : Cond::False;
}

Cond modifiedSince(const std::string& value, std::int64_t modified) {
    // An unknown modification time or an unreadable date makes the header count as absent. For
    // example, modified 1000 and a header date of 1000 give False: the file has not changed since.
    if (value.empty() || modified <= 0) return Cond::None;
    auto t = parseHttpDate(value);
    if (!t) return Cond::None;
    return modified <= *t ? Cond::False : Cond::True;
}

void notModified(Context& c) {
    auto& conn = c.connection();
    // A 304 carries no body, so the headers that describe one are removed; `writeHeader` gets no
    // length.
    removeHeader(conn, "Content-Type");
    removeHeader(conn, "Content-Length");
    removeHeader(conn, "Content-Encoding");
    writeHeader(conn, 304, std::nullopt);
}

// True when the answer was decided here (304 or 412).
bool answerPreconditions(Context& c, std::int64_t modified, std::string& range) {
    auto& conn = c.connection();
    const bool getOrHead = c.method() == "GET" || c.method() == "HEAD";

    Cond match = tagListMatches(requestHeader(conn, bhttp::field::if_match));
    if (match == Cond::None) {
        auto unmodified =
            modifiedSince(requestHeader(conn, bhttp::field::if_unmodified_since), modified);
        // If-Unmodified-Since holds when the file has not changed since that date, so
        // modifiedSince's answer is inverted.
        match = unmodified == Cond::True    ? Cond::False
                : unmodified == Cond::False ? Cond::True
                                            : Cond::None;
    }
    if (match == Cond::False) {
        writeHeader(conn, 412, 0);
        return true;
    }
    switch (tagListMatches(requestHeader(conn, bhttp::field::if_none_match))) {
        // "*" in If-None-Match fails for an existing file: GET and HEAD get 304, and other methods
        // get 412.
        case Cond::True:  // "*": the file exists
            if (getOrHead)
                notModified(c);
            else
                writeHeader(conn, 412, 0);
            return true;
        case Cond::None:
            if (getOrHead && modifiedSince(requestHeader(conn, bhttp::field::if_modified_since),
                                           modified) == Cond::False) {
                notModified(c);
                return true;
            }
            break;
        // No tag matched, so If-None-Match holds and If-Modified-Since must be ignored.
        case Cond::False:
            break;
    }

    range = requestHeader(conn, bhttp::field::range);
    // Range applies only to GET and HEAD.
    if (!getOrHead) range.clear();
    const std::string ifRange = requestHeader(conn, bhttp::field::if_range);
    if (!range.empty() && !ifRange.empty()) {
        // An entity tag cannot match; a date must equal the modification time exactly.
        const auto t = (ifRange.front() == '"' || ifRange.rfind("W/", 0) == 0)
                           ? std::nullopt
                           : parseHttpDate(ifRange);
        // If-Range '"abc"' or 'W/"abc"' drops the range, and the whole file follows. A date keeps
        // the range only when it equals `modified` to the second.
        if (!t || *t != modified || modified <= 0) range.clear();
    }
    return false;
}

std::string randomBoundary() {
    // Seeded once per thread, so threads need no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(60, '0');
    // Each of the 60 characters takes the low 4 bits of a fresh draw.
    for (auto& ch : out) ch = kHex[gen() & 15];
    return out;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
    // The end is inclusive: start 0, length 500 and size 1000 give "bytes 0-499/1000", so `length`
    // must be at least 1.
    return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
           std::to_string(size);
}

}  // namespace

// ---- public helpers ----

std::string httpDate(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds tp{std::chrono::seconds(seconds)};
    // `floor` rounds toward the past, so negative seconds still fall on the right day and leave a
    // non-negative time of day.
    const auto day = floor<days>(tp);
    const year_month_day ymd{day};
    const hh_mm_ss hms{tp - day};
    char buf[40];
    // 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT"; the 40-byte buffer also fits a year wider
    // than four digits.
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  kWeekdays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                  kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // The copy gives sscanf the null-terminated text it needs.
    const std::string s(text);
    char wday[16] = {}, mon[4] = {};
    int d = 0, y = 0, hh = 0, mm = 0, ss = 0, used = 0;
    bool parsed = false;
    // IMF-fixdate: `%n` must reach the end of the text, and the text must be exactly 29 characters
    // long.
    if (std::sscanf(s.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", wday, &d, mon, &y, &hh, &mm,
                    &ss, &used) == 7 &&
        used == static_cast<int>(s.size()) && s.size() == 29) {
        parsed = std::find_if(kWeekdays.begin(), kWeekdays.end(),
                              [&](auto w) { return std::strcmp(w, wday) == 0; }) != kWeekdays.end();
    } else if (std::sscanf(s.c_str(), "%9[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", wday, &d, mon,
                           &y, &hh, &mm, &ss, &used) == 7 &&
               used == static_cast<int>(s.size())) {
        parsed = std::find_if(kLongWeekdays.begin(), kLongWeekdays.end(), [&](auto w) {
                     return std::strcmp(w, wday) == 0;
                 }) != kLongWeekdays.end();
        // A two-digit RFC 850 year maps "94" to 1994 and "05" to 2005.
        y += y < 70 ? 2000 : 1900;
    } else if (std::sscanf(s.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", wday, mon, &d, &hh, &mm, &ss,
                           &y, &used) == 7 &&
               used == static_cast<int>(s.size()) && s.size() == 24) {
        parsed = std::find_if(kWeekdays.begin(), kWeekdays.end(),
                              [&](auto w) { return std::strcmp(w, wday) == 0; }) != kWeekdays.end();
    }
    if (!parsed) return std::nullopt;
    const auto month = monthIndex(mon);
    // A seconds value of 60 passes (leap second); adding it rolls over into the next minute.
    if (!month || hh > 23 || mm > 59 || ss > 60 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{y}, std::chrono::month{*month}, day{static_cast<unsigned>(d)}};
    // Rejects impossible dates such as 31 Feb.
    if (!ymd.ok()) return std::nullopt;
    const auto tp = sys_days{ymd} + hours{hh} + minutes{mm} + seconds{ss};
    return tp.time_since_epoch().count();
}

// For "bytes=0-99,-50" on 1000 bytes, the result is [start 0, length 100] then [950, 50]. Their
// total of 150 is at most 1000, so the kind is Partial.
RangeRequest parseRange(std::string_view header, std::uint64_t size) {
    RangeRequest whole;
    header = trimOws(header);
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !iequals(trimOws(header.substr(0, eq)), "bytes"))
        return whole;

    RangeRequest out;
    bool missed = false;
    std::uint64_t total = 0;
    std::string_view rest = header.substr(eq + 1);
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trimOws(rest.substr(0, comma));
        // Empty items, as in "0-9,,20-29", are skipped.
        if (!item.empty()) {
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) return whole;
            const auto first = trimOws(item.substr(0, dash)), last = trimOws(item.substr(dash + 1));
            ByteRange r;
            // A suffix longer than the file is clamped: "-2000" on 1000 bytes gives start 0,
            // length 1000. "-0" misses.
            if (first.empty()) {  // the last n bytes
                auto n = parseDigits(last);
                if (!n) return whole;
                if (*n == 0 || size == 0) {
                    missed = true;
                } else {
                    r.length = std::min(*n, size);
                    r.start = size - r.length;
                    out.ranges.push_back(r);
                }
            } else {
                auto a = parseDigits(first);
                if (!a) return whole;
                // An open end ("500-") runs to the last byte; an end past the file is clamped to
                // size - 1.
                std::uint64_t end = size == 0 ? 0 : size - 1;
                if (!last.empty()) {
                    auto b = parseDigits(last);
                    if (!b || *b < *a) return whole;
                    end = std::min(end, *b);
                }
                // Starting at or past `size` misses; the item adds nothing to `total`, because `r`
                // stays zero.
                if (*a >= size) {
                    missed = true;
                } else {
                    r.start = *a;
                    r.length = end - *a + 1;
                    out.ranges.push_back(r);
                }
            }
            total += r.length;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (out.ranges.empty()) {
        // An empty file always gets the whole (empty) answer, even when every range missed.
        if (!missed || size == 0) return whole;
        out.kind = RangeRequest::Kind::Unsatisfiable;
        return out;
    }
    // Overlapping ranges that add up to more than the file are cheaper sent whole.
    if (total > size) return whole;
    out.kind = RangeRequest::Kind::Partial;
    return out;
}

void serveFile(Context& c, const std::string& path) {
    auto& conn = c.connection();
    SourceFile file;
    if (const auto ec = file.open(path)) {
        // not_a_directory comes up when a path component is a plain file.
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return plainAnswer(c, 404, "404 page not found");
        if (ec == std::errc::permission_denied) return plainAnswer(c, 403, "403 Forbidden");
        return plainAnswer(c, 500, "500 Internal Server Error");
    }
    if (file.directory) return plainAnswer(c, 404, "404 page not found");

    // Set before the preconditions are checked, so a 304 or 412 also carries these headers.
    if (file.modified > 0) c.setHeader("Last-Modified", httpDate(file.modified));
    c.setHeader("Accept-Ranges", "bytes");
    std::string rangeHeader;
    if (answerPreconditions(c, file.modified, rangeHeader)) return;

    // `hasHeader` tells an explicitly set empty type apart from none at all. `type` is kept for
    // the part headers of a multipart body.
    std::string type = headerValue(conn, "Content-Type");
    if (!hasHeader(conn, "Content-Type")) {
        type = mimeByExtension(path);
        if (type.empty()) {
            char head[kSniffLength];
            const auto got = file.readAt(0, head, sizeof head);
            // A failed read sniffs empty data instead of aborting.
            type = sniffContentType(std::string_view(head, got.value_or(0)));
        }
        c.setHeader("Content-Type", type);
    }

    const RangeRequest req = parseRange(rangeHeader, file.size);
    if (req.kind == RangeRequest::Kind::Unsatisfiable) {
        c.setHeader("Content-Range", "bytes */" + std::to_string(file.size));
        return plainAnswer(c, 416, "invalid range: failed to overlap");
    }

#if defined(__linux__)
    // Held from the header write to the last body byte; leaving scope at any return uncorks and
    // flushes.
    Cork cork(conn.socket.native_handle());
#endif
    const bool body = !c.isHead();
    if (req.kind == RangeRequest::Kind::Whole) {
        // HEAD stops after the header, which still gives the full Content-Length.
        if (!writeHeader(conn, 200, file.size) || !body) return;
        // Part of the body may already be out, so the connection can no longer be kept alive.
        if (!sendRange(conn, file, 0, file.size)) conn.keepAlive = false, conn.broken = true;
        return;
    }
    if (req.ranges.size() == 1) {
        const auto& r = req.ranges.front();
        c.setHeader("Content-Range", contentRange(r, file.size));
        if (!writeHeader(conn, 206, r.length) || !body) return;
        if (!sendRange(conn, file, r.start, r.length)) conn.keepAlive = false, conn.broken = true;
        return;
    }

    // Several ranges: one multipart/byteranges body, its length known beforehand.
    const std::string boundary = randomBoundary();
    std::vector<std::string> heads;
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < req.ranges.size(); ++i) {
        // The CRLF before every later boundary ends the previous part's data.
        std::string h = (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
        h += "Content-Range: " + contentRange(req.ranges[i], file.size) + "\r\n";
        if (!type.empty()) h += "Content-Type: " + type + "\r\n";
        h += "\r\n";
        // Counts each part head, its bytes and the closing tail, so Content-Length is exact before
        // anything is written.
        length += h.size() + req.ranges[i].length;
        heads.push_back(std::move(h));
    }
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();
    // Replaces the file's type, which now appears only inside each part.
    c.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    if (!writeHeader(conn, 206, length) || !body) return;
    for (std::size_t i = 0; i < req.ranges.size(); ++i) {
        if (!writeRaw(conn, heads[i].data(), heads[i].size()) ||
            !sendRange(conn, file, req.ranges[i].start, req.ranges[i].length)) {
            conn.keepAlive = false, conn.broken = true;
            return;
        }
    }
    // The closing boundary ends the multipart body.
    writeRaw(conn, tail.data(), tail.size());
}

}  // namespace corvane::http
