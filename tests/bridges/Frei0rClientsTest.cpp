// The frei0r bridge in the real programs that load frei0r filters: ffmpeg
// (-vf frei0r), melt (MLT's frei0r module) and gst-launch-1.0 (GStreamer's
// frei0r elements), headless, against the same clip rendered by ffgl-render.
// The bridge sets the effect's clock on the media time the clients give
// with each frame, as ffgl-render does, so equal times and values give equal
// frames; the tests run without that switch in their own environment.
#include "host/Host.h"
#include "host/ParamMap.h"
#include "tests/bridges/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kBridgeName = "zyn_glintcast";
constexpr int kFrames = 10;
constexpr int kFps = 25;

// The external programs cannot load a module built with AddressSanitizer
// unless its runtime is preloaded into them (it must come first), which would
// then check ffmpeg, MLT and GStreamer themselves.
#define SKIP_IN_SANITIZER_BUILD()                                                                          \
    do {                                                                                                   \
        if (ZYN_SANITIZED)                                                                                 \
            GTEST_SKIP() << "ffmpeg, melt and gst-launch-1.0 cannot load a module built with "            \
                            "AddressSanitizer; the Release build runs these tests";                      \
    } while (0)

using clienttest::Quote;
using clienttest::ReadAll;

std::string Num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Runs a program (its arguments already quoted) with a time limit, standard
// output dropped, standard error kept in `err`. Answers the exit status.
int RunProgram(const std::string& command, const fs::path& err) {
    const std::string line = "timeout -s KILL 240 " + command + " </dev/null >/dev/null 2>" + Quote(err.string());
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A parameter setting: the effect parameter's name and the value ffgl-render
// is given; for options the option's name.
struct Setting {
    std::string name;
    std::string value;
};

struct Comparison {
    size_t frames = 0;
    int maxDiff = 0;
    size_t differing = 0;  // bytes
};

Comparison Compare(const std::string& a, const std::string& b, size_t frameBytes) {
    Comparison c;
    c.frames = a.size() / frameBytes;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]));
        if (d) {
            ++c.differing;
            if (d > c.maxDiff) c.maxDiff = d;
        }
    }
    return c;
}

class Frei0rClients : public ::testing::Test {
protected:
    static fs::path dir_;
    static std::vector<host::ParamDesc> params_;
    static bool ready_;
    static std::string setupError_;

