// The debris over a show's length (where births land as the frame counter
// grows is part of the long-run check): Digital pieces keep blinking on a
// late debris clock, twinkles run on across the clock's wrap, Gas clouds stay smooth over faint atlas texels, and what
// comes to rest stays at rest.
#include "tests/unit/DebrisRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using debrisref::DebrisSim;
using debrisref::FloatTexture;
using debrisref::Piece;
using debrisref::Texel;

using DebrisLongShow = DebrisSim;

// Digital pieces laid out one per cell of a 12 x 8 grid over an effect that
// drew nothing: over three seconds each piece blinks off now and then (18 %
// of its 1/15 s slots) and is drawn in the others, on any debris clock.
TEST_F(DebrisLongShow, DigitalPiecesKeepBlinkingOnALateDebrisClock) {
    const int w = 144, h = 96;
    FloatTexture fx(w, h, [](float, float) { return Texel{0, 0, 0, 0}; });
    zyn::RenderTarget out;
    ASSERT_TRUE(zyn::CreateTarget(out, w, h, GL_RGBA8));
    // Opaque tiles, so a drawn piece shows.
    const std::vector<uint8_t> opaque(size_t(zyn::kAtlasW) * zyn::kAtlasH * 4, 200);
    glBindTexture(GL_TEXTURE_2D, debris.Atlas(debris.CurrentSet()).texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, zyn::kAtlasW, zyn::kAtlasH, GL_RGBA, GL_UNSIGNED_BYTE, opaque.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(debris.EnsureResources(w, h, slot));
    for (int i = 0; i < zyn::kDebrisPieces; ++i) {
        Piece p;
        p.s0 = {(float(i % 12) + 0.5f) / 12.0f, (float(i / 12) + 0.5f) / 8.0f, 0.0f, 0.0f};
        p.s1 = {1.0f, 3.0f, 0.0f, 0.0f};
        p.s2 = {0.02f, 10.0f, 0.0f, 1.0f};
        Place(i, p);
    }
    zyn::DebrisFrame frame;
    frame.materialRow = 9;  // "Digital"
    frame.hostViewport[2] = w;
    frame.hostViewport[3] = h;
    for (float clock : {10.0f, 1300.0f, 4090.0f}) {
        SCOPED_TRACE(testing::Message() << "debris clock " << clock << " s");
        std::vector<int> drawn(zyn::kDebrisPieces, 0);
        const int frames = 120;
        for (int f = 0; f < frames; ++f) {
            debris.StartCountersAt(0, clock + float(f) / 60.0f);
            const std::vector<uint8_t> px = Composite(out, fx, frame);
            for (int i = 0; i < zyn::kDebrisPieces; ++i) {
                const int cx = int((float(i % 12) + 0.5f) / 12.0f * w), cy = int((float(i / 12) + 0.5f) / 8.0f * h);
                int a = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) a = std::max<int>(a, px[(size_t(cy + dy) * w + cx + dx) * 4 + 3]);
                drawn[i] += a > 0 ? 1 : 0;
            }
        }
        int never = 0, always = 0, total = 0;
        for (int d : drawn) {
            never += d == 0 ? 1 : 0;
            always += d == frames ? 1 : 0;
            total += d;
        }
        EXPECT_EQ(never, 0) << "pieces never drawn";
        // 30 slots of 1/15 s with chance 0.82 each: a piece drawn in all of
        // them is rare (0.82^30 < 3e-3 per piece).
        EXPECT_LE(always, 2) << "pieces that never blink";
        EXPECT_NEAR(double(total) / (frames * zyn::kDebrisPieces), 0.82, 0.06);
    }
    zyn::ReleaseTarget(out);
}

