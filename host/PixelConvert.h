// Pictures between programs that hand over straight-alpha RGBA8 with the top
// row first (frei0r, OBS's CPU frames) and FFGL, whose textures hold
// premultiplied RGBA8 with the bottom row first.
//
// The rounding is the one the render tool uses for its PNG pictures:
// premultiply c' = (c*a + 127) / 255; back, c = min(255, (c'*255 + a/2) / a),
// colour 0 where a = 0, unchanged where a = 255. A straight picture taken
// there and back comes out equal wherever a = 255 and within the rounding of
// an 8-bit alpha elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

// `src`: width*height*4 bytes, straight alpha, top row first. `dst` (same
// size, not overlapping `src`): premultiplied, bottom row first.
void StraightTopDownToPremultipliedBottomUp(const uint8_t* src, int width, int height, uint8_t* dst);

// The way back: `src` premultiplied, bottom row first; `dst` straight, top
// row first. Colour above alpha (not a valid premultiplied value) is clamped.
void PremultipliedBottomUpToStraightTopDown(const uint8_t* src, int width, int height, uint8_t* dst);

// The same conversions in place, rows left where they are: `pixels` RGBA8
// pixels from straight to premultiplied alpha, and back.
void Premultiply(uint8_t* rgba, size_t pixels);
void Unpremultiply(uint8_t* rgba, size_t pixels);

}  // namespace host
