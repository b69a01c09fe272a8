// The debris simulation on small fixtures: the resources routine, where
// pieces are born, and one step of a live piece (drag and gravity, floor,
// side walls, body collision) against a CPU step of the same laws.
#include "tests/unit/DebrisRef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using debrisref::DebrisSim;
using debrisref::FloatTexture;
using debrisref::Piece;
using debrisref::ReadTexture;
using debrisref::Texel;
using debrisref::WriteTexel;

// The resources routine: everything is created cleared; a later render size
// reallocates only the effect-output target and the pieces keep their values.
TEST_F(DebrisSim, RenderSizeChangeReallocatesOnlyTheEffectOutput) {
    GLuint names[2][5];
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 4; ++k) {
            names[set][k] = debris.State(set, k).texture;
            for (float v : ReadTexture(names[set][k], zyn::kDebrisPieces, 1)) ASSERT_EQ(v, 0.0f);
        }
        names[set][4] = debris.Atlas(set).texture;
        std::vector<uint8_t> atlas(static_cast<size_t>(zyn::kAtlasW) * zyn::kAtlasH * 4, 7);
        glBindTexture(GL_TEXTURE_2D, names[set][4]);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        for (uint8_t v : atlas) ASSERT_EQ(v, 0);
    }
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->width, 160);
    EXPECT_EQ(slot->height, 90u);
    EXPECT_FLOAT_EQ(debris.Aspect(), 160.0f / 90.0f);

    const Texel marker{0.25f, 4.5f, 1.0f, -2.0f};
    WriteTexel(debris.State(1, 3).texture, 17, marker);
    ASSERT_TRUE(debris.EnsureResources(64, 96, slot));
    EXPECT_EQ(slot->width, 64);
    EXPECT_EQ(slot->height, 96u);
    EXPECT_EQ(debris.RecordedW(), 64);
    EXPECT_EQ(debris.RecordedH(), 96);
    for (int set = 0; set < 2; ++set) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(debris.State(set, k).texture, names[set][k]);
        EXPECT_EQ(debris.Atlas(set).texture, names[set][4]);
    }
    const auto kept = ReadTexture(debris.State(1, 3).texture, zyn::kDebrisPieces, 1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(kept[17 * 4 + c], marker[c]);

    EXPECT_FALSE(debris.EnsureResources(0, 96, slot));
    EXPECT_FALSE(debris.EnsureResources(64, -1, slot));
}

