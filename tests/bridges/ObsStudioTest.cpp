// The "FFGL Effect" filter in the real OBS Studio, headless: Xvfb, a
// hand-written global.ini (no first-run wizard; obs-websocket on a free port
// of 127.0.0.1 without authentication), a profile (640x360 at 30 fps,
// recording to MKV) and a scene collection whose media sources play a keyed
// clip made by ffgl-render (the demo figure at "Mix" 0), with the filter
// installed where a user installs it ($XDG_CONFIG_HOME/obs-studio/plugins/).
// tests/bridges/obs_session.py drives each OBS session through obs-websocket
// and quits OBS with Ctrl+Q.
//
// Pictures: the clip holds one still frame, and the effect runs with its clock
// stopped ("Speed" 0), no debris and no motion passes, so that its picture is
// a function of that frame and the settings alone, whatever frame rate OBS and
// the effect reach; ffgl-render renders the same frame with the same settings
// as the reference. OBS's filter chain hands pictures on with premultiplied
// alpha, and a source screenshot saves those values as they are, so the
// reference is compared premultiplied (with the host library's rounding).
#include "host/Host.h"
#include "host/ParamMap.h"
#include "host/PixelConvert.h"
#include "tests/bridges/ClientTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr int kWidth = 640, kHeight = 360;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
const char* const kPluginName = "zyn_glintcast_obs";

// OBS cannot load a plugin built with AddressSanitizer unless the runtime is
// preloaded into OBS itself (it must come first), which would then check all
// of OBS.
#define SKIP_IN_SANITIZER_BUILD()                                                                          \
    do {                                                                                                   \
        if (ZYN_SANITIZED)                                                                                 \
            GTEST_SKIP() << "OBS cannot load a plugin built with AddressSanitizer; the Release build "     \
                            "runs these tests";                                                            \
    } while (0)

using clienttest::Quote;
using clienttest::ReadAll;

// Runs a command line under a time limit; standard output into `out` when
// given, standard error into `err`. Answers the exit status.
int RunCommand(const std::string& command, const fs::path& err, int seconds = 120, const fs::path& out = {}) {
    const std::string line = "timeout -s KILL " + std::to_string(seconds) + " " + command + " </dev/null >" +
                             (out.empty() ? std::string("/dev/null") : Quote(out.string())) + " 2>" +
                             Quote(err.string());
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture file as raw RGBA, through ffmpeg; empty when it cannot be read.
std::string Rgba(const fs::path& picture) {
    const fs::path raw = picture.string() + ".rgba", err = picture.string() + ".err";
    if (RunCommand("ffmpeg -nostdin -v error -y -i " + Quote(picture.string()) + " -f rawvideo -pix_fmt rgba " +
                Quote(raw.string()),
            err) != 0)
        return {};
    return ReadAll(raw);
}

std::string Premultiplied(std::string rgba) {
    host::Premultiply(reinterpret_cast<uint8_t*>(rgba.data()), rgba.size() / 4);
    return rgba;
}

struct Difference {
    int maxDiff = 0;
    size_t pixelsOver1 = 0;   // pixels with a channel more than 1 level off
    size_t pixelsOver16 = 0;  // ... more than 16 levels off
};

Difference Compare(const std::string& a, const std::string& b) {
    Difference d;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        int m = 0;
        for (size_t k = 0; k < 4; ++k)
            m = std::max(m, std::abs(static_cast<int>(static_cast<uint8_t>(a[i + k])) - static_cast<uint8_t>(b[i + k])));
        d.maxDiff = std::max(d.maxDiff, m);
        d.pixelsOver1 += m > 1;
        d.pixelsOver16 += m > 16;
    }
    return d;
}

std::ostream& operator<<(std::ostream& o, const Difference& d) {
    return o << d.pixelsOver1 << " pixels more than 1 level off, " << d.pixelsOver16
             << " more than 16, at most " << d.maxDiff;
}

// The tolerance against ffgl-render: every channel within 1 level, but for at
// most 0.05 % of the pixels (115 at 640x360). OBS premultiplies the picture on
// the GPU (the reference with the host library's integer rounding of the same
// product), and a dot of the look lights or not by a threshold on the
// brightness under its centre, so a 1-level difference there may flip a
// whole dot of a few pixels. Measured here: equal to the last level.
constexpr size_t kMaxPixelsOver1 = static_cast<size_t>(kWidth) * kHeight / 2000;

// A media source playing the clip in a loop, with filters.
json MediaSource(const std::string& name, const fs::path& clip, const json& filters = json::array()) {
    return {{"id", "ffmpeg_source"},
            {"versioned_id", "ffmpeg_source"},
            {"name", name},
            {"settings",
             {{"local_file", clip.string()},
              {"is_local_file", true},
              {"looping", true},
              {"hw_decode", false},
              {"close_when_inactive", false},
              {"restart_on_activate", false}}},
            {"filters", filters}};
}

