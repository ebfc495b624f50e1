#pragma once
#include <string>

namespace corvane::qr {

// The QR code of `text` (level L, smallest version, quiet zone of four modules) drawn
// in block characters, two module rows a line, light modules drawn; each line ends
// with a line feed.
std::string renderQrCode(const std::string& text);

// Prints the code, one more line feed and the hint line.
void DrawQrCode(const std::string& text);

}  // namespace corvane::qr