// The debris clock wraps to 0 after 4096 s. Twinkling points of light and
// sparks run on across the wrap: the frame pair that straddles it changes the
// picture no more than ordinary pairs of frames 1/60 s apart do.
TEST_F(DebrisLongShow, TwinkleRunsOnAcrossTheClockWrap) {
    const int w = 144, h = 96;
    FloatTexture fx(w, h, [](float, float) { return Texel{0, 0, 0, 0}; });
    zyn::RenderTarget out;
    ASSERT_TRUE(zyn::CreateTarget(out, w, h, GL_RGBA8));
    for (int i = 0; i < zyn::kDebrisPieces; ++i) {
        Piece p;
        p.s0 = {(float(i % 12) + 0.5f) / 12.0f, (float(i / 12) + 0.5f) / 8.0f, 0.0f, 0.0f};
        p.s1 = {1.0f, 3.0f, 0.0f, 0.0f};
        p.s2 = {0.02f, 1.0f + 0.613f * float(i), 0.0f, 1.0f};  // a twinkle phase and rate of its own
        Place(i, p);
    }
    zyn::DebrisFrame frame;
    frame.hostViewport[2] = w;
    frame.hostViewport[3] = h;
    // Summed channel change between the frames drawn at two debris clocks.
    auto change = [&](float a, float b) {
        debris.StartCountersAt(0, a);
        const auto first = Composite(out, fx, frame);
        debris.StartCountersAt(0, b);
        const auto second = Composite(out, fx, frame);
        long sum = 0;
        for (size_t i = 0; i < first.size(); ++i) sum += std::abs(int(first[i]) - int(second[i]));
        return sum;
    };
    const float step = 1.0f / 60.0f;
    for (int row : {6, 7}) {  // "Light", "Sparks"
        SCOPED_TRACE(row == 6 ? "Light" : "Sparks");
        frame.materialRow = row;
        long ordinary = 0;
        for (float t : {10.0f, 1000.3f, 2222.7f, 4000.1f}) ordinary = std::max(ordinary, change(t, t + step));
        ASSERT_GT(ordinary, 0) << "the pieces twinkle";
        const long wrap = change(4096.0f - step / 2.0f, step / 2.0f);
        std::printf("%s: summed change across the wrap %ld, ordinary pairs up to %ld\n", row == 6 ? "Light" : "Sparks",
                    wrap, ordinary);
        EXPECT_LE(wrap, ordinary * 5 / 4) << "across the wrap: " << wrap << ", ordinary pairs up to " << ordinary;
    }
    zyn::ReleaseTarget(out);
}

