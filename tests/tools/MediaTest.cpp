// Frame patterns, premultiplied alpha conversions, files that appear only
// when complete, and the contact sheet's choice of frames.
#include "ToolTestSupport.h"
#include "tools/media/ContactSheet.h"
#include "tools/media/FramePattern.h"
#include "tools/media/Image.h"
#include "tools/media/PendingFile.h"
#include "tools/media/Publisher.h"
#include "tools/media/Subprocess.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <sys/stat.h>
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

// The finished file has the permissions of a plainly created one (the
// process umask applied to 0666), not the owner-only mode of a temporary file.
TEST(PendingFile, FinishedFileFollowsTheUmask) {
    tooltest::TempDir dir;
    const std::string final = dir / "out.png";
    const mode_t old = ::umask(022);
    PendingFile f;
    std::string error;
    const bool created = f.create(final, &error);
    ::umask(old);
    ASSERT_TRUE(created) << error;
    tooltest::WriteText(f.tempPath(), "data");
    ASSERT_TRUE(f.commit(&error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(final.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

namespace {

// Renders `frames` frames through a one-row sheet of `count` cells (frame i
// opaque with red = i, frame 0 transparent) and reads back the frame number
// each cell shows; `expected` is what the sheet is told beforehand (-1:
// nothing).
std::vector<int> SheetCells(int frames, int count, long expected, Image* sheetOut = nullptr) {
    const int tw = 20, th = 10, gap = 6;
    ContactSheet sheet("unused.png", count, count, tw);
    if (expected >= 0) sheet.expect(expected);
    std::string error;
    for (int i = 0; i < frames; ++i) {
        Image f(40, 20);
        for (size_t p = 0; p < f.px.size(); p += 4) {
            f.px[p] = static_cast<uint8_t>(i);
            f.px[p + 3] = i == 0 ? 0 : 255;
        }
        EXPECT_TRUE(sheet.write(f, i, &error)) << error;
    }
    const Image img = sheet.compose();
    std::vector<int> shown;
    if (img.empty()) return shown;
    const int cells = (img.width - gap) / (tw + gap);
    for (int k = 0; k < cells; ++k) {
        const uint8_t* p = img.at(gap + k * (tw + gap) + tw / 2, gap + th / 2);
        EXPECT_EQ(p[1], k == 0 ? p[0] : 0) << "cell " << k;
        shown.push_back(k == 0 ? 0 : p[0]);
    }
    if (sheetOut) *sheetOut = img;
    return shown;
}

}  // namespace

TEST(ContactSheet, KnownFrameCountGivesExactlyEvenlySpacedCells) {
    struct Case {
        int frames, count;
        std::vector<int> want;
    };
    const Case cases[] = {
        {100, 4, {0, 33, 66, 99}},
        {60, 8, {0, 8, 17, 25, 34, 42, 51, 59}},
        {90, 12, {0, 8, 16, 24, 32, 40, 49, 57, 65, 73, 81, 89}},
        {3, 5, {0, 1, 2}},  // fewer frames than cells: every frame once
        {1, 4, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames in " + std::to_string(c.count));
        EXPECT_EQ(SheetCells(c.frames, c.count, c.frames), c.want);
    }
}

TEST(ContactSheet, UnknownOrWrongFrameCountStillSpansFirstToLastOverACheckerboard) {
    // Told nothing, or told more frames than came (an input that ended
    // early): the cells are the kept frames nearest to even spacing.
    for (long expected : {-1L, 250L}) {
        SCOPED_TRACE(expected);
        const int frames = 100, count = 5;
        Image img;
        const std::vector<int> shown = SheetCells(frames, count, expected, &img);
        ASSERT_EQ(shown.size(), static_cast<size_t>(count));
        // The first cell is frame 0, transparent: the checkerboard shows,
        // in two shades of grey.
        const int gap = 6;
        const uint8_t* a = img.at(gap + 1, gap + 1);
        const uint8_t* b = img.at(gap + 9, gap + 1);
        EXPECT_EQ(a[0], a[1]);
        EXPECT_NE(a[0], b[0]);
        EXPECT_EQ(shown.back(), frames - 1) << "the last frame closes the sheet";
        for (size_t k = 1; k < shown.size(); ++k) {
            EXPECT_NEAR(shown[k], k * (frames - 1) / double(count - 1), 8.0) << "cell " << k;
            EXPECT_GT(shown[k], shown[k - 1]);
        }
    }
}

TEST(ReadPng, TakesStoredSampleValuesFromEveryKindOfPng) {
    // Mid grey at half opacity (or opaque where the kind has no alpha), in
    // the pixel layouts PNG allows; ffmpeg writes them without gamma chunks.
    struct Case {
        const char* pixFmt;
        int alpha;
    };
    const Case cases[] = {{"rgba", 128},     {"rgb24", 255}, {"rgba64be", 128}, {"rgb48be", 255},
                          {"gray16be", 255}, {"gray", 255},  {"ya8", 128},      {"ya16be", 128}};
    tooltest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixFmt);
        const std::string path = dir / (std::string(c.pixFmt) + ".png");
        std::string out, line, error;
        int code = 0;
        ASSERT_TRUE(RunCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=0x808080@0.5:s=6x4,format=rgba", "-frames:v", "1", "-pix_fmt", c.pixFmt, path},
                               &out, &code, &line, &error))
            << error;
        ASSERT_EQ(code, 0) << line;
        Image img;
        ASSERT_TRUE(ReadPng(path, img, &error)) << error;
        ASSERT_EQ(img.width, 6);
        ASSERT_EQ(img.height, 4);
        const uint8_t* p = img.at(3, 2);
        EXPECT_NEAR(p[0], 128, 1);
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_NEAR(p[3], c.alpha, 1);
    }
}

TEST(ReadPng, ExpandsPalettesWithTransparencyAndOneBitGrey) {
    tooltest::TempDir dir;
    // A 4x1 palette picture (entries: opaque red, half-transparent green,
    // and a third colour without a tRNS entry) and a 1-bit grey one.
    auto write = [](const std::string& path, int depth, int type, const std::vector<uint8_t>& row,
                    const std::vector<png_color>& palette, const std::vector<uint8_t>& trns) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, 4, 1, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
        png_write_info(png, info);
        png_write_row(png, row.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
    };
    write(dir / "pal.png", 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 1}, {{255, 0, 0}, {0, 200, 0}, {10, 20, 30}}, {255, 128});
    write(dir / "bit.png", 1, PNG_COLOR_TYPE_GRAY, {0xA0}, {}, {});  // 1, 0, 1, 0

    Image img;
    std::string error;
    ASSERT_TRUE(ReadPng(dir / "pal.png", img, &error)) << error;
    const uint8_t expected[4][4] = {{255, 0, 0, 255}, {0, 200, 0, 128}, {10, 20, 30, 255}, {0, 200, 0, 128}};
    for (int x = 0; x < 4; ++x)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(img.at(x, 0)[k], expected[x][k]) << "pixel " << x << " channel " << k;
    ASSERT_TRUE(ReadPng(dir / "bit.png", img, &error)) << error;
    for (int x = 0; x < 4; ++x) {
        const uint8_t v = x % 2 == 0 ? 255 : 0;
        EXPECT_EQ(img.at(x, 0)[0], v);
        EXPECT_EQ(img.at(x, 0)[2], v);
        EXPECT_EQ(img.at(x, 0)[3], 255);
    }
}

// Pictures beyond the largest side the tool reads are refused with their size
// and the limit; one at the limit reads.
TEST(ReadPng, APictureTooLargeSaysSoAndNamesTheLimit) {
    tooltest::TempDir dir;
    struct Case {
        png_uint_32 w, h;
    };
    const Case cases[] = {{20000, 20000}, {16385, 1}, {1, 16385}, {16384, 1}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(size);
        const std::string path = dir / (size + ".png");
        // The header is all the reader needs to refuse; a picture at the
        // limit gets its (one) row.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, c.w, c.h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const bool fits = c.w <= 16384 && c.h <= 16384;
        if (fits) {
            std::vector<uint8_t> row(c.w, 200);
            for (png_uint_32 y = 0; y < c.h; ++y) png_write_row(png, row.data());
            png_write_end(png, nullptr);
        }
        png_destroy_write_struct(&png, &info);
        std::fclose(f);

        Image img;
        std::string error;
        const bool ok = ReadPng(path, img, &error);
        EXPECT_EQ(ok, fits) << error;
        if (fits) {
            EXPECT_EQ(img.width, static_cast<int>(c.w));
            EXPECT_EQ(img.at(static_cast<int>(c.w) - 1, 0)[0], 200);
        } else {
            EXPECT_NE(error.find("is " + size + ", larger than the 16384x16384"), std::string::npos) << error;
        }
    }
}

namespace {

// A finished temporary file for `final` holding `text`.
PendingFile Pending(const std::string& final, const std::string& text) {
    PendingFile f;
    std::string error;
    EXPECT_TRUE(f.create(final, &error)) << error;
    tooltest::WriteText(f.tempPath(), text);
    return f;
}

}  // namespace

// Files put in place together: all replace what stood there, or, when one
// cannot be put in place, every earlier one is undone: the files that stood
// there come back, the new ones go, and no temporary or kept-aside file stays.
TEST(Publisher, PutsEveryFileInPlaceOrNone) {
    tooltest::TempDir dir;
    tooltest::WriteText(dir / "old.mp4", "ORIGINAL");
    tooltest::WriteText(dir / "seq_2.png", "ORIGINAL 2");
    {
        Publisher batch;
        batch.add(Pending(dir / "old.mp4", "new video"));
        batch.add(Pending(dir / "fresh.png", "new picture"));
        batch.add(Pending(dir / "seq_2.png", "new frame"));
        // The last one's name is taken by a folder after its file was made.
        batch.add(Pending(dir / "late/blocked.png", "never"));
        std::filesystem::create_directories(dir / "late/blocked.png");
        std::string error;
        EXPECT_FALSE(batch.commit(&error));
        EXPECT_NE(error.find("blocked.png"), std::string::npos) << error;
    }
    EXPECT_EQ(tooltest::ReadText(dir / "old.mp4"), "ORIGINAL");
    EXPECT_EQ(tooltest::ReadText(dir / "seq_2.png"), "ORIGINAL 2");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"old.mp4", "seq_2.png"}));

    // The same outputs, one of them named twice, succeed together.
    Publisher batch;
    batch.add(Pending(dir / "old.mp4", "new video"));
    batch.add(Pending(dir / "fresh.png", "first"));
    batch.add(Pending(dir / "fresh.png", "second"));
    std::vector<std::string> created;
    std::string error;
    ASSERT_TRUE(batch.commit(&error, &created)) << error;
    EXPECT_EQ(tooltest::ReadText(dir / "old.mp4"), "new video");
    EXPECT_EQ(tooltest::ReadText(dir / "fresh.png"), "second");
    EXPECT_EQ(created, (std::vector<std::string>{dir / "fresh.png"})) << "only the name where nothing stood";
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"fresh.png", "old.mp4", "seq_2.png"}));
}

// A failure after an output named twice was put in place twice restores the
// user's file, not the batch's first version of it.
TEST(Publisher, UndoesAnOutputNamedTwiceBackToTheUsersFile) {
    tooltest::TempDir dir;
    tooltest::WriteText(dir / "out.png", "ORIGINAL");
    Publisher batch;
    batch.add(Pending(dir / "out.png", "first"));
    batch.add(Pending(dir / "out.png", "second"));
    batch.add(Pending(dir / "blocked", "never"));
    std::filesystem::create_directories(dir / "blocked");
    std::string error;
    EXPECT_FALSE(batch.commit(&error));
    EXPECT_EQ(tooltest::ReadText(dir / "out.png"), "ORIGINAL");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"out.png"}));
}
