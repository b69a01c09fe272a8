#include "host/PixelConvert.h"

#include <cstddef>

namespace host {

void StraightTopDownToPremultipliedBottomUp(const uint8_t* src, int width, int height, uint8_t* dst) {
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(height - 1 - y) * row;
        uint8_t* d = dst + static_cast<size_t>(y) * row;
        for (size_t i = 0; i < row; i += 4) {
            const unsigned a = s[i + 3];
            d[i + 0] = static_cast<uint8_t>((s[i + 0] * a + 127u) / 255u);
            d[i + 1] = static_cast<uint8_t>((s[i + 1] * a + 127u) / 255u);
            d[i + 2] = static_cast<uint8_t>((s[i + 2] * a + 127u) / 255u);
            d[i + 3] = static_cast<uint8_t>(a);
        }
    }
}

void PremultipliedBottomUpToStraightTopDown(const uint8_t* src, int width, int height, uint8_t* dst) {
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<size_t>(height - 1 - y) * row;
        uint8_t* d = dst + static_cast<size_t>(y) * row;
        for (size_t i = 0; i < row; i += 4) {
            const unsigned a = s[i + 3];
            d[i + 3] = static_cast<uint8_t>(a);
            if (a == 255) {
                d[i + 0] = s[i + 0];
                d[i + 1] = s[i + 1];
                d[i + 2] = s[i + 2];
            } else if (a == 0) {
                d[i + 0] = d[i + 1] = d[i + 2] = 0;
            } else {
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = (s[i + c] * 255u + a / 2u) / a;
                    d[i + c] = static_cast<uint8_t>(v > 255u ? 255u : v);
                }
            }
        }
    }
}

}  // namespace host
