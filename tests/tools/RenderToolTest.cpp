// The ffgl-render executable end to end: the demo through the real effect
// module, pictures, sequences and video in and out, parameters reaching the
// plugin, and a clear refusal, with nothing left behind, for every bad input.
//
// The pass-through fixture module copies its input unchanged, so with it any
// difference between input and output files is the tool's own.
#include "ToolTestSupport.h"
#include "tools/media/Image.h"
#include "tools/media/Subprocess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using render::Image;
using tooltest::RunTool;
using tooltest::TempDir;
using tooltest::ToolResult;

namespace {

// Added to the checks on a run, so that a failure shows the exit code and both streams of the tool
// instead of a bare number.
std::string Show(const ToolResult& r) { return "exit " + std::to_string(r.code) + "\nstderr: " + r.err + "\nstdout: " + r.out; }

// Returns a value, so the fatal ASSERT macros cannot be used here: a failed read is recorded and
// the caller goes on with whatever the image then holds. Check the size before reading pixels
// where that matters.
Image Load(const std::string& path) {
    Image img;
    std::string error;
    EXPECT_TRUE(render::ReadPng(path, img, &error)) << error;
    return img;
}

// A fatal failure in here ends this helper, not the test that called it; the test still counts as
// failed.
void Save(const std::string& path, const Image& img) {
    std::string error;
    ASSERT_TRUE(render::WritePng(path, img, &error)) << error;
}

// Takes straight colour, as PNG files hold it. The loop steps over four bytes per pixel, in the
// order red, green, blue, alpha.
Image Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Image img(w, h);
    for (size_t i = 0; i < img.px.size(); i += 4) {
        img.px[i] = r, img.px[i + 1] = g, img.px[i + 2] = b, img.px[i + 3] = a;
    }
    return img;
}

// ffprobe's answer for the first video stream: key -> value.
std::map<std::string, std::string> Probe(const std::string& path) {
    // With -count_frames ffprobe decodes the stream and reports the frames it really got as
    // nb_read_frames, where the container's header would only repeat what the writer promised.
    std::string out, line, error;
    int code = 0;
    EXPECT_TRUE(render::RunCapture({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                    "stream=codec_name,pix_fmt,width,height,nb_read_frames", "-of",
                                    "default=noprint_wrappers=1", path},
                                   &out, &code, &line, &error))
        << error;
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    // A line such as "width=64" becomes m["width"] = "64". Lines without '=' are skipped, and a
    // key that ffprobe did not print is simply missing from the map.
    for (std::string l; std::getline(in, l);)
        if (const size_t eq = l.find('='); eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
    return m;
}

// Lines "index<TAB>name<TAB>value" printed by --print-values, by name.
std::map<std::string, std::string> Values(const std::string& out) {
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // For "3<TAB>Gain<TAB>7" a is 1 and b is 6, so the name is the 4 characters from 2 and the
        // value is "7". Without any tab a is npos and a + 1 wraps to 0, which does no harm because
        // a is tested before it is used.
        const size_t a = l.find('\t'), b = l.find('\t', a + 1);
        if (a != std::string::npos && b != std::string::npos) m[l.substr(a + 1, b - a - 1)] = l.substr(b + 1);
    }
    return m;
}

// A test-pattern clip made by ffmpeg itself (no render tool involved):
// `frames` frames at 30 fps, 64x36, H.264 with the index at the front.
void MakeClip(const std::string& path, int frames) {
    std::string out, line, error;
    int code = 0;
    // A single encoder thread keeps the file from varying with the number of cores. The tests that
    // cut or damage the clip work at byte positions, so the layout of the file matters to them.
    ASSERT_TRUE(render::RunCapture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                    "testsrc=s=64x36:r=30", "-frames:v", std::to_string(frames), "-c:v", "libx264",
                                    "-threads", "1", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path},
                                   &out, &code, &line, &error))
        << error;
    ASSERT_EQ(code, 0) << line;
}