json EffectFilter(const json& settings) {
    return json::array(
        {{{"id", "zyn_ffgl_filter"}, {"versioned_id", "zyn_ffgl_filter"}, {"name", "FFGL Effect"}, {"settings", settings}}});
}

// The settings under test: numbers by value, options by name; the clock
// stopped, no debris, no motion passes (see the top of this file).
const json kLook = {{"Speed", 0.0},      {"Debris", 0.0},           {"Material", "None"},
                    {"Motion_Mode", "No Motion"}, {"Hue", 0.55},     {"Density", 0.9},
                    {"Dot", 2.6},        {"Render_Scale", "Full"}};
const std::vector<std::string> kLookArgs = {"Speed=0", "Debris=0",  "Material=None", "Motion_Mode=No Motion",
                                            "Hue=0.55", "Density=0.9", "Dot=2.6",     "Render_Scale=Full"};

class ObsStudio : public ::testing::Test {
protected:
    static fs::path dir_;
    static bool ready_;
    static std::string setupError_;

    static void SetUpTestSuite() {
        if (ZYN_SANITIZED) return;
        if (!clienttest::PrepareClientRun("zyn_obs_", dir_, setupError_)) return;
        // The effect's clock on OBS's frame time, as ffgl-render's is on its
        // own (the pictures compared stop the clock anyway: "Speed" 0).
        setenv("FX_DEMO_CLOCK", "1", 1);
        // The keyed still: the demo figure through the effect at "Mix" 0,
        // and a 2 s clip of it that OBS plays in a loop (PNG in QuickTime:
        // lossless, with alpha).
        const fs::path err = dir_ / "setup.err";
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        if (RunCommand(Quote(FFGL_RENDER_EXE) + " -i demo --size " + size + " --frames 12 --set Mix=0 --no-progress -o " +
                    Quote((dir_ / "still.png").string()),
                err) != 0) {
            setupError_ = "ffgl-render could not make the still: " + ReadAll(err);
            return;
        }
        if (RunCommand("ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -t 2 -i " + Quote((dir_ / "still.png").string()) +
                    " -c:v png -pix_fmt rgba " + Quote((dir_ / "clip.mov").string()),
                err) != 0) {
            setupError_ = "ffmpeg could not make the clip: " + ReadAll(err);
            return;
        }
        std::string cmd = Quote(FFGL_RENDER_EXE) + " -i " + Quote((dir_ / "still.png").string()) +
                          " --frames 3 --no-progress";
        for (const std::string& s : kLookArgs) cmd += " --set " + Quote(s);
        if (RunCommand(cmd + " -o " + Quote((dir_ / "reference.png").string()), err) != 0) {
            setupError_ = "ffgl-render could not make the reference: " + ReadAll(err);
            return;
        }
        // A module copied only in part: the first 4 KB of the installed one.
        const std::string module =
            ReadAll(fs::path(ZYN_OBS_PLUGINS_DIR) / kPluginName / "bin" / "64bit" / (std::string(kPluginName) + ".ffgl"));
        std::ofstream(dir_ / "cut.ffgl", std::ios::binary) << module.substr(0, 4096);
        ready_ = module.size() > 4096 && Rgba(dir_ / "still.png").size() == kFrameBytes && Rgba(dir_ / "reference.png").size() == kFrameBytes;
        if (!ready_) setupError_ = "cannot read the still or the reference back";
    }
    static void TearDownTestSuite() {
        if (!dir_.empty() && !std::getenv("ZYN_KEEP_TEST_FILES")) fs::remove_all(dir_);
    }
    void SetUp() override {
        SKIP_IN_SANITIZER_BUILD();
        ASSERT_TRUE(ready_) << setupError_;
    }

    // What one OBS session left.
    struct Session {
        fs::path home;
        json result;
        std::string log;
        std::string Shot(const std::string& source) const { return Rgba(home / (source + ".png")); }
    };