// Births: a free slot takes a candidate only on the figure's soft outline
// (wide blur near 0.5), where the motion history is at least 0.3, the effect's
// alpha at least 0.6, and the body moves at 0.15 picture heights per second or
// more. Sand Dust (spawn rate 3) makes the chance 0.95 at "Debris" 1.
TEST_F(DebrisSim, PiecesAreBornOnlyWhereTheEffectDrewAndTheBodyMoves) {
    struct Case {
        const char* what;
        float fieldB;    // wide blur everywhere
        float motion;    // motion history everywhere
        float bodyVelX;  // body velocity x (uv/s) before the 1.6 gain
        float amount;
        bool expectBirths;
    } cases[] = {
        {"outline, moving, drawn", 0.5f, 1.0f, 0.5f, 1.0f, true},
        {"body still", 0.5f, 1.0f, 0.0f, 1.0f, false},
        {"body just below 0.15 h/s", 0.5f, 1.0f, 0.14f / 1.6f / 1.7778f, 1.0f, false},
        {"deep inside the figure", 1.0f, 1.0f, 0.5f, 1.0f, false},
        {"no recent motion", 0.5f, 0.29f, 0.5f, 1.0f, false},
        {"no debris amount", 0.5f, 1.0f, 0.5f, 0.0f, false},
    };
    // The effect drew only in the left half.
    FloatTexture fx(64, 32, [](float u, float) { return Texel{0.5f, 0.4f, 0.1f, u < 0.5f ? 1.0f : 0.0f}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FloatTexture field(32, 16, [&](float, float) { return Texel{0.0f, 0.0f, c.fieldB, 0.0f}; });
        FloatTexture motion(32, 16, [&](float, float) { return Texel{c.motion, 0.0f, 0.0f, 0.0f}; });
        FloatTexture phys(32, 16, [&](float, float) { return Texel{c.bodyVelX, 0.0f, 0.0f, 0.0f}; });
        zyn::DebrisFrame frame;
        frame.physTex = phys.name();
        frame.fieldTex = field.name();
        frame.motionTex = motion.name();
        frame.amount = c.amount;
        frame.materialRow = 8;
        debris.Simulate(fx.target(), frame, quad);
        const auto next = ReadNext();
        int born = 0;
        for (int i = 0; i < zyn::kDebrisPieces; ++i) {
            const float life = next[1][i * 4 + 0];
            const float spawned = next[2][i * 4 + 2];
            if (life > 0.0f) {
                ++born;
                EXPECT_EQ(life, 1.0f);
                EXPECT_EQ(spawned, 1.0f);
                // Bilinear alpha reaches 0.6 at most one texel past the edge.
                EXPECT_LT(next[0][i * 4 + 0], 0.5f + 1.0f / 64.0f) << "born where the effect drew nothing";
                const float size = next[2][i * 4 + 0];
                EXPECT_GE(size, 0.003f * 0.4f - 1e-7f);
                EXPECT_LE(size, 0.007f * 2.0f + 1e-7f);
            } else {
                EXPECT_EQ(spawned, 0.0f);
                EXPECT_EQ(next[2][i * 4 + 3], 1.0f) << "a free slot's life scale of 0 is written back as 1";
            }
        }
        if (c.expectBirths)
            EXPECT_GT(born, 20);
        else
            EXPECT_EQ(born, 0);
    }
}

// One step of a live piece on the CPU.
struct Field {
    std::function<Texel(double, double)> mask = [](double, double) { return Texel{0, 0, 0, 0}; };
    std::function<Texel(double, double)> phys = [](double, double) { return Texel{0, 0, 0, 0}; };
};

// The shader's hash, in single precision like the GPU.
float H21(float x, float y) {
    auto fract = [](float v) { return v - std::floor(v); };
    x = fract(x * 123.34f);
    y = fract(y * 456.21f);
    const float d = x * (x + 45.32f) + y * (y + 45.32f);
    x += d;
    y += d;
    return fract(x * y);
}

Piece CpuStep(Piece p, int piece, const zyn::DebrisMaterial& m, double dt, double aspect, double collideParam,
              double ground, const Field& f) {
    double px = p.s0[0], py = p.s0[1], vx = p.s0[2], vy = p.s0[3];
    double life = p.s1[0], grav = p.s1[1], ang = p.s1[2], spin = p.s1[3];
    const double size = p.s2[0], lscale = p.s2[3];
    double z = p.s3[0], zv = p.s3[1], tilt = p.s3[2], tiltv = p.s3[3];
    const double collide = collideParam * m.collide;

    const double sizeMid = 0.5 * (m.sizeMin + m.sizeMax);
    const double tau = m.tau * std::clamp(size / std::max(sizeMid, 1e-4), 0.35, 2.8);
    const double k = std::exp(-dt / tau);
    const double gvy = -grav * tau;
    const double pvx = vx, pvy = vy;
    vx = pvx * k;
    vy = gvy + (pvy - gvy) * k;
    // Turbulence kick, with the seed of a debris system that has not run a frame.
    const float seed = 1.0f, fi = static_cast<float>(piece);
    vx += (H21(fi, seed) - 0.5) * m.turb / aspect * std::sqrt(dt) * 4.0;
    vy += (H21(seed, fi + 5.0f) - 0.5) * m.turb * std::sqrt(dt) * 4.0;
    px += pvx * tau * (1 - k);
    py += gvy * dt + (pvy - gvy) * tau * (1 - k);
    const double age = (1 - life) * m.life;
    if (collide > 0 && age > 0.08 && std::abs(z) < 0.28) {
        const Texel fc = f.mask(px, py);
        if (fc[0] > 0.5) {
            const double e = 0.004;
            const double gx = (f.mask(px + e, py)[2] - f.mask(px - e, py)[2]) / aspect;
            const double gy = f.mask(px, py + e)[2] - f.mask(px, py - e)[2];
            const double gl = std::hypot(gx, gy);
            if (gl > 1e-6) {
                const double nx = -gx / gl, ny = -gy / gl;
                const Texel b = f.phys(px, py);
                const double bx = b[0] * 1.6 * aspect, by = b[1] * 1.6;
                double rx = vx * aspect - bx, ry = vy - by;
                const double vn = rx * nx + ry * ny;
                zv = 0;  // touching the body stops the depth motion, as the floor does
                if (vn < 0) {
                    const double tx = rx - vn * nx, ty = ry - vn * ny;
                    const double r = m.rest * collide, fr = m.fric * collide;
                    rx = -r * vn * nx + tx * (1 - fr);
                    ry = -r * vn * ny + ty * (1 - fr);
                    spin += (tx * ny - ty * nx) * 40 * fr;
                    tiltv += std::abs(vn) * 6 * fr;
                    vx = (bx + rx) / aspect;
                    vy = by + ry;
                }
                // The body fixture fills the picture, so there is no way out
                // within reach: the push is the plain one along the normal
                // (the way out where the body has an edge near by is covered
                // by the long-show push test).
                const double pen = std::max((fc[1] - 0.5) * 0.03, 0.0) + 0.004;
                px += nx / aspect * pen * collide;
                py += ny * pen * collide;
            }
        }
    }
    // The shader compares the stored single-precision gravity.
    if (ground > 0.5 && collide > 0 && static_cast<float>(grav) > 0.05f) {
        const double fy = 0.03 + size * 0.5;
        if (py < fy) {
            py = fy;
            zv = 0;  // lying on the floor stops the depth motion
            if (vy < 0) {
                vy = -vy * m.rest;
                if (vy < 0.06) vy = 0;
                vx *= 1 - m.fric * 0.7;
                spin *= 0.4;
                tiltv *= 0.3;
            }
            vx *= std::exp(-dt * 6 * m.fric);
            tilt = tilt + (std::floor(tilt / 3.14159 + 0.5) * 3.14159 - tilt) * 0.25;
        }
    }
    if (collide > 0) {
        if (px < 0 && vx < 0) {
            px = 0;
            vx = -vx * m.rest;
        }
        if (px > 1 && vx > 0) {
            px = 1;
            vx = -vx * m.rest;
        }
    }
    zv *= k;
    z = std::clamp(z + zv * dt, -1.1, 3.0);
    ang += spin * dt;
    spin *= std::exp(-dt / 1.5);
    tilt += tiltv * dt;
    tiltv *= std::exp(-dt / 2.0);
    life -= dt / (m.life * (lscale <= 0.1 ? 1.0 : lscale));
    if (px < -0.2 || px > 1.2 || py < -0.2 || py > 1.35) life = 0;

    Piece out;
    out.s0 = {float(px), float(py), float(vx), float(vy)};
    out.s1 = {float(std::max(life, 0.0)), float(grav), float(ang), float(spin)};
    out.s2 = {float(size), p.s2[1], 0.0f, p.s2[3]};
    out.s3 = {float(z), float(zv), float(tilt), float(tiltv)};
    return out;
}

Piece Live(float x, float y, float vx, float vy, float life, float gravity, float size, float z) {
    Piece p;
    p.s0 = {x, y, vx, vy};
    p.s1 = {life, gravity, 0.3f, 2.0f};
    p.s2 = {size, 12.0f, 0.0f, 1.2f};
    p.s3 = {z, 0.4f, 0.5f, 1.5f};
    return p;
}

// Drag and gravity, floor, walls and body collision, each on a fixture, against
// the CPU step. The body fixture: inside the figure everywhere (mask 1, small
// blur 0.8) with the wide blur rising with y, so the outward normal points
// down; the body itself is still.
TEST_F(DebrisSim, LivePieceStepMatchesTheCpuStep) {
    const double aspect = 160.0 / 90.0;
    const auto bodyMask = [](double, double y) { return Texel{1.0f, 0.8f, float(y), 0.0f}; };
    struct Case {
        const char* what;
        int row;
        Piece piece;
        float collide, ground;
        bool body;
        // What the case is about, beyond matching the CPU step.
        std::function<void(const Piece& before, const Piece& after)> check;
    } cases[] = {
        {"Solid falls under drag", 1, Live(0.5f, 0.8f, 0.3f, 0.0f, 0.9f, 4.9f, 0.021f, 0.5f), 1, 1, false,
         [](const Piece& b, const Piece& a) {
             EXPECT_LT(a.s0[3], b.s0[3]);
             EXPECT_LT(a.s0[2], b.s0[2]);
         }},
        {"Solid lands on the floor and bounces", 1, Live(0.5f, 0.05f, 0.2f, -3.0f, 0.9f, 4.9f, 0.021f, 0.5f), 1, 1,
         false,
         [](const Piece&, const Piece& a) {
             EXPECT_FLOAT_EQ(a.s0[1], 0.03f + 0.021f * 0.5f);
             EXPECT_GT(a.s0[3], 0.0f);
         }},
        {"a weak bounce is stopped dead", 1, Live(0.5f, 0.041f, 0.0f, 0.0f, 0.9f, 4.9f, 0.021f, 0.5f), 1, 1, false,
         [](const Piece&, const Piece& a) { EXPECT_EQ(a.s0[3], 0.0f); }},
        {"Ground 0.5 has no floor", 1, Live(0.5f, 0.05f, 0.2f, -3.0f, 0.9f, 4.9f, 0.021f, 0.5f), 1, 0.5f, false,
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[1], 0.03f); }},
        {"Collide 0 has no floor", 1, Live(0.5f, 0.05f, 0.2f, -3.0f, 0.9f, 4.9f, 0.021f, 0.5f), 0, 1, false,
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[1], 0.03f); }},
        {"floating gravity never lands", 0, Live(0.5f, 0.03f, 0.0f, -0.5f, 0.9f, 0.05f, 0.02f, 0.5f), 1, 1, false,
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[1], 0.03f); }},
        {"left wall", 1, Live(0.002f, 0.6f, -2.0f, 0.0f, 0.9f, 4.9f, 0.021f, 0.5f), 1, 1, false,
         [](const Piece&, const Piece& a) {
             EXPECT_EQ(a.s0[0], 0.0f);
             EXPECT_GT(a.s0[2], 0.0f);
         }},
        {"no walls without Collide", 1, Live(0.002f, 0.6f, -2.0f, 0.0f, 0.9f, 4.9f, 0.021f, 0.5f), 0, 1, false,
         [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[0], 0.0f); }},
        {"beyond the margin dies", 1, Live(1.19f, 0.6f, 3.0f, 0.0f, 0.9f, 4.9f, 0.021f, 0.5f), 0, 1, false,
         [](const Piece&, const Piece& a) { EXPECT_EQ(a.s1[0], 0.0f); }},
        {"moving into the body bounces off it", 1, Live(0.5f, 0.5f, 0.0f, 2.0f, 0.5f, 4.9f, 0.021f, 0.0f), 1, 1,
         true, [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[3], 0.0f); }},
        {"Collide 0.5 scales the body bounce", 1, Live(0.5f, 0.5f, 0.5f, 2.0f, 0.5f, 4.9f, 0.021f, 0.0f), 0.5f, 1,
         true, [](const Piece&, const Piece& a) { EXPECT_LT(a.s0[3], 0.0f); }},
        {"a young piece passes through", 1, Live(0.5f, 0.5f, 0.0f, 2.0f, 0.99f, 4.9f, 0.021f, 0.0f), 1, 1, true,
         [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[3], 0.0f); }},
        {"a piece off the body's depth passes through", 1, Live(0.5f, 0.5f, 0.0f, 2.0f, 0.5f, 4.9f, 0.021f, 0.3f),
         1, 1, true, [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[3], 0.0f); }},
        {"Light passes through the body", 6, Live(0.5f, 0.5f, 0.0f, 2.0f, 0.5f, 0.1f, 0.01f, 0.0f), 1, 1, true,
         [](const Piece&, const Piece& a) { EXPECT_GT(a.s0[3], 0.0f); }},
    };
    FloatTexture fx(16, 16, [](float, float) { return Texel{0, 0, 0, 0}; });
    FloatTexture phys(16, 16, [](float, float) { return Texel{0, 0, 0, 0}; });
    FloatTexture empty(16, 16, [](float, float) { return Texel{0, 0, 0, 0}; });
    // Linear in y, so bilinear sampling reproduces it exactly between texel centres.
    FloatTexture body(16, 64, [&](float u, float v) { return bodyMask(u, v); });
    const float dt = 1.0f / 60.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Place(5, c.piece);
        zyn::DebrisFrame frame;
        frame.physTex = phys.name();
        frame.fieldTex = c.body ? body.name() : empty.name();
        frame.motionTex = 0;
        frame.dt = dt;
        frame.amount = 0.0f;  // no births in the other slots
        frame.collide = c.collide;
        frame.ground = c.ground;
        frame.materialRow = c.row;
        debris.Simulate(fx.target(), frame, quad);
        const auto next = ReadNext();
        Piece gpu;
        for (int ch = 0; ch < 4; ++ch) {
            gpu.s0[ch] = next[0][5 * 4 + ch];
            gpu.s1[ch] = next[1][5 * 4 + ch];
            gpu.s2[ch] = next[2][5 * 4 + ch];
            gpu.s3[ch] = next[3][5 * 4 + ch];
        }
        Field f;
        if (c.body) f.mask = bodyMask;
        const Piece cpu = CpuStep(c.piece, 5, zyn::DebrisMaterialRow(c.row), dt, aspect, c.collide, c.ground, f);
        const std::array<const Texel*, 4> g{&gpu.s0, &gpu.s1, &gpu.s2, &gpu.s3};
        const std::array<const Texel*, 4> r{&cpu.s0, &cpu.s1, &cpu.s2, &cpu.s3};
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR((*g[k])[ch], (*r[k])[ch], 2e-4 + 1e-4 * std::abs((*r[k])[ch]))
                    << "state " << k << " channel " << ch;
        c.check(c.piece, gpu);
        // The bystanders stay free.
        EXPECT_EQ(next[1][0], 0.0f);
    }
}

