#include "qr/qr.hpp"

#include <gtest/gtest.h>

#include <qrcodegen/qrcodegen.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::qr {
namespace {

const std::string kFull = "\u2588", kUpper = "\u2580", kLower = "\u2584";

// The rendered lines, each split into its cells (one per module column).
std::vector<std::vector<std::string>> cells(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        for (size_t i = 0; i < line.size();) {
            const size_t n = line[i] == ' ' ? 1 : 3;  // the block characters take three bytes
            row.push_back(line.substr(i, n));
            i += n;
        }
        out.push_back(row);
    }
    return out;
}

TEST(RenderQrCode, DrawsTheSmallestLevelLSymbolInHalfBlocks) {
    const std::string url = "http://192.168.1.5:22223";
    const std::string text = renderQrCode(url);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    using qrcodegen::QrCode;
    // Level L exactly: the encoder would otherwise raise the level while it still fits.
    const auto qr = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(url.c_str()), QrCode::Ecc::LOW,
                                           QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
    EXPECT_EQ(qr.getErrorCorrectionLevel(), QrCode::Ecc::LOW);
    const int size = qr.getSize();
    EXPECT_EQ(size, 21 + 4 * (2 - 1)) << "this URL needs version 2 at level L";
    const int modules = size + 8;
    const auto rows = cells(text);
    ASSERT_EQ(static_cast<int>(rows.size()), (modules + 1) / 2);
    for (const auto& r : rows) ASSERT_EQ(static_cast<int>(r.size()), modules);

    // The quiet zone: the first two lines are light over light, and so are the four
    // columns at either side of every line but the last.
    for (int line : {0, 1})
        for (const auto& c : rows[line]) EXPECT_EQ(c, kFull);
    for (size_t line = 0; line + 1 < rows.size(); ++line)
        for (int col : {0, 1, 2, 3, modules - 4, modules - 1}) EXPECT_EQ(rows[line][col], kFull);
    // An odd number of module rows: the last line holds the bottom quiet row alone.
    ASSERT_EQ(modules % 2, 1);
    for (const auto& c : rows.back()) EXPECT_EQ(c, kUpper);

    // Every cell is the pair of modules it stands for (light drawn, dark left blank).
    auto dark = [&](int x, int y) {
        x -= 4;
        y -= 4;
        return x >= 0 && y >= 0 && x < size && y < size && qr.getModule(x, y);
    };
    for (int line = 0; line < modules / 2; ++line)
        for (int x = 0; x < modules; ++x) {
            const bool top = dark(x, 2 * line), bottom = dark(x, 2 * line + 1);
            const std::string want = top && bottom ? " " : top ? kLower : bottom ? kUpper : kFull;
            ASSERT_EQ(rows[line][x], want) << "line " << line << " column " << x;
        }

    // The top-left finder pattern: module rows 4 and 5 are its dark top edge over a dark
    // row that is light inside, so line 2 reads blank, then five lower halves, then blank.
    std::vector<std::string> finder(rows[2].begin() + 4, rows[2].begin() + 11);
    EXPECT_EQ(finder, (std::vector<std::string>{" ", kLower, kLower, kLower, kLower, kLower, " "}));
}

TEST(RenderQrCode, LongerTextTakesALargerVersion) {
    const auto small = cells(renderQrCode("http://10.0.0.1:1"));
    const auto large = cells(renderQrCode(std::string(200, 'a')));
    EXPECT_LT(small.size(), large.size());
}

}  // namespace
}  // namespace corvane::qr