    static void SetUpTestSuite() {
        if (ZYN_SANITIZED) return;
        if (!clienttest::PrepareClientRun("zyn_frei0r_", dir_, setupError_)) return;
        unsetenv("FX_DEMO_CLOCK");  // the bridge must choose the media time itself
        // The bridge's parameters as the FFGL module beside it describes them.
        host::Module m;
        if (!m.load(std::string(ZYN_FREI0R_DIR) + "/" + kBridgeName + ".ffgl") || !m.initialise() ||
            !host::DescribeParams(m, nullptr, params_, &setupError_)) {
            setupError_ = "cannot describe the FFGL module: " + m.error() + setupError_;
            return;
        }
        m.deinitialise();
        ready_ = MakeClip("clip", 160, 96, kFrames);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty() && !std::getenv("ZYN_KEEP_TEST_FILES")) fs::remove_all(dir_);
    }
    void SetUp() override {
        SKIP_IN_SANITIZER_BUILD();
        ASSERT_TRUE(ready_) << setupError_;
    }

    // A keyed clip: the demo figure through the effect at "Mix" 0, as a PNG
    // sequence (straight alpha) and its raw RGBA frames.
    static bool MakeClip(const std::string& name, int w, int h, int frames) {
        fs::create_directories(dir_ / name);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const fs::path err = dir_ / (name + ".err");
        if (RunProgram(Quote(FFGL_RENDER_EXE) + " -i demo --size " + size + " --frames " + std::to_string(frames) +
                    " --fps " + std::to_string(kFps) + " --set Mix=0 --no-progress -o " +
                    Quote((dir_ / name / "f_%04d.png").string()),
                err) != 0) {
            setupError_ = "ffgl-render could not make the clip: " + ReadAll(err);
            return false;
        }
        return ToRaw(dir_ / name / "f_%04d.png", dir_ / (name + ".rgba"));
    }

    // A PNG sequence (numbered from 1) as raw RGBA frames, through ffmpeg.
    static bool ToRaw(const fs::path& pattern, const fs::path& raw) {
        const fs::path err = raw.string() + ".err";
        if (RunProgram("ffmpeg -nostdin -v error -y -start_number 1 -i " + Quote(pattern.string()) +
                    " -f rawvideo -pix_fmt rgba " + Quote(raw.string()),
                err) != 0) {
            setupError_ = "ffmpeg could not read " + pattern.string() + ": " + ReadAll(err);
            return false;
        }
        return true;
    }

    static const host::ParamDesc& Param(const std::string& name) {
        for (const host::ParamDesc& p : params_)
            if (p.name == name) return p;
        throw std::runtime_error("no parameter " + name);
    }

    // ffgl-render over a clip with the settings: the reference frames.
    static std::string Reference(const std::string& clip, const std::vector<Setting>& settings,
                                 const std::string& tag, int fps = kFps) {
        const fs::path raw = dir_ / (tag + ".rgba");
        if (fs::exists(raw)) return ReadAll(raw);  // made by an earlier test
        std::string cmd = Quote(FFGL_RENDER_EXE) + " -i " + Quote((dir_ / clip / "f_%04d.png").string()) +
                          " --fps " + std::to_string(fps) + " --no-progress";
        for (const Setting& s : settings) cmd += " --set " + Quote(s.name + "=" + s.value);
        fs::create_directories(dir_ / tag);
        cmd += " -o " + Quote((dir_ / tag / "r_%04d.png").string());
        const fs::path err = dir_ / (tag + ".err");
        EXPECT_EQ(RunProgram(cmd, err), 0) << ReadAll(err);
        EXPECT_TRUE(ToRaw(dir_ / tag / "r_%04d.png", raw)) << setupError_;
        return ReadAll(raw);
    }

    // The value a client hands the bridge for a setting: numbers as their
    // fraction of the range, options by name (or by position with
    // `optionsByIndex`, as ffmpeg's positional list takes them best).
    static std::string ClientValue(const host::ParamDesc& p, const std::string& value, bool optionsByIndex) {
        if (p.kind == host::ParamDesc::Kind::Option) {
            if (!optionsByIndex) return value;
            for (size_t i = 0; i < p.options.size(); ++i)
                if (p.options[i] == value) return std::to_string(i);
            return value;
        }
        if (p.kind == host::ParamDesc::Kind::Switch) return value;
        return Num(host::ToFraction(p, std::stof(value)));
    }

    // ffmpeg takes the parameters by position, '|'-separated: every one up to
    // the last that is set, the others at their defaults.
    static std::string FfmpegParams(const std::vector<Setting>& settings) {
        size_t last = 0;
        for (const Setting& s : settings) last = std::max<size_t>(last, Param(s.name).index);
        std::string out;
        for (size_t i = 0; i <= last; ++i) {
            const host::ParamDesc& p = params_[i];
            std::string v;
            switch (p.kind) {
                case host::ParamDesc::Kind::Number: v = Num(host::ToFraction(p, p.defaultValue)); break;
                case host::ParamDesc::Kind::Switch: v = host::ToSwitch(p.defaultValue) ? "y" : "n"; break;
                case host::ParamDesc::Kind::Option: v = host::OptionNameFor(p, p.defaultValue); break;
                case host::ParamDesc::Kind::Text: v = p.defaultText; break;
            }
            if (p.kind == host::ParamDesc::Kind::Option) v = ClientValue(p, v, true);
            for (const Setting& s : settings)
                if (s.name == p.name) v = ClientValue(p, s.value, true);
            out += (i ? "|" : "") + v;
        }
        return out;
    }

    static std::string GstProperties(const std::vector<Setting>& settings) {
        std::string out;
        for (const Setting& s : settings) {
            std::string prop;
            for (char c : s.name) prop += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out += " " + Quote(prop + "=" + ClientValue(Param(s.name), s.value, false));
        }
        return out;
    }

    static void UseFrei0rPath(const fs::path& folder) {
        setenv("FREI0R_PATH", folder.string().c_str(), 1);
        // GStreamer keeps what it learnt of its plugins in a registry; one
        // per test folder and bridge folder keeps the runs apart from the
        // user's and from each other's.
        setenv("GST_REGISTRY", (dir_ / ("gst-registry-" + folder.filename().string() + ".bin")).string().c_str(), 1);
    }

    static int RunFfmpeg(const std::string& clip, const std::vector<Setting>& settings, const fs::path& out,
                         const fs::path& err) {
        std::string filter = std::string("frei0r=") + kBridgeName;
        if (!settings.empty()) filter += ":" + FfmpegParams(settings);
        return RunProgram("ffmpeg -nostdin -v error -y -framerate " + std::to_string(kFps) + " -start_number 1 -i " +
                       Quote((dir_ / clip / "f_%04d.png").string()) + " -vf " + Quote(filter) +
                       " -f rawvideo -pix_fmt rgba " + Quote(out.string()),
                   err);
    }

    // `words`: NAME=VALUE as they are, after the settings.
    static int RunMelt(const std::string& clip, int w, int h, const std::vector<Setting>& settings,
                       const fs::path& out, const fs::path& err, int threads = 1,
                       const std::vector<std::string>& words = {}) {
        // A profile of the clip's size and rate, so that MLT scales nothing.
        const fs::path profile = dir_ / (clip + ".profile");
        std::ofstream(profile) << "description=clip\nframe_rate_num=" << kFps << "\nframe_rate_den=1\nwidth=" << w
                               << "\nheight=" << h << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                               << "display_aspect_num=" << w << "\ndisplay_aspect_den=" << h << "\ncolorspace=709\n";
        // MLT reads the clip as a lossless video.
        const fs::path mov = dir_ / (clip + ".mov");
        if (!fs::exists(mov)) {
            const fs::path e = dir_ / (clip + ".mov.err");
            if (RunProgram("ffmpeg -nostdin -v error -y -framerate " + std::to_string(kFps) + " -start_number 1 -i " +
                        Quote((dir_ / clip / "f_%04d.png").string()) + " -c:v png " + Quote(mov.string()),
                    e) != 0)
                return -2;
        }
        std::string cmd = "melt -quiet -profile " + Quote(profile.string()) + " " + Quote(mov.string()) +
                          " -filter frei0r." + kBridgeName;
        for (const Setting& s : settings)
            cmd += " " + Quote(s.name + "=" + ClientValue(Param(s.name), s.value, false));
        for (const std::string& word : words) cmd += " " + Quote(word);
        // In order, one frame at a time (real_time=-1): the effect keeps a
        // history.
        cmd += " -consumer " + Quote("avformat:" + out.string()) +
               " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=-" + std::to_string(threads);
        return RunProgram(cmd, err);
    }

    static std::string GstSource(const std::string& clip, int fps = kFps) {
        size_t frames = 0;
        for (const auto& e : fs::directory_iterator(dir_ / clip)) frames += e.path().extension() == ".png";
        return "gst-launch-1.0 -q multifilesrc location=" + Quote((dir_ / clip / "f_%04d.png").string()) +
               " start-index=1 stop-index=" + std::to_string(frames) + " caps=image/png,framerate=" +
               std::to_string(fps) + "/1 ! pngdec ! videoconvert ! video/x-raw,format=RGBA";
    }

    static std::string GstElement() {
        std::string e = std::string("frei0r-filter-") + kBridgeName;
        for (char& c : e)
            if (c == '_') c = '-';
        return e;
    }

    static int RunGst(const std::string& clip, const std::vector<Setting>& settings, const fs::path& out,
                      const fs::path& err, int fps = kFps) {
        return RunProgram(GstSource(clip, fps) + " ! " + GstElement() + GstProperties(settings) +
                       " ! filesink location=" + Quote(out.string()),
                   err);
    }
};

