// The effect as a layer over other footage: the demo figure through the real
// module in a table of looks (the defaults, rays alone, dots alone, full
// scatter, and the glowing debris materials), each frame laid over black and
// over 50 % grey.
//  - Over black the looks without debris give the pictures stored in
//    pictures/over_black_*.png, within one level: the premultiplied colour,
//    which is all that shows over black, does not move when only the alpha
//    does.
//  - Over grey, a pixel that only rays or sparkles reach is never darker than
//    the grey, and a pixel that debris of a glowing material reaches is never
//    darker than the same frame without the debris (one level of rounding).
// Which lights reach a pixel is told by rendering the same look without dots
// ("Density" 0) and without debris as well: dots are laid over the rays and
// sparkles, and debris over (or under) the effect, so a pixel that neither
// changes holds only rays and sparkles.
#include "tests/tools/ToolTestSupport.h"
#include "tools/media/DemoFigure.h"
#include "tools/media/Image.h"
#include "tools/media/PluginRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#ifndef ZYN_PICTURE_DIR
#error "ZYN_PICTURE_DIR names the folder of the reference pictures"
#endif

namespace {

using render::Image;

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr double kFps = 30.0;
constexpr double kBpm = 120.0;
constexpr int kFrames = 24;
const int kCompared[] = {12, 23};
constexpr double kGrey = 0.5;
constexpr double kLevel = 1.0 / 255.0;

struct Look {
    const char* name;
    std::vector<const char*> settings;  // NAME=VALUE, as ffgl-render --set takes them
    bool rays;    // the fan is drawn: many pixels hold rays alone
    bool debris;  // the look sheds debris of a glowing material
};

void PrintTo(const Look& l, std::ostream* os) { *os << l.name; }

std::vector<Look> Looks() {
    return {
        {"defaults", {}, true, false},
        {"rays", {"Rays=1", "Density=0"}, true, false},
        {"dots", {"Density=1", "Rays=0"}, false, false},
        {"scatter", {"Scatter=1"}, true, false},
        {"debris_light", {"Material=Light", "Debris=0.8"}, true, true},
        {"debris_sparks", {"Material=Sparks", "Debris=0.8"}, true, true},
        {"debris_fire", {"Material=Gas Fire", "Debris=0.8"}, true, true},
    };
}

// The frames of kCompared for one look, premultiplied as the module draws them.
std::vector<Image> Render(const std::vector<const char*>& words) {
    render::PluginRunner runner;
    std::string err;
    std::vector<Image> out;
    EXPECT_TRUE(runner.load(tooltest::RealModule(), &err)) << err;
    EXPECT_TRUE(runner.createContext(&err)) << err;
    EXPECT_TRUE(runner.instantiate(kWidth, kHeight, &err)) << err;
    if (!err.empty()) return out;
    std::vector<render::ParamSetting> settings;
    for (const char* s : words) {
        render::ParamSetting one;
        EXPECT_TRUE(render::ResolveSetting(runner.params(), s, one, &err)) << err;
        settings.push_back(one);
    }
    const render::DemoFigure figure(1);
    for (int f = 0; f < kFrames; ++f) {
        const double t = f / kFps;
        Image frame;
        EXPECT_TRUE(runner.renderFrame(figure.Render(kWidth, kHeight, t, kBpm), t, static_cast<float>(kBpm),
                                       render::BarPhase(t, kBpm), settings, frame, &err))
            << err;
        if (std::find(std::begin(kCompared), std::end(kCompared), f) != std::end(kCompared)) out.push_back(frame);
    }
    return out;
}

std::vector<const char*> With(std::vector<const char*> words, std::vector<const char*> more) {
    words.insert(words.end(), more.begin(), more.end());  // a later setting wins
    return words;
}

double Luma(const double c[3]) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// A premultiplied pixel over an opaque grey.
void LaidOverGrey(const uint8_t* p, double out[3]) {
    for (int k = 0; k < 3; ++k) out[k] = p[k] / 255.0 + kGrey * (1.0 - p[3] / 255.0);
}

bool Same(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 4) == 0; }

std::string OverBlackPath(const std::string& name, int frame) {
    return std::string(ZYN_PICTURE_DIR) + "/over_black_" + name + "_f" + std::to_string(frame) + ".png";
}

class OverGrey : public testing::TestWithParam<Look> {};