bool NoPartFiles(const TempDir& dir) {
    // Goes through the subfolders too, since sequences are written into folders of their own. A
    // name counts as soon as ".part" stands anywhere in it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.path().filename().string().find(".part") != std::string::npos) return false;
    return true;
}

}  // namespace

TEST(RenderTool, DemoThroughTheEffectModuleWritesEveryFrameAndASheet) {
    TempDir dir;
    const ToolResult r = RunTool({"--plugin", tooltest::RealModule(), "-i", "demo", "--size", "64x36", "--frames", "3", "-o", dir / "out/f_%04d.png",
                                  "--contact-sheet", dir / "sheet.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    // The top level holds the sequence's folder and the sheet and nothing else, so a temporary
    // file left beside them would fail here.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"out", "sheet.png"}));
    std::vector<std::string> frames;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) frames.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"f_0001.png", "f_0002.png", "f_0003.png"}));
    int lit = 0;
    for (const std::string& f : frames) {
        const Image img = Load(dir / ("out/" + f));
        EXPECT_EQ(img.width, 64);
        EXPECT_EQ(img.height, 36);
        // Starts at byte 3, the alpha of the first pixel, and counts the pixels that are not fully
        // transparent. The count runs over all three frames, so a single empty frame does not fail
        // the test.
        for (size_t i = 3; i < img.px.size(); i += 4) lit += img.px[i] > 0;
    }
    EXPECT_GT(lit, 0) << "the effect drew something over the dancer";
    const Image sheet = Load(dir / "sheet.png");
    // Three frames of 64 pixels side by side take 192, and the sheet must be wider than that.
    EXPECT_GT(sheet.width, 3 * 64);
}

TEST(RenderTool, PngRoundTripKeepsStraightAlphaThroughPremultipliedTextures) {
    TempDir dir;
    // Straight colours at several alphas; a host texture holds them
    // premultiplied, the file gets them back straight.
    const uint8_t alphas[] = {255, 200, 128, 64, 10, 1, 0};
    // Alpha changes along x and colour along y, so the 28 pixels pair each of the seven alphas
    // with each of the four colours.
    Image in(7, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            uint8_t* p = in.at(x, y);
            // Red falls from 200 to 80 down the rows while blue rises from 30 to 180. A picture
            // turned upside down or with red and blue swapped would therefore not match.
            p[0] = static_cast<uint8_t>(200 - 40 * y), p[1] = 100, p[2] = static_cast<uint8_t>(30 + 50 * y);
            p[3] = alphas[x];
        }
    Save(dir / "in.png", in);
    // The input is a still, so both frames look the same and it does not matter which of them the
    // single output file holds.
    const ToolResult r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", dir / "in.png", "--frames", "2", "-o", dir / "out.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    const Image out = Load(dir / "out.png");
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            SCOPED_TRACE(testing::Message() << "alpha " << int(alphas[x]) << " row " << y);
            const uint8_t* a = in.at(x, y);
            const uint8_t* b = out.at(x, y);
            // Premultiplying scales the colours and leaves alpha alone, so alpha must come back
            // exactly.
            ASSERT_EQ(b[3], a[3]);
            // Rounding the premultiplied byte costs up to half a level, and dividing by alpha
            // enlarges that to 255 / (2 * alpha); one more level is allowed for the rounding back.
            // At alpha 128 that is just under 2, at alpha 10 it is 13.75, at alpha 1 it is 128.5.
            // At alpha 0 the colour is gone and must read as 0.
            for (int k = 0; k < 3; ++k) {
                if (a[3] == 0)
                    EXPECT_EQ(b[k], 0);
                else
                    EXPECT_LE(std::abs(b[k] - a[k]), 255.0 / (2.0 * a[3]) + 1.0);
            }
        }
}