fs::path Frei0rClients::dir_;
std::vector<host::ParamDesc> Frei0rClients::params_;
bool Frei0rClients::ready_ = false;
std::string Frei0rClients::setupError_;

const std::vector<Setting> kLook = {
    {"Dot", "3.4"}, {"Mix", "0.8"}, {"Hue", "0.58"}, {"Material", "Sand Dust"}, {"Debris", "0.6"}};

// ffmpeg passes milliseconds, MLT and GStreamer seconds: equal frames from all
// three also show that the bridge sends the effect seconds in each.
TEST_F(Frei0rClients, EveryClientRendersTheClipEqualToFfglRender) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const std::string reference = Reference("clip", kLook, "ref_look");
    const std::string input = ReadAll(dir_ / "clip.rgba");
    const size_t frameBytes = 160 * 96 * 4;
    ASSERT_EQ(reference.size(), frameBytes * kFrames);
    ASSERT_NE(reference, input) << "the effect changed nothing";

    struct Client {
        const char* name;
        int (*run)(const fs::path& out, const fs::path& err);
    };
    const Client clients[] = {
        {"ffmpeg", [](const fs::path& o, const fs::path& e) { return RunFfmpeg("clip", kLook, o, e); }},
        {"melt", [](const fs::path& o, const fs::path& e) { return RunMelt("clip", 160, 96, kLook, o, e); }},
        {"gst-launch-1.0", [](const fs::path& o, const fs::path& e) { return RunGst("clip", kLook, o, e); }},
    };
    for (const Client& c : clients) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string(c.name) + ".rgba");
        const fs::path err = dir_ / (std::string(c.name) + ".err");
        ASSERT_EQ(c.run(out, err), 0) << ReadAll(err);
        const std::string got = ReadAll(out);
        ASSERT_EQ(got.size(), reference.size()) << ReadAll(err);
        const Comparison cmp = Compare(got, reference, frameBytes);
        EXPECT_EQ(cmp.differing, 0u) << cmp.differing << " bytes differ, by up to " << cmp.maxDiff;
        EXPECT_EQ(ReadAll(err).find("(frei0r)"), std::string::npos) << ReadAll(err);
    }
}

// GStreamer's times are whole nanoseconds, a few short of n / rate at 24 and
// 30 fps (33,333,333 ns a frame), where a look re-drawn ten times a second
// changes at exactly frame times: at every common rate its frames equal
// ffgl-render's at that rate, whose times are exact.
TEST_F(Frei0rClients, GstreamerAtCommonRatesEqualsFfglRenderAtTheSameRate) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    constexpr int kRateFrames = 16;  // past 0.5 s at 24 fps, where 24 fps meets a tenth of a second
    ASSERT_TRUE(fs::exists(dir_ / "clip16.rgba") || MakeClip("clip16", 160, 96, kRateFrames)) << setupError_;
    const size_t frameBytes = 160 * 96 * 4;
    for (int fps : {24, 25, 30, 60}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        const std::string reference = Reference("clip16", kLook, "ref_rate_" + std::to_string(fps), fps);
        ASSERT_EQ(reference.size(), frameBytes * kRateFrames);
        const fs::path out = dir_ / ("gst_rate.rgba"), err = dir_ / ("gst_rate.err");
        ASSERT_EQ(RunGst("clip16", kLook, out, err, fps), 0) << ReadAll(err);
        const std::string got = ReadAll(out);
        ASSERT_EQ(got.size(), reference.size()) << ReadAll(err);
        int differingFrames = 0, firstDiffering = -1;
        for (int f = 0; f < kRateFrames; ++f) {
            if (got.compare(f * frameBytes, frameBytes, reference, f * frameBytes, frameBytes) == 0) continue;
            ++differingFrames;
            if (firstDiffering < 0) firstDiffering = f;
        }
        const Comparison cmp = Compare(got, reference, frameBytes);
        EXPECT_EQ(differingFrames, 0) << differingFrames << " of " << kRateFrames << " frames differ, from frame "
                                      << firstDiffering << "; " << cmp.differing << " bytes, by up to "
                                      << cmp.maxDiff;
    }
}

// Two instances at once in one pipeline, each on its own streaming thread and
// with its own values: each output is its own reference.
TEST_F(Frei0rClients, TwoGstreamerInstancesAtOnceKeepTheirOwnValues) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const std::vector<Setting> other = {{"Dot", "2"}, {"Mix", "0.5"}, {"Hue", "0.3"}, {"Scope", "Full Frame"}};
    const std::string refA = Reference("clip", kLook, "ref_look");
    const std::string refB = Reference("clip", other, "ref_other");
    ASSERT_NE(refA, refB);
    const fs::path a = dir_ / "tee_a.rgba", b = dir_ / "tee_b.rgba", err = dir_ / "tee.err";
    const std::string cmd = GstSource("clip") + " ! tee name=t t. ! queue ! " + GstElement() + GstProperties(kLook) +
                            " ! filesink location=" + Quote(a.string()) + " t. ! queue ! " + GstElement() +
                            GstProperties(other) + " ! filesink location=" + Quote(b.string());
    ASSERT_EQ(RunProgram(cmd, err), 0) << ReadAll(err);
    EXPECT_TRUE(ReadAll(a) == refA) << "first instance differs from its reference";
    EXPECT_TRUE(ReadAll(b) == refB) << "second instance differs from its reference";
}

