/*
 * Encodes text as a QR symbol and turns it into terminal text, then prints it. renderQrCode pads
 * the symbol with a quiet border and packs two module rows into each character with half-block
 * glyphs. DrawQrCode prints that string, then the fixed hint line.
 */
#include "qr/qr.hpp"

#include <qrcodegen/qrcodegen.hpp>

#include "common/console.hpp"

namespace corvane::qr {

namespace {
// Width of the light border, in modules, added on each side of the symbol.
constexpr int kQuiet = 4;
constexpr const char* kFull = "\u2588";
constexpr const char* kUpper = "\u2580";
constexpr const char* kLower = "\u2584";
constexpr const char* kHint = "如果二维码展示不全，请在浏览器页面中点击【二维码按钮】扫码";
}  // namespace

std::string renderQrCode(const std::string& text) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    // Level L stays L: boosting the level would hide the fixed choice behind the data length.
    const QrCode qr = QrCode::encodeSegments(QrSegment::makeSegments(text.c_str()), QrCode::Ecc::LOW,
                                             QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
    // For example, a 21-module symbol gives size 29, which makes 15 text lines; the last line
    // covers row 28 alone.
    const int size = qr.getSize() + 2 * kQuiet;
    // Maps a padded coordinate back into the symbol; any point in the quiet zone counts as light.
    auto dark = [&](int x, int y) {
        x -= kQuiet;
        y -= kQuiet;
        return x >= 0 && y >= 0 && x < qr.getSize() && y < qr.getSize() && qr.getModule(x, y);
    };
    std::string out;
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool top = dark(x, y);
            // With an odd size, the last line has no bottom row: a light top prints the upper half
            // block, and a dark top prints a space.
            if (y + 1 >= size) {
                out += top ? " " : kUpper;
                continue;
            }
            const bool bottom = dark(x, y + 1);
            // Dark modules print as background and light ones as block ink, so two light modules
            // make a full block.
            if (!top && !bottom)
                out += kFull;
            else if (top && bottom)
                out += " ";
            else if (!top && bottom)
                out += kUpper;
            else
                out += kLower;
        }
        out += '\n';
    }
    return out;
}

void DrawQrCode(const std::string& text) {
    common::print(renderQrCode(text) + "\n");
    common::println(kHint);
}

}  // namespace corvane::qr
