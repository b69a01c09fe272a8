// The effect's picture, frame by frame, against stored references: the demo
// figure through a few parameter sets that reach every stage of a frame
// (defaults with generic inertia, debris in two materials, the 3D relief,
// motion reveal, half render scale). Work on speed must leave these pictures
// as they are; a change of look updates the references on purpose, in the
// same commit, by running this test with ZYN_UPDATE_PICTURES=1.
//
// Equal means equal bytes. The only slack is one 8-bit level on a handful of
// pixels, where a reordered float sum can move a rounding; the failure lists
// every pixel that differs.
#include "tests/tools/ToolTestSupport.h"
#include "tools/media/DemoFigure.h"
#include "tools/media/Image.h"
#include "tools/media/PluginRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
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
constexpr int kMaxOneLevelPixels = 8;

struct PictureCase {
    const char* name;
    std::vector<const char*> settings;  // NAME=VALUE, as ffgl-render --set takes them
    int frames;                         // frames rendered from t = 0, in order
    std::vector<int> compared;          // the frames held against a reference
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

std::vector<PictureCase> Cases() {
    return {
        {"defaults", {}, 12, {3, 11}},
        {"debris_sand", {"Material=Auto", "Debris=0.8"}, 24, {12, 23}},
        {"debris_solid", {"Material=Solid", "Debris=0.8", "Speed=2"}, 24, {12, 23}},
        {"studio3d", {"Studio_3D=0.8", "Volume_3D=0.6"}, 8, {7}},
        {"reveal", {"Motion_Mode=Motion", "Motion=1"}, 12, {11}},
        {"half_scale", {"Render_Scale=50%", "Inertia=0"}, 8, {7}},
        // Every other piece shape once: flutter, drops, glow, sparks and the
        // quantised digital blocks each take paths of their own.
        {"debris_fragment", {"Material=Fragment", "Debris=0.8"}, 24, {23}},
        {"debris_leaf", {"Material=Leaf Paper", "Debris=0.8"}, 24, {23}},
        {"debris_water", {"Material=Water", "Debris=0.8"}, 24, {23}},
        {"debris_fire", {"Material=Gas Fire", "Debris=0.8"}, 24, {23}},
        {"debris_light", {"Material=Light", "Debris=0.8"}, 24, {23}},
        {"debris_sparks", {"Material=Sparks", "Debris=0.8"}, 24, {23}},
        {"debris_digital", {"Material=Digital", "Debris=0.8"}, 24, {23}},
    };
}

std::string ReferencePath(const std::string& name, int frame) {
    return std::string(ZYN_PICTURE_DIR) + "/" + name + "_f" + std::to_string(frame) + ".png";
}

// What differs between two pictures of the same size; empty when they match
// within the slack. `withinSlack`, when given, receives the number of pixels
// one level off in a picture that passes.
std::string Compare(const Image& want, const Image& got, int* withinSlack = nullptr) {
    if (withinSlack) *withinSlack = 0;
    if (want.width != got.width || want.height != got.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", reference " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    int oneLevel = 0, more = 0, worst = 0;
    std::ostringstream list;
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const uint8_t* a = want.at(x, y);
            const uint8_t* b = got.at(x, y);
            int d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(int(a[k]) - int(b[k])));
            if (d == 0) continue;
            worst = std::max(worst, d);
            (d == 1 ? oneLevel : more)++;
            if (oneLevel + more <= 12)
                list << "\n  (" << x << "," << y << ") got " << int(b[0]) << " " << int(b[1]) << " " << int(b[2])
                     << " " << int(b[3]) << ", reference " << int(a[0]) << " " << int(a[1]) << " " << int(a[2])
                     << " " << int(a[3]);
        }
    if (more == 0 && oneLevel <= kMaxOneLevelPixels) {
        if (withinSlack) *withinSlack = oneLevel;
        return "";
    }
    std::ostringstream out;
    out << (oneLevel + more) << " pixels differ (" << oneLevel << " by one level, " << more
        << " by more; worst " << worst << " levels), first ones (x, y from the top, premultiplied RGBA):"
        << list.str();
    return out.str();
}

