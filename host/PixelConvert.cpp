#include "host/PixelConvert.h"

#include <array>
#include <cstddef>

namespace host {
namespace {

// Both directions by table, one row of 256 per alpha: the divisions done once
// instead of three per pixel.
struct Tables {
    std::array<uint8_t, 256 * 256> premultiply{};    // [a][c] = (c*a + 127) / 255
    std::array<uint8_t, 256 * 256> unpremultiply{};  // [a][c] = min(255, (c*255 + a/2) / a), 0 for a = 0
    Tables() {
        for (unsigned a = 0; a < 256; ++a) {
            for (unsigned c = 0; c < 256; ++c) {
                premultiply[a * 256 + c] = static_cast<uint8_t>((c * a + 127u) / 255u);
                unsigned v = a == 0 ? 0u : (c * 255u + a / 2u) / a;
                unpremultiply[a * 256 + c] = static_cast<uint8_t>(v > 255u ? 255u : v);
            }
        }
    }
};

const Tables& TheTables() {
    static const Tables tables;
    return tables;
}

// One pixel each way; `s` and `d` may be the same pixel.
void PremultiplyPixel(const uint8_t* table, const uint8_t* s, uint8_t* d) {
    const uint8_t* t = table + static_cast<size_t>(s[3]) * 256;
    d[0] = t[s[0]];
    d[1] = t[s[1]];
    d[2] = t[s[2]];
    d[3] = s[3];
}

void UnpremultiplyPixel(const uint8_t* table, const uint8_t* s, uint8_t* d) {
    const unsigned a = s[3];
    d[3] = static_cast<uint8_t>(a);
    if (a == 255) {  // the table's row 255 is the identity; most pixels are opaque or clear
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    } else {
        const uint8_t* t = table + static_cast<size_t>(a) * 256;
        d[0] = t[s[0]];
        d[1] = t[s[1]];
        d[2] = t[s[2]];
    }
}

// Copies a picture with its rows in reverse order, each pixel through
// `convert(source pixel, destination pixel)`.
template <class Convert>
void FlipRows(const uint8_t* src, int width, int height, uint8_t* dst, Convert convert) {
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(height - 1 - y) * row;
        uint8_t* d = dst + static_cast<size_t>(y) * row;
        for (size_t i = 0; i < row; i += 4) convert(s + i, d + i);
    }
}

}  // namespace

void StraightTopDownToPremultipliedBottomUp(const uint8_t* src, int width, int height, uint8_t* dst) {
    const uint8_t* table = TheTables().premultiply.data();
    FlipRows(src, width, height, dst, [table](const uint8_t* s, uint8_t* d) { PremultiplyPixel(table, s, d); });
}

void PremultipliedBottomUpToStraightTopDown(const uint8_t* src, int width, int height, uint8_t* dst) {
    const uint8_t* table = TheTables().unpremultiply.data();
    FlipRows(src, width, height, dst, [table](const uint8_t* s, uint8_t* d) { UnpremultiplyPixel(table, s, d); });
}

void Premultiply(uint8_t* rgba, size_t pixels) {
    const uint8_t* table = TheTables().premultiply.data();
    for (size_t i = 0; i < pixels; ++i) PremultiplyPixel(table, rgba + 4 * i, rgba + 4 * i);
}

void Unpremultiply(uint8_t* rgba, size_t pixels) {
    const uint8_t* table = TheTables().unpremultiply.data();
    for (size_t i = 0; i < pixels; ++i) UnpremultiplyPixel(table, rgba + 4 * i, rgba + 4 * i);
}

}  // namespace host