TEST(RenderTool, PngSequenceInSequenceOutFrameByFrame) {
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    // One red per frame, with green and blue alike, so a single red byte tells which input frame
    // an output came from. The colours are opaque, so no premultiplying error blurs the
    // comparison.
    const uint8_t reds[] = {250, 120, 10};
    for (int i = 0; i < 3; ++i) Save(dir / ("in/in_" + std::to_string(i + 1) + ".png"), Solid(20, 10, reds[i], 60, 90, 255));

    // Until the input ends.
    ToolResult r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", dir / "in/in_%d.png", "-o", dir / "out/o_%03d.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Without --frames the render stops after the last input file, and without --start-number the
    // output is numbered from 1.
    ASSERT_EQ(names, (std::vector<std::string>{"o_001.png", "o_002.png", "o_003.png"}));
    for (int i = 0; i < 3; ++i) {
        const Image img = Load(dir / ("out/" + names[static_cast<size_t>(i)]));
        EXPECT_EQ(img.at(5, 5)[0], reds[i]) << "frame " << i + 1 << " keeps its place";
    }

    // Fewer frames than the input has, scaled to another size, numbered from 0.
    r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", dir / "in/in_%d.png", "--frames", "2", "--size", "40x20",
                 "--start-number", "0", "-o", dir / "scaled/s_%02d.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    EXPECT_TRUE(std::filesystem::exists(dir / "scaled/s_00.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "scaled/s_01.png"));
    // The input has a third frame, so a missing s_02.png shows that --frames ended the render.
    EXPECT_FALSE(std::filesystem::exists(dir / "scaled/s_02.png"));
    // Numbering from 0 makes s_01.png the second frame, hence reds[1], which is 120. The start
    // number applies to the output names; the input files still begin at in_1.png. Scaling a solid
    // colour leaves it unchanged, so the check can be exact.
    const Image scaled = Load(dir / "scaled/s_01.png");
    EXPECT_EQ(scaled.width, 40);
    EXPECT_EQ(scaled.height, 20);
    EXPECT_EQ(scaled.at(20, 10)[0], reds[1]);
}

TEST(RenderTool, VideoInAndOutThroughFfmpegKeepsAlphaInMov) {
    TempDir dir;
    // Shared by both renders: the same size, frame count and seed draw the same figure, which is
    // what lets the PNG files serve as the reference for the video.
    const std::vector<std::string> demo = {"--plugin", FAKE_COPY_MODULE, "-i", "demo", "--size", "64x36", "--frames", "5",
                                           "--seed", "4"};
    // Works on a copy, so arguments added for one run do not reach the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = demo;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    ToolResult r = RunTool(with({"-o", dir / "ref/r_%d.png"}));
    ASSERT_EQ(r.code, 0) << Show(r);
    // Both videos from one render.
    r = RunTool(with({"-o", dir / "keyed.mov", "-o", dir / "view.mp4"}));
    ASSERT_EQ(r.code, 0) << Show(r);

    // Not const, because the lookups use operator[]: a key that ffprobe did not print reads as an
    // empty string and fails its check instead of throwing.
    auto mov = Probe(dir / "keyed.mov");
    EXPECT_EQ(mov["codec_name"], "prores");
    // ffmpeg's planar YUV formats with an alpha plane have names beginning with "yuva"; plain
    // "yuv" would mean that the alpha was dropped.
    EXPECT_NE(mov["pix_fmt"].find("yuva"), std::string::npos) << "the keyed video carries alpha";
    EXPECT_EQ(mov["nb_read_frames"], "5");
    auto mp4 = Probe(dir / "view.mp4");
    EXPECT_EQ(mp4["codec_name"], "h264");
    EXPECT_EQ(mp4["width"], "64");
    EXPECT_EQ(mp4["nb_read_frames"], "5");

    // Read the keyed video back in: the figure's alpha survives the trip.
    r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", dir / "keyed.mov", "-o", dir / "back/b_%d.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const Image ref = Load(dir / ("ref/r_" + std::to_string(i) + ".png"));
        const Image back = Load(dir / ("back/b_" + std::to_string(i) + ".png"));
        ASSERT_EQ(back.width, ref.width);
        ASSERT_EQ(back.height, ref.height);
        double diff = 0;
        int opaque = 0;
        // Compares alpha alone, because the codec is lossy for colour. The differences are summed
        // over the picture and must average less than 2 levels: with 64 x 36 = 2304 pixels the sum
        // has to stay below 4608.
        for (size_t p = 3; p < ref.px.size(); p += 4) {
            diff += std::abs(ref.px[p] - back.px[p]);
            opaque += ref.px[p] == 255;
        }
        // Guards the average below: two empty pictures would agree perfectly, so the reference
        // must have more than 50 fully opaque pixels.
        EXPECT_GT(opaque, 50);
        EXPECT_LT(diff / (ref.width * ref.height), 2.0);
    }
    // The render ends with the video's fifth frame; the last one is not repeated.
    EXPECT_FALSE(std::filesystem::exists(dir / "back/b_6.png"));
    EXPECT_TRUE(NoPartFiles(dir));
}