// A Gas cloud over atlas texels that are almost transparent looks like the
// cloud over an empty atlas (grey), not like their scrambled un-premultiplied
// hue; over opaque gold it takes the gold.
TEST_F(DebrisLongShow, GasCloudsFadeToGreyOverFaintAtlasTexels) {
    const int w = 160, h = 90;
    FloatTexture fx(w, h, [](float, float) { return Texel{0, 0, 0, 0}; });
    zyn::RenderTarget out;
    ASSERT_TRUE(zyn::CreateTarget(out, w, h, GL_RGBA8));
    Piece p;
    p.s0 = {0.5f, 0.5f, 0.0f, 0.0f};
    p.s1 = {0.8f, -0.9f, 0.0f, 0.0f};
    p.s2 = {0.12f, 10.0f, 0.0f, 1.0f};
    Place(7, p);
    zyn::DebrisFrame frame;
    frame.materialRow = 5;  // "Gas Fire"
    frame.hostViewport[2] = w;
    frame.hostViewport[3] = h;
    // Premultiplied gold (1, 0.76, 0.4) at the given 8-bit alpha.
    auto render = [&](int alpha) {
        const float gold[3] = {1.0f, 0.76f, 0.4f};
        std::vector<uint8_t> atlas(size_t(zyn::kAtlasW) * zyn::kAtlasH * 4);
        for (size_t i = 0; i < atlas.size(); i += 4) {
            for (int ch = 0; ch < 3; ++ch) atlas[i + ch] = uint8_t(std::lround(gold[ch] * alpha));
            atlas[i + 3] = uint8_t(alpha);
        }
        glBindTexture(GL_TEXTURE_2D, debris.Atlas(debris.CurrentSet()).texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, zyn::kAtlasW, zyn::kAtlasH, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return Composite(out, fx, frame);
    };
    const auto empty = render(0);
    int cloud = 0;
    for (size_t i = 0; i < empty.size(); i += 4) cloud += empty[i + 3] > 20 ? 1 : 0;
    ASSERT_GT(cloud, 200) << "the cloud is drawn";
    for (int alpha : {1, 2, 5, 20}) {
        SCOPED_TRACE(testing::Message() << "atlas alpha " << alpha << "/255");
        const auto faint = render(alpha);
        int worst = 0;
        for (size_t i = 0; i < faint.size(); ++i) worst = std::max(worst, std::abs(int(faint[i]) - int(empty[i])));
        // The atlas colour counts by its alpha: at most that share of the
        // cloud's colour may change.
        EXPECT_LE(worst, 3 + alpha) << "channel levels apart from the grey cloud";
    }
    // Over opaque gold the cloud is gold: red at least twice blue at its
    // centre (the grey cloud has them equal).
    const auto gold = render(255);
    const uint8_t* c = &gold[(size_t(h / 2) * w + w / 2) * 4];
    EXPECT_GE(int(c[0]), 2 * int(c[2])) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
    EXPECT_GT(int(c[0]), 30);
    zyn::ReleaseTarget(out);
}

// What comes to rest stays at rest: a piece settled on the floor keeps its
// depth, and a piece dropped onto a still body settles on it instead of
// hovering, its tilt calming instead of spinning up. One still flying in
// depth when it lands on the body keeps its depth there, as on the floor:
// drifting out of the body's depth it would glide on screen and then drop
// through the body.
TEST_F(DebrisLongShow, PiecesAtRestStayAtRest) {
    // A still body below y = 0.5: inside it the wide blur rises with depth,
    // so the outward normal points up.
    FloatTexture body(64, 64, [](float, float y) {
        return Texel{y < 0.5f ? 1.0f : 0.0f, 0.5f, std::clamp(0.5f + (0.5f - y) * 2.0f, 0.0f, 1.0f), 0.0f};
    });
    FloatTexture empty(64, 64, [](float, float) { return Texel{0, 0, 0, 0}; });
    FloatTexture still(16, 16, [](float, float) { return Texel{0, 0, 0, 0}; });
    FloatTexture fx(64, 32, [](float, float) { return Texel{0, 0, 0, 0}; });
    struct Case {
        const char* what;
        int row;
        bool onBody;
        Piece piece;
    };
    auto piece = [](float y, float size, float zv) {
        Piece p;
        p.s0 = {0.5f, y, 0.0f, 0.0f};
        p.s1 = {0.9f, 4.9f, 0.0f, 0.0f};  // past the first 0.08 s of its life
        p.s2 = {size, 10.0f, 0.0f, 30.0f};  // long lived
        p.s3 = {0.0f, zv, 0.0f, 2.0f};
        return p;
    };
    const Case cases[] = {
        {"settled on the floor, drifting in depth", 1, false, piece(0.03f + 0.01f, 0.02f, 0.8f)},
        {"dropped on the floor from above", 8, false, piece(0.2f, 0.006f, -0.5f)},
        {"resting on a still body", 1, true, piece(0.505f, 0.02f, 0.0f)},
        {"sand resting on a still body", 8, true, piece(0.52f, 0.006f, 0.0f)},
        {"landing on a still body, drifting in depth", 1, true, piece(0.505f, 0.02f, 0.8f)},
        {"sand landing on a still body, drifting in depth", 8, true, piece(0.52f, 0.006f, -0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < zyn::kDebrisPieces; ++i) Place(i, Piece{});
        Place(3, c.piece);
        zyn::DebrisFrame frame;
        frame.physTex = still.name();
        frame.fieldTex = c.onBody ? body.name() : empty.name();
        frame.materialRow = c.row;
        frame.amount = 0.0f;
        float minX = 9, maxX = -9, minY = 9, maxY = -9, minZ = 9, maxZ = -9, maxSpeed = 0, lastTiltV = 0;
        for (int f = 0; f < 360; ++f) {
            const auto state = Step(fx, frame, f);
            if (f < 30) continue;  // half a second to settle, then five and a half at rest
            const auto& s0 = state[0];
            const auto& s1 = state[1];
            const auto& s3 = state[3];
            ASSERT_GT(s1[3 * 4], 0.0f) << "the piece lives";
            minX = std::min(minX, s0[12]);
            maxX = std::max(maxX, s0[12]);
            minY = std::min(minY, s0[13]);
            maxY = std::max(maxY, s0[13]);
            minZ = std::min(minZ, s3[12]);
            maxZ = std::max(maxZ, s3[12]);
            maxSpeed = std::max(maxSpeed, std::hypot(s0[14], s0[15]));
            lastTiltV = s3[15];
        }
        EXPECT_LT(maxX - minX, 1e-3f);
        EXPECT_LT(maxY - minY, 1e-3f) << "height from " << minY << " to " << maxY;
        EXPECT_LT(maxZ - minZ, 1e-3f) << "depth from " << minZ << " to " << maxZ;
        if (c.onBody) {
            EXPECT_GT(minY, 0.49f) << "through the body";
        }
        EXPECT_LT(maxSpeed, 0.02f);
        EXPECT_LT(std::fabs(lastTiltV), 0.5f);
    }
}

// Pieces on a still table pushed along by a block that slides over it, at a
// brisk and at a slow pace: a piece sliding on the table keeps its depth while
// it touches it, as a resting one does, so it never drifts out of the table's
// depth and drops through it.
TEST_F(DebrisLongShow, PiecesPushedAlongAStillBodyStayOnIt) {
    FloatTexture still(16, 16, [](float, float) { return Texel{0, 0, 0, 0}; });
    FloatTexture fx(64, 32, [](float, float) { return Texel{0, 0, 0, 0}; });
    struct Case {
        const char* what;
        int row;
        float size, y, zv;
        float speed;  // of the block, uv per second
        int frames;
    };
    const Case cases[] = {
        {"a piece pushed at 0.3 uv/s", 1, 0.02f, 0.505f, 0.8f, 0.3f, 150},
        {"sand pushed at 0.3 uv/s", 8, 0.006f, 0.52f, -0.5f, 0.3f, 150},
        {"a piece pushed at 0.04 uv/s", 1, 0.02f, 0.505f, 0.8f, 0.04f, 300},
        {"sand pushed at 0.04 uv/s", 8, 0.006f, 0.52f, -0.5f, 0.04f, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < zyn::kDebrisPieces; ++i) Place(i, Piece{});
        const float x0 = 0.2f;  // the block's leading face at the start
        Piece p;
        p.s0 = {x0 + 0.015f, c.y, 0.0f, 0.0f};
        p.s1 = {0.9f, 4.9f, 0.0f, 0.0f};
        p.s2 = {c.size, 10.0f, 0.0f, 30.0f};
        p.s3 = {0.0f, c.zv, 0.0f, 2.0f};
        Place(3, p);
        zyn::DebrisFrame frame;
        frame.materialRow = c.row;
        frame.amount = 0.0f;
        float minY = 9, minZ = 9, maxZ = -9, lastX = 0;
        for (int f = 0; f < c.frames; ++f) {
            const float face = x0 + c.speed * float(f) / 60.0f;
            // The table below y = 0.5 and the block on it, 0.08 wide and 0.15
            // high: the wide blur rises with the depth inside either body.
            const auto inside = [face](float x, float y) {
                const float table = 0.5f - y;
                const float block = std::min({face - x, x - (face - 0.08f), 0.65f - y, y - 0.45f});
                return std::make_pair(std::max(table, block), block);
            };
            FloatTexture field(128, 128, [&](float x, float y) {
                const float d = inside(x, y).first;
                return Texel{d > 0.0f ? 1.0f : 0.0f, 0.5f, std::clamp(0.5f + d * 2.0f, 0.0f, 1.0f), 0.0f};
            });
            FloatTexture phys(128, 128, [&](float x, float y) {
                return inside(x, y).second > -0.01f ? Texel{c.speed / 1.6f, 0.0f, 0.0f, 0.0f} : Texel{0, 0, 0, 0};
            });
            frame.physTex = phys.name();
            frame.fieldTex = field.name();
            const auto state = Step(fx, frame, f);
            const auto& s0 = state[0];
            const auto& s1 = state[1];
            const auto& s3 = state[3];
            ASSERT_GT(s1[3 * 4], 0.0f) << "the piece lives";
            minY = std::min(minY, s0[13]);
            lastX = s0[12];
            if (f < 30) continue;  // half a second to land
            minZ = std::min(minZ, s3[12]);
            maxZ = std::max(maxZ, s3[12]);
        }
        std::printf("%s: ends at x %.3f (block face %.3f), lowest y %.3f, depth %.3f to %.3f\n", c.what, lastX,
                    x0 + c.speed * float(c.frames) / 60.0f, minY, minZ, maxZ);
        EXPECT_GT(minY, 0.49f) << "through the table";
        EXPECT_NEAR(lastX, x0 + c.speed * float(c.frames) / 60.0f, 0.03f) << "pushed along ahead of the block";
        EXPECT_LT(maxZ - minZ, 1e-3f) << "depth from " << minZ << " to " << maxZ;
    }
}

}  // namespace
