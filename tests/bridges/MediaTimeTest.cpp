// A client's media time a little off a frame time becomes that frame time,
// exactly as a host computing frame / rate has it; other times stay put.
#include "bridges/common/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(MediaFrameTime, WholeNanosecondsOfAFrameTimeGiveTheExactFrameTime) {
    struct Case {
        const char* what;
        double given, want;
    };
    const double day = 86400.0;
    const Case cases[] = {
        {"30 fps, frame 3, accumulated 33,333,333 ns", 3 * 33333333e-9, 3 / 30.0},
        {"30 fps, frame 1", 33333333e-9, 1 / 30.0},
        {"24 fps, frame 12 a nanosecond short", 0.499999999, 12 / 24.0},
        {"24 fps, frame 1", 41666666e-9, 1 / 24.0},
        {"60 fps, frame 6", 99999996e-9, 6 / 60.0},
        {"240 fps, frame 7", 29166666e-9, 7 / 240.0},
        {"hour 24 at 30 fps, 3 ns short", (day * 30 + 1) / 30.0 - 3e-9, (day * 30 + 1) / 30.0},
        {"before the start", -41666666e-9, -1 / 24.0},
        {"an exact frame time is kept", 5 / 30.0, 5 / 30.0},
        {"2 us off any frame time is kept", 0.1 + 2.5e-6, 0.1 + 2.5e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bridge::MediaFrameTime(c.given), c.want);
        EXPECT_LT(std::fabs(bridge::MediaFrameTime(c.given) - c.given), bridge::kFrameTimeTolerance);
    }
    // What is no time at all passes unchanged.
    EXPECT_TRUE(std::isnan(bridge::MediaFrameTime(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(bridge::MediaFrameTime(-3.7e17), -3.7e17);
}

}  // namespace