// An odd size goes through MLT and GStreamer exactly. ffmpeg pads the rows of
// frames whose width is not a multiple of 16 and hands them over as packed,
// for any frei0r filter: the bridge says so (and names the way around it).
TEST_F(Frei0rClients, AnOddSizeGoesThroughEveryClient) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    ASSERT_TRUE(MakeClip("odd", 642, 361, 4)) << setupError_;
    const std::vector<Setting> look = {{"Dot", "3.4"}, {"Mix", "0.8"}};
    const std::string reference = Reference("odd", look, "ref_odd");
    ASSERT_EQ(reference.size(), 642u * 361u * 4u * 4u);
    const fs::path gst = dir_ / "odd_gst.rgba", mlt = dir_ / "odd_melt.rgba", err = dir_ / "odd.err";
    ASSERT_EQ(RunGst("odd", look, gst, err), 0) << ReadAll(err);
    EXPECT_TRUE(ReadAll(gst) == reference) << "gst-launch-1.0";
    ASSERT_EQ(RunMelt("odd", 642, 361, look, mlt, err), 0) << ReadAll(err);
    EXPECT_TRUE(ReadAll(mlt) == reference) << "melt";

    const fs::path ff = dir_ / "odd_ffmpeg.rgba", ffErr = dir_ / "odd_ffmpeg.err";
    ASSERT_EQ(RunFfmpeg("odd", look, ff, ffErr), 0) << ReadAll(ffErr);
    EXPECT_NE(ReadAll(ffErr).find("ffmpeg pads the rows of frames 642 pixels wide"), std::string::npos)
        << ReadAll(ffErr);
}

// The README's frei0r commands, as written, from a folder holding what they
// read (in.mov, a keyed ProRes clip, and in_0001.png ...), with FREI0R_PATH
// naming this build's bridge where the installed package's folder would be
// found: each runs, and its output keeps the clip's transparency (alpha
// below 255 somewhere, 255 elsewhere). The commands are the README's ```sh
// lines (a line ending in a backslash continues on the next) that start with
// melt or gst-launch-1.0, or with ffmpeg and use the frei0r filter.
TEST_F(Frei0rClients, TheReadmeCommandsRunAsWrittenAndKeepAlpha) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const std::string readme = ReadAll(ZYN_README);
    std::vector<std::string> commands;
    for (size_t at = readme.find("```sh\n"); at != std::string::npos; at = readme.find("```sh\n", at)) {
        at += 6;
        const size_t end = readme.find("```", at);
        ASSERT_NE(end, std::string::npos);
        std::istringstream block(readme.substr(at, end - at));
        std::string line, joined;
        while (std::getline(block, line)) {
            const bool more = !line.empty() && line.back() == '\\';
            joined += more ? line.substr(0, line.size() - 1) : line;
            if (more) continue;
            const bool client = joined.rfind("melt ", 0) == 0 || joined.rfind("gst-launch-1.0 ", 0) == 0 ||
                                (joined.rfind("ffmpeg ", 0) == 0 && joined.find("frei0r=") != std::string::npos);
            if (client) commands.push_back(joined);
            joined.clear();
        }
        at = end + 3;
    }
    ASSERT_EQ(commands.size(), 3u) << "one command each for ffmpeg, melt and gst-launch-1.0 in the README";

    const fs::path work = dir_ / "readme";
    fs::create_directories(work);
    const fs::path err = dir_ / "readme.err";
    ASSERT_EQ(RunProgram("sh -c " + Quote("cd " + Quote(work.string()) + " && " + Quote(FFGL_RENDER_EXE) +
                                          " -i demo --size 320x180 --frames 6 --set Mix=0 --no-progress -o in.mov -o "
                                          "in_%04d.png"),
                         err),
              0)
        << ReadAll(err);
    // The lowest and highest alpha of a picture or video file.
    auto alphaRange = [&](const std::string& file) -> std::pair<int, int> {
        const fs::path raw = work / "alpha.raw";
        if (RunProgram("ffmpeg -nostdin -v error -y -i " + Quote((work / file).string()) +
                           " -vf alphaextract -f rawvideo -pix_fmt gray " + Quote(raw.string()),
                       err) != 0)
            return {-1, -1};
        const std::string a = ReadAll(raw);
        if (a.empty()) return {-1, -1};
        const auto [lo, hi] = std::minmax_element(a.begin(), a.end(), [](char x, char y) {
            return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
        });
        return {static_cast<uint8_t>(*lo), static_cast<uint8_t>(*hi)};
    };
    const std::pair<const char*, const char*> outputs[] = {{"ffmpeg", "out.mov"}, {"melt", "out.mov"},
                                                           {"gst-launch-1.0", "out_0003.png"}};
    for (const auto& [program, output] : outputs) {
        SCOPED_TRACE(program);
        std::string command;
        for (const std::string& c : commands)
            if (c.rfind(program, 0) == 0) command = c;
        ASSERT_FALSE(command.empty());
        for (const auto& e : fs::directory_iterator(work))
            if (e.path().filename().string().rfind("out", 0) == 0) fs::remove(e.path());
        ASSERT_EQ(RunProgram("sh -c " + Quote("cd " + Quote(work.string()) + " && export FREI0R_PATH=" +
                                              Quote(ZYN_FREI0R_DIR) + " && " + command),
                             err),
                  0)
            << command << "\n" << ReadAll(err);
        const auto [lo, hi] = alphaRange(output);
        EXPECT_LT(lo, 128) << command;
        EXPECT_EQ(hi, 255) << command;
    }
}

