#include "tools/media/DemoFigure.h"

#include <algorithm>
#include <cmath>

namespace render {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTau = 2.0 * kPi;

// splitmix64: a small, well-mixed generator so that every seed gives its own
// stable character.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The shift leaves 24 bits, which a float holds exactly; divided by 2^24 they give a fraction
    // from 0 to just under 1.
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>((next() >> 40) * (1.0 / 16777216.0));
    }
};

// All inputs run from 0 to 1. The three channels read the same curve at offsets of 5, 3 and 1
// sixths of the colour circle. For h = 0, s = v = 1, k is 5, 3 and 1, which gives 1, 0, 0: pure
// red.
void HsvToRgb(float h, float s, float v, float out[3]) {
    for (int i = 0; i < 3; ++i) {
        const float k = std::fmod(h * 6.0f + (i == 0 ? 5.0f : i == 1 ? 3.0f : 1.0f), 6.0f);
        out[i] = v - v * s * std::max(0.0f, std::min({k, 4.0f - k, 1.0f}));
    }
}

struct V2 {
    double x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, double k) { return {a.x * k, a.y * k}; }
double Len(V2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }

// Two-bone reach from `root` towards `target` with bone lengths l1, l2; the
// middle joint bends to the side `bendSign` (+1 = towards +x).
V2 MiddleJoint(V2 root, V2 target, double l1, double l2, double bendSign) {
    V2 d = target - root;
    double len = Len(d);
    // With root and target in one place there is no direction to follow, so the bone hangs
    // straight down (y is up here).
    if (len < 1e-9) return root + V2{0, -l1};
    const V2 dir = d * (1.0 / len);
    // Keeps the distance to one that the two bones can span, so that the triangle below exists. A
    // target out of reach gives an almost straight limb.
    len = std::clamp(len, std::fabs(l1 - l2) + 1e-6, l1 + l2 - 1e-6);
    // By the law of cosines, a is how far along the line to the target the joint lies, and h how
    // far off it. Two bones of 0.21 and a distance of 0.4 give a = 0.2 and h of about 0.064.
    const double a = (l1 * l1 - l2 * l2 + len * len) / (2.0 * len);
    const double h = std::sqrt(std::max(0.0, l1 * l1 - a * a));
    V2 perp{-dir.y, dir.x};
    if (perp.x * bendSign < 0) perp = perp * -1.0;
    return root + dir * a + perp * h;
}

}  // namespace

DemoFigure::DemoFigure(uint32_t seed) : seed_(seed) {
    Rng rng{0x5EEDF16Eull ^ (static_cast<uint64_t>(seed) * 0x100000001B3ull)};
    tempo_ = rng.uniform(0.9f, 1.1f);
    travelPeriod_ = rng.uniform(6.0f, 9.0f);
    travelPhase_ = rng.uniform(-0.6f, 0.6f);
    armPhase_[0] = rng.uniform(0.0f, static_cast<float>(kTau));
    armPhase_[1] = armPhase_[0] + rng.uniform(2.0f, 4.3f);
    armSwing_ = rng.uniform(0.8f, 1.2f);
    lean_ = rng.uniform(0.02f, 0.06f);
    // One draw at a time, value, saturation, then hue: the order of a call's
    // arguments is the compiler's to choose, and another compiler (clang, for
    // the browser build) would dress the figure otherwise.
    const auto colour = [&rng](float h0, float h1, float s0, float s1, float v0, float v1, float out[3]) {
        const float v = rng.uniform(v0, v1);
        const float s = rng.uniform(s0, s1);
        const float h = rng.uniform(h0, h1);
        HsvToRgb(h, s, v, out);
    };
    colour(0.0f, 1.0f, 0.55f, 0.85f, 0.7f, 0.95f, shirt_);
    colour(0.0f, 1.0f, 0.3f, 0.6f, 0.25f, 0.45f, trousers_);
    colour(0.04f, 0.09f, 0.3f, 0.55f, 0.55f, 0.95f, skin_);
}

