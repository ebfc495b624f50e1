#pragma once
// The format and size of a picture, read from its header alone: listings show the size
// of every picture in a directory and must not decode any of them.
#include <istream>
#include <string>

#include "common/result.hpp"

namespace corvane::utils {

enum class ImageFormat { Png, Jpeg, Bmp, Webp, Gif, Ico };

struct ImageHeader {
    ImageFormat format;
    int width = 0;
    int height = 0;
};

// Recognises PNG, JPEG, BMP, WebP, GIF and ICO by content (never by name) and reads the
// width and height from the header; an icon gives those of its first image. Reads a few
// hundred bytes at most, skipping over JPEG metadata by seeking. Errors:
// "unknown image format", "invalid image header".
Result<ImageHeader> readImageHeader(std::istream& in);
// The same for a file (a UTF-8 path); an unreadable file gives the system's text.
Result<ImageHeader> readImageHeaderFile(const std::string& path);

}  // namespace corvane::utils