// Settings no client should give: an option that does not exist and a
// number outside 0..1 (the fraction "Dot=5"). ffmpeg and melt run to the
// end and say each once (melt sets every parameter at every frame); the
// option stays at its default and the number is clamped to 1, so the frames
// equal ffgl-render's at the top of the range.
TEST_F(Frei0rClients, RefusedSettingsAreSaidOnceAndNumbersClamped) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const host::ParamDesc& dot = Param("Dot");
    const host::ParamDesc& material = Param("Material");
    const std::string reference = Reference("clip", {{"Dot", Num(dot.max)}}, "ref_dot_max");
    const size_t frameBytes = 160 * 96 * 4;
    ASSERT_EQ(reference.size(), frameBytes * kFrames);
    // ffmpeg's positional list: the defaults up to Material, with the two.
    std::vector<std::string> positional;
    std::istringstream list(FfmpegParams({{"Material", "None"}}));
    for (std::string item; std::getline(list, item, '|');) positional.push_back(item);
    ASSERT_EQ(positional.size(), material.index + 1);
    positional[dot.index] = "5";
    positional[material.index] = "Glitter";
    std::string ffmpegList;
    for (const std::string& item : positional) ffmpegList += (ffmpegList.empty() ? "" : "|") + item;

    const std::pair<const char*, std::function<int(const fs::path&, const fs::path&)>> clients[] = {
        {"ffmpeg",
         [&](const fs::path& o, const fs::path& e) {
             return RunProgram("ffmpeg -nostdin -v error -y -framerate " + std::to_string(kFps) +
                                   " -start_number 1 -i " + Quote((dir_ / "clip" / "f_%04d.png").string()) + " -vf " +
                                   Quote(std::string("frei0r=") + kBridgeName + ":" + ffmpegList) +
                                   " -f rawvideo -pix_fmt rgba " + Quote(o.string()),
                               e);
         }},
        {"melt",
         [&](const fs::path& o, const fs::path& e) {
             return RunMelt("clip", 160, 96, {}, o, e, 1, {"Dot=5", "Material=Glitter"});
         }},
    };
    for (const auto& [name, run] : clients) {
        SCOPED_TRACE(name);
        const fs::path out = dir_ / (std::string("refused_") + name + ".rgba");
        const fs::path err = dir_ / (std::string("refused_") + name + ".err");
        ASSERT_EQ(run(out, err), 0) << ReadAll(err);
        const Comparison cmp = Compare(ReadAll(out), reference, frameBytes);
        EXPECT_EQ(cmp.frames, static_cast<size_t>(kFrames));
        EXPECT_EQ(cmp.differing, 0u) << cmp.differing << " bytes differ, by up to " << cmp.maxDiff;
        const std::string said = ReadAll(err);
        for (const char* text : {"'Glitter' is no option of Material; it stays None",
                                 "Dot=5 is outside 0..1 (the fraction of 0.8 .. 6); 1 is used"}) {
            const size_t at = said.find(text);
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_EQ(said.find(text, at + 1), std::string::npos) << "said more than once: " << said;
        }
    }
}

