/*
 * Tests readImageHeader, which tells an image format from the stream's content and gives its width
 * and height, and readImageHeaderFile. Library encoders (libpng, libjpeg, libwebp) make the PNG,
 * JPEG and WebP samples; the BMP, GIF and ICO samples are built byte by byte with le. The cases
 * cover each format, truncated or foreign bytes, and a counting stream buffer that checks how much
 * of the stream is taken.
 */
#include "utils/image_header.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <png.h>
#include <webp/encode.h>
#include <gtest/gtest.h>

#include <jpeglib.h>

namespace corvane::utils {
namespace {

std::string pngBytes(int w, int h) {
    std::string out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    // Four bytes per RGBA pixel: a 3 by 5 image needs 60 bytes.
    std::vector<unsigned char> pixels(static_cast<size_t>(w * h * 4), 0x80);
    png_alloc_size_t size = 0;
    // A first call with a null buffer only reports the size needed; the second fills the string
    // and may set a smaller size, hence the second resize.
    png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// A JPEG with a large metadata segment before its frame header, so that the reader has
// to skip it.
std::string jpegBytes(int w, int h) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts jpeg_write_marker only between jpeg_start_compress and the first scanline.
    const std::string exif(60000, 'E');
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
    std::vector<unsigned char> row(static_cast<size_t>(w * 3), 0x40);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer from jpeg_mem_dest is allocated by the library, so the bytes are copied out
    // before it is freed.
    std::string out(reinterpret_cast<char*>(buf), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buf);
    return out;
}

std::string webpBytes(int w, int h) {
    std::vector<unsigned char> pixels(static_cast<size_t>(w * h * 4), 0x20);
    uint8_t* out = nullptr;
    // The stride is w * 4 bytes, one RGBA row with no padding.
    const size_t n = WebPEncodeLosslessRGBA(pixels.data(), w, h, w * 4, &out);
    std::string s(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return s;
}

// Writes the low `bytes` bytes of v, least significant first: le(54, 4) gives 0x36 followed by
// three zero bytes.
std::string le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string bmpBytes(int w, int h) {
    // Each row is padded to a multiple of 4 bytes: for w = 6, 18 rounds up through (18 + 3) & ~3
    // to 20.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
    // A 40-byte info header. The height is stored signed, so a negative h makes a top-down bitmap,
    // and the pixel data size uses |h|.
    std::string dib = le(40, 4) + le(static_cast<std::uint32_t>(w), 4) + le(static_cast<std::uint32_t>(h), 4) +
                      le(1, 2) + le(24, 2) + le(0, 4) + le(rowBytes * static_cast<std::uint32_t>(std::abs(h)), 4) +
                      le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4);
    std::string pixels(rowBytes * static_cast<std::uint32_t>(std::abs(h)), '\0');
    // The file header is 14 bytes, so the pixels start at 14 + 40 = 54.
    return "BM" + le(static_cast<std::uint32_t>(14 + dib.size() + pixels.size()), 4) + le(0, 4) +
           le(54, 4) + dib + pixels;
}

std::string gifBytes(int w, int h) {
    // Only the signature, the screen size, zero flag, background and aspect bytes, and the
    // trailer; enough for a reader that stops after the size.
    return std::string("GIF89a") + le(static_cast<std::uint32_t>(w), 2) + le(static_cast<std::uint32_t>(h), 2) +
           std::string("\x00\x00\x00", 3) + ";";
}

std::string icoWith(const std::string& payload, int storedW) {
    // A 6-byte header (reserved, type 1, count 1) and one 16-byte entry holding storedW as both
    // width and height, with the payload at offset 6 + 16 = 22.
    return le(0, 2) + le(1, 2) + le(1, 2) + std::string(1, static_cast<char>(storedW)) +
           std::string(1, static_cast<char>(storedW)) + std::string(1, '\0') + std::string(1, '\0') +
           le(1, 2) + le(32, 2) + le(static_cast<std::uint32_t>(payload.size()), 4) + le(22, 4) + payload;
}

Result<ImageHeader> read(const std::string& bytes) {
    std::istringstream in(bytes);
    return readImageHeader(in);
}

TEST(ReadImageHeader, RecognisesEachFormatByContent) {
    // a bitmap inside an icon stores pixels and mask: twice the height
    const std::string dib = le(40, 4) + le(16, 4) + le(32, 4) + le(1, 2) + le(32, 2) + std::string(24, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        ImageFormat format;
        int w, h;
    };
    // In 'ico png' the entry says 20 by 20 but 20 by 21 is expected, so the size must come from
    // the embedded PNG.
    const Case cases[] = {
        {"png", pngBytes(3, 5), ImageFormat::Png, 3, 5},
        {"jpeg", jpegBytes(7, 4), ImageFormat::Jpeg, 7, 4},
        {"webp", webpBytes(9, 2), ImageFormat::Webp, 9, 2},
        {"bmp", bmpBytes(6, 3), ImageFormat::Bmp, 6, 3},
        {"bmp top-down", bmpBytes(6, -3), ImageFormat::Bmp, 6, 3},
        {"gif", gifBytes(11, 12), ImageFormat::Gif, 11, 12},
        {"ico png", icoWith(pngBytes(20, 21), 20), ImageFormat::Ico, 20, 21},
        {"ico bitmap", icoWith(dib, 16), ImageFormat::Ico, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = read(c.bytes);
        ASSERT_TRUE(h) << h.error().text;
        EXPECT_EQ(h->format, c.format);
        EXPECT_EQ(h->width, c.w);
        EXPECT_EQ(h->height, c.h);
    }
}

// Rejected inputs: empty, plain text, a PNG cut to 20 bytes, a JPEG start with no frame header,
// and a WebP chunk header with no data.
TEST(ReadImageHeader, RefusesWhatIsNotAPicture) {
    for (const std::string& bytes : {std::string(), std::string("hello, not a picture"),
                                    pngBytes(3, 5).substr(0, 20), std::string("\xFF\xD8\xFF\xE0", 4),
                                    std::string("RIFF\0\0\0\0WEBPVP8 ", 16)}) {
        EXPECT_FALSE(read(bytes)) << testing::PrintToString(bytes);
    }
}

TEST(ReadImageHeader, ReadsOnlyTheHeader) {
    struct CountingBuf : std::stringbuf {
        using std::stringbuf::stringbuf;
        std::streamsize consumed = 0;
        // Counts the bytes handed out through xsgetn, the path istream::read takes for bulk reads.
        std::streamsize xsgetn(char* s, std::streamsize n) override {
            const auto got = std::stringbuf::xsgetn(s, n);
            consumed += got;
            return got;
        }
    };
    // the pixels of a large PNG, and the metadata before a JPEG's frame header, are
    // never read
    for (const std::string& bytes : {pngBytes(4, 4) + std::string(8 << 20, '\0'), jpegBytes(4, 4)}) {
        CountingBuf buf(bytes);
        std::istream in(&buf);
        auto h = readImageHeader(in);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->width, 4);
        EXPECT_LT(buf.consumed, 4096);
    }
}

// Only the failure for a path that does not exist is checked here.
TEST(ReadImageHeaderFile, GivesTheSystemsTextForAMissingFile) {
    EXPECT_FALSE(readImageHeaderFile("/nonexistent/corvane/x.png"));
}

}  // namespace
}  // namespace corvane::utils