std::vector<DemoFigure::Capsule> DemoFigure::Pose(int width, int height, double seconds, double bpm) const {
    // Figure space: units of the frame height, x to the right from the left
    // edge, y up from the floor line.
    const double aspect = static_cast<double>(width) / std::max(1, height);
    const double floorLine = 0.06;
    // At 120 bpm and a tempo_ of 1 this is 2 beats a second.
    const double beat = seconds * std::max(1.0, bpm) / 60.0 * tempo_;

    // Walk out and back; the figure faces where it goes.
    const double scale = 0.85;  // figure units to frame heights: raised hands stay inside
    // Leaves a margin of 0.3 on either side. A 16:9 picture allows a walk of about 0.59 each way;
    // in a narrow upright one the reach is 0 and the figure dances on the spot.
    const double reach = std::max(0.0, aspect * 0.5 - 0.3);
    const double travelAngle = kTau * seconds / travelPeriod_ + travelPhase_;
    const double cx = aspect * 0.5 + reach * std::sin(travelAngle);
    // The cosine is the rate of change of the sine in cx, so its sign is the direction of travel.
    const double facing = std::cos(travelAngle) >= 0 ? 1.0 : -1.0;

    // One step per beat: the pelvis dips on each step and sways side to side.
    const double step = kPi * beat;
    // `step` grows by pi a beat, so the sway takes two beats to repeat while the doubled angle
    // dips the pelvis once on each.
    const V2 pelvis{cx + 0.025 * std::sin(step), 0.43 + 0.018 * std::cos(2.0 * step)};
    const V2 chest = pelvis + V2{facing * lean_ + 0.012 * std::sin(step + 0.6), 0.27};
    const V2 neckTop = chest + V2{0.0, 0.055};
    const V2 head = neckTop + V2{0.012 * std::sin(step * 0.5 + 1.0), 0.075};

    std::vector<Capsule> caps;
    // Shrinks the figure about the middle of the picture and the floor line, and turns y to run
    // down. At a height of 360 the floor, y = 0, lands at 0.94 * 360 = 338.4.
    auto toPx = [&](V2 p) {
        return V2{(aspect * 0.5 + (p.x - aspect * 0.5) * scale) * height, (1.0 - floorLine - p.y * scale) * height};
    };
    auto add = [&](V2 a, V2 b, double ra, double rb, const float* rgb, float stripes = 0.0f) {
        const V2 pa = toPx(a), pb = toPx(b);
        caps.push_back({static_cast<float>(pa.x), static_cast<float>(pa.y), static_cast<float>(pb.x),
                        static_cast<float>(pb.y), static_cast<float>(ra * scale * height),
                        static_cast<float>(rb * scale * height),
                        rgb[0], rgb[1], rgb[2], stripes});
    };
    const float shoe[3] = {0.12f, 0.1f, 0.09f};
    const float hair[3] = {0.16f, 0.1f, 0.07f};

    // Legs, drawn first (behind the torso). Each foot swings forward while
    // lifted and pushes back while planted, half a cycle apart.
    for (int side = 0; side < 2; ++side) {
        const double s = side == 0 ? -1.0 : 1.0;
        const double ph = step + side * kPi;
        const V2 hip = pelvis + V2{s * 0.048, -0.02};
        const V2 foot{hip.x + s * 0.012 + facing * 0.075 * std::sin(ph), 0.03 + 0.075 * std::max(0.0, std::cos(ph))};
        const V2 knee = MiddleJoint(hip, foot, 0.21, 0.21, facing);
        // The ankle is set exactly one shin length from the knee towards the foot, so the shin
        // keeps its length even when the foot is out of reach.
        const V2 ankle = knee + (foot - knee) * (0.21 / std::max(1e-9, Len(foot - knee)));
        add(hip, knee, 0.052, 0.042, trousers_);
        add(knee, ankle, 0.04, 0.031, trousers_);
        add(ankle, ankle + V2{facing * 0.06, -0.012}, 0.026, 0.024, shoe);
    }

    add(pelvis, chest, 0.072, 0.088, shirt_, 7.0f);
    add(chest, neckTop, 0.034, 0.03, skin_);
    // Hair comes before the face, which covers most of it, and is shifted away from the side the
    // figure faces.
    add(head + V2{-facing * 0.008, 0.012}, head + V2{-facing * 0.004, 0.03}, 0.062, 0.055, hair);
    add(head + V2{0, -0.016}, head + V2{0, 0.012}, 0.058, 0.056, skin_);

    // Arms: they rise and fall over each bar of four beats and bounce on
    // every beat, each with its own phase.
    for (int side = 0; side < 2; ++side) {
        const double s = side == 0 ? -1.0 : 1.0;
        const double ph = armPhase_[side];
        const V2 shoulder = chest + V2{s * 0.09, -0.008};
        const double raise = 0.5 + 0.5 * std::sin(kTau * beat / 4.0 + ph);
        // An angle measured from hanging straight down: 0 is down, a quarter turn points outwards,
        // a half turn straight up. `bend` turns the forearm 0.3 to 1.2 radians further the same
        // way.
        const double swing = 0.25 + armSwing_ * (0.35 + 1.9 * raise) + 0.22 * std::sin(kTau * beat + ph);
        const double bend = 0.3 + 0.9 * (0.5 + 0.5 * std::sin(kTau * beat + 1.7 * ph));
        const V2 upperDir{s * std::sin(swing), -std::cos(swing)};
        const V2 elbow = shoulder + upperDir * 0.14;
        const V2 foreDir{s * std::sin(swing + bend), -std::cos(swing + bend)};
        const V2 wrist = elbow + foreDir * 0.13;
        add(shoulder, elbow, 0.034, 0.029, shirt_, 3.0f);
        add(elbow, wrist, 0.027, 0.022, skin_);
        add(wrist, wrist + foreDir * 0.03, 0.027, 0.025, skin_);
    }
    return caps;
}