// Kdenlive starts the effect with the description's defaults and hands them
// to MLT as they stand: melt given every parameter's default from the built
// description, as Kdenlive sends it, renders what ffgl-render renders at the
// module's own defaults.
TEST_F(Frei0rClients, KdenliveDefaultsThroughMeltAreTheModulesDefaults) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const std::string xml = ReadAll(fs::path(ZYN_FREI0R_DIR) / (std::string(kBridgeName) + ".xml"));
    std::vector<std::string> words;
    const std::regex tag(R"re(<parameter [^>]*name="([^"]*)" default="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator(); ++it) {
        std::string value = (*it)[2];
        for (size_t at; (at = value.find("&amp;")) != std::string::npos;) value.replace(at, 5, "&");
        words.push_back((*it)[1].str() + "=" + value);
    }
    ASSERT_EQ(words.size(), params_.size()) << xml;
    const std::string reference = Reference("clip", {}, "ref_defaults");
    const size_t frameBytes = 160 * 96 * 4;
    ASSERT_EQ(reference.size(), frameBytes * kFrames);
    const fs::path out = dir_ / "melt_kdenlive.rgba", err = dir_ / "melt_kdenlive.err";
    ASSERT_EQ(RunMelt("clip", 160, 96, {}, out, err, 1, words), 0) << ReadAll(err);
    const Comparison cmp = Compare(ReadAll(out), reference, frameBytes);
    EXPECT_EQ(cmp.frames, static_cast<size_t>(kFrames));
    EXPECT_EQ(cmp.differing, 0u) << cmp.differing << " bytes differ, by up to " << cmp.maxDiff;
    EXPECT_EQ(ReadAll(err).find("(frei0r)"), std::string::npos) << ReadAll(err);
}

// What Debian's ffmpeg 5.1 does to frei0r filters, measured: frames that
// ffmpeg's own filters made (the conversion to RGBA it inserts for any other
// input, pad, scale) lose their time unless their width is a multiple of 64
// pixels; and rows are padded to 64 bytes, so a width that is not a multiple
// of 16 pixels comes out sheared. A still input, six frames at 25 a second,
// run twice: both runs give the same frames, equal to ffgl-render's, and the
// still's frames change from one to the next. Where the time is lost the
// bridge counts frames and says so once, naming the padding that keeps the
// time; that padding, as the README gives it, gives ffgl-render's frames of
// the keyed picture padded with transparent pixels (so the border joins
// nothing of the figure) at a width that would otherwise be sheared.
TEST_F(Frei0rClients, FfmpegStillsFollowTheMediaTimeAtEveryWidth) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    struct Case {
        int w, h;
        const char* stillFormat;  // the still's pixels: RGBA, or RGB that ffmpeg converts
        bool padded;              // the README's padding around the filter
        const char* said;         // in ffmpeg's standard error; null: nothing from the bridge
        bool equalsReference;     // a sheared picture is not
    };
    const Case cases[] = {
        {192, 108, "rgb24", false, nullptr, true},
        {720, 576, "rgba", false, nullptr, true},
        {720, 576, "rgb24", false, "frames come with no usable time", true},
        {330, 190, "rgba", false, "pads the rows of frames 330 pixels wide", false},
        {330, 190, "rgba", true, nullptr, true},
    };
    const std::vector<Setting> look = {{"Dot", "3.4"}, {"Mix", "0.8"}, {"Hue", "0.58"}};
    constexpr int kStillFrames = 6;
    // The README's padding, as it stands before the filter in its command.
    const std::string readme = ReadAll(ZYN_README);
    const size_t padAt = readme.find("-vf \"pad=");
    ASSERT_NE(padAt, std::string::npos) << "the README gives no padding";
    const size_t padEnd = readme.find(",frei0r=", padAt);
    ASSERT_NE(padEnd, std::string::npos);
    const std::string readmePad = readme.substr(padAt + 5, padEnd - padAt - 5);
    // What the figure is padded with, to be left alone: transparent pixels.
    const std::string transparentPad = "pad=ceil(iw/64)*64:ih:color=black@0";
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string crop = "crop=" + std::to_string(c.w) + ":" + std::to_string(c.h) + ":0:0";
        const std::string tag = size + "_" + c.stillFormat + (c.padded ? "_padded" : "");
        SCOPED_TRACE(tag);
        const size_t frameBytes = static_cast<size_t>(c.w) * c.h * 4;
        // The still, and ffgl-render's frames of it (of the padded still,
        // cropped back, for the padded case).
        const fs::path still = dir_ / ("still_" + tag + ".png"), err = dir_ / ("still_" + tag + ".err");
        ASSERT_EQ(RunProgram(Quote(FFGL_RENDER_EXE) + " -i demo --size " + size +
                                 " --frames 12 --set Mix=0 --no-progress -o " + Quote(still.string()),
                             err),
                  0)
            << ReadAll(err);
        const fs::path shown = dir_ / ("shown_" + tag + ".png");
        ASSERT_EQ(RunProgram("ffmpeg -nostdin -v error -y -i " + Quote(still.string()) + " -pix_fmt " + c.stillFormat +
                                 (c.padded ? " -vf " + Quote(transparentPad) : std::string()) + " " + Quote(shown.string()),
                             err),
                  0)
            << ReadAll(err);
        const fs::path refDir = dir_ / ("ref_still_" + tag);
        fs::create_directories(refDir);
        std::string cmd = Quote(FFGL_RENDER_EXE) + " -i " + Quote(shown.string()) + " --frames " +
                          std::to_string(kStillFrames) + " --fps 25 --no-progress";
        for (const Setting& s : look) cmd += " --set " + Quote(s.name + "=" + s.value);
        ASSERT_EQ(RunProgram(cmd + " -o " + Quote((refDir / "r_%04d.png").string()), err), 0) << ReadAll(err);
        ASSERT_EQ(RunProgram("ffmpeg -nostdin -v error -y -start_number 1 -i " + Quote((refDir / "r_%04d.png").string()) +
                                 " -vf " + crop + " -f rawvideo -pix_fmt rgba " + Quote((refDir / "all.rgba").string()),
                             err),
                  0)
            << ReadAll(err);
        const std::string reference = ReadAll(refDir / "all.rgba");
        ASSERT_EQ(reference.size(), frameBytes * kStillFrames);

        std::string filter = std::string("frei0r=") + kBridgeName + ":" + FfmpegParams(look);
        if (c.padded) filter = readmePad + "," + filter + "," + crop;
        const fs::path input = c.padded ? still : shown;
        std::string runs[2], said[2];
        for (int r = 0; r < 2; ++r) {
            const fs::path out = dir_ / ("still_run.rgba"), e = dir_ / ("still_run.err");
            ASSERT_EQ(RunProgram("ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -i " + Quote(input.string()) +
                                     " -frames:v " + std::to_string(kStillFrames) + " -vf " + Quote(filter) +
                                     " -f rawvideo -pix_fmt rgba " + Quote(out.string()),
                                 e),
                      0)
                << ReadAll(e);
            runs[r] = ReadAll(out);
            said[r] = ReadAll(e);
        }
        ASSERT_EQ(runs[0].size(), reference.size());
        EXPECT_TRUE(runs[0] == runs[1]) << "two runs differ";
        const Comparison cmp = Compare(runs[0], reference, frameBytes);
        if (c.equalsReference) {
            EXPECT_EQ(cmp.differing, 0u) << cmp.differing << " bytes differ, by up to " << cmp.maxDiff;
        }
        const Comparison step = Compare(runs[0].substr(4 * frameBytes, frameBytes),
                                        runs[0].substr(3 * frameBytes, frameBytes), frameBytes);
        EXPECT_GT(step.differing, frameBytes / 100) << "frames 4 and 5 of a still should differ";
        if (!c.said) {
            EXPECT_EQ(said[0].find("(frei0r)"), std::string::npos) << said[0];
            continue;
        }
        EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(readmePad + ",frei0r=...," + crop), std::string::npos) << said[0];
        EXPECT_EQ(said[0].find(c.said, said[0].find(c.said) + 1), std::string::npos) << "said twice: " << said[0];
    }
}

