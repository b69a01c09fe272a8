// The debris over a show's length (where births land as the frame counter
// grows is part of the long-run check): Digital pieces keep blinking on a
// late debris clock, twinkles run on across the clock's wrap, Gas clouds stay smooth over faint atlas texels, and what
// comes to rest stays at rest.
#include "tests/unit/DebrisRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// The mask field of a still table top across the picture (y 0.24 ... 0.30)
// with a block 0.1 wide and 0.2 high standing on it, its leading face at
// `face`, as the mask passes make it: r the key, g and b its small and wide
// Gaussian blurs (2 and 12 texels of a 480 x 270 field). A blurred rectangle
// is a product of two differences of erf; the table runs on past the picture's
// sides, as the blurs' clamp to the edge makes it.
FloatTexture TableAndBlock(float face) {
    const float kS2 = std::sqrt(2.0f);
    struct Rect {
        float x0, x1, y0, y1;
    };
    const Rect rects[] = {{-10.0f, 10.0f, 0.24f, 0.30f}, {face - 0.1f, face, 0.30f, 0.50f}};
    const auto blur = [&](float x, float y, float sx, float sy) {
        float sum = 0.0f;
        for (const Rect& r : rects)
            sum += 0.25f * (std::erf((r.x1 - x) / (kS2 * sx)) - std::erf((r.x0 - x) / (kS2 * sx))) *
                   (std::erf((r.y1 - y) / (kS2 * sy)) - std::erf((r.y0 - y) / (kS2 * sy)));
        return sum;
    };
    return FloatTexture(240, 135, [&](float x, float y) {
        float key = 0.0f;
        for (const Rect& r : rects) key = (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) ? 1.0f : key;
        return Texel{key, blur(x, y, 2.0f / 480, 2.0f / 270), blur(x, y, 12.0f / 480, 12.0f / 270), 0.0f};
    });
}

// Pieces resting on a still table, pushed by a block that slides over it, from
// a slow shove to a fast one: none drops through the table, none is left
// inside the block (it is carried ahead of it or over it), and a piece that
// touches the table keeps its depth, so it never drifts out of the table's
// depth and drops through it. The table is thin against the wide blur, with
// the block's bulk above it: where block and table meet, the blur's slope
// leads out of the table's underside.
TEST_F(DebrisLongShow, PiecesPushedAlongAStillBodyStayOnIt) {
    FloatTexture fx(64, 32, [](float, float) { return Texel{0, 0, 0, 0}; });
    struct Case {
        const char* what;
        int row;
        float speed;  // of the block, uv per second
        int frames;   // of the push
    };
    const Case cases[] = {
        {"Solid at 0.04 uv/s", 1, 0.04f, 120},  {"Sand Dust at 0.3 uv/s", 8, 0.3f, 60},
        {"Solid at 0.8 uv/s", 1, 0.8f, 40},     {"Leaf Paper at 0.8 uv/s", 2, 0.8f, 40},
        {"Solid at 1.2 uv/s", 1, 1.2f, 30},     {"Leaf Paper at 1.2 uv/s", 2, 1.2f, 30},
        {"Solid at 2 uv/s", 1, 2.0f, 20},       {"Leaf Paper at 2 uv/s", 2, 2.0f, 20},
    };
    const int kBefore = 10, kAfter = 15;  // frames with the block standing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zyn::DebrisMaterial& m = zyn::DebrisMaterialRow(c.row);
        const float face0 = 0.15f;
        // The pieces lie ahead of the block, as far as it comes in the first
        // two thirds of the push, each with a size, weight and drift in depth
        // of its own.
        const float reach = c.speed * float(c.frames) / 60.0f * 0.66f;
        for (int i = 0; i < zyn::kDebrisPieces; ++i) {
            const float u = float((i * 37) % zyn::kDebrisPieces) / float(zyn::kDebrisPieces - 1);
            Piece p;
            p.s0 = {face0 + 0.005f + reach * (float(i) + 0.5f) / zyn::kDebrisPieces, 0.305f, 0.0f, 0.0f};
            p.s1 = {0.9f, m.g * (0.8f + 0.4f * u), 0.0f, 0.0f};
            p.s2 = {0.5f * (m.sizeMin + m.sizeMax) * (0.6f + 0.8f * u), 10.0f, 0.0f, 30.0f};
            p.s3 = {0.0f, (i % 2 ? 0.6f : -0.6f) * u, 0.0f, 2.0f};
            Place(i, p);
        }
        zyn::DebrisFrame frame;
        frame.materialRow = c.row;
        frame.amount = 0.0f;
        FloatTexture still(8, 8, [](float, float) { return Texel{0, 0, 0, 0}; });
        std::vector<float> minY(zyn::kDebrisPieces, 9.0f), minZ(zyn::kDebrisPieces, 9.0f), maxZ(zyn::kDebrisPieces, -9.0f);
        std::vector<bool> inBlock(zyn::kDebrisPieces, false);
        std::array<std::vector<float>, 4> state;
        float face = face0;
        for (int f = 0; f < kBefore + c.frames + kAfter; ++f) {
            const bool moving = f >= kBefore && f < kBefore + c.frames;
            if (moving) face += c.speed / 60.0f;
            const FloatTexture field = TableAndBlock(face);
            // The block moves, and the field's velocity reaches a little past
            // its outline; the table stands still.
            const FloatTexture phys(60, 34, [&](float x, float y) {
                const bool near = x > face - 0.11f && x < face + 0.01f && y > 0.29f && y < 0.51f;
                return Texel{near ? c.speed / 1.6f : 0.0f, 0.0f, 0.0f, 0.0f};
            });
            frame.physTex = moving ? phys.name() : still.name();
            frame.fieldTex = field.name();
            state = Step(fx, frame, f);
            for (int i = 0; i < zyn::kDebrisPieces; ++i) {
                ASSERT_GT(state[1][i * 4], 0.0f) << "piece " << i << " lives";
                const float x = state[0][i * 4], y = state[0][i * 4 + 1];
                minY[i] = std::min(minY[i], y);
                // Inside the block by more than a field texel, at the end of a frame.
                if (x > face - 0.1f + 0.005f && x < face - 0.005f && y > 0.3f + 0.008f && y < 0.5f - 0.008f)
                    inBlock[i] = true;
                if (f < 15) continue;  // a quarter of a second to land
                minZ[i] = std::min(minZ[i], state[3][i * 4]);
                maxZ[i] = std::max(maxZ[i], state[3][i * 4]);
            }
        }
        int through = 0, inside = 0, drifted = 0;
        for (int i = 0; i < zyn::kDebrisPieces; ++i) {
            // Below the table's top by more than a resting piece sinks in.
            through += minY[i] < 0.29f ? 1 : 0;
            inside += inBlock[i] ? 1 : 0;
            drifted += maxZ[i] - minZ[i] > 1e-3f ? 1 : 0;
        }
        std::printf("%s: %d of %d pieces dropped through the table, %d went into the block\n", c.what, through,
                    zyn::kDebrisPieces, inside);
        EXPECT_EQ(through, 0) << "pieces dropped through the table";
        EXPECT_EQ(inside, 0) << "pieces inside the block";
        EXPECT_EQ(drifted, 0) << "pieces whose depth drifted while on the table";
    }
}

}  // namespace