TEST(RenderTool, SetByNameDisplayNameAndOptionNameReachesThePlugin) {
    TempDir dir;
    // No output is named here: --print-values is enough for a run. The settings mix cases, and
    // "Studio 3D" with a blank finds the parameter that is printed as Studio_3D.
    ToolResult r = RunTool({"--plugin", tooltest::RealModule(), "--print-values", "--set", "Material=Sand Dust", "--set", "mask source=luma key", "--set",
                            "dot=5", "--set", "Inertia=3", "--set", "Studio 3D=0.5"});
    ASSERT_EQ(r.code, 0) << Show(r);
    auto v = Values(r.out);
    // An option prints as its number and its name. The number comes from the module, which is why
    // Sand Dust is 10 here and 3 in the made-up list of ParamsTest.
    EXPECT_EQ(v["Material"], "10 (Sand Dust)");
    EXPECT_EQ(v["Mask_Source"], "1 (Luma Key)");
    EXPECT_EQ(v["Dot"], "5");
    EXPECT_EQ(v["Inertia"], "3") << "outside its range, passed as given";
    EXPECT_EQ(v["Studio_3D"], "0.5");
    EXPECT_EQ(v["Density"], "0.8") << "untouched parameters keep their defaults";

    // Sent with every frame while rendering, text parameters included.
    r = RunTool({"--plugin", FAKE_COPY_MODULE, "--frames", "2", "--size", "32x18", "-o", dir / "x.png", "--print-values",
                 "--set", "mode select=second choice", "--set", "Label=two words", "--set", "GAIN=7"});
    ASSERT_EQ(r.code, 0) << Show(r);
    v = Values(r.out);
    EXPECT_EQ(v["Mode_Select"], "1 (Second Choice)");
    // Text is printed in quotes, which sets it apart from a number and keeps its blanks visible.
    EXPECT_EQ(v["Label"], "\"two words\"");
    EXPECT_EQ(v["Gain"], "7");
}