// MLT rendering on two threads hands each instance every other frame: the
// bridge says once that the frames come out of order and starts the history
// again at each of them, so the first frame still equals the reference.
TEST_F(Frei0rClients, MeltOnSeveralThreadsIsToldApart) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const std::string reference = Reference("clip", kLook, "ref_look");
    const fs::path out = dir_ / "melt_threads.rgba", err = dir_ / "melt_threads.err";
    ASSERT_EQ(RunMelt("clip", 160, 96, kLook, out, err, 2), 0) << ReadAll(err);
    const std::string got = ReadAll(out), said = ReadAll(err);
    ASSERT_EQ(got.size(), reference.size());
    const size_t frameBytes = 160 * 96 * 4;
    EXPECT_TRUE(got.compare(0, frameBytes, reference, 0, frameBytes) == 0) << "first frame";
    const std::string warning = "frames arrive out of order";
    ASSERT_NE(said.find(warning), std::string::npos) << said;
    EXPECT_EQ(said.find(warning, said.find(warning) + 1), std::string::npos) << "said more than once: " << said;
    EXPECT_NE(said.find("real_time=-1"), std::string::npos) << said;
}

// A 4K picture (two frames) through ffmpeg.
TEST_F(Frei0rClients, A4kPictureGoesThrough) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    ASSERT_TRUE(MakeClip("uhd", 3840, 2160, 2)) << setupError_;
    const std::vector<Setting> look = {{"Mix", "0.8"}};
    const std::string reference = Reference("uhd", look, "ref_uhd");
    ASSERT_EQ(reference.size(), 3840u * 2160u * 4u * 2u);
    const fs::path out = dir_ / "uhd_ffmpeg.rgba", err = dir_ / "uhd_ffmpeg.err";
    ASSERT_EQ(RunFfmpeg("uhd", look, out, err), 0) << ReadAll(err);
    const Comparison cmp = Compare(ReadAll(out), reference, 3840u * 2160u * 4u);
    EXPECT_EQ(cmp.frames, 2u);
    EXPECT_EQ(cmp.differing, 0u) << cmp.differing << " bytes differ, by up to " << cmp.maxDiff;
}

// A bridge whose FFGL module is missing, not loadable, not initialising, or
// cannot make an instance: the client runs to its end, one message says why, and the frames
// pass through unchanged. A setting given for a parameter of the module the
// bridge was built for is taken in every case (GStreamer, for one, refuses a
// pipeline that sets a property the element does not have).
TEST_F(Frei0rClients, AModuleThatCannotRunLeavesTheFramesUnchanged) {
    struct Case {
        const char* tag;
        const char* module;  // copied beside the bridge; null: none
        const char* message;
        bool everyClient;
    };
    const Case cases[] = {
        {"missing", nullptr, "cannot load module: no FFGL module found", true},
        {"noentry", FAKE_NOENTRY_MODULE, "does not export plugMain", false},
        {"noinit", FAKE_NOINIT_MODULE, "failed to initialise", false},
        {"noinstance", FAKE_NOINSTANCE_MODULE, "failed to create an instance", false},
    };
    const std::string input = ReadAll(dir_ / "clip.rgba");
    const std::vector<Setting> setting = {{"Dot", "3.4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const fs::path folder = dir_ / ("bridge_" + std::string(c.tag));
        fs::create_directories(folder);
        const std::string so = std::string(kBridgeName) + ".so";
        fs::copy_file(fs::path(ZYN_FREI0R_DIR) / so, folder / so, fs::copy_options::overwrite_existing);
        if (c.module)
            fs::copy_file(c.module, folder / (std::string(kBridgeName) + ".ffgl"), fs::copy_options::overwrite_existing);
        UseFrei0rPath(folder);

        const fs::path out = folder / "ffmpeg.rgba", err = folder / "ffmpeg.err";
        ASSERT_EQ(RunFfmpeg("clip", setting, out, err), 0) << ReadAll(err);
        EXPECT_TRUE(ReadAll(out) == input) << "ffmpeg changed the frames";
        const std::string said = ReadAll(err);
        EXPECT_NE(said.find(std::string(kBridgeName) + " (frei0r): "), std::string::npos) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_NE(said.find("frames pass through unchanged"), std::string::npos) << said;
        if (!c.module) {
            // Both places a bridge looks, in the order it looks.
            const std::string order = (folder / (std::string(kBridgeName) + ".ffgl")).string() +
                                      " (beside the bridge), then " + ZYN_INSTALLED_MODULE +
                                      " (the installed effect module)";
            EXPECT_NE(said.find(order), std::string::npos) << said;
        }
        if (!c.everyClient) continue;

        const fs::path mo = folder / "melt.rgba", me = folder / "melt.err";
        ASSERT_EQ(RunMelt("clip", 160, 96, setting, mo, me), 0) << ReadAll(me);
        EXPECT_TRUE(ReadAll(mo) == input) << "melt changed the frames";
        EXPECT_NE(ReadAll(me).find(c.message), std::string::npos) << ReadAll(me);

        const fs::path go = folder / "gst.rgba", ge = folder / "gst.err";
        ASSERT_EQ(RunGst("clip", setting, go, ge), 0) << ReadAll(ge);
        EXPECT_TRUE(ReadAll(go) == input) << "gst-launch-1.0 changed the frames";
    }
}

// Any FFGL module, not only ours: a bridge beside a module that copies its
// input gives the input back, within the rounding of taking straight alpha to
// premultiplied and back (exact where alpha is 255). Frames the module fails
// pass through.
TEST_F(Frei0rClients, AnotherFfglModuleRunsThroughTheSameBridge) {
    const fs::path folder = dir_ / "bridge_copy";
    fs::create_directories(folder);
    const std::string so = std::string(kBridgeName) + ".so";
    fs::copy_file(fs::path(ZYN_FREI0R_DIR) / so, folder / so, fs::copy_options::overwrite_existing);
    fs::copy_file(FAKE_COPY_MODULE, folder / (std::string(kBridgeName) + ".ffgl"),
                  fs::copy_options::overwrite_existing);
    UseFrei0rPath(folder);
    const fs::path out = folder / "ffmpeg.rgba", err = folder / "ffmpeg.err";
    ASSERT_EQ(RunFfmpeg("clip", {}, out, err), 0) << ReadAll(err);
    const std::string input = ReadAll(dir_ / "clip.rgba"), got = ReadAll(out);
    ASSERT_EQ(got.size(), input.size());
    size_t changedOpaque = 0, beyondRounding = 0, translucent = 0;
    for (size_t i = 0; i < input.size(); i += 4) {
        const int a = static_cast<uint8_t>(input[i + 3]);
        if (static_cast<uint8_t>(got[i + 3]) != a) ++beyondRounding;
        if (a > 0 && a < 255) ++translucent;
        for (int c = 0; c < 3; ++c) {
            const int d = std::abs(static_cast<uint8_t>(got[i + c]) - static_cast<uint8_t>(input[i + c]));
            if (a == 255 && d) ++changedOpaque;
            if (a > 0 && a < 255 && d > 255 / a / 2 + 1) ++beyondRounding;
            if (a == 0 && got[i + c] != 0) ++beyondRounding;
        }
    }
    EXPECT_GT(translucent, 0u) << "the clip should have soft edges";
    EXPECT_EQ(changedOpaque, 0u);
    EXPECT_EQ(beyondRounding, 0u);

    // The module fails from its third frame on: one message, and those
    // frames come out as they went in (not an empty or stale picture).
    setenv("FAKE_EFFECT_FAIL_FRAME", "3", 1);
    const fs::path failOut = folder / "fail.rgba", failErr = folder / "fail.err";
    const int status = RunFfmpeg("clip", {}, failOut, failErr);
    unsetenv("FAKE_EFFECT_FAIL_FRAME");
    ASSERT_EQ(status, 0) << ReadAll(failErr);
    const std::string failed = ReadAll(failOut), said = ReadAll(failErr);
    const size_t frameBytes = 160 * 96 * 4;
    ASSERT_EQ(failed.size(), input.size());
    EXPECT_TRUE(failed.compare(0, 2 * frameBytes, got, 0, 2 * frameBytes) == 0) << "frames 1-2 go through the module";
    EXPECT_TRUE(failed.compare(2 * frameBytes, std::string::npos, input, 2 * frameBytes, std::string::npos) == 0)
        << "frames 3-10 pass through";
    EXPECT_NE(said.find("a frame at 0.08 s failed"), std::string::npos) << said;
    EXPECT_EQ(said.find("failed", said.find("failed") + 1), std::string::npos) << "said more than once: " << said;
}

}  // namespace