    // Lays out a user's OBS configuration in <dir>/<name> with the plugin
    // installed, one scene holding `sources` in order (the first at the
    // canvas's origin, the others beside the canvas: rendered, not recorded),
    // runs OBS and takes a screenshot of every source and of the scene.
    // `sessionArgs` go to obs_session.py as they are; `modules` is the
    // collection's "modules" entry (the scripts OBS runs, for one); `scenes`
    // maps further scenes' names to the sources they stack, the first at the
    // bottom, all at the canvas's origin (each gets a screenshot too).
    static Session RunObs(const std::string& name, const json& sources, const std::string& settle,
                          const std::string& environment = "", const std::vector<std::string>& waitLog = {},
                          const std::string& sessionArgs = "", const json& modules = json::object(),
                          const json& scenes = json::object(), int timeLimit = 100) {
        Session s;
        s.home = dir_ / name;
        const fs::path obs = s.home / "obs-studio";
        fs::create_directories(obs / "basic" / "profiles" / "ZynTest");
        fs::create_directories(obs / "basic" / "scenes");
        fs::create_directories(s.home / "recordings");
        fs::create_directories(obs / "plugins");
        fs::copy(fs::path(ZYN_OBS_PLUGINS_DIR) / kPluginName, obs / "plugins" / kPluginName,
                 fs::copy_options::recursive);
        std::ofstream(obs / "global.ini") << "[General]\nFirstRun=true\nEnableAutoUpdates=false\n"
                                             "[Basic]\nProfile=ZynTest\nProfileDir=ZynTest\n"
                                             "SceneCollection=ZynTest\nSceneCollectionFile=ZynTest\n"
                                             "ConfigOnNewProfile=false\n"
                                             "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\n"
                                             "ServerPort=4455\nAlertsEnabled=false\nAuthRequired=false\n";
        std::ofstream(obs / "basic" / "profiles" / "ZynTest" / "basic.ini")
            << "[General]\nName=ZynTest\n[Video]\nBaseCX=" << kWidth << "\nBaseCY=" << kHeight
            << "\nOutputCX=" << kWidth << "\nOutputCY=" << kHeight
            << "\nFPSType=0\nFPSCommon=30\n[Output]\nMode=Simple\n[SimpleOutput]\nFilePath="
            << (s.home / "recordings").string()
            << "\nRecFormat=mkv\nRecQuality=Stream\nRecEncoder=x264\nStreamEncoder=x264\nVBitrate=1000\n"
               "Preset=ultrafast\n[Audio]\nSampleRate=48000\nChannelSetup=Mono\n";
        json items = json::array();
        for (size_t i = 0; i < sources.size(); ++i)
            items.push_back({{"name", sources[i]["name"]},
                             {"id", i + 1},
                             {"visible", true},
                             {"pos", {{"x", i == 0 ? 0.0 : 700.0}, {"y", 0.0}}},
                             {"scale", {{"x", 1.0}, {"y", 1.0}}},
                             {"rot", 0.0},
                             {"align", 5},
                             {"bounds_type", 0}});
        json all = json::array({{{"id", "scene"},
                                 {"versioned_id", "scene"},
                                 {"name", "Scene"},
                                 {"settings", {{"items", items}, {"id_counter", items.size()}}}}});
        for (const auto& [sceneName, stacked] : scenes.items()) {
            json sceneItems = json::array();
            for (size_t i = 0; i < stacked.size(); ++i)
                sceneItems.push_back({{"name", stacked[i]},
                                      {"id", i + 1},
                                      {"visible", true},
                                      {"pos", {{"x", 0.0}, {"y", 0.0}}},
                                      {"scale", {{"x", 1.0}, {"y", 1.0}}},
                                      {"rot", 0.0},
                                      {"align", 5},
                                      {"bounds_type", 0}});
            all.push_back({{"id", "scene"},
                           {"versioned_id", "scene"},
                           {"name", sceneName},
                           {"settings", {{"items", sceneItems}, {"id_counter", sceneItems.size()}}}});
        }
        for (const json& src : sources) all.push_back(src);
        const json collection = {{"name", "ZynTest"},
                                 {"current_scene", "Scene"},
                                 {"current_program_scene", "Scene"},
                                 {"scene_order", json::array({{{"name", "Scene"}}})},
                                 {"sources", all},
                                 {"transitions", json::array()},
                                 {"current_transition", "Fade"},
                                 {"transition_duration", 300},
                                 {"modules", modules}};
        std::ofstream(obs / "basic" / "scenes" / "ZynTest.json") << collection.dump(1);

        std::string cmd = environment + " /usr/bin/python3 " + Quote(OBS_SESSION_SCRIPT) + " --config-home " +
                          Quote(s.home.string()) +
                          " --collection ZynTest --profile ZynTest --scene Scene --time-limit " + std::to_string(timeLimit) +
                          " --result " +
                          Quote((s.home / "result.json").string());
        for (const json& src : sources) {
            const std::string n = src["name"];
            cmd += " --shot " + Quote(n + "=" + (s.home / (n + ".png")).string());
            for (const json& f : src["filters"])
                if (f["id"] == "zyn_ffgl_filter" && n == settle) cmd += " --wait-frames " + Quote(n);
        }
        cmd += " --shot " + Quote("Scene=" + (s.home / "Scene.png").string());
        for (const auto& [sceneName, stacked] : scenes.items())
            cmd += " --shot " + Quote(sceneName + "=" + (s.home / (sceneName + ".png")).string());
        if (!settle.empty()) cmd += " --settle " + Quote(settle);
        for (const std::string& w : waitLog) cmd += " --wait-log " + Quote(w);
        cmd += " " + sessionArgs;
        if (const char* readme = std::getenv("ZYN_OBS_README_PICTURE"); readme && *readme)
            cmd += " --screen " + Quote((s.home / "screen.png").string()) + " --screen-filters " + Quote(settle);
        const fs::path err = s.home / "session.err";
        RunCommand("env " + cmd, err, timeLimit + 50, s.home / "session.out");
        s.result = json::parse(ReadAll(s.home / "result.json"), nullptr, false);
        if (s.result.is_object() && s.result.contains("log")) s.log = ReadAll(s.result["log"].get<std::string>());
        return s;
    }

