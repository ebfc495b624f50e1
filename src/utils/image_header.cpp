/*
 * Works out an image's format from its first bytes and reads its width and height without decoding
 * any pixels. readImageHeader reads up to 64 bytes from the stream's current position and matches
 * them against each signature in turn. WebP is answered from those bytes through libwebp. PNG,
 * JPEG, GIF and BMP rewind to the start and hand the stream to stb_image's info reader through the
 * three istream callbacks. Icons go to icoHeader, which seeks past the icon directory to the first
 * image. Every path except WebP seeks back to the starting position, so the stream must be
 * seekable.
 */
#include "utils/image_header.hpp"

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include <webp/decode.h>

#include "platform/platform.hpp"

// stb_image's own copy, private to this file: only its header readers are used.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace corvane::utils {

namespace {

constexpr const char* kUnknown = "unknown image format";
constexpr const char* kInvalid = "invalid image header";
// The PNG signature is checked twice: at the start of the stream, and at the start of an icon's
// first image.
constexpr unsigned char kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Little-endian reads with no bounds check, so the caller must own 2 (or 4) bytes at p. For
// example, bytes 02 00 give 2.
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
    // The top byte is cast to unsigned before the shift, so a byte of 0x80 or more lands in bit 31
    // instead of shifting into an int's sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Gives the count actually read, which is below n for a short stream; the unread tail of buf keeps
// its earlier contents. clear() drops the eof and fail flags a short read sets, because a stream
// left in that state would ignore the later seekg.
size_t readUpTo(std::istream& in, unsigned char* buf, size_t n) {
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
    const auto got = static_cast<size_t>(in.gcount());
    in.clear();
    return got;
}

int stbRead(void* user, char* data, int size) {
    auto& in = *static_cast<std::istream*>(user);
    in.read(data, size);
    // A short read near the end returns fewer bytes than asked for, and stb takes that as the end
    // of the data.
    return static_cast<int>(in.gcount());
}

void stbSkip(void* user, int n) {
    auto& in = *static_cast<std::istream*>(user);
    // Clears first: a short read earlier leaves failbit set, and seekg does nothing on a failed
    // stream.
    in.clear();
    in.seekg(n, std::ios::cur);
}

int stbEof(void* user) {
    auto& in = *static_cast<std::istream*>(user);
    // Reports the end on fail as well as on eof, so a seek or read that failed stops stb instead
    // of letting it keep asking.
    return in.eof() || in.fail() ? 1 : 0;
}

// The formats stb_image knows: it seeks over JPEG metadata through the callbacks.
Result<ImageHeader> stbHeader(std::istream& in, std::streampos start, ImageFormat format) {
    in.clear();
    // The signature probe has already consumed up to 64 bytes, and stb must parse the header from
    // its very first byte.
    in.seekg(start);
    const stbi_io_callbacks io{stbRead, stbSkip, stbEof};
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_callbacks(&io, &in, &w, &h, &comp)) return Error{kInvalid};
    return ImageHeader{format, std::abs(w), std::abs(h)};  // a top-down bitmap has a negative height
}

// An icon's size is that of its first image: a PNG, or a bitmap whose header stores the
// height of pixels and mask together.
Result<ImageHeader> icoHeader(std::istream& in, std::streampos start, const unsigned char* head) {
    // The directory entry count sits at offset 4 of the 6-byte icon header.
    const std::uint32_t count = le16(head + 4);
    in.clear();
    // The first image is read right after a 6-byte header and count 16-byte entries; with count 2
    // that is 38 bytes past start.
    in.seekg(start + static_cast<std::streamoff>(6 + 16 * count));
    unsigned char p[64] = {};
    const size_t n = readUpTo(in, p, sizeof p);
    if (n >= sizeof kPngSig && std::memcmp(p, kPngSig, sizeof kPngSig) == 0) {
        int w = 0, h = 0, comp = 0;
        // The 64 buffered bytes are enough for stb to reach the PNG's size, which comes early in
        // the file.
        if (!stbi_info_from_memory(p, static_cast<int>(n), &w, &h, &comp)) return Error{kInvalid};
        return ImageHeader{ImageFormat::Ico, w, h};
    }
    // Otherwise the image is read as a bitmap info header: width at offset 4 and height at offset
    // 8, so 12 bytes are needed.
    if (n < 12) return Error{kInvalid};
    const std::uint32_t width = le32(p + 4);
    std::uint32_t height = le32(p + 8);
    // The stored height covers pixels and mask together, so a height above the width is halved; a
    // 32-wide entry storing 64 gives 32.
    if (height > width) height >>= 1;
    const auto w = static_cast<std::int32_t>(width);
    auto h = static_cast<std::int32_t>(height);
    if (h < 0) h = -h;  // a top-down bitmap
    // An unsigned width of 2^31 or more turns negative in the cast and is refused here, as is a
    // zero width or height.
    if (w <= 0 || h <= 0) return Error{kInvalid};
    return ImageHeader{ImageFormat::Ico, w, h};
}

}  // namespace

Result<ImageHeader> readImageHeader(std::istream& in) {
    // All rewinds come back to this position, not to offset 0, so a header inside a larger stream
    // is read correctly.
    const std::streampos start = in.tellg();
    unsigned char head[64] = {};
    const size_t n = readUpTo(in, head, sizeof head);
    // A signature matches only when enough bytes were read to cover it at offset at, so a short
    // stream never matches by accident.
    auto is = [&](size_t at, std::string_view sig) {
        return n >= at + sig.size() && std::memcmp(head + at, sig.data(), sig.size()) == 0;
    };

    if (n >= sizeof kPngSig && std::memcmp(head, kPngSig, sizeof kPngSig) == 0)
        return stbHeader(in, start, ImageFormat::Png);
    // A JPEG starts with FF D8, then FF opens its first marker.
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return stbHeader(in, start, ImageFormat::Jpeg);
    if (is(0, "GIF87a") || is(0, "GIF89a")) return stbHeader(in, start, ImageFormat::Gif);
    if (is(0, "BM")) return stbHeader(in, start, ImageFormat::Bmp);
    // The check covers "WEBP" at offset 8 and the first three letters of the chunk tag at 12, so
    // the VP8, VP8L and VP8X forms all pass. The size is read from the buffered bytes alone, with
    // no seek.
    if (is(0, "RIFF") && is(8, "WEBPVP8")) {
        int w = 0, h = 0;
        if (!WebPGetInfo(head, n, &w, &h)) return Error{kInvalid};
        return ImageHeader{ImageFormat::Webp, w, h};
    }
    // 00 00 01 00, a count, and a zero reserved byte in the first directory entry
    if (n >= 10 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && head[9] == 0)
        return icoHeader(in, start, head);
    return Error{kUnknown};
}

Result<ImageHeader> readImageHeaderFile(const std::string& path) {
    std::ifstream in(platform::toNative(path), std::ios::binary);
    // errno is the one left by the failed open, and its text depends on the system.
    if (!in) return Error{std::generic_category().message(errno)};
    return readImageHeader(in);
}

}  // namespace corvane::utils