// The composite: a piece behind the effect shows only where the effect is not
// opaque, a piece in front covers it. The effect is opaque red on the left half
// and transparent on the right; one large grain sits over either half.
TEST_F(DebrisSim, PiecesInFrontCoverTheEffectAndPiecesBehindShowThroughIt) {
    const int w = 160, h = 90;
    FloatTexture fx(w, h, [](float u, float) { return u < 0.5f ? Texel{1, 0, 0, 1} : Texel{0, 0, 0, 0}; });
    zyn::RenderTarget out;
    ASSERT_TRUE(zyn::CreateTarget(out, w, h, GL_RGBA8));
    struct Case {
        const char* what;
        float x, z;
        bool expectPiece;  // the piece's colour at its centre rather than the effect's
    } cases[] = {
        {"behind an opaque effect", 0.25f, 0.5f, false},
        {"in front of an opaque effect", 0.25f, -0.5f, true},
        {"behind where the effect is transparent", 0.75f, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Piece p;
        p.s0 = {c.x, 0.5f, 0.0f, 0.0f};
        p.s1 = {1.0f, 4.9f, 0.0f, 0.0f};
        p.s2 = {0.1f, 10.0f, 0.0f, 1.0f};
        p.s3 = {c.z, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < zyn::kDebrisPieces; ++i) Place(i, Piece{});
        Place(40, p);
        zyn::DebrisFrame frame;
        frame.materialRow = 8;  // round grains
        frame.hostViewport[2] = w;
        frame.hostViewport[3] = h;
        const std::vector<uint8_t> px = Composite(out, fx, frame);
        for (size_t i = 0; i < px.size(); i += 4)
            for (int ch = 0; ch < 3; ++ch) ASSERT_LE(px[i + ch], px[i + 3]) << "pixel " << i / 4;
        // The piece's centre, as drawn with its perspective around the picture centre.
        const float aspect = float(w) / h;
        const float persp = 2.0f / (2.0f + c.z);
        const float cx = (aspect * 0.5f + (c.x * aspect - aspect * 0.5f) * persp) / aspect;
        const uint8_t* centre = &px[(static_cast<size_t>(h / 2) * w + static_cast<int>(cx * w)) * 4];
        const bool effectRed = centre[0] == 255 && centre[1] == 0 && centre[2] == 0 && centre[3] == 255;
        const bool empty = centre[3] == 0;
        if (c.expectPiece) {
            EXPECT_FALSE(effectRed);
            EXPECT_FALSE(empty);
        } else {
            EXPECT_TRUE(effectRed) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]) << " "
                                   << int(centre[3]);
        }
        // Far from the piece the effect passes unchanged.
        const uint8_t* corner = &px[(static_cast<size_t>(h - 1) * w + 0) * 4];
        EXPECT_EQ(corner[0], 255);
        EXPECT_EQ(corner[3], 255);
    }
    zyn::ReleaseTarget(out);
}

}  // namespace