    // The session ran to its end and OBS quit by itself with status 0; the
    // recording holds frames, and its last one shows `canvas` (premultiplied
    // RGBA: the picture over OBS's black canvas) within the losses of H.264
    // at 1 Mbit/s with 4:2:0 chroma: a mean difference of at most 1.5 levels
    // and at most 1 % of the channel values more than 24 levels off. Measured:
    // 0.28 levels and 0.12 %; the clip without the effect against the
    // effect's picture is 5.5 levels and 7.1 % off.
    static void ExpectCleanRun(const Session& s, const std::string& canvas) {
        ASSERT_TRUE(s.result.is_object()) << "no result from the OBS session: " << ReadAll(s.home / "session.err");
        ASSERT_TRUE(s.result.value("ok", false))
            << s.result.value("error", std::string()) << "\n" << ReadAll(s.home / "session.err") << "\nOBS said:\n"
            << ReadAll(s.home / "obs-stdout.txt").substr(0, 4000);
        EXPECT_EQ(s.result.value("exit_code", -1), 0);
        // The recording holds frames (ffprobe counts them).
        const std::string recording = s.result.value("record_path", std::string());
        ASSERT_FALSE(recording.empty());
        const fs::path count = s.home / "frames.txt";
        ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of "
                      "csv=p=0 " +
                          Quote(recording),
                      s.home / "ffprobe.err", 60, count),
                  0)
            << ReadAll(s.home / "ffprobe.err");
        EXPECT_GE(std::atoi(ReadAll(count).c_str()), 30) << "the recording of " << recording;
        const fs::path last = s.home / "last.rgb";
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -sseof -0.5 -i " + Quote(recording) +
                                 " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + Quote(last.string()),
                             s.home / "last.err"),
                  0)
            << ReadAll(s.home / "last.err");
        const std::string rgb = ReadAll(last);
        ASSERT_EQ(rgb.size(), kFrameBytes / 4 * 3);
        ASSERT_EQ(canvas.size(), kFrameBytes);
        double sum = 0;
        size_t far = 0;
        for (size_t p = 0; p < rgb.size() / 3; ++p)
            for (size_t k = 0; k < 3; ++k) {
                const int d = std::abs(static_cast<int>(static_cast<uint8_t>(rgb[p * 3 + k])) -
                                       static_cast<uint8_t>(canvas[p * 4 + k]));
                sum += d;
                far += d > 24;
            }
        const double mean = sum / static_cast<double>(rgb.size());
        const double farShare = 100.0 * static_cast<double>(far) / static_cast<double>(rgb.size());
        std::printf("last recorded frame against the expected canvas: mean difference %.2f levels, %.3f %% of the "
                    "values more than 24 levels off\n",
                    mean, farShare);
        EXPECT_LE(mean, 1.5);
        EXPECT_LE(farShare, 1.0);
    }

    // OBS's own frame rates over the statistics span and the effect's figures
    // from the filter's last log line, printed and recorded.
    static void ReportFigures(const Session& s, const std::string& mode) {
        const json& st = s.result["stats"];
        const double span = s.result.value("stats_span", 1.0);
        const double rendered = (st[1].value("renderTotalFrames", 0.0) - st[0].value("renderTotalFrames", 0.0)) / span;
        const double output = (st[1].value("outputTotalFrames", 0.0) - st[0].value("outputTotalFrames", 0.0)) / span;
        const double skipped = st[1].value("renderSkippedFrames", 0.0) - st[0].value("renderSkippedFrames", 0.0);
        const double inTime = rendered - skipped / span;  // frames the renderer finished in their interval
        std::smatch m;
        const std::regex line("effect frames shown: ([0-9]+), ([0-9.]+) fps over ([0-9.]+) s; FFGL work ([0-9.]+) "
                              "ms per frame; latency ([0-9.]+) OBS frames");
        ASSERT_TRUE(std::regex_search(s.log, m, line)) << "no effect figures in the OBS log";
        std::printf("OBS at %dx%d, effect %s: OBS's own fps figure %.1f; over %.1f s the renderer ran %.1f "
                    "frames a second, %.1f of them in time (%g skipped), average render time %.1f ms, output %.1f "
                    "fps; the effect %s fps, %s ms of FFGL work a frame, latency %s OBS frames\n",
                    kWidth, kHeight, mode.c_str(), st[1].value("activeFps", 0.0), span, rendered, inTime, skipped,
                    st[1].value("averageFrameRenderTime", 0.0), output, m[2].str().c_str(), m[4].str().c_str(),
                    m[5].str().c_str());
        RecordProperty("obs_fps", std::to_string(st[1].value("activeFps", 0.0)));
        RecordProperty("effect_fps", m[2].str());
        RecordProperty("latency_obs_frames", m[5].str());
    }

    // The effect's screenshot and the scene's (which holds it, alone on the
    // canvas) against the reference; both differ from the unfiltered source.
    static void ExpectLook(const Session& s) {
        const std::string reference = Premultiplied(Rgba(dir_ / "reference.png"));
        const std::string glint = s.Shot("Glint"), scene = s.Shot("Scene"), plain = s.Shot("Plain");
        ASSERT_EQ(glint.size(), kFrameBytes);
        ASSERT_EQ(scene.size(), kFrameBytes);
        ASSERT_EQ(plain.size(), kFrameBytes);
        const std::pair<const char*, const std::string*> shots[] = {{"source", &glint}, {"scene", &scene}};
        for (const auto& [what, got] : shots) {
            SCOPED_TRACE(what);
            const Difference d = Compare(*got, reference);
            EXPECT_LE(d.pixelsOver1, kMaxPixelsOver1) << d;
            std::printf("%s screenshot against ffgl-render: %zu pixels more than 1 level off, at most %d levels\n",
                        what, d.pixelsOver1, d.maxDiff);
        }
        // The unfiltered source is the clip's frame itself, and the effect
        // changed more than a twentieth of the picture by more than 16
        // levels (measured: 9.5 %; the faint rays' alpha is low, as their
        // colour over black is).
        EXPECT_EQ(plain, Rgba(dir_ / "still.png"));
        const Difference changed = Compare(glint, Premultiplied(plain));
        EXPECT_GT(changed.pixelsOver16, static_cast<size_t>(kWidth) * kHeight / 20) << changed;
    }
};

