// The built-in demo input: a synthetic keyed performer. A figure built from
// soft shaded capsules (head, neck, torso, arms, hands, legs, feet) dances to
// the beat and steps back and forth across the frame over a fully transparent
// background, so an effect that keys on alpha, follows motion or reacts to the
// body's movement has something real to work on.
//
// The picture is a pure function of (seed, size, time, bpm): the same frame
// always comes out the same. It is drawn on the CPU, anti-aliased, and handed
// out premultiplied, top-down rows.
#pragma once

#include "tools/media/Image.h"

#include <cstdint>
#include <vector>

namespace render {

class DemoFigure {
public:
    explicit DemoFigure(uint32_t seed = 1);

    // One frame at `seconds` of the dance, `bpm` beats per minute.
    Image Render(int width, int height, double seconds, double bpm) const;

    // A capsule of the figure: a segment from a to b with radii ra and rb, in
    // pixels (y down), and its straight colour. Exposed so tests can check
    // that alpha follows the body.
    struct Capsule {
        float ax, ay, bx, by;
        float ra, rb;
        float r, g, b;
        float stripes;  // cycles of a light stripe pattern along the axis; 0 = plain
    };
    std::vector<Capsule> Pose(int width, int height, double seconds, double bpm) const;

private:
    uint32_t seed_;
    // Per-seed character of the dance and the costume.
    float tempo_ = 1.0f;        // step rate factor on the beat
    float travelPeriod_ = 7.0f; // seconds for a full walk out and back
    float travelPhase_ = 0.0f;
    float armPhase_[2] = {0, 0};
    float armSwing_ = 1.0f;
    float lean_ = 0.0f;
    float shirt_[3] = {0.8f, 0.2f, 0.2f};
    float trousers_[3] = {0.15f, 0.15f, 0.3f};
    float skin_[3] = {0.9f, 0.7f, 0.55f};
};

}  // namespace render
