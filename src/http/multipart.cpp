/*
 * Parses a multipart/form-data body as it arrives from a pull-style byte source, and holds part
 * data in memory or a temporary file. MultipartReader keeps one fixed buffer with an unread window
 * [begin_, end_): fill moves the window to the front and reads more, need loops on fill until n
 * bytes are there, read hands out data up to the next real delimiter, and next skips the rest of a
 * part, consumes the boundary line and parses the part's headers. Callers alternate next and read:
 * read returns nothing until next has opened a part, and next returns none once the closing
 * boundary has been seen. SpooledData keeps appended bytes in a string up to a limit, then moves
 * them to a temporary file that replay reads back from the start.
 */
#include "http/multipart.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "http/url.hpp"
#include "platform/platform.hpp"

namespace corvane::http {

namespace {

// 1 << 20 = 1,048,576 bytes: the reader's buffer and the replay chunk. Once the buffer is full,
// fill returns true without reading, so every loop over fill must consume bytes or fail before
// that point.
constexpr std::size_t kBufferSize = 1 << 20;
// 64 KiB, well below kBufferSize, so the header loop gives up before the buffer can fill.
constexpr std::size_t kMaxHeaderBlock = 64 * 1024;
constexpr const char* kUnexpectedEnd = "multipart: unexpected end of body";

// Goes through unsigned char so that bytes above 127 never reach tolower as negative values.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return out;
}

// Also drops a trailing CR, so header lines split on LF alone lose the CR of a CRLF ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A header value of the form `type; key=value; key="quoted value"`: the type, lower
// case, and the parameters with lower-case keys and unquoted values.
struct MediaValue {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;
    // The first parameter with this key wins and later duplicates are ignored; keys are stored in
    // lower case, so callers pass lower-case keys.
    std::optional<std::string> param(std::string_view key) const {
        for (const auto& [k, v] : params)
            if (k == key) return v;
        return std::nullopt;
    }
};

// A backslash in a quoted value escapes only a separator character: browsers send a
// Windows path or a name holding a backslash without escaping it.
bool isTSpecial(char ch) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos;
}

// Walks the parameters by hand instead of splitting on ';', so a semicolon inside quotes stays in
// the value: `form-data; name="a;b"; filename=x.txt` gives type form-data, name a;b and filename
// x.txt.
MediaValue parseMediaValue(std::string_view value) {
    MediaValue out;
    const auto semi = value.find(';');
    out.type = lower(trim(value.substr(0, semi)));
    if (semi == std::string_view::npos) return out;
    std::size_t i = semi;
    auto skipBlanks = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    // The loop ends at the first character after a parameter that isn't ';', so trailing junk ends
    // the parse and keeps what came before it.
    while (i < value.size() && value[i] == ';') {
        ++i;
        skipBlanks();
        const std::size_t keyStart = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';' && value[i] != ' ' &&
               value[i] != '\t')
            ++i;
        // A key with no '=' after it, as in `; flag`, is kept with an empty value.
        std::string key = lower(value.substr(keyStart, i - keyStart));
        skipBlanks();
        std::string v;
        if (i < value.size() && value[i] == '=') {
            ++i;
            skipBlanks();
            if (i < value.size() && value[i] == '"') {
                for (++i; i < value.size() && value[i] != '"'; ++i) {
                    // In a quoted C:\dir\a.txt both backslashes stay, because 'd' and 'a' are not
                    // separators, while \" yields a literal quote.
                    if (value[i] == '\\' && i + 1 < value.size() && isTSpecial(value[i + 1])) ++i;
                    v += value[i];
                }
                // An unterminated quote takes everything up to the end of the value.
                if (i < value.size()) ++i;  // the closing quote
            } else {
                const std::size_t start = i;
                while (i < value.size() && value[i] != ';' && value[i] != ' ' && value[i] != '\t')
                    ++i;
                v = std::string(value.substr(start, i - start));
            }
        }
        // Empty keys, as from `;;` or `;=x`, are dropped after their value has been consumed.
        if (!key.empty()) out.params.emplace_back(std::move(key), std::move(v));
        skipBlanks();
    }
    return out;
}