fs::path ObsStudio::dir_;
bool ObsStudio::ready_ = false;
std::string ObsStudio::setupError_;

// The effect's work on the worker thread, as the filter runs by default.
TEST_F(ObsStudio, EffectOnTheWorkerThreadMatchesFfglRender) {
    const Session s = RunObs("worker", json::array({MediaSource("Glint", dir_ / "clip.mov", EffectFilter(kLook)),
                                                    MediaSource("Plain", dir_ / "clip.mov")}),
                             "Glint");
    ExpectCleanRun(s, Premultiplied(Rgba(dir_ / "reference.png")));
    EXPECT_NE(s.log.find("'Glint' / 'FFGL Effect': FFGL instance made: 'Zyn Glintcast' at 640x360 on the worker thread"),
              std::string::npos)
        << s.log;
    ExpectLook(s);
    ReportFigures(s, "on the worker thread");
    // The README's picture of OBS with the effect, when asked for: a small
    // palette PNG of the virtual screen.
    if (const char* readme = std::getenv("ZYN_OBS_README_PICTURE"); readme && *readme) {
        const fs::path err = s.home / "readme.err";
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + Quote((s.home / "screen.png").string()) +
                          " -vf 'scale=1200:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=128[p];"
                          "[b][p]paletteuse=dither=none' " +
                          Quote(readme),
                      err),
                  0)
            << ReadAll(err);
    }
}

// The same work on OBS's graphics thread in OBS's own context: the effect's
// GL state must not leak into OBS's drawing (the scene screenshot is drawn
// by OBS around the effect's frame in the same context).
TEST_F(ObsStudio, EffectInlineOnObsGraphicsThreadMatchesFfglRender) {
    const Session s = RunObs("inline", json::array({MediaSource("Glint", dir_ / "clip.mov", EffectFilter(kLook)),
                                                    MediaSource("Plain", dir_ / "clip.mov")}),
                             "Glint", "ZYN_OBS_FFGL_INLINE=1");
    ExpectCleanRun(s, Premultiplied(Rgba(dir_ / "reference.png")));
    EXPECT_NE(s.log.find("'Glint' / 'FFGL Effect': FFGL instance made: 'Zyn Glintcast' at 640x360 on OBS's graphics thread"),
              std::string::npos)
        << s.log;
    // The filter compares OBS's GL state (bindings, viewport, program,
    // texture units, blending and the tests) around every inline frame.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(s.log, m, std::regex("OBS's GL state compared around ([0-9]+) inline frames: (.*)")))
        << s.log;
    EXPECT_GT(std::stoi(m[1].str()), 0);
    EXPECT_EQ(m[2].str(), "unchanged") << s.log;
    ExpectLook(s);
    ReportFigures(s, "inline on OBS's graphics thread");
}