Image DemoFigure::Render(int width, int height, double seconds, double bpm) const {
    Image img(width, height);
    if (img.empty()) return img;
    const std::vector<Capsule> caps = Pose(width, height, seconds, bpm);

    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    // Starts inside out, so the first box replaces it; with no box at all the loops below would
    // not run.
    Box all{width, height, -1, -1};
    for (const Capsule& c : caps) {
        // The extra 2 pixels make room for the soft edge, which reaches beyond the radius.
        const float r = std::max(c.ra, c.rb) + 2.0f;
        Box b{static_cast<int>(std::floor(std::min(c.ax, c.bx) - r)), static_cast<int>(std::floor(std::min(c.ay, c.by) - r)),
              static_cast<int>(std::ceil(std::max(c.ax, c.bx) + r)), static_cast<int>(std::ceil(std::max(c.ay, c.by) + r))};
        b.x0 = std::max(b.x0, 0);
        b.y0 = std::max(b.y0, 0);
        b.x1 = std::min(b.x1, width - 1);
        b.y1 = std::min(b.y1, height - 1);
        boxes.push_back(b);
        all.x0 = std::min(all.x0, b.x0);
        all.y0 = std::min(all.y0, b.y0);
        all.x1 = std::max(all.x1, b.x1);
        all.y1 = std::max(all.y1, b.y1);
    }

    // Light from the upper left, towards the viewer (y runs down in pixels).
    const float lx = -0.45f, ly = -0.55f, lz = 0.70f;
    const float ln = std::sqrt(lx * lx + ly * ly + lz * lz);

    for (int y = all.y0; y <= all.y1; ++y) {
        for (int x = all.x0; x <= all.x1; ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            float acc[4] = {0, 0, 0, 0};  // premultiplied, composed back to front
            for (size_t i = 0; i < caps.size(); ++i) {
                const Box& b = boxes[i];
                if (x < b.x0 || x > b.x1 || y < b.y0 || y > b.y1) continue;
                const Capsule& c = caps[i];
                const float dx = c.bx - c.ax, dy = c.by - c.ay;
                const float len2 = dx * dx + dy * dy;
                // The position of the nearest point on the axis, 0 at one end and 1 at the other.
                // The clamp below gives round ends, and a capsule without length becomes a disc.
                float t = len2 > 1e-12f ? ((px - c.ax) * dx + (py - c.ay) * dy) / len2 : 0.0f;
                t = std::clamp(t, 0.0f, 1.0f);
                const float vx = px - (c.ax + dx * t), vy = py - (c.ay + dy * t);
                const float dist = std::sqrt(vx * vx + vy * vy);
                const float r = c.ra + (c.rb - c.ra) * t;
                // One pixel wide anti-aliased edge around the signed distance.
                const float cover = std::clamp(0.5f - (dist - r), 0.0f, 1.0f);
                // A pixel centre on the rim has a cover of 0.5; half a pixel further in it is 1,
                // half a pixel further out 0.
                if (cover <= 0.0f) continue;
                // Shade as a round tube: the normal leans out towards the rim.
                float nx = r > 0 ? vx / r : 0.0f, ny = r > 0 ? vy / r : 0.0f;
                const float n2 = nx * nx + ny * ny;
                // In the outer half of the soft edge the distance exceeds the radius. Without
                // scaling back, the normal would be longer than 1 there and the light too strong.
                if (n2 > 1.0f) {
                    const float k = 1.0f / std::sqrt(n2);
                    nx *= k;
                    ny *= k;
                }
                const float nz = std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny));
                const float diffuse = std::max(0.0f, (nx * lx + ny * ly + nz * lz) / ln);
                // Runs from 0.3 in full shadow to 1.1 facing the light, so the colour is cut off
                // at 1 when it is composed below.
                float shade = 0.3f + 0.8f * diffuse;
                // Darkens in bands across the tube, by a factor between 0.72 and 1; `stripes` is
                // the number of bands along its length.
                if (c.stripes > 0.0f) shade *= 0.86f + 0.14f * std::cos(static_cast<float>(kTau) * c.stripes * t);
                const float col[3] = {c.r * shade, c.g * shade, c.b * shade};
                const float inv = 1.0f - cover;
                for (int k = 0; k < 3; ++k) acc[k] = std::min(1.0f, col[k]) * cover + acc[k] * inv;
                acc[3] = cover + acc[3] * inv;
            }
            if (acc[3] <= 0.0f) continue;
            uint8_t* p = img.at(x, y);
            const int a = static_cast<int>(std::lround(std::min(1.0f, acc[3]) * 255.0f));
            // Colour is held to at most alpha, as a premultiplied pixel requires, even where
            // rounding would lift it above.
            for (int k = 0; k < 3; ++k)
                p[k] = static_cast<uint8_t>(std::min(a, static_cast<int>(std::lround(acc[k] * 255.0f))));
            p[3] = static_cast<uint8_t>(a);
        }
    }
    return img;
}

}  // namespace render