// An RFC 5987 extended value: charset'language'percent-encoded; only UTF-8 and ASCII.
std::optional<std::string> decodeExtValue(std::string_view v) {
    // The second quote is searched for only when there is a first one, and a missing quote rejects
    // the value. In `UTF-8''name.txt` the charset is utf-8, the language is empty, and the text
    // after the second quote goes to unescape.
    const auto q1 = v.find('\''), q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    const auto charset = lower(v.substr(0, q1));
    // Any other charset sends the caller back to the plain filename parameter.
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    return unescape(v.substr(q2 + 1), false);
}

// Opened for reading and writing in binary mode so replay can seek back over what append wrote; on
// POSIX the 'e' flag asks for close-on-exec.
std::FILE* openTemp(const std::string& path) {
#if defined(_WIN32)
    return _wfopen(platform::toNative(path).c_str(), L"w+b");
#else
    return std::fopen(platform::toNative(path).c_str(), "w+be");
#endif
}

// One generator per thread, seeded once from random_device, so threads never share generator
// state; each digit takes the low four bits of a fresh 64-bit draw.
std::string randomHex(std::size_t n) {
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(n, '0');
    for (auto& ch : out) ch = kHex[gen() & 15];
    return out;
}

// NeedMore means the buffered bytes end before the answer is known, so the caller must fill and
// look again.
enum class Follow { Yes, No, NeedMore };

// What comes right after "CR LF -- boundary" decides whether it is a delimiter: "--"
// (the last one) or optional blanks and a line break; anything else is data.
Follow followsBoundary(std::string_view rest) {
    // A single '-' may be the start of the closing "--", and the next byte decides.
    if (!rest.empty() && rest[0] == '-') {
        if (rest.size() < 2) return Follow::NeedMore;
        return rest[1] == '-' ? Follow::Yes : Follow::No;
    }
    // Blanks are counted up to 1024: past that the match counts as data rather than waiting on
    // more input.
    std::size_t i = 0;
    while (i < rest.size() && i < 1024 && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    // Every byte seen is a blank, so wait for more unless the cap has been reached.
    if (i == rest.size()) return i < 1024 ? Follow::NeedMore : Follow::No;
    // A bare LF is accepted as a line break, as well as CR LF.
    if (rest[i] == '\n') return Follow::Yes;
    if (rest[i] != '\r') return Follow::No;
    if (i + 1 == rest.size()) return Follow::NeedMore;
    return rest[i + 1] == '\n' ? Follow::Yes : Follow::No;
}

}  // namespace

// ---- MultipartReader ----

Result<std::string> MultipartReader::boundaryOf(std::string_view contentType) {
    // `Multipart/Form-Data; boundary="----x1"` yields ----x1, because parseMediaValue lower-cases
    // the type and strips the quotes.
    const auto media = parseMediaValue(contentType);
    if (media.type != "multipart/form-data")
        return Error{"request Content-Type isn't multipart/form-data"};
    auto boundary = media.param("boundary");
    // An empty boundary and one longer than 200 characters are refused alike.
    if (!boundary || boundary->empty() || boundary->size() > 200)
        return Error{"multipart: boundary is missing"};
    return *boundary;
}

// The delimiter carries the leading CR LF, so a part's data never ends with the line break that
// comes before a boundary. The buffer is allocated at full size once, here.
MultipartReader::MultipartReader(ByteSource source, std::string boundary)
    : source_(std::move(source)), delimiter_("\r\n--" + boundary), buf_(kBufferSize) {}

// Unread bytes move to the front before reading, so the free space is always at the end. Returns
// false only once the source has given 0, and then on every later call.
Result<bool> MultipartReader::fill() {
    if (sourceDone_) return false;
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) return true;
    auto got = source_(buf_.data() + end_, buf_.size() - end_);
    if (!got) return got.error();
    // sourceDone_ keeps later calls from asking the source again after it has reported its end.
    if (*got == 0) {
        sourceDone_ = true;
        return false;
    }
    end_ += *got;
    return true;
}

// Every call site asks for only a few bytes (the delimiter length, 1 or 2), well below the buffer
// size.
Result<void> MultipartReader::need(std::size_t n) {
    while (end_ - begin_ < n) {
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return Error{kUnexpectedEnd};
    }
    return {};
}