// Removing the filter from a playing source right after adding it, and at
// other moments of its life (before its first frame, while one is made,
// after a few), forty times over, with the work on the worker thread and
// inline: OBS keeps running and quits as usual, and the filter added last
// shows the effect's picture.
// ZYN_OBS_CYCLES sets the number of cycles (default 40); OBS's resident
// memory before the first, after every hundredth and at the end is printed.
TEST_F(ObsStudio, FilterRemovedAndAddedAgainOnAPlayingSourceKeepsObsRunning) {
    const std::pair<const char*, const char*> modes[] = {{"cycles-worker", ""},
                                                         {"cycles-inline", "ZYN_OBS_FFGL_INLINE=1"}};
    const char* cyclesSetting = std::getenv("ZYN_OBS_CYCLES");
    const int cycles = cyclesSetting && std::atoi(cyclesSetting) > 0 ? std::atoi(cyclesSetting) : 40;
    for (const auto& [name, environment] : modes) {
        SCOPED_TRACE(name);
        const Session s = RunObs(name,
                                 json::array({MediaSource("Glint", dir_ / "clip.mov", EffectFilter(kLook)),
                                              MediaSource("Plain", dir_ / "clip.mov")}),
                                 "Glint", environment, {}, "--cycle-filter Glint=" + std::to_string(cycles),
                                 json::object(), json::object(), 100 + cycles / 2);
        ExpectCleanRun(s, Premultiplied(Rgba(dir_ / "reference.png")));
        EXPECT_EQ(s.result.value("cycles", 0), cycles);
        ExpectLook(s);
        std::string rss;
        for (const auto& kb : s.result.value("rss_kb", json::array())) rss += " " + std::to_string(kb.get<long>() / 1024);
        std::printf("OBS %s, %d cycles: resident memory in MB before the first, every hundred, at the end:%s\n",
                    name, cycles, rss.c_str());
    }
}

// The filter type's defaults are the module's own; a setting that names no
// option is said once however often the settings change; and two FFGL
// filters on one source are told apart in the log.
TEST_F(ObsStudio, DefaultsOptionWarningsAndLogLinesNameEachFilter) {
    json bad = kLook;
    bad["Material"] = "Glitter";
    json two = json::array({{{"id", "zyn_ffgl_filter"}, {"versioned_id", "zyn_ffgl_filter"}, {"name", "FFGL A"},
                             {"settings", kLook}},
                            {{"id", "zyn_ffgl_filter"}, {"versioned_id", "zyn_ffgl_filter"}, {"name", "FFGL B"},
                             {"settings", kLook}}});
    const std::string made = ": FFGL instance made: 'Zyn Glintcast' at 640x360";
    const Session s = RunObs("defaults",
                             json::array({MediaSource("Bad", dir_ / "clip.mov", EffectFilter(bad)),
                                          MediaSource("Two", dir_ / "clip.mov", two)}),
                             "", "", {"'Two' / 'FFGL A'" + made, "'Two' / 'FFGL B'" + made},
                             "--filter-defaults --set-filter 'Bad={\"Hue\": 0.2}' --set-filter 'Bad={\"Hue\": 0.3}' "
                             "--wait-frames Bad");
    ASSERT_TRUE(s.result.value("ok", false)) << s.result.value("error", std::string()) << "\n" << s.log;
    EXPECT_EQ(s.result.value("exit_code", -1), 0);

    // The defaults OBS reports for the type, against the module's own.
    host::Module m;
    const std::string module =
        (fs::path(ZYN_OBS_PLUGINS_DIR) / kPluginName / "bin" / "64bit" / (std::string(kPluginName) + ".ffgl")).string();
    ASSERT_TRUE(m.load(module) && m.initialise()) << m.error();
    std::vector<host::ParamDesc> params;
    std::string error;
    ASSERT_TRUE(host::DescribeParams(m, nullptr, params, &error)) << error;
    m.deinitialise();
    const json& defaults = s.result["filter_defaults"];
    ASSERT_TRUE(defaults.is_object()) << s.result.dump();
    ASSERT_EQ(defaults.size(), params.size() + 1) << defaults.dump();  // and the module path, empty
    EXPECT_EQ(defaults.value("module_path", "?"), "");
    for (const host::ParamDesc& p : params) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(defaults.contains(p.name));
        switch (p.kind) {
            case host::ParamDesc::Kind::Number: EXPECT_FLOAT_EQ(defaults[p.name].get<float>(), p.defaultValue); break;
            case host::ParamDesc::Kind::Switch: EXPECT_EQ(defaults[p.name].get<bool>(), host::ToSwitch(p.defaultValue)); break;
            case host::ParamDesc::Kind::Option: EXPECT_EQ(defaults[p.name], host::OptionNameFor(p, p.defaultValue)); break;
            case host::ParamDesc::Kind::Text: EXPECT_EQ(defaults[p.name], p.defaultText); break;
        }
    }

    // Said once, naming the source and the filter, though the settings
    // changed twice more.
    const std::string warning = "'Bad' / 'FFGL Effect': 'Glitter' is no option of Material; None is used";
    const size_t at = s.log.find(warning);
    EXPECT_NE(at, std::string::npos) << s.log;
    EXPECT_EQ(s.log.find("'Glitter' is no option", at + warning.size()), std::string::npos) << "said again: " << s.log;
}

