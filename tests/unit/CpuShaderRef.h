// CPU versions of the shader library's formulas, written in single precision
// in the same order of operations as the GLSL, plus a small GPU runner that
// compiles a test fragment shader against the library and reads back its
// RGBA32F result. Tests compare the two.
#pragma once

#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/EmbeddedGlsl.h"
#include "framework/ShaderAssembly.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cpuref {

// ---------------------------------------------------------------------------
// Minimal GLSL-like vectors.

struct vec2 {
    float x = 0, y = 0;
    // The member initialisers make a defaulted vector all zeros, so code can declare one and fill
    // it later.
    vec2() = default;
    constexpr vec2(float a, float b) : x(a), y(b) {}
    // Explicit, so a lone float does not turn into a vector unasked; passing one where a vector is
    // expected fails to compile.
    explicit constexpr vec2(float a) : x(a), y(a) {}
};
struct vec3 {
    float x = 0, y = 0, z = 0;
    vec3() = default;
    constexpr vec3(float a, float b, float c) : x(a), y(b), z(c) {}
    explicit constexpr vec3(float a) : x(a), y(a), z(a) {}
};
struct vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    vec4() = default;
    constexpr vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
    constexpr vec4(vec3 v, float d) : x(v.x), y(v.y), z(v.z), w(d) {}
    explicit constexpr vec4(float a) : x(a), y(a), z(a), w(a) {}
    vec3 rgb() const { return {x, y, z}; }
};