// Each piece is a slice of the buffer that begin_ moves past, so it is valid only until the next
// call that fills or compacts. read never consumes a delimiter; next does that.
Result<std::string_view> MultipartReader::read() {
    if (!inPart_) return std::string_view();
    for (;;) {
        const std::string_view avail(buf_.data() + begin_, end_ - begin_);
        // Find the first delimiter that really ends the part.
        std::size_t at = avail.find(delimiter_);
        Follow follow = Follow::No;
        // A match followed by anything but a delimiter ending is data, so the search goes on one
        // byte later; a NeedMore match stops the search so nothing from it onward is handed out.
        while (at != std::string_view::npos) {
            follow = followsBoundary(avail.substr(at + delimiter_.size()));
            if (follow != Follow::No) break;
            at = avail.find(delimiter_, at + 1);
        }
        // The part ends only when the delimiter sits at the very start of the window; otherwise
        // the bytes before it go out first.
        if (at == 0 && follow == Follow::Yes) {
            inPart_ = false;  // the delimiter stays for next()
            return std::string_view();
        }
        // Bytes before a delimiter, or before a tail that may begin one, are data.
        std::size_t safe = at;
        // With no match, the last delimiter-length-minus-one bytes are kept back because they may
        // begin a delimiter split across reads. With a 12-byte delimiter and 100 bytes buffered,
        // 89 bytes are returned and 11 are kept.
        if (at == std::string_view::npos)
            safe = avail.size() >= delimiter_.size() ? avail.size() - (delimiter_.size() - 1) : 0;
        if (safe > 0) {
            begin_ += safe;
            return avail.substr(0, safe);
        }
        // Nothing could be handed out: read more, and a source that ends inside a part is an
        // error.
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return Error{kUnexpectedEnd};
    }
}

// Skipping the rest of the current part reuses read and drops its pieces until a delimiter clears
// inPart_.
Result<std::optional<PartHeader>> MultipartReader::next() {
    if (finished_) return std::optional<PartHeader>();
    while (inPart_) {
        auto rest = read();
        if (!rest) return rest.error();
    }

    // The first delimiter may open the body without CR LF, so `--boundary` is matched at offset 0.
    // Anywhere else the full delimiter is needed, which skips a preamble.
    if (!started_) {
        // The first boundary has no line break before it, unless a preamble comes first.
        const std::string_view first(delimiter_.data() + 2, delimiter_.size() - 2);
        for (;;) {
            const std::string_view avail(buf_.data() + begin_, end_ - begin_);
            if (avail.size() >= first.size() && avail.substr(0, first.size()) == first) {
                begin_ += first.size();
                break;
            }
            const auto at = avail.find(delimiter_);
            if (at != std::string_view::npos) {
                begin_ += at + delimiter_.size();
                break;
            }
            // Preamble bytes that can no longer begin a delimiter are dropped so the buffer does
            // not fill up while searching.
            if (avail.size() >= delimiter_.size()) begin_ += avail.size() - (delimiter_.size() - 1);
            auto more = fill();
            if (!more) return more.error();
            if (!*more) return Error{kUnexpectedEnd};
        }
        started_ = true;
    } else {
        // read stopped with the delimiter at begin_, so it is consumed here.
        if (auto ok = need(delimiter_.size()); !ok) return ok.error();
        begin_ += delimiter_.size();
    }

    // After a boundary: "--" closes the body; else padding and a line break.
    if (auto ok = need(2); !ok) return ok.error();
    // "--" right after the boundary ends the body; any epilogue after it is never read.
    if (buf_[begin_] == '-' && buf_[begin_ + 1] == '-') {
        finished_ = true;
        return std::optional<PartHeader>();
    }
    // need(1) runs before each test so the byte being looked at is always buffered.
    for (;;) {
        if (auto ok = need(1); !ok) return ok.error();
        const char ch = buf_[begin_];
        if (ch != ' ' && ch != '\t') break;
        ++begin_;
    }
    // A CR must have a byte after it; the LF check below rejects anything else.
    if (buf_[begin_] == '\r') {
        if (auto ok = need(2); !ok) return ok.error();
        ++begin_;
    }
    if (buf_[begin_] != '\n') return Error{"multipart: malformed boundary line"};
    ++begin_;

    // The part's header block, up to an empty line.
    std::size_t headerEnd = std::string_view::npos, blankLen = 0;
    // The block ends at the first empty line, with CRLF or bare LF endings. headerEnd counts the
    // bytes kept, including the last line's ending, and blankLen the empty line skipped after
    // them: `A: b\r\n\r\nDATA` gives 6 and 2, so begin_ moves 8 bytes to DATA.
    for (;;) {
        const std::string_view avail(buf_.data() + begin_, end_ - begin_);
        if (avail.substr(0, 2) == "\r\n") {
            headerEnd = 0, blankLen = 2;
        } else if (avail.substr(0, 1) == "\n") {
            headerEnd = 0, blankLen = 1;
        } else if (auto crlf = avail.find("\r\n\r\n"); crlf != std::string_view::npos) {
            headerEnd = crlf + 2, blankLen = 2;
        } else if (auto lf = avail.find("\n\n"); lf != std::string_view::npos) {
            headerEnd = lf + 1, blankLen = 1;
        }
        if (headerEnd != std::string_view::npos) break;
        // Without an empty line in the first 64 KiB, the part is refused.
        if (avail.size() > kMaxHeaderBlock) return Error{"multipart: part header too large"};
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return Error{kUnexpectedEnd};
    }
    const std::string block(buf_.data() + begin_, headerEnd);
    begin_ += headerEnd + blankLen;

    PartHeader part;
    std::size_t at = 0;
    // Lines are split on LF and trim removes the CR of CRLF lines. Lines without a colon are
    // ignored, and a repeated Content-Type replaces the earlier one.
    while (at < block.size()) {
        auto eol = block.find('\n', at);
        if (eol == std::string::npos) eol = block.size();
        const std::string_view line = trim(std::string_view(block).substr(at, eol - at));
        at = eol + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto name = lower(trim(line.substr(0, colon)));
        const auto value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            part.contentType = std::string(value);
        } else if (name == "content-disposition") {
            const auto media = parseMediaValue(value);
            // A disposition of any other type is skipped.
            if (media.type != "form-data") continue;
            part.name = media.param("name").value_or("");
            // filename* is preferred; when it is absent, badly formed or decodes to empty, the
            // plain filename parameter is used.
            if (auto ext = media.param("filename*"); ext) {
                if (auto decoded = decodeExtValue(*ext)) part.fileName = *decoded;
            }
            if (part.fileName.empty()) part.fileName = media.param("filename").value_or("");
        }
    }
    // From here on, read returns this part's data.
    inPart_ = true;
    return std::optional<PartHeader>(std::move(part));
}