// A module that is missing, cut short, does not initialise or makes no
// instance: the source passes through unchanged (equal to the same clip
// without a filter, and recorded so) and the log says why; OBS records and
// quits as usual. A script that asks for the filter type's properties, with
// no filter at hand, gets those of a filter with no module loaded yet. At
// "Mix" 0 the effect gives what OBS's own filters give (its crop filter
// cropping nothing).
TEST_F(ObsStudio, BrokenModulesPassTheSourceThroughAndMixZeroEqualsObsOwnFilter) {
    struct Broken {
        const char* source;
        std::string module;
        const char* logged;
    };
    const Broken broken[] = {
        {"Missing", (dir_ / "no-such-module.so").string(), "cannot load module"},
        {"Cut", (dir_ / "cut.ffgl").string(), "the module is not whole"},
        {"NoInit", FAKE_NOINIT_MODULE, "failed to initialise"},
        {"NoInstance", FAKE_NOINSTANCE_MODULE, "'NoInstance' / 'FFGL Effect': the FFGL module failed to create an instance"},
    };
    json sources = json::array();
    for (const Broken& b : broken)
        sources.push_back(MediaSource(b.source, dir_ / "clip.mov", EffectFilter({{"module_path", b.module}})));
    sources.push_back(MediaSource("Plain", dir_ / "clip.mov"));
    json mix0 = kLook;
    mix0["Mix"] = 0.0;
    sources.push_back(MediaSource("MixZero", dir_ / "clip.mov", EffectFilter(mix0)));
    sources.push_back(MediaSource("Crop", dir_ / "clip.mov",
                                  json::array({{{"id", "crop_filter"},
                                                {"versioned_id", "crop_filter"},
                                                {"name", "Crop"},
                                                {"settings", json::object()}}})));
    std::vector<std::string> logged;
    for (const Broken& b : broken) logged.push_back(b.logged);
    const fs::path script = dir_ / "type_properties.lua";
    std::ofstream(script) << R"(obs = obslua
function script_load(settings)
    local props = obs.obs_get_source_properties("zyn_ffgl_filter")
    if props == nil then
        obs.blog(obs.LOG_INFO, "filter type properties: none")
        return
    end
    local path = obs.obs_properties_get(props, "module_path")
    local status = obs.obs_properties_get(props, "status")
    obs.blog(obs.LOG_INFO, "filter type properties: module_path " .. (path and "present" or "absent") ..
             ", status '" .. (status and obs.obs_property_description(status) or "") .. "'")
    obs.obs_properties_destroy(props)
end
)";
    logged.push_back("filter type properties: ");
    // Each of the three over a coloured background, in a scene of its own:
    // OBS blends its filters' results into a scene in linear light.
    sources.push_back({{"id", "color_source"},
                       {"versioned_id", "color_source_v3"},
                       {"name", "Background"},
                       {"settings", {{"color", 0xff8040c0u}, {"width", kWidth}, {"height", kHeight}}},
                       {"filters", json::array()}});
    json scenes = json::object();
    scenes["OverPlain"] = json::array({"Background", "Plain"});
    scenes["OverMixZero"] = json::array({"Background", "MixZero"});
    scenes["OverCrop"] = json::array({"Background", "Crop"});
    const Session s = RunObs("broken", sources, "MixZero", "", logged, "",
                             {{"scripts-tool", json::array({{{"path", script.string()}, {"settings", json::object()}}})}},
                             scenes);
    EXPECT_NE(s.log.find("filter type properties: module_path present, status 'No FFGL module loaded yet'"),
              std::string::npos)
        << s.log;
    // The canvas shows the first of them, "Missing": the clip as it is.
    ExpectCleanRun(s, Premultiplied(Rgba(dir_ / "still.png")));
    const std::string plain = s.Shot("Plain");
    ASSERT_EQ(plain.size(), kFrameBytes);
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.source);
        EXPECT_EQ(s.Shot(b.source), plain);
        EXPECT_NE(s.log.find(b.logged), std::string::npos) << s.log;
    }
    const std::string crop = s.Shot("Crop"), mixZero = s.Shot("MixZero");
    ASSERT_EQ(crop.size(), kFrameBytes);
    // OBS premultiplies on the GPU for both; the effect's capture draws the
    // premultiplied picture once more, as a copy: within 1 level.
    const Difference d = Compare(mixZero, crop);
    EXPECT_LE(d.maxDiff, 1) << d;
    EXPECT_NE(crop, plain) << "OBS's filter chain no longer premultiplies: the filter's alpha convention is off";
    // In a scene, over the background, the effect at "Mix" 0 gives the
    // scene without it, as OBS's own crop filter does: within 1 level.
    const std::string overPlain = s.Shot("OverPlain");
    ASSERT_EQ(overPlain.size(), kFrameBytes);
    for (const char* scene : {"OverMixZero", "OverCrop"}) {
        SCOPED_TRACE(scene);
        const std::string shot = s.Shot(scene);
        ASSERT_EQ(shot.size(), kFrameBytes);
        const Difference inScene = Compare(shot, overPlain);
        std::ostringstream figures;
        figures << inScene;
        std::printf("%s against the scene without a filter: %s\n", scene, figures.str().c_str());
        EXPECT_LE(inScene.maxDiff, 1) << inScene;
    }
    EXPECT_NE(overPlain, plain) << "the background shows through nowhere: the scenes test nothing";
}