namespace {

// The effect as an editor uses it: ffmpeg's overlay lays the frei0r output
// (straight alpha) over a 50 % grey picture. Far from the figure only rays and
// sparkles are drawn (dots need the figure, and no debris is shed), and there
// no pixel of the result is darker than the grey, within one level of
// rounding; the rays are there to be seen.
TEST_F(Frei0rClients, FfmpegOverlayOnGreyLightensWhereRaysAndSparklesAreDrawn) {
    UseFrei0rPath(ZYN_FREI0R_DIR);
    const int w = 160, h = 96;
    const std::vector<Setting> look = {{"Rays", "1"}, {"Scatter", "1"}, {"Material", "None"}};
    const fs::path out = dir_ / "over_grey.rgb", err = dir_ / "over_grey.err";
    const std::string graph = "[1:v]frei0r=" + std::string(kBridgeName) + ":" + FfmpegParams(look) +
                              "[fx];[0:v][fx]overlay=format=rgb:shortest=1,format=rgb24";
    ASSERT_EQ(RunProgram("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x808080:s=" + std::to_string(w) + "x" +
                             std::to_string(h) + ":r=" + std::to_string(kFps) + " -framerate " + std::to_string(kFps) +
                             " -start_number 1 -i " + Quote((dir_ / "clip" / "f_%04d.png").string()) +
                             " -filter_complex " + Quote(graph) + " -f rawvideo " + Quote(out.string()),
                         err),
              0)
        << ReadAll(err);
    const std::string rgb = ReadAll(out), clip = ReadAll(dir_ / "clip.rgba");
    const size_t frame = static_cast<size_t>(w) * h;
    ASSERT_EQ(rgb.size(), frame * 3 * kFrames);
    ASSERT_EQ(clip.size(), frame * 4 * kFrames);
    auto byte = [](const std::string& s, size_t i) { return static_cast<double>(static_cast<uint8_t>(s[i])); };
    const double grey = 128.0;
    int far = 0, lit = 0, darker = 0;
    double worst = 0.0;
    for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Far from the figure: no alpha in the clip within 8 pixels.
                bool clear = true;
                for (int dy = -8; dy <= 8 && clear; ++dy)
                    for (int dx = -8; dx <= 8 && clear; ++dx) {
                        const int xx = std::clamp(x + dx, 0, w - 1), yy = std::clamp(y + dy, 0, h - 1);
                        clear = clip[(f * frame + static_cast<size_t>(yy) * w + xx) * 4 + 3] == 0;
                    }
                if (!clear) continue;
                ++far;
                const size_t i = (f * frame + static_cast<size_t>(y) * w + x) * 3;
                const double luma = 0.2126 * byte(rgb, i) + 0.7152 * byte(rgb, i + 1) + 0.0722 * byte(rgb, i + 2);
                lit += luma > grey + 4.0;
                darker += luma < grey - 1.0;
                worst = std::max(worst, grey - luma);
            }
    std::printf("ffmpeg overlay on grey: %d pixels far from the figure, %d lit, %d darker than the grey (by up to "
                "%.1f levels)\n",
                far, lit, darker, worst);
    EXPECT_GT(far, static_cast<int>(frame));
    EXPECT_GT(lit, 200) << "the rays hardly show: the check sees little";
    EXPECT_EQ(darker, 0) << "rays or sparkles darken the grey, by up to " << worst << " levels";
}

}  // namespace
