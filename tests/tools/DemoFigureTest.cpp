// The built-in demo figure: alpha exactly where the body is, premultiplied
// colour, movement from frame to frame, and the same picture for the same
// seed and time.
#include "tools/media/DemoFigure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using render::DemoFigure;
using render::Image;

namespace {

// Signed distance in pixels from the pixel centre to the nearest capsule.
float BodyDistance(const std::vector<DemoFigure::Capsule>& caps, int x, int y) {
    const float px = x + 0.5f, py = y + 0.5f;
    float best = 1e9f;
    for (const auto& c : caps) {
        const float dx = c.bx - c.ax, dy = c.by - c.ay;
        const float len2 = dx * dx + dy * dy;
        const float t = len2 > 0 ? std::clamp(((px - c.ax) * dx + (py - c.ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
        const float d = std::hypot(px - (c.ax + dx * t), py - (c.ay + dy * t)) - (c.ra + (c.rb - c.ra) * t);
        best = std::min(best, d);
    }
    return best;
}

struct Centroid {
    double x = 0, y = 0, area = 0;
};
Centroid AlphaCentroid(const Image& img) {
    Centroid c;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double a = img.at(x, y)[3] / 255.0;
            c.x += a * x;
            c.y += a * y;
            c.area += a;
        }
    if (c.area > 0) {
        c.x /= c.area;
        c.y /= c.area;
    }
    return c;
}

}  // namespace

TEST(DemoFigure, AlphaIsOpaqueOnTheBodyAndZeroElsewhere) {
    struct Case {
        int w, h;
        double t;
    };
    // Landscape and portrait, small and larger, at several moments.
    for (const Case c : {Case{64, 36, 0.0}, Case{160, 90, 1.3}, Case{90, 160, 2.7}, Case{320, 180, 5.05}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " t=" << c.t);
        const DemoFigure fig(7);
        const Image img = fig.Render(c.w, c.h, c.t, 120.0);
        const auto caps = fig.Pose(c.w, c.h, c.t, 120.0);
        ASSERT_EQ(img.width, c.w);
        ASSERT_EQ(img.height, c.h);
        int inside = 0, edge = 0, wrong = 0, notPremultiplied = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t* p = img.at(x, y);
                if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) ++notPremultiplied;
                const float d = BodyDistance(caps, x, y);
                if (d < -0.75f) {
                    ++inside;
                    if (p[3] != 255) ++wrong;
                } else if (d > 0.75f) {
                    if (p[3] != 0) ++wrong;
                } else if (p[3] > 0 && p[3] < 255) {
                    ++edge;
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(notPremultiplied, 0);
        EXPECT_GT(edge, 0) << "the outline is anti-aliased";
        // A figure, not a speck and not the whole frame.
        const double share = static_cast<double>(inside) / (c.w * c.h);
        EXPECT_GT(share, 0.02);
        EXPECT_LT(share, 0.5);
        // Not flat: shading gives the body many colours.
        int distinct = 0;
        std::vector<bool> seen(1 << 15, false);
        for (size_t i = 0; i < img.px.size(); i += 4) {
            if (img.px[i + 3] != 255) continue;
            const int key = (img.px[i] >> 3) << 10 | (img.px[i + 1] >> 3) << 5 | (img.px[i + 2] >> 3);
            if (!seen[static_cast<size_t>(key)]) {
                seen[static_cast<size_t>(key)] = true;
                ++distinct;
            }
        }
        EXPECT_GT(distinct, 8);
    }
}

TEST(DemoFigure, MovesBetweenFramesAndTravels) {
    const DemoFigure fig(3);
    const int w = 160, h = 90;
    auto changed = [&](double t0, double t1) {
        const Image a = fig.Render(w, h, t0, 120.0), b = fig.Render(w, h, t1, 120.0);
        int n = 0;
        for (size_t i = 3; i < a.px.size(); i += 4) n += std::abs(a.px[i] - b.px[i]) > 32;
        return n;
    };
    // Consecutive frames at 30 fps differ; half a beat later the pose has
    // clearly changed.
    EXPECT_GT(changed(1.0, 1.0 + 1.0 / 30.0), 10);
    EXPECT_GT(changed(1.0, 1.25), 100);

    // Over a few seconds the figure steps across the frame: its centre of
    // mass covers a good part of the width.
    double minX = 1e9, maxX = -1e9;
    for (double t = 0; t < 9.0; t += 0.25) {
        const Centroid c = AlphaCentroid(fig.Render(w, h, t, 120.0));
        ASSERT_GT(c.area, 0.0);
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
    }
    EXPECT_GT(maxX - minX, 0.25 * w);
}

TEST(DemoFigure, SameSeedAndTimeGiveTheSamePicture) {
    const Image a = DemoFigure(11).Render(96, 54, 2.5, 128.0);
    const Image b = DemoFigure(11).Render(96, 54, 2.5, 128.0);
    EXPECT_EQ(a.px, b.px);
    EXPECT_NE(a.px, DemoFigure(12).Render(96, 54, 2.5, 128.0).px) << "another seed, another dancer";
    EXPECT_NE(a.px, DemoFigure(11).Render(96, 54, 2.5, 90.0).px) << "the dance follows the tempo";
}