TEST_P(OverGrey, OverBlackAsStoredAndNoLightDarkensTheGrey) {
    const Look& look = GetParam();
    ::setenv("FX_DEMO_CLOCK", "1", 1);  // the effect clock follows the host time of each frame
    const std::vector<Image> full = Render(look.settings);
    const std::vector<Image> noDots = Render(With(look.settings, {"Density=0"}));
    const std::vector<Image> bare = Render(With(look.settings, {"Density=0", "Debris=0"}));
    ASSERT_EQ(full.size(), std::size(kCompared));
    ASSERT_EQ(noDots.size(), full.size());
    ASSERT_EQ(bare.size(), full.size());
    const bool update = std::getenv("ZYN_UPDATE_PICTURES") != nullptr;

    int debrisSeen = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        const int frame = kCompared[i];
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Over black: the premultiplied colour, opaque.
        Image black = full[i];
        for (size_t p = 0; p < black.px.size(); p += 4) black.px[p + 3] = 255;
        std::string err;
        // Debris reads the effect's alpha (where a piece may be born, how
        // much of a piece behind the effect shows through it, the colour a
        // glowing piece takes from the light it is born on), so its picture
        // over black follows the alpha; the picture references hold it.
        if (look.debris) {
        } else if (update) {
            ASSERT_TRUE(render::WritePng(OverBlackPath(look.name, frame), black, &err)) << err;
        } else {
            Image want;
            ASSERT_TRUE(render::ReadPng(OverBlackPath(look.name, frame), want, &err))
                << err << " (run with ZYN_UPDATE_PICTURES=1 to make it)";
            ASSERT_EQ(want.width, kWidth);
            ASSERT_EQ(want.height, kHeight);
            int off = 0, worst = 0;
            for (size_t p = 0; p < black.px.size(); ++p) {
                const int d = std::abs(int(black.px[p]) - int(want.px[p]));
                worst = std::max(worst, d);
                off += d > 1;
            }
            EXPECT_EQ(off, 0) << "values more than one level off over black, at most " << worst;
        }

        int lightOnly = 0, darker = 0, debrisPixels = 0, debrisDarker = 0;
        double worstDark = 0.0, worstDebris = 0.0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* f = full[i].at(x, y);
                const uint8_t* n = noDots[i].at(x, y);
                const uint8_t* b = bare[i].at(x, y);
                double g[3], gb[3];
                if (Same(f, n) && Same(n, b) && f[3] > 0) {
                    ++lightOnly;
                    LaidOverGrey(f, g);
                    const double d = kGrey - Luma(g);
                    if (d > kLevel) ++darker;
                    worstDark = std::max(worstDark, d);
                }
                // Debris in the bottom rows may lay its contact shadow,
                // which is meant to darken the floor.
                if (look.debris && !Same(n, b) && y < kHeight * 0.9) {
                    ++debrisPixels;
                    LaidOverGrey(n, g);
                    LaidOverGrey(b, gb);
                    const double d = Luma(gb) - Luma(g);
                    if (d > kLevel) ++debrisDarker;
                    worstDebris = std::max(worstDebris, d);
                }
            }
        if (look.rays) {
            EXPECT_GT(lightOnly, 500) << "too few pixels of rays or sparkles alone: the check sees little";
        }
        EXPECT_EQ(darker, 0) << "of " << lightOnly << " pixels of rays or sparkles alone, " << darker
                             << " are darker than the grey, by up to " << worstDark * 255.0 << " levels";
        if (look.debris) {
            debrisSeen += debrisPixels;
            EXPECT_EQ(debrisDarker, 0) << "of " << debrisPixels << " pixels the debris reaches, " << debrisDarker
                                       << " are darker over grey than without it, by up to " << worstDebris * 255.0
                                       << " levels";
        }
        std::printf("%s, frame %d: %d pixels of rays or sparkles alone (%d darker than the grey), %d reached by "
                    "debris (%d darker than without it)\n",
                    look.name, frame, lightOnly, darker, debrisPixels, debrisDarker);
    }
    if (look.debris) {
        EXPECT_GT(debrisSeen, 10) << "the debris drew almost nothing: the check sees little";
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, OverGrey, testing::ValuesIn(Looks()),
                         [](const testing::TestParamInfo<Look>& p) { return std::string(p.param.name); });

}  // namespace