class PictureRegression : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureRegression, FramesMatchTheReference) {
    const PictureCase& pc = GetParam();
    const bool update = std::getenv("ZYN_UPDATE_PICTURES") != nullptr;
    // The effect clock follows the host time sent with each frame.
    ::setenv("FX_DEMO_CLOCK", "1", 1);

    render::PluginRunner runner;
    std::string err;
    ASSERT_TRUE(runner.load(tooltest::RealModule(), &err)) << err;
    ASSERT_TRUE(runner.createContext(&err)) << err;
    ASSERT_TRUE(runner.instantiate(kWidth, kHeight, &err)) << err;

    std::vector<render::ParamSetting> settings;
    for (const char* s : pc.settings) {
        render::ParamSetting one;
        ASSERT_TRUE(render::ResolveSetting(runner.params(), s, one, &err)) << err;
        settings.push_back(one);
    }

    const render::DemoFigure figure(1);
    int checked = 0;
    for (int f = 0; f < pc.frames; ++f) {
        const double t = f / kFps;
        Image out;
        ASSERT_TRUE(runner.renderFrame(figure.Render(kWidth, kHeight, t, kBpm), t, static_cast<float>(kBpm),
                                       render::BarPhase(t, kBpm), settings, out, &err))
            << err;
        if (std::find(pc.compared.begin(), pc.compared.end(), f) == pc.compared.end()) continue;
        const std::string path = ReferencePath(pc.name, f);
        if (update) {
            ASSERT_TRUE(render::WritePng(path, out, &err)) << err;
            std::printf("wrote %s\n", path.c_str());
            continue;
        }
        Image want;
        ASSERT_TRUE(render::ReadPng(path, want, &err)) << err << " (run with ZYN_UPDATE_PICTURES=1 to make it)";
        int slack = 0;
        const std::string diff = Compare(want, out, &slack);
        EXPECT_TRUE(diff.empty()) << pc.name << ", frame " << f << ": " << diff;
        // Passing with a rounding moved is worth seeing before it adds up.
        if (slack > 0) std::printf("%s, frame %d: %d pixels one level off (within the slack)\n", pc.name, f, slack);
        ++checked;
    }
    if (!update) {
        EXPECT_EQ(checked, static_cast<int>(pc.compared.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, PictureRegression, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PictureCase>& p) { return std::string(p.param.name); });

// The comparison itself: equal bytes pass, one level on a few pixels
// passes, anything more fails and says where.
TEST(PictureCompare, SlackIsOneLevelOnAHandfulOfPixels) {
    Image ref(16, 16);
    for (size_t i = 0; i < ref.px.size(); ++i) ref.px[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(Compare(ref, ref), "");

    Image few = ref;
    for (int i = 0; i < kMaxOneLevelPixels; ++i) few.at(i, 3)[1] ^= 1;
    int slack = -1;
    EXPECT_EQ(Compare(ref, few, &slack), "");
    EXPECT_EQ(slack, kMaxOneLevelPixels);

    Image many = few;
    many.at(0, 9)[0] ^= 1;
    EXPECT_NE(Compare(ref, many).find((std::to_string(kMaxOneLevelPixels + 1) + " pixels differ")), std::string::npos);

    Image two = ref;
    two.at(5, 6)[3] = static_cast<uint8_t>(two.at(5, 6)[3] + 2);
    const std::string d = Compare(ref, two);
    EXPECT_NE(d.find("1 pixels differ (0 by one level, 1 by more; worst 2 levels)"), std::string::npos) << d;
    EXPECT_NE(d.find("(5,6)"), std::string::npos) << d;

    EXPECT_NE(Compare(ref, Image(16, 8)), "");
}

}  // namespace