inline vec2 operator+(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline vec2 operator-(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
// Component by component, as GLSL multiplies vectors; the scalar product is dot().
inline vec2 operator*(vec2 a, vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline vec2 operator/(vec2 a, vec2 b) { return {a.x / b.x, a.y / b.y}; }
inline vec2 operator+(vec2 a, float b) { return {a.x + b, a.y + b}; }
inline vec2 operator-(vec2 a, float b) { return {a.x - b, a.y - b}; }
inline vec2 operator*(vec2 a, float b) { return {a.x * b, a.y * b}; }
inline vec2 operator/(vec2 a, float b) { return {a.x / b, a.y / b}; }
inline vec2 operator*(float a, vec2 b) { return {a * b.x, a * b.y}; }
inline vec2 operator/(float a, vec2 b) { return {a / b.x, a / b.y}; }
inline vec2 operator-(float a, vec2 b) { return {a - b.x, a - b.y}; }
inline vec2 operator-(vec2 a) { return {-a.x, -a.y}; }

inline vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 operator*(vec3 a, vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline vec3 operator/(vec3 a, vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline vec3 operator+(vec3 a, float b) { return {a.x + b, a.y + b, a.z + b}; }
inline vec3 operator-(vec3 a, float b) { return {a.x - b, a.y - b, a.z - b}; }
inline vec3 operator*(vec3 a, float b) { return {a.x * b, a.y * b, a.z * b}; }
inline vec3 operator/(vec3 a, float b) { return {a.x / b, a.y / b, a.z / b}; }
inline vec3 operator*(float a, vec3 b) { return {a * b.x, a * b.y, a * b.z}; }
inline vec3 operator-(float a, vec3 b) { return {a - b.x, a - b.y, a - b.z}; }
inline vec3 operator-(vec3 a) { return {-a.x, -a.y, -a.z}; }

inline vec4 operator+(vec4 a, vec4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline vec4 operator-(vec4 a, vec4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline vec4 operator*(vec4 a, vec4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
inline vec4 operator+(vec4 a, float b) { return {a.x + b, a.y + b, a.z + b, a.w + b}; }
inline vec4 operator-(vec4 a, float b) { return {a.x - b, a.y - b, a.z - b, a.w - b}; }
inline vec4 operator*(vec4 a, float b) { return {a.x * b, a.y * b, a.z * b, a.w * b}; }
inline vec4 operator*(float a, vec4 b) { return {a * b.x, a * b.y, a * b.z, a * b.w}; }
inline vec4 operator-(float a, vec4 b) { return {a - b.x, a - b.y, a - b.z, a - b.w}; }
inline vec4 operator-(vec4 a) { return {-a.x, -a.y, -a.z, -a.w}; }

// ---------------------------------------------------------------------------
// Scalar built-ins with GLSL meaning.

inline float fract(float x) { return x - std::floor(x); }
// NaN passes through, because both comparisons with it are false and min and max then return their
// first argument. safePM tests for finite values before clamping for that reason.
inline float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
// The two-product form returns a exactly at t = 0 and b exactly at t = 1. Writing it as a + (b -
// a) * t would round differently. t is not clamped, so values outside 0..1 extrapolate.
inline float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
// x equal to edge counts as past it and gives 1.
inline float stepf(float edge, float x) { return x < edge ? 0.0f : 1.0f; }

inline vec2 floor(vec2 v) { return {std::floor(v.x), std::floor(v.y)}; }
inline vec3 floor(vec3 v) { return {std::floor(v.x), std::floor(v.y), std::floor(v.z)}; }
inline vec4 floor(vec4 v) { return {std::floor(v.x), std::floor(v.y), std::floor(v.z), std::floor(v.w)}; }
// Subtracting the floor keeps negative input positive: -0.25 gives 0.75. A tiny negative such as
// -1e-9 rounds up to exactly 1.0.
inline vec2 fract(vec2 v) { return v - floor(v); }
inline vec3 fract(vec3 v) { return v - floor(v); }
inline vec4 fabs(vec4 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), std::fabs(v.w)}; }
inline vec3 fabs(vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
inline float dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float dot(vec4 a, vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float length(vec2 v) { return std::sqrt(dot(v, v)); }
inline float length(vec3 v) { return std::sqrt(dot(v, v)); }
inline vec2 mix(vec2 a, vec2 b, float t) { return a * (1.0f - t) + b * t; }
inline vec3 mix(vec3 a, vec3 b, float t) { return a * (1.0f - t) + b * t; }
inline vec4 mix(vec4 a, vec4 b, float t) { return a * (1.0f - t) + b * t; }
inline vec2 clamp(vec2 v, float lo, float hi) { return {clampf(v.x, lo, hi), clampf(v.y, lo, hi)}; }
inline vec3 clamp(vec3 v, float lo, float hi) {
    return {clampf(v.x, lo, hi), clampf(v.y, lo, hi), clampf(v.z, lo, hi)};
}
inline vec4 clamp(vec4 v, float lo, float hi) {
    return {clampf(v.x, lo, hi), clampf(v.y, lo, hi), clampf(v.z, lo, hi), clampf(v.w, lo, hi)};
}
inline vec3 vmin(vec3 a, vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
inline vec3 vmax(vec3 a, vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
inline vec4 vmax(vec4 a, float b) {
    return {std::max(a.x, b), std::max(a.y, b), std::max(a.z, b), std::max(a.w, b)};
}
inline vec3 exp3(vec3 v) { return {std::exp(v.x), std::exp(v.y), std::exp(v.z)}; }

// The guarded forms the assembled shaders use in place of the built-ins.
inline float gpow(float x, float y) { return std::pow(std::max(x, 1e-30f), y); }
// Negative input counts as zero, where the plain root would give NaN.
inline float gsqrt(float x) { return std::sqrt(std::max(x, 0.0f)); }
// With both arguments near zero there is no direction to report, so the angle is set to 0.
inline float gatan(float y, float x) {
    return (std::fabs(x) < 1e-20f && std::fabs(y) < 1e-20f) ? 0.0f : std::atan2(y, x);
}
// A vector too short to have a direction comes back as zero, so callers can scale and add the
// result without a test of their own.
inline vec2 gnormalize(vec2 v) {
    float l = length(v);
    return l > 1e-20f ? v / l : vec2(0.0f);
}
// The fallback differs from the vec2 form: a zero vector becomes +z, the normal of a flat surface
// facing the viewer in the shading below.
inline vec3 gnormalize(vec3 v) {
    float l = length(v);
    return l > 1e-20f ? v / l : vec3(0.0f, 0.0f, 1.0f);
}
inline float gsmoothstep(float a, float b, float x) {
    float d = b - a;
    // Equal edges would divide by zero, so the ramp becomes a step at a. Reversed edges work as a
    // falling ramp: a = 1, b = 0, x = 0.25 gives t = 0.75 and a result of about 0.84.
    float t = std::fabs(d) < 1e-20f ? stepf(a, x) : clampf((x - a) / d, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// ---------------------------------------------------------------------------
// Library formulas.

inline float hash11(float p) {
    // fract() leaves p below 1, and the next two steps stretch it to at most about 2357 before the
    // last fract() drops the whole part. A rounding difference here can grow several thousand
    // times, so the order of operations must stay as it is. An input of 0 gives 0.
    p = fract(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return fract(p);
}

// Folds the point into three fractions, then adds one shared dot product to all of them so that
// each depends on both coordinates. The point (0, 0) hashes to exactly 0, which vnoiseFragile
// reports as fragile.
inline float hash21(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031f);
    q = q + dot(q, vec3(q.y, q.z, q.x) + 33.33f);
    return fract((q.x + q.y) * q.z);
}

inline vec2 hash22(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * vec3(0.1031f, 0.1030f, 0.0973f));
    q = q + dot(q, vec3(q.y, q.z, q.x) + 33.33f);
    return fract((vec2(q.x, q.x) + vec2(q.y, q.z)) * vec2(q.z, q.y));
}

// The swizzle inside the dot product is y, x, z here but y, z, x in hash21 and hash22. Making them
// alike would change the values.
inline vec3 hash32(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * vec3(0.1031f, 0.1030f, 0.0973f));
    q = q + dot(q, vec3(q.y, q.x, q.z) + 33.33f);
    return fract((vec3(q.x, q.x, q.y) + vec3(q.y, q.z, q.z)) * vec3(q.z, q.y, q.x));
}

// Blends the hashes of the four lattice corners around p. On a lattice point the result is that
// corner's hash; in the middle of a cell it is the mean of all four.
inline float vnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    // The curve has zero slope at 0 and 1, so neighbouring cells join without a crease.
    vec2 u = f * f * (3.0f - 2.0f * f);
    return mixf(mixf(hash21(i), hash21(i + vec2(1.0f, 0.0f)), u.x),
                mixf(hash21(i + vec2(0.0f, 1.0f)), hash21(i + vec2(1.0f, 1.0f)), u.x), u.y);
}

// rot2(a) * v: columns (cos a, sin a) and (-sin a, cos a).
inline vec2 rot2mul(float a, vec2 v) {
    float c = std::cos(a), s = std::sin(a);
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// Adds five octaves of vnoise, each with half the weight of the one before and about twice the
// frequency.
inline float fbm2(vec2 p) {
    float s = 0.0f, a = 0.5f;
    for (int o = 0; o < 5; ++o) {
        s += a * vnoise(p);
        // Rotates, scales, then shifts, so the octaves do not share lattice lines. fbm2Fragile
        // repeats this step and must change with it.
        p = rot2mul(0.5f, p) * 2.03f + 11.7f;
        a *= 0.5f;
    }
    // The weights 0.5, 0.25, 0.125, 0.0625 and 0.03125 add up to 0.96875; dividing by it brings
    // the sum back to the range of a single vnoise.
    return s / 0.96875f;
}

// True when one of the four corner hashes of vnoise(p) lies so close to the
// wrap of fract() that GPU and CPU rounding may land on opposite sides
// (0.999 against 0.0); such points are compared by count, not by value.
inline bool vnoiseFragile(vec2 p, float margin = 0.01f) {
    vec2 i = floor(p);
    for (vec2 o : {vec2(0.0f, 0.0f), vec2(1.0f, 0.0f), vec2(0.0f, 1.0f), vec2(1.0f, 1.0f)}) {
        float h = hash21(i + o);
        // With the default margin a corner hash of 0.995 or 0.004 makes the point fragile, while
        // 0.5 does not.
        if (h < margin || h > 1.0f - margin) return true;
    }
    return false;
}

// Visits the same five points as fbm2 and reports the sum as fragile as soon as one octave is,
// since one wrapped corner is enough to shift the total.
inline bool fbm2Fragile(vec2 p) {
    for (int o = 0; o < 5; ++o) {
        if (vnoiseFragile(p)) return true;
        p = rot2mul(0.5f, p) * 2.03f + 11.7f;
    }
    return false;
}

// Remainder by 289 through floor, so negatives land in range too: 300 gives 11 and -1 gives 288.
inline vec3 m289(vec3 x) { return x - floor(x * (1.0f / 289.0f)) * 289.0f; }
inline vec4 m289(vec4 x) {
    vec4 f = floor(x * (1.0f / 289.0f));
    return x - f * 289.0f;
}
// snoise passes in sums up to roughly 577, for which the product is about 11.3 million. That is
// below 2^24, so whole numbers stay exact in single precision and the permutation has no rounding
// to disagree about.
inline vec4 perm(vec4 x) { return m289(((x * 34.0f) + 1.0f) * x); }

// 3D simplex noise: finds the tetrahedron around v, derives a gradient for each of its four
// corners from a hash, and sums their contributions faded by distance. The result is signed,
// roughly -1 to 1; fbm3 shifts it to 0..1.
inline float snoise(vec3 v) {
    const float Cx = 1.0f / 6.0f, Cy = 1.0f / 3.0f;
    // Adding a third of the coordinate sum skews space so that floor() finds the cell. The next
    // line takes the skew back with a sixth of the cell's sum, leaving x0 as the offset from its
    // first corner.
    vec3 i = floor(v + dot(v, vec3(Cy)));
    vec3 x0 = v - i + dot(i, vec3(Cx));
    // Pairwise comparisons rank the components of x0. i1 steps along the largest one and i2 along
    // the two largest: x0 = (0.5, 0.3, 0.1) gives g = (1, 1, 0), i1 = (1, 0, 0) and i2 = (1, 1,
    // 0).
    vec3 g{stepf(x0.y, x0.x), stepf(x0.z, x0.y), stepf(x0.x, x0.z)};
    vec3 l = 1.0f - g;
    vec3 lzxy{l.z, l.x, l.y};
    vec3 i1 = vmin(g, lzxy);
    vec3 i2 = vmax(g, lzxy);
    // Each lattice step moves the corner by 1 on its axis and by -1/6 on every axis once unskewed.
    // So one step adds 1/6, two add 1/3, and three leave 1/2 - 1 = -0.5.
    vec3 x1 = x0 - i1 + Cx;
    vec3 x2 = x0 - i2 + Cy;
    vec3 x3 = x0 - 0.5f;
    // Reduced before hashing, or a large coordinate would push the products in perm past what a
    // float holds exactly.
    i = m289(i);
    // The four lanes are the four corners, from the cell's origin to its far corner. The hash
    // chains z, then y, then x, and another nesting order would give other noise.
    vec4 p = perm(perm(perm(vec4(i.z) + vec4(0.0f, i1.z, i2.z, 1.0f)) + i.y + vec4(0.0f, i1.y, i2.y, 1.0f)) +
                  i.x + vec4(0.0f, i1.x, i2.x, 1.0f));
    float n_ = 0.142857142857f;
    vec3 ns{2.0f * n_, 0.5f * n_ - 1.0f, n_};
    // Keeps p modulo 49 and splits it into a 7 by 7 grid position: p = 114 gives j = 16, x_ = 2,
    // y_ = 2. ns then maps 0..6 to -13/14..11/14.
    vec4 j = p - 49.0f * floor(p * ns.z * ns.z);
    vec4 x_ = floor(j * ns.z);
    vec4 y_ = floor(j - 7.0f * x_);
    vec4 x = x_ * ns.x + ns.y;
    vec4 y = y_ * ns.x + ns.y;
    // Height over the grid point on an octahedron. It is negative where |x| + |y| exceeds 1, and
    // those points are folded over below.
    vec4 h = 1.0f - fabs(x) - fabs(y);
    vec4 b0{x.x, x.y, y.x, y.y};
    vec4 b1{x.z, x.w, y.z, y.w};
    // The inputs lie between -1 and 1, so this yields -1 for negatives and +1 otherwise: a sign
    // that is not zero at zero, which the fold needs.
    vec4 s0 = floor(b0) * 2.0f + 1.0f;
    vec4 s1 = floor(b1) * 2.0f + 1.0f;
    // -1 in lanes where h is zero or less, otherwise 0, so only those lanes are moved by the fold.
    vec4 sh(-stepf(h.x, 0.0f), -stepf(h.y, 0.0f), -stepf(h.z, 0.0f), -stepf(h.w, 0.0f));
    vec4 a0 = vec4(b0.x, b0.z, b0.y, b0.w) + vec4(s0.x, s0.z, s0.y, s0.w) * vec4(sh.x, sh.x, sh.y, sh.y);
    vec4 a1 = vec4(b1.x, b1.z, b1.y, b1.w) + vec4(s1.x, s1.z, s1.y, s1.w) * vec4(sh.z, sh.z, sh.w, sh.w);
    vec3 g0{a0.x, a0.y, h.x}, g1{a0.z, a0.w, h.y}, g2{a1.x, a1.y, h.z}, g3{a1.z, a1.w, h.w};
    vec4 r{dot(g0, g0), dot(g1, g1), dot(g2, g2), dot(g3, g3)};
    vec4 norm = 1.79284291400159f - 0.85373472095314f * r;
    g0 = g0 * norm.x;
    g1 = g1 * norm.y;
    g2 = g2 * norm.z;
    g3 = g3 * norm.w;
    // A corner farther than sqrt(0.6), about 0.775, contributes nothing. The remaining weights are
    // raised to the fourth power by the two squarings.
    vec4 m = vmax(0.6f - vec4(dot(x0, x0), dot(x1, x1), dot(x2, x2), dot(x3, x3)), 0.0f);
    m = m * m;
    return 42.0f * dot(m * m, vec4(dot(g0, x0), dot(g1, x1), dot(g2, x2), dot(g3, x3)));
}

inline float fbm3(vec3 p) {
    float s = 0.0f, a = 0.5f;
    for (int o = 0; o < 4; ++o) {
        s += a * snoise(p);
        p = p * 2.02f + vec3(5.1f, 1.7f, 9.3f);
        a *= 0.5f;
    }
    // The four weights add up to 0.9375; after that division the signed sum is moved from around
    // -1..1 to around 0..1. The result is not clamped.
    return 0.5f + 0.5f * s / 0.9375f;
}

inline float luma(vec3 c) { return dot(c, vec3(0.299f, 0.587f, 0.114f)); }

// Three equal segments between four colours. t = 0.5 becomes 1.5 and gives the midpoint of b and
// c; t outside 0..1 holds the end colours.
inline vec3 grad4(float t, vec3 a, vec3 b, vec3 c, vec3 d) {
    t = clampf(t, 0.0f, 1.0f) * 3.0f;
    if (t < 1.0f) return mix(a, b, t);
    if (t < 2.0f) return mix(b, c, t - 1.0f);
    return mix(c, d, t - 2.0f);
}

// Reads 0xRRGGBB: 0xFF8000 gives (1, 0.502, 0). Bits above the lowest 24 are ignored.
inline vec3 hex(int h) {
    return vec3(float((h >> 16) & 255), float((h >> 8) & 255), float(h & 255)) / 255.0f;
}

// Takes straight colour and returns it premultiplied. Clamping comes first, so no channel can
// exceed alpha.
inline vec4 outPM(vec3 c, float a) {
    a = clampf(a, 0.0f, 1.0f);
    return vec4(clamp(c, 0.0f, 1.0f) * a, a);
}

inline vec4 safePM(vec4 c) {
    // One bad channel blanks the whole pixel. The test has to precede clamp, which would turn
    // infinity into an ordinary 1 and let NaN through.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(c.w))
        return vec4(0.0f);
    c = clamp(c, 0.0f, 1.0f);
    // Restores the premultiplied rule that colour is at most alpha: (0.9, 0.2, 0, 0.5) becomes
    // (0.5, 0.2, 0, 0.5).
    return {std::min(c.x, c.w), std::min(c.y, c.w), std::min(c.z, c.w), c.w};
}

// Both layers must be premultiplied. Alpha follows the same formula as colour: 0.5 over 0.5 gives
// 0.75.
inline vec4 over(vec4 top, vec4 under) { return top + under * (1.0f - top.w); }

// ---------------------------------------------------------------------------
// Textures as GL samples them: clamp-to-edge, bilinear or texel fetch.

struct Image {
    int w = 0, h = 0;
    std::vector<float> rgba;  // bottom row first, 4 floats per texel

    Image() = default;
    Image(int width, int height) : w(width), h(height), rgba(size_t(width) * size_t(height) * 4, 0.0f) {}
    // Coordinates outside the image read the nearest edge texel. The image needs at least one
    // texel.
    vec4 texel(int x, int y) const {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        const float* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    // Unlike texel(), this does not clamp: x and y must lie inside the image.
    void set(int x, int y, vec4 v) {
        float* p = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
        p[0] = v.x;
        p[1] = v.y;
        p[2] = v.z;
        p[3] = v.w;
    }
    // GL_LINEAR with GL_CLAMP_TO_EDGE.
    vec4 sample(vec2 uv) const {
        // Texel centres sit at half positions, hence the -0.5. In a row of 4, u = 0.5 gives fx =
        // 1.5, an equal blend of texels 1 and 2. At u = 0 the left neighbour is -1, which texel()
        // folds back onto 0.
        float fx = uv.x * float(w) - 0.5f, fy = uv.y * float(h) - 0.5f;
        float x0 = std::floor(fx), y0 = std::floor(fy);
        float ax = fx - x0, ay = fy - y0;
        int ix = int(x0), iy = int(y0);
        vec4 a = mix(texel(ix, iy), texel(ix + 1, iy), ax);
        vec4 b = mix(texel(ix, iy + 1), texel(ix + 1, iy + 1), ax);
        return mix(a, b, ay);
    }
};

// The uniforms and textures the library and the wrapper read.
struct Env {
    // Borrowed, not owned: the images must outlive the Env. The methods do not test for null, so
    // set mask before using field(), phys before bodyVel() and input before srcPM().
    const Image* input = nullptr;  // premultiplied
    const Image* mask = nullptr;   // maskField
    const Image* phys = nullptr;   // physField
    vec2 resolution{64.0f, 64.0f};
    vec2 maxUV{1.0f, 1.0f};
    // The step unit for the gradient methods. It is not derived from the mask image, so a test
    // with another field size must set it to match the uniform it gives the shader.
    vec2 fieldTexel{1.0f / 480.0f, 1.0f / 270.0f};
    float time = 0.0f;
    // Switches travel as floats, as uniforms do: maskAt compares Scope with 0.5 and rounds
    // Mask_Source to a whole number.
    float Scope = 1.0f, Mask_Source = 0.0f, Luma_Key = 0.12f, Inertia = 1.0f;

    vec4 field(vec2 p) const { return mask->sample(clamp(p, 0.0f, 1.0f)); }
    vec2 bodyVel(vec2 p) const {
        vec4 t = phys->sample(clamp(p, 0.0f, 1.0f));
        return {t.x, t.y};
    }
    // Clamps before scaling by maxUV, so a point outside 0..1 ends at the edge of the used part of
    // the texture: with maxUV 0.5, p = 1.2 reads at 0.5.
    vec4 srcPM(vec2 p) const { return input->sample(clamp(p, 0.0f, 1.0f) * maxUV); }
    // The floor of 1 on the height keeps a zero resolution from dividing by zero.
    float ASPECT() const { return resolution.x / std::max(resolution.y, 1.0f); }
    float PX() const { return 1.0f / std::max(resolution.y, 1.0f); }
    vec2 toP(vec2 uv) const { return {uv.x * ASPECT(), uv.y}; }
    vec2 toUV(vec2 P) const { return {P.x / ASPECT(), P.y}; }

    float maskAt(vec2 p) const {
        if (Scope < 0.5f) return 1.0f;
        // Adding a half before truncating rounds to the nearest mode, so 0.98 still selects mode
        // 1. Modes other than 1 return the source alpha.
        int m = int(Mask_Source + 0.5f);
        vec4 c = srcPM(p);
        if (m == 1) {
            // The luma key works on straight colour, so half-transparent white (0.5, 0.5, 0.5,
            // 0.5) keys as full white. Nearly clear pixels would divide by almost nothing and
            // count as black.
            vec3 s = c.w > 1e-4f ? c.rgb() / c.w : vec3(0.0f);
            // The key is a soft band 0.04 either side of Luma_Key, 0.08 to 0.16 by default. The
            // step removes pixels with almost no alpha whatever their colour.
            return gsmoothstep(Luma_Key - 0.04f, Luma_Key + 0.04f, luma(s)) * stepf(1e-4f, c.w);
        }
        return c.w;
    }

    // Shades col as a surface whose slope comes from differences in the mask field, then blends
    // the result in by amt.
    vec3 vol3D(vec3 col, vec2 uv, float amt) const {
        if (amt <= 0.001f) return col;
        vec2 e = fieldTexel * 2.0f;
        vec4 F = field(uv);
        vec4 Fx1 = field(uv + vec2(e.x, 0.0f));
        vec4 Fx0 = field(uv - vec2(e.x, 0.0f));
        vec4 Fy1 = field(uv + vec2(0.0f, e.y));
        vec4 Fy0 = field(uv - vec2(0.0f, e.y));
        vec2 gB{Fx1.z * 0.65f + Fx1.y * 0.35f - Fx0.z * 0.65f - Fx0.y * 0.35f,
                Fy1.z * 0.65f + Fy1.y * 0.35f - Fy0.z * 0.65f - Fy0.y * 0.35f};
        // The w channel shapes the surface only where the field's x reaches 0.2.
        vec2 gL = vec2(Fx1.w - Fx0.w, Fy1.w - Fy0.w) * stepf(0.2f, F.x);
        vec2 gM{Fx1.x - Fx0.x, Fy1.x - Fy0.x};
        vec2 t = -(gB * 7.0f + gM * 1.2f + gL * 1.8f);
        vec3 N = gnormalize(vec3(t.x, t.y, 1.0f));
        vec3 Ld = gnormalize(vec3(-0.45f, 0.55f, 0.7f));
        vec3 H = gnormalize(Ld + vec3(0.0f, 0.0f, 1.0f));
        // The diffuse and specular a flat surface would get. Dividing by one and subtracting the
        // other leaves flat areas at diffuse 1 and specular 0, so only slopes change brightness
        // that way.
        float flatD = 0.3f + 1.0f * Ld.z;
        float flatS = gpow(H.z, 40.0f);
        float dif = (0.3f + 1.0f * clampf(dot(N, Ld), 0.0f, 1.0f)) / flatD;
        float rim = gpow(1.0f - clampf(N.z, 0.0f, 1.0f), 1.6f);
        float spc = std::max(gpow(clampf(dot(N, H), 0.0f, 1.0f), 40.0f) - flatS, 0.0f);
        // Darkens low parts of the field: the factor is 0.55 at F.z = 0, reaches 1 at 0.6, and is
        // forced to 1 above 0.98.
        float ao = mixf(1.0f, gsmoothstep(0.0f, 0.6f, F.z) * 0.45f + 0.55f, stepf(0.02f, 1.0f - F.z));
        vec3 lit = col * dif * ao + (col * 0.6f + 0.4f) * rim * 0.7f + vec3(spc * 0.55f);
        return mix(col, lit, amt * gsmoothstep(0.02f, 0.25f, F.x + F.y * 0.5f));
    }

    vec2 fieldGradB(vec2 p) const {
        vec2 e = fieldTexel * 1.5f;
        float gx = field(p + vec2(e.x, 0.0f)).z - field(p - vec2(e.x, 0.0f)).z;
        float gy = field(p + vec2(0.0f, e.y)).z - field(p - vec2(0.0f, e.y)).z;
        // Divides by the distance between the two samples, giving a slope per unit of uv. vol3D
        // and make3DPM use raw differences instead, so their factors cannot be shared with this.
        return vec2(gx, gy) / (2.0f * e);
    }

    // Draws a rounded tube along the line where the field's z equals cb. Returns premultiplied
    // colour, or zero outside the tube.
    vec4 rimTube3(vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy) const {
        if (width <= 0.001f) return vec4(0.0f);
        float hw = 0.05f + 0.14f * width;
        float cb = 0.5f + inset * 0.2f;
        vec2 pp = uv * vec2(resolution.x / resolution.y, 1.0f);
        // Calls the effect's own function instead of repeating its formula, so a change to the
        // drift reaches this reference too.
        const zyn::RimDrift drift = zyn::RimDriftAt(time);
        float nz = (fbm2(pp * 7.0f + vec2(drift.x, drift.y)) - 0.5f) * lumpy * 1.2f;
        float b = field(uv).z;
        // 1 on the centre line, 0 at hw away, moved by the noise. With width 1 and inset 0.35, hw
        // is 0.19 and cb 0.57, so b = 0.665 gives 0.5 before noise.
        float w = 1.0f - std::fabs(b - cb) / hw + nz;
        if (w <= 0.0f) return vec4(0.0f);
        vec2 e = fieldTexel * 1.5f;
        // Differences of the distance to cb, not of z itself. The distance grows on both sides of
        // the line, so the two flanks tilt in opposite directions and the tube looks round.
        float wx = std::fabs(field(uv + vec2(e.x, 0.0f)).z - cb) - std::fabs(field(uv - vec2(e.x, 0.0f)).z - cb);
        float wy = std::fabs(field(uv + vec2(0.0f, e.y)).z - cb) - std::fabs(field(uv - vec2(0.0f, e.y)).z - cb);
        float prof = gsqrt(clampf(w, 0.0f, 1.0f));
        // The root makes a round profile that falls to zero at the rim; the floor of 0.2 keeps the
        // slope there from growing without bound.
        vec2 t = vec2(wx, wy) / hw * 5.0f / std::max(prof, 0.2f) + vec2(nz, nz) * 0.6f;
        vec3 N = gnormalize(vec3(t.x, t.y, 1.0f));
        vec3 Ld = gnormalize(vec3(-0.4f, 0.6f, 0.7f));
        float df = std::max(dot(N, Ld), 0.0f);
        vec3 I = -Ld;
        vec3 refl = I - N * (2.0f * dot(N, I));
        float sp = gpow(std::max(dot(refl, vec3(0.0f, 0.0f, 1.0f)), 0.0f), 20.0f + 60.0f * gloss);
        float fr = gpow(1.0f - N.z, 2.0f);
        vec3 col = mix(c0, c1, df) * (0.45f + 0.7f * df) + hi * sp * (0.4f + gloss) + c1 * fr * 0.35f;
        float al = gsmoothstep(0.0f, 0.15f, w);
        return vec4(col * al, al);
    }

    // Relights the premultiplied effect pixel fx, lays the rim tube over it and a shadow beneath.
    // relief scales the surface slope, so 0 leaves a flat normal and the original colour.
    vec4 make3DPM(vec4 fx, vec2 uv, float relief, float edge, float shadow) const {
        vec2 e = fieldTexel * 2.0f;
        vec4 F = field(uv);
        vec4 Fx1 = field(uv + vec2(e.x, 0.0f));
        vec4 Fx0 = field(uv - vec2(e.x, 0.0f));
        vec4 Fy1 = field(uv + vec2(0.0f, e.y));
        vec4 Fy0 = field(uv - vec2(0.0f, e.y));
        vec2 gB{Fx1.z * 0.65f + Fx1.y * 0.35f - Fx0.z * 0.65f - Fx0.y * 0.35f,
                Fy1.z * 0.65f + Fy1.y * 0.35f - Fy0.z * 0.65f - Fy0.y * 0.35f};
        vec2 gL = vec2(Fx1.w - Fx0.w, Fy1.w - Fy0.w) * stepf(0.2f, F.x);
        vec2 t = -(gB * 7.5f + gL * 2.2f) * relief;
        vec3 N = gnormalize(vec3(t.x, t.y, 1.0f));

        vec3 c = fx.w > 1e-4f ? fx.rgb() / fx.w : vec3(0.0f);
        float cm = std::max(c.x, std::max(c.y, c.z));
        // Scales the colour so its largest channel is 1, keeping hue without brightness. Near
        // black has no usable hue and becomes white.
        vec3 hueC = cm > 1e-3f ? c / cm : vec3(1.0f);

        vec2 bv = bodyVel(uv) * 1.6f;
        vec3 V{0.0f, 0.0f, 1.0f};
        // The key light leans against the body's velocity, so highlights shift as the figure
        // moves.
        vec3 Lk = gnormalize(vec3(-0.45f - bv.x * 0.5f, 0.62f - bv.y * 0.5f, 0.62f));
        vec3 Lr = gnormalize(vec3(0.75f, 0.25f, -0.35f));
        vec3 Lf = gnormalize(vec3(0.5f, -0.3f, 0.8f));
        float dk = std::max(dot(N, Lk), 0.0f);
        float df = std::max(dot(N, Lf), 0.0f);
        // Lets the back light reach past the edge of the lit side: a dot product of -0.55 maps to
        // 0 and 1 maps to 1.
        float wrapR = clampf((dot(N, Lr) + 0.55f) / 1.55f, 0.0f, 1.0f);
        float fres = gpow(1.0f - std::max(N.z, 0.0f), 2.5f);
        vec3 Hk = gnormalize(Lk + V);
        float coat = gpow(std::max(dot(N, Hk), 0.0f), 110.0f);
        float broad = gpow(std::max(dot(N, Hk), 0.0f), 14.0f);
        float ao = mixf(0.55f, 1.0f, gsmoothstep(0.45f, 0.92f, F.z));

        vec3 lit = c * (vec3(1.0f, 0.96f, 0.9f) * dk * 1.0f + vec3(0.75f, 0.85f, 1.0f) * df * 0.28f + 0.4f) * ao +
                   vec3(1.0f, 0.97f, 0.92f) * (coat * 0.95f + broad * 0.18f) +
                   mix(vec3(0.65f, 0.8f, 1.0f), hueC, 0.65f) * fres * wrapR * 0.9f;
        // Compresses highlights smoothly below 1 instead of cutting them off: an input of 1
        // becomes about 0.82.
        lit = 1.0f - exp3(-lit * 1.7f);
        // A blend weight above 1 extrapolates away from grey, which raises saturation.
        lit = mix(vec3(dot(lit, vec3(0.299f, 0.587f, 0.114f))), lit, 1.18f);
        vec4 r(mix(c, lit, clampf(relief * 1.1f, 0.0f, 1.0f)) * fx.w, fx.w);

        vec2 g = fieldGradB(uv);
        vec2 inw = length(g) > 1e-3f ? gnormalize(g) * 0.015f : vec2(0.0f);
        vec4 s4 = srcPM(uv + inw);
        // Where fx has too little alpha for a dependable colour, the tint comes from the source
        // slightly uphill in the field, and from mid grey if that is clear too.
        vec3 tint = fx.w > 0.25f ? c : (s4.w > 1e-3f ? s4.rgb() / s4.w : vec3(0.6f));
        vec4 rim = rimTube3(uv, edge, tint * 0.3f, tint * 1.15f + 0.05f, vec3(1.0f), 0.9f, 0.35f, 0.55f);
        vec4 res = over(rim, r);

        // Sampling up and to the left drops the shadow down and to the right, rows being stored
        // bottom first. The second, closer sample adds a tighter contact shadow.
        float sh = gsmoothstep(0.05f, 0.55f, field(uv - vec2(0.02f, -0.032f)).z) * 0.55f +
                   gsmoothstep(0.3f, 0.6f, field(uv - vec2(0.004f, -0.006f)).z) * 0.35f;
        // The shadow is black with alpha capped at 0.9. It is weighted by what res leaves open
        // here and again inside over(), so at res.w = 0.5 a quarter of it remains.
        return over(res, vec4(0.0f, 0.0f, 0.0f, clampf(sh * shadow, 0.0f, 0.9f) * (1.0f - res.w)));
    }
};

}  // namespace cpuref

// ---------------------------------------------------------------------------
// GPU side: builds a fragment shader with the framework's own assembly
// pieces, draws it once over a float target and reads the pixels back.

namespace gpuref {

inline std::string Glsl(const char* name) { return std::string(zyn::EmbeddedGlsl(name)); }

// The switch values the framework writes for Glintcast.
inline zyn::ShaderSwitches GlintcastSwitches() {
    zyn::ShaderSwitches s;
    s.genericInertia = true;
    s.make3D = true;
    s.motionReveal = true;
    s.brand = false;
    return s;
}

// Completes a fragment text as the host layer does for Glintcast: the
// prologue and one uniform per parameter (the 23 Glintcast parameters, which
// include everything the library and the wrapper read) ahead of it.
inline std::string Complete(const std::string& text) {
    // Built on the first call and reused by later ones.
    static const Quor_Glintcast glint;
    return glint.CompleteFragment(text);
}

// A complete fragment shader laid out like the framework's main shader, with
// `body` (the test's own code, including its main) in place of effect and
// wrapper: switches, guarded functions, then library and body through the
// guarded rewrite.
inline std::string LibraryShader(const std::string& body) {
    // The guarded functions come before the library and body because GLSL requires a function to
    // be declared before it is called.
    return Complete(zyn::SwitchBlock(GlintcastSwitches()) + zyn::GuardedFunctions() +
                    zyn::GuardedRewrite(zyn::CommonLibrary() + body));
}

inline std::string VertexShader() { return ffglqs::Plugin::EffectVertexShader(); }

inline GLuint CompileStage(GLenum type, const std::string& src, std::string* log) {
    GLuint s = glCreateShader(type);
    const char* p = src.c_str();
    glShaderSource(s, 1, &p, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buf[8192] = {0};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        // Appends, so messages from both stages and the link can gather in one string. log may be
        // null.
        if (log) *log += buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Links a program from the framework-style vertex stage and `fragment`;
// 0 with the driver's log in *log on failure.
inline GLuint BuildProgram(const std::string& fragment, std::string* log) {
    // Both stages are compiled before either is checked, so one failed run reports the errors of
    // both.
    GLuint vs = CompileStage(GL_VERTEX_SHADER, VertexShader(), log);
    GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragment, log);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    // Attached shaders are only marked for deletion; GL frees them together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buf[8192] = {0};
        glGetProgramInfoLog(prog, sizeof buf - 1, nullptr, buf);
        if (log) *log += buf;
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

// An RGBA32F texture made from an Image, bilinear or nearest, clamp-to-edge.
inline GLuint MakeTexture(const cpuref::Image& img, bool linear = true) {
    // The caller owns the texture and deletes it.
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, img.w, img.h, 0, GL_RGBA, GL_FLOAT, img.rgba.data());
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

struct Binding {
    const char* sampler;  // uniform name
    // Texture unit index, counted from 0. EvalPoints takes unit 7 for its points.
    int unit;
    GLuint texture;
};

// What the main pass binds as fxInertiaTaps beside a physics field: its
// spring displacement (ba) in rg, the wrapper's own read of it.
inline cpuref::Image DisplacementOf(const cpuref::Image& phys) {
    cpuref::Image out = phys;
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        // A texel (1, 2, 3, 4) becomes (3, 4, 0, 0).
        out.rgba[i] = phys.rgba[i + 2];
        out.rgba[i + 1] = phys.rgba[i + 3];
        out.rgba[i + 2] = out.rgba[i + 3] = 0.0f;
    }
    return out;
}

// Draws `program` once over a w x h RGBA32F target with the screen quad
// (texture coordinates 0..1) and returns the pixels, bottom row first.
// `uniforms` runs with the program bound, before the draw.
inline cpuref::Image Run(GLuint program, int w, int h, const std::vector<Binding>& textures,
                         const std::function<void(GLuint)>& uniforms) {
    cpuref::Image out(w, h);
    GLuint tex = 0, fbo = 0, vao = 0, vbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);

    // Two triangles covering the target, each vertex as x, y, u, v. Attribute 0 reads the position
    // and attribute 1 the texture coordinates, at a stride of four floats.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));

    // The viewport and the clear colour are not restored afterwards; the caller has to set its
    // own.
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    for (const Binding& b : textures) {
        glActiveTexture(GLenum(GL_TEXTURE0 + b.unit));
        glBindTexture(GL_TEXTURE_2D, b.texture);
        glUniform1i(glGetUniformLocation(program, b.sampler), b.unit);
    }
    glActiveTexture(GL_TEXTURE0);
    // Runs after the samplers are set, with unit 0 active, so the callback can override what was
    // set before it.
    if (uniforms) uniforms(program);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    // Must happen while the framebuffer is still bound. The call waits for the draw to finish, and
    // its bottom-first rows match Image.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.rgba.data());

    for (const Binding& b : textures) {
        glActiveTexture(GLenum(GL_TEXTURE0 + b.unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    return out;
}

// Uniform setters by name (a missing uniform is ignored by GL).
inline void U1(GLuint p, const char* n, float v) { glUniform1f(glGetUniformLocation(p, n), v); }
inline void U2(GLuint p, const char* n, float x, float y) { glUniform2f(glGetUniformLocation(p, n), x, y); }
// For int, bool and sampler uniforms; GL rejects the float setter on an int or a sampler.
inline void U1i(GLuint p, const char* n, int v) { glUniform1i(glGetUniformLocation(p, n), v); }

// Circular distance of two values in [0, 1): hashes wrap at 1.
inline float WrapDiff(float a, float b) {
    // 0.999 and 0.001 differ by 0.998 directly but by 0.002 around the wrap, and the smaller
    // distance counts.
    float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// Evaluates `body` (a test fragment shader written against the library that
// reads its point from `testPts` at gl_FragCoord) for every texel of
// `points`, which also sets the target size. Extra textures, uniforms and
// the compile log travel through the optional arguments.
inline cpuref::Image EvalPoints(const std::string& body, const cpuref::Image& points, std::string* log,
                                std::vector<Binding> textures = {},
                                const std::function<void(GLuint)>& uniforms = nullptr) {
    // A failed build returns this empty image with w = 0, so callers must check the size before
    // reading texels.
    cpuref::Image none;
    GLuint prog = BuildProgram(LibraryShader(body), log);
    if (!prog) return none;
    // Nearest filtering, so each fragment gets its point's exact values, not a blend with its
    // neighbours.
    GLuint pts = MakeTexture(points, false);
    // textures was passed by value, so the caller's list stays as it was. Its own bindings must
    // keep off unit 7.
    textures.push_back({"testPts", 7, pts});
    cpuref::Image out = Run(prog, points.w, points.h, textures, [&](GLuint p) {
        // Set ahead of the caller's uniforms, which can replace these defaults.
        U2(p, "maxUV", 1.0f, 1.0f);
        U2(p, "resolution", float(points.w), float(points.h));
        if (uniforms) uniforms(p);
    });
    glDeleteTextures(1, &pts);
    glDeleteProgram(prog);
    return out;
}

// Lays values out as a points image, `w` texels per row, four floats each.
inline cpuref::Image PointsImage(const std::vector<cpuref::vec4>& values, int w) {
    // Rounds up to whole rows: 10 values at w = 4 give 3 rows, and the last two texels stay zero.
    // w must be at least 1.
    int h = int((values.size() + size_t(w) - 1) / size_t(w));
    cpuref::Image img(w, h);
    for (size_t i = 0; i < values.size(); ++i) img.set(int(i % size_t(w)), int(i / size_t(w)), values[i]);
    return img;
}

}  // namespace gpuref