// ---- SpooledData ----

SpooledData::SpooledData(std::size_t memoryLimit) : limit_(memoryLimit) {}

// The file is closed before it is removed. A removal error is ignored, since a destructor has no
// way to report it.
SpooledData::~SpooledData() {
    if (!file_) return;
    std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(platform::toNative(path_), ignored);
}

// size_ counts every byte appended, whether it ends up in memory or on disk. With limit 10,
// appending 6 bytes and then 6 more moves the first 6 to a new file and writes the next 6 after
// them, which leaves memory_ empty.
Result<void> SpooledData::append(std::string_view data) {
    size_ += data.size();
    // Once a file exists, all later data goes to it, small pieces included, so byte order is kept.
    if (!file_ && memory_.size() + data.size() <= limit_) {
        memory_.append(data);
        return {};
    }
    if (!file_) {
        // A random 16-hex-digit name in the temp directory makes name clashes between spools
        // unlikely.
        path_ = platform::fromNative(platform::toNative(platform::tempDir()) /
                                     ("form-part-" + randomHex(16)));
        file_ = openTemp(path_);
        if (!file_) return errnoError();
        if (!memory_.empty() &&
            std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
            return errnoError();
        // Swapping with an empty string frees the buffer's capacity, not only its contents.
        std::string().swap(memory_);
    }
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size())
        return errnoError();
    return {};
}

// From memory, the whole content goes to the sink in one piece, and an empty spool never calls it.
// From disk, the stream is flushed so buffered writes can be read, then read from the start in
// kBufferSize chunks.
Result<void> SpooledData::replay(const std::function<Result<void>(std::string_view)>& sink) {
    if (!file_) return memory_.empty() ? Result<void>() : sink(memory_);
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return errnoError();
    std::vector<char> buf(kBufferSize);
    for (;;) {
        const auto got = std::fread(buf.data(), 1, buf.size(), file_);
        if (got > 0) {
            if (auto ok = sink(std::string_view(buf.data(), got)); !ok) return ok;
        }
        // A short read means end of file or an error, and ferror tells the two apart.
        if (got < buf.size()) {
            if (std::ferror(file_)) return errnoError();
            return {};
        }
    }
}

}  // namespace corvane::http
