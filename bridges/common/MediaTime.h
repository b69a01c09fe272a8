// The media time a client hands a bridge, with its rounding taken away.
//
// Clients keep time in whole units: GStreamer in nanoseconds (a frame at
// 30 fps lasts 33,333,333 ns), OBS likewise, ffmpeg in its stream's time
// base. Their time for frame n of a clip at an integer rate (or any rate
// whose frames fall on multiples of 1/q s for a small q) is therefore a few
// nanoseconds off n / rate, and a look quantised on the clock (a pattern
// re-drawn ten times a second) flips at exactly such times: the same frame
// would look different from one host to the next. A time within a
// microsecond of a fraction p / q with q up to kLargestDenominator becomes
// that fraction, computed as p / q in doubles, which is the very value a host
// computing frame / rate gets; the smallest such q is taken. Any other time
// is kept as it is (it moves by less than a microsecond either way).
#pragma once

#include <cmath>

namespace bridge {

constexpr double kFrameTimeTolerance = 1e-6;  // seconds
// Fractions with denominators up to 700 lie more than 2 µs apart, so at most
// one is within the tolerance of any time: the one taken is never a matter of
// which is tried first. (Every integer rate up to 700 fps is covered.)
constexpr int kLargestDenominator = 700;

inline double MediaFrameTime(double seconds) {
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e9) return seconds;
    for (int q = 1; q <= kLargestDenominator; ++q) {
        const double p = std::round(seconds * q);
        const double exact = p / q;
        if (std::fabs(exact - seconds) < kFrameTimeTolerance) return exact;
    }
    return seconds;
}

}  // namespace bridge