TEST(RenderTool, ListParamsShowsEveryParameterWithItsOptions) {
    // No --plugin: the tool finds the module this build made.
    const ToolResult r = RunTool({"--list-params"});
    ASSERT_EQ(r.code, 0) << Show(r);
    // The count is fixed here, so adding a parameter to the effect or removing one means changing
    // this line as well.
    EXPECT_NE(r.out.find("Zyn Glintcast: 23 parameters"), std::string::npos) << r.out;
    for (const char* text : {"Mask_Source", "Mask Source", "Sand Dust", "Luma Key", "0 .. 0.99", "option"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(RenderTool, BenchPrintsFloorPluginAndRatioPerSize) {
    const ToolResult r = RunTool({"--plugin", FAKE_COPY_MODULE, "--bench", "--bench-sizes", "32x18,48x27",
                                  "--bench-frames", "3", "--bench-warmup", "1"});
    ASSERT_EQ(r.code, 0) << Show(r);
    // The line break in front and the blank behind tie the match to the first column of a row; the
    // same size elsewhere in the output does not count.
    for (const char* size : {"\n32x18 ", "\n48x27 "}) {
        const size_t at = r.out.find(size);
        ASSERT_NE(at, std::string::npos) << r.out;
        // The match begins at the line break, so the row starts one character later and runs up to
        // the next break. If the row ends the output, substr stops at the end of the string.
        const std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        // The size also contains an 'x', but a digit follows it there. An 'x' followed by a blank
        // can therefore not come from the first column.
        EXPECT_NE(line.find("x "), std::string::npos) << line;  // the ratio column
    }
}

TEST(RenderTool, EveryBadInputGivesOneLineANonZeroExitAndNoOutput) {
    TempDir dir;
    tooltest::WriteText(dir / "text.png", "this is not a picture");
    tooltest::WriteText(dir / "junk.mp4", "this is not a video either");
    tooltest::WriteText(dir / "text.so", "not a library");
    {
        // A module copied only in part: its first 4 KB.
        std::ifstream whole(tooltest::RealModule(), std::ios::binary);
        // The start of the module is intact, unlike text.so, and the case that uses it expects a
        // message of its own about a module that is not whole.
        std::string head(4096, '\0');
        whole.read(head.data(), static_cast<std::streamsize>(head.size()));
        tooltest::WriteText(dir / "cut.so", head);
    }
    // A folder under the name of a picture: the last case names it as an output.
    std::filesystem::create_directory(dir / "adir.png");
    {
        // Only a PNG header: a picture of 20000 x 20000 pixels.
        std::string bytes = "\x89PNG\r\n\x1a\n";
        // One header chunk: its length 13 with the high byte first, its type, then width and
        // height as 00 00 4e 20, which is 20000. The rest is 8 bits per sample, colour type 6
        // (red, green, blue, alpha) and zeros for compression, filter and interlacing.
        const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 6, 0, 0, 0};
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end.
        bytes.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
        // A PNG checksum covers the type and the data but not the length field, so the first 4 of
        // the 21 bytes are left out. It has to be right, or the file could be refused for its
        // checksum instead of its size.
        const unsigned long crc = crc32(0, ihdr + 4, sizeof ihdr - 4);
        // Appends the four bytes of the checksum from the highest to the lowest, as PNG stores
        // them.
        for (int k = 3; k >= 0; --k) bytes += static_cast<char>((crc >> (8 * k)) & 0xff);
        tooltest::WriteText(dir / "huge.png", bytes);
    }
    {
        // A PNG signature followed by garbage.
        std::string bytes = "\x89PNG\r\n\x1a\n";
        // The signature is right, so this file gets past the check that stops text.png and fails
        // later, with "cannot read PNG" instead of "is not a PNG file".
        bytes += std::string(64, 'x');
        tooltest::WriteText(dir / "broken.png", bytes);
    }
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* env;  // "NAME=VALUE" set for the run, or null
    };
    // The folder result/ does not exist before the runs, so finding it after one means that the
    // tool left something behind. Outputs of new cases belong under it too.
    const std::string out = dir / "result/out.mp4";
    const std::string fake = FAKE_COPY_MODULE;
    const std::vector<Case> cases = {
        {{"-i", dir / "missing.png", "-o", out}, "No such file or directory", nullptr},
        {{"-i", dir.path(), "-o", out}, "is a directory", nullptr},
        {{"-i", dir / "text.png", "-o", out}, "is not a PNG file", nullptr},
        {{"-i", dir / "broken.png", "-o", out}, "cannot read PNG", nullptr},
        {{"-i", dir / "junk.mp4", "-o", out}, "ffmpeg cannot read", nullptr},
        {{"-i", dir / "none_%04d.png", "-o", out}, "no frames match", nullptr},
        {{"--set", "Nope=1", "-o", out}, "unknown parameter 'Nope'", nullptr},
        {{"--set", "Mode Select=Fourth", "-o", out}, "unknown option 'Fourth'", nullptr},
        {{"--set", "Mode Select=3", "-o", out}, "no option 3 for parameter 'Mode_Select': give 0 to 2 or a name", nullptr},
        {{"--set", "Mode Select=-1", "-o", out}, "no option -1 for parameter 'Mode_Select'", nullptr},
        {{"--set", "Gain=lots", "-o", out}, "malformed value 'lots'", nullptr},
        {{"--set", "Gain", "-o", out}, "expected NAME=VALUE", nullptr},
        {{"--size", "64by36", "-o", out}, "malformed --size", nullptr},
        {{"--frames", "0", "-o", out}, "--frames", nullptr},
        {{"--background", "purple", "-o", out}, "malformed --background", nullptr},
        {{"--bench", "--bench-sizes", "640x"}, "malformed size '640x'", nullptr},
        {{"--plugin", dir / "none.so", "-o", out}, "plugin module", nullptr},
        {{"--plugin", dir / "text.so", "-o", out}, "cannot load module", nullptr},
        {{"--plugin", dir / "cut.so", "-o", out}, "the module is not whole", nullptr},
        {{"--plugin", FAKE_NOENTRY_MODULE, "-o", out}, "does not export plugMain", nullptr},
        {{"--plugin", FAKE_NOINSTANCE_MODULE, "-o", out}, "failed to create an instance", nullptr},
        {{"-o", dir / "result/out.avi"}, "cannot tell what to write", nullptr},
        {{"-o", dir / "result/f_%d_%d.png"}, "malformed frame pattern", nullptr},
        {{"-o", dir / "result/f_%04d.jpg"}, "must end in .png", nullptr},
        {{"--contact-sheet", dir / "result/sheet.jpg"}, "must end in .png", nullptr},
        {{}, "nothing to do", nullptr},
        {{"-i", dir / "huge.png", "-o", out}, "is 20000x20000, larger than the 16384x16384", nullptr},
        {{"--size", "20000x100", "-o", out}, "at most 16384", nullptr},
        {{"--size", "", "-o", out}, "--size is empty", nullptr},
        {{"--contact-sheet", "", "-o", out}, "--contact-sheet is empty", nullptr},
        {{"-o", ""}, "--output is empty", nullptr},
        // The plugin fails part-way: whatever was written so far goes away.
        {{"--frames", "5", "--size", "32x18", "-o", out}, "failed to process", "FAKE_EFFECT_FAIL_FRAME=3"},
        {{"--frames", "5", "--size", "32x18", "-o", dir / "result/f_%d.png", "--contact-sheet",
          dir / "result/sheet.png"},
         "failed to process", "FAKE_EFFECT_FAIL_FRAME=4"},
        // ... and so do the folders made for it, however deep.
        {{"--frames", "5", "--size", "32x18", "-o", dir / "result/a/b/f_%d.png", "-o", dir / "result/c/out.mkv"},
         "failed to process", "FAKE_EFFECT_FAIL_FRAME=3"},
        // An output that cannot be written at the end (a folder stands under
        // its name) takes away the folders the others made.
        {{"--frames", "2", "--size", "32x18", "-o", dir / "result/a/f_%d.png", "-o", dir / "adir.png"},
         "is a directory", nullptr},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string envName;
        // Splits "FAKE_EFFECT_FAIL_FRAME=3" at the '=' into the name and "3". The variable is set
        // in the test's own environment, which the tool inherits.
        if (c.env) {
            const std::string e = c.env;
            envName = e.substr(0, e.find('='));
            ::setenv(envName.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
        }
        // The pass-through module unless the case is about the module.
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--plugin") == args.end()) args.insert(args.begin(), {"--plugin", fake});
        const ToolResult r = RunTool(args);
        // Unset at once, so that the next case runs without it. A fatal check between the two
        // calls would return early and leave it set for the tests that follow.
        if (!envName.empty()) ::unsetenv(envName.c_str());
        EXPECT_NE(r.code, 0);
        EXPECT_GT(r.code, 0) << "an exit, not a crash";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // rfind with position 0 looks at the start of the text and nowhere else, so this checks a
        // prefix: nothing may be printed before the error.
        EXPECT_EQ(r.err.rfind("ffgl-render: error: ", 0), 0u) << r.err;
        // Exactly one line break: the message is one finished line, without usage text or a
        // decoder's output after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Checks the folder itself, so an empty one counts as left behind too. The cases share one
        // directory; a leftover would also show up in the cases after it.
        EXPECT_FALSE(std::filesystem::exists(dir / "result")) << "result/ was left behind";
    }
}

// One output that cannot be written (the contact sheet's folder is blocked by
// a file) fails the whole render after the others are complete: the files
// that stood under the other outputs' names before the run are still there,
// unchanged, and nothing new is left.
TEST(RenderTool, AFailedOutputLeavesTheUsersExistingFilesAsTheyWere) {
    struct Case {
        const char* name;
        // Paths relative to the test's directory, as in outputs.
        std::vector<std::string> existing;  // written with "ORIGINAL" before the run
        std::vector<std::string> outputs;   // -o arguments, relative to the directory
    };
    const std::vector<Case> cases = {
        {"a video replaced, then the sheet fails", {"keep.mp4"}, {"keep.mp4"}},
        {"one frame of a sequence replaced, then the sheet fails", {"seq/f_2.png"}, {"seq/f_%d.png"}},
        {"a picture and a video replaced, then the sheet fails", {"keep.png", "keep.mov"}, {"keep.png", "keep.mov"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A plain file where the sheet needs a folder. Unlike a folder without write permission,
        // this stops a privileged user as well.
        tooltest::WriteText(dir / "afile", "x");
        for (const std::string& e : c.existing) {
            // seq/ has to exist before its old frame can be written into it.
            std::filesystem::create_directories(std::filesystem::path(dir / e).parent_path());
            tooltest::WriteText(dir / e, "ORIGINAL");
        }
        // Taken after the old files are in place. In the sequence case it holds seq/f_2.png but
        // not frames 1 and 3, so those two must be gone again after the failed run.
        const std::vector<std::string> before = dir.files();
        std::vector<std::string> args = {"--plugin", FAKE_COPY_MODULE, "-i", "demo", "--frames", "3", "--size", "32x18"};
        for (const std::string& o : c.outputs) args.insert(args.end(), {"-o", dir / o});
        args.insert(args.end(), {"--contact-sheet", dir / "afile/sheet.png"});
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.code, 1) << Show(r);
        EXPECT_NE(r.err.find("afile"), std::string::npos) << r.err;
        // The names alone would not show that a file was replaced, so the contents are compared as
        // well.
        for (const std::string& e : c.existing) EXPECT_EQ(tooltest::ReadText(dir / e), "ORIGINAL") << e;
        EXPECT_EQ(dir.files(), before) << "no file added or removed";
    }
}

// A video cut short (here: cut in half, index at the front, so the container
// still promises every frame) is an error that says how many frames could be
// read, and nothing is written; asking for no more frames than are there
// renders them.
TEST(RenderTool, AVideoCutShortIsAnErrorNamingTheFramesRead) {
    const char* const extensions[] = {".mp4", ".mkv"};
    for (const char* ext : extensions) {
        SCOPED_TRACE(ext);
        TempDir dir;
        const std::string whole = dir / (std::string("whole") + ext), cut = dir / (std::string("cut") + ext);
        MakeClip(whole, 90);
        const std::string bytes = tooltest::ReadText(whole);
        // The string holds the raw bytes of the clip, so its size is the file size and half of it
        // is half of the file.
        tooltest::WriteText(cut, bytes.substr(0, bytes.size() / 2));

        ToolResult r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", cut, "-o", dir / "out/f_%d.png"});
        EXPECT_EQ(r.code, 1) << Show(r);
        EXPECT_EQ(r.err.rfind("ffgl-render: error: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Passes when the folder is missing or empty. The order matters: is_empty throws for a
        // path that does not exist, and && keeps it from being called then.
        EXPECT_FALSE(std::filesystem::exists(dir / "out") && !std::filesystem::is_empty(dir / "out"));
        std::smatch m;
        // Fatal, because the number is needed below. The match points into r.err, so it has to be
        // read before r takes the result of the next run.
        ASSERT_TRUE(std::regex_search(r.err, m, std::regex("decoded ([0-9]+) of its 90 frames"))) << r.err;
        const int read = std::stoi(m[1]);
        // How many frames survive the cut depends on the encoder and the container, so the count
        // is held between 1 and 89 and not to one value.
        EXPECT_GT(read, 0);
        EXPECT_LT(read, 90);
        EXPECT_NE(r.err.find("--frames " + std::to_string(read)), std::string::npos) << "the way out is named";

        // The frames that are there.
        r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", cut, "--frames", std::to_string(read), "-o",
                     dir / "part/f_%d.png"});
        // The same cut file is accepted when no more is asked of it than it has. Output is
        // numbered from 1, so the last file carries the number of frames read.
        EXPECT_EQ(r.code, 0) << Show(r);
        EXPECT_TRUE(std::filesystem::exists(dir / ("part/f_" + std::to_string(read) + ".png")));

        // The whole clip reads without a word from the decoder.
        r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", whole, "-o", dir / "all/f_%d.png"});
        EXPECT_EQ(r.code, 0) << Show(r);
        // The control: all 90 frames of the uncut clip come out without a warning, so the error
        // above comes from the cut and not from the clip.
        EXPECT_TRUE(std::filesystem::exists(dir / "all/f_90.png"));
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

// Damage the decoder conceals (every frame still comes out) is reported as a
// warning with the decoder's own words and the number of frames read; the
// render succeeds.
TEST(RenderTool, DecoderErrorsInAVideoReachTheUser) {
    TempDir dir;
    const std::string whole = dir / "whole.mp4", damaged = dir / "damaged.mp4";
    MakeClip(whole, 90);
    std::string bytes = tooltest::ReadText(whole);
    // Overwrites up to 300 bytes in the middle and keeps the file size, so the positions in the
    // index still hold. With the index at the front, the middle lies in the picture data. The
    // second condition stops at the end of a short file.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300 && i < bytes.size(); ++i) bytes[i] = 'Z';
    tooltest::WriteText(damaged, bytes);

    const ToolResult r = RunTool({"--plugin", FAKE_COPY_MODULE, "-i", damaged, "-o", dir / "out/f_%d.png"});
    ASSERT_EQ(r.code, 0) << Show(r);
    // The last of the 90 frames is there, so the damage did not shorten the output.
    EXPECT_TRUE(std::filesystem::exists(dir / "out/f_90.png"));
    const size_t at = r.err.find("ffgl-render: warning: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // Cuts out the one warning line, so that the checks below cannot be met by other text on
    // stderr.
    const std::string warning = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(warning.find("damaged.mp4"), std::string::npos) << warning;
    EXPECT_NE(warning.find("decoded 90 frames"), std::string::npos) << warning;
    // The decoder's own words: what ffmpeg itself says about the file.
    render::Subprocess ffmpeg;
    std::string error;
    // Decodes the whole file and throws the pictures away; what matters is what ffmpeg writes
    // about it.
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-v", "error", "-nostdin", "-i", damaged, "-f", "null", "-"}, false, false, &error))
        << error;
    // Waiting first means that ffmpeg has finished before its error text is read.
    ffmpeg.wait();
    std::smatch words;
    // Skips a leading "[...] " such as "[h264 @ 0x55d0] ", because the address in it changes from
    // run to run. That group does not capture, so words[1] is the message itself.
    ASSERT_TRUE(std::regex_search(warning, words, std::regex("the first: (?:\\[[^\\]]+\\] )?(.+)$"))) << warning;
    EXPECT_NE(ffmpeg.errorText().find(words[1].str()), std::string::npos) << warning << "\n" << ffmpeg.errorText();
}