// The effect in a scene over a 50 % grey colour source, as a user layers it
// over other footage: far from the figure only rays and sparkles are drawn
// (dots need the figure; no debris is shed), and there the light does not
// paint the grey dark, while the rays show. OBS blends a filter's
// premultiplied result in linear light by decoding the premultiplied values
// themselves, so a faint light, whose colour is its own at a low alpha,
// still comes out a little under the grey: by at most 6 levels (measured
// 5.3; with the colour dimmed by its coverage in the straight colour as well,
// it was 21.7).
TEST_F(ObsStudio, EffectOverAGreySourceNeverDarkensItWithRaysAndSparkles) {
    json look = kLook;
    look["Rays"] = 1.0;
    look["Scatter"] = 1.0;
    json sources = json::array({MediaSource("Glint", dir_ / "clip.mov", EffectFilter(look))});
    sources.push_back({{"id", "color_source"},
                       {"versioned_id", "color_source_v3"},
                       {"name", "Grey"},
                       {"settings", {{"color", 0xff808080u}, {"width", kWidth}, {"height", kHeight}}},
                       {"filters", json::array()}});
    json scenes = json::object();
    scenes["OverGrey"] = json::array({"Grey", "Glint"});
    const Session s = RunObs("over-grey", sources, "Glint", "", {}, "", json::object(), scenes);
    ASSERT_TRUE(s.result.value("ok", false)) << s.result.value("error", std::string()) << "\n" << s.log;
    const std::string shot = s.Shot("OverGrey"), still = Rgba(dir_ / "still.png");
    ASSERT_EQ(shot.size(), kFrameBytes);
    ASSERT_EQ(still.size(), kFrameBytes);
    auto byte = [](const std::string& b, size_t i) { return static_cast<double>(static_cast<uint8_t>(b[i])); };
    const double grey = 128.0;
    int far = 0, lit = 0, darker = 0;
    double worst = 0.0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            bool clear = true;  // no alpha in the clip within 8 pixels
            for (int dy = -8; dy <= 8 && clear; ++dy)
                for (int dx = -8; dx <= 8 && clear; ++dx) {
                    const int xx = std::clamp(x + dx, 0, kWidth - 1), yy = std::clamp(y + dy, 0, kHeight - 1);
                    clear = static_cast<uint8_t>(still[(static_cast<size_t>(yy) * kWidth + xx) * 4 + 3]) == 0;
                }
            if (!clear) continue;
            ++far;
            const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
            const double luma = 0.2126 * byte(shot, i) + 0.7152 * byte(shot, i + 1) + 0.0722 * byte(shot, i + 2);
            lit += luma > grey + 4.0;
            darker += luma < grey - 6.0;
            worst = std::max(worst, grey - luma);
        }
    std::printf("OBS scene over grey: %d pixels far from the figure, %d lit, %d more than 6 levels under the grey "
                "(at most %.1f "
                "levels)\n",
                far, lit, darker, worst);
    EXPECT_GT(far, kWidth * kHeight / 4);
    EXPECT_GT(lit, 500) << "the rays hardly show: the check sees little";
    EXPECT_EQ(darker, 0) << "rays or sparkles darken the grey, by up to " << worst << " levels";
}

}  // namespace
