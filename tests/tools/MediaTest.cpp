// Frame patterns, premultiplied alpha conversions, files that appear only
// when complete, and the contact sheet's choice of frames.
#include "ToolTestSupport.h"
#include "tools/Media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace render;

TEST(FramePattern, AcceptsOneNumberConversionOnly) {
    struct Case {
        const char* text;
        bool ok;
        const char* seven;  // the name of frame 7
    };
    const Case cases[] = {
        {"f_%04d.png", true, "f_0007.png"},
        {"f_%d.png", true, "f_7.png"},
        {"100%%/shot_%03d.png", true, "100%/shot_007.png"},
        {"f_%d_%d.png", false, ""},
        {"f_%s.png", false, ""},
        {"f_%4d.png", false, ""},  // space padding would make names with blanks
        {"f_%n.png", false, ""},
        {"plain.png", false, ""},
        {"f_%", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FramePattern p;
        std::string error;
        EXPECT_EQ(p.parse(c.text, &error), c.ok);
        if (c.ok)
            EXPECT_EQ(p.format(7), c.seven);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(Premultiplied, RoundTripLosesOnlyWhatAlphaCannotHold) {
    Image img(256, 256);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            uint8_t* p = img.at(c, a);
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(255 - c);
            p[2] = static_cast<uint8_t>(c / 2);
            p[3] = static_cast<uint8_t>(a);
        }
    Image pm = img;
    Premultiply(pm);
    Image back = pm;
    Unpremultiply(back);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            const uint8_t* s = img.at(c, a);
            const uint8_t* q = pm.at(c, a);
            const uint8_t* r = back.at(c, a);
            ASSERT_EQ(q[3], a);
            ASSERT_EQ(r[3], a);
            for (int k = 0; k < 3; ++k) {
                ASSERT_LE(q[k], q[3]) << "premultiplied colour never exceeds alpha";
                ASSERT_NEAR(q[k], s[k] * a / 255.0, 0.5 + 1e-9);
                if (a == 0)
                    ASSERT_EQ(r[k], 0);
                else
                    ASSERT_LE(std::abs(r[k] - s[k]), 255.0 / (2.0 * a) + 0.5) << "a=" << a << " c=" << c;
            }
        }
}

TEST(PendingFile, AppearsUnderItsNameOnlyWhenCommitted) {
    tooltest::TempDir dir;
    const std::string final = dir / "sub/out.png";
    {
        PendingFile f;
        std::string error;
        ASSERT_TRUE(f.create(final, &error)) << error;
        EXPECT_TRUE(std::filesystem::exists(f.tempPath()));
        EXPECT_FALSE(std::filesystem::exists(final));
    }  // dropped without commit
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));

    PendingFile f;
    std::string error;
    ASSERT_TRUE(f.create(final, &error)) << error;
    tooltest::WriteText(f.tempPath(), "data");
    ASSERT_TRUE(f.commit(&error)) << error;
    EXPECT_TRUE(std::filesystem::exists(final));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sub"), std::filesystem::directory_iterator()), 1);
}

TEST(ContactSheet, ShowsEvenlySpacedFramesFromFirstToLastOverACheckerboard) {
    // Frame i is opaque with red = i, except frame 0, which is transparent.
    const int frames = 100, tw = 20, th = 10, count = 5, cols = 5;
    ContactSheet sheet("unused.png", count, cols, tw);
    std::string error;
    for (int i = 0; i < frames; ++i) {
        Image f(40, 20);
        for (size_t p = 0; p < f.px.size(); p += 4) {
            f.px[p] = static_cast<uint8_t>(i);
            f.px[p + 3] = i == 0 ? 0 : 255;
        }
        ASSERT_TRUE(sheet.write(f, i, &error));
    }
    const Image img = sheet.compose();
    ASSERT_FALSE(img.empty());
    const int gap = 6;
    std::vector<int> shown;
    for (int k = 1; k < count; ++k) {
        const int x = gap + k * (tw + gap) + tw / 2, y = gap + th / 2;
        shown.push_back(img.at(x, y)[0]);
        EXPECT_EQ(img.at(x, y)[1], 0);
    }
    // The first cell is frame 0, transparent: the checkerboard shows, in
    // two shades of grey.
    const uint8_t* a = img.at(gap + 1, gap + 1);
    const uint8_t* b = img.at(gap + 9, gap + 1);
    EXPECT_EQ(a[0], a[1]);
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(shown.back(), frames - 1) << "the last frame closes the sheet";
    for (size_t k = 0; k < shown.size(); ++k) {
        const double ideal = (k + 1) * (frames - 1) / double(count - 1);
        EXPECT_NEAR(shown[k], ideal, 8.0) << "cell " << k + 1;
        if (k) {
            EXPECT_GT(shown[k], shown[k - 1]);
        }
    }
}
