// ffgl-play as a user runs it: on a virtual X server of the test's own, the
// real effect module playing the built-in demo, parameters moved from the
// command line and with the mouse on the panel, the window resized, and the
// errors a user can hit. Every wait is on the player's own events (frames
// shown, a value set, a screenshot written), never on the clock.
#include "PlaySession.h"
#include "ToolTestSupport.h"
#include "tools/media/DemoFigure.h"
#include "tools/media/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

using playtest::Player;
using playtest::Rect;
using playtest::RunPlayer;
using playtest::Xdotool;
using render::Image;
using tooltest::TempDir;

namespace {

constexpr double kBpm = 120.0;
constexpr double kFps = 30.0;

Image Load(const std::string& path) {
    Image img;
    std::string error;
    EXPECT_TRUE(render::ReadPng(path, img, &error)) << error;
    return img;
}

// The demo figure at `seconds`, as the window shows it over black.
Image DemoOverBlack(int w, int h, double seconds) {
    Image img = render::DemoFigure(1).Render(w, h, seconds, kBpm);
    render::FlattenOver(img, 0, 0, 0);
    return img;
}

struct Difference {
    int max = 0;
    double mean = 0.0;
    long off = 0;  // colour values more than 3 apart
    size_t values = 0;
    // Faint edge pixels may round apart in 8 bits when a plugin takes the
    // colour out of premultiplied form and back; anything more is a fault.
    bool same() const { return mean < 0.2 && static_cast<size_t>(off) * 200 < values; }
};

Difference Compare(const Image& a, const Image& b) {
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.max = 255;
        d.mean = 255.0;
        d.off = 1L << 40;
        return d;
    }
    double sum = 0.0;
    d.values = a.px.size() / 4 * 3;
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (i % 4 == 3) continue;
        const int diff = std::abs(static_cast<int>(a.px[i]) - static_cast<int>(b.px[i]));
        d.max = std::max(d.max, diff);
        if (diff > 3) ++d.off;
        sum += diff;
    }
    d.mean = sum / (static_cast<double>(a.px.size()) * 0.75);
    return d;
}

// Lit pixels (over black) where the figure is not, at x >= fromX: the ray
// fan lies there, while the glints sit on the figure.
int LitAwayFromFigure(const Image& shot, const Image& figure, int fromX = 0) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = std::max(fromX, 0); x < shot.width; ++x) {
            bool nearFigure = false;
            for (int dy = -6; dy <= 6 && !nearFigure; dy += 3)
                for (int dx = -6; dx <= 6 && !nearFigure; dx += 3) {
                    const int fx = std::clamp(x + dx, 0, figure.width - 1), fy = std::clamp(y + dy, 0, figure.height - 1);
                    nearFigure = figure.at(fx, fy)[3] != 0;
                }
            if (nearFigure) continue;
            const uint8_t* p = shot.at(x, y);
            if (std::max({p[0], p[1], p[2]}) > 12) ++count;
        }
    }
    return count;
}

std::string Show(const Player& p) {
    std::string text = "stderr: " + p.errorText() + "\nlast events:";
    const auto& l = p.lines();
    for (size_t i = l.size() > 12 ? l.size() - 12 : 0; i < l.size(); ++i) text += "\n  " + l[i];
    return text;
}

// The window of a running player, found by its process id.
std::string WindowOf(const Player& p) {
    std::string out;
    EXPECT_TRUE(Xdotool({"search", "--onlyvisible", "--pid", std::to_string(p.pid())}, &out));
    std::istringstream in(out);
    std::string id;
    in >> id;
    return id;
}

std::vector<std::string> ErrorLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// Each test gets its own X server.
class PlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (playtest::FindXvfb().empty()) GTEST_SKIP() << "no Xvfb on this machine (the set-up script installs it)";
        std::string error;
        ASSERT_TRUE(display_.start(&error)) << error;
        ::setenv("DISPLAY", display_.name().c_str(), 1);
    }

    playtest::VirtualDisplay display_;
    TempDir dir_;
};

// Started on the demo with --screenshot-after N --quit, the player shows N
// frames, writes the window as a PNG and exits; the effect lights the figure.
TEST_F(PlayTest, DemoPlaysAndWritesAScreenshot) {
    const std::string shot = dir_ / "demo.png";
    std::string out, err;
    const int code = RunPlayer({"--size", "320x180", "--background", "black", "--no-panel", "--events",
                                "--screenshot", shot, "--screenshot-after", "12", "--quit"},
                               &out, &err);
    ASSERT_EQ(code, 0) << err;
    EXPECT_NE(out.find("ready "), std::string::npos) << out;
    EXPECT_NE(out.find("frame 12\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("frame 13\n"), std::string::npos) << out;
    EXPECT_NE(out.find("screenshot " + shot), std::string::npos) << out;

    const Image img = Load(shot);
    ASSERT_EQ(img.width, 320);
    ASSERT_EQ(img.height, 180);
    // Golden glints: warm pixels that the plain figure does not have.
    const Image plain = DemoOverBlack(320, 180, 11 / kFps);
    int glints = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = img.at(x, y);
            const uint8_t* q = plain.at(x, y);
            if (p[0] > q[0] + 40 && p[0] > p[2] + 30) ++glints;
        }
    EXPECT_GT(glints, 30);
}

// Parameters given with --set reach the plugin: "Mix" 0 (without the
// inertia that makes the picture trail the body) shows the input alone, and "Rays" 0 takes the fan of light away from around the figure.
TEST_F(PlayTest, SetMixZeroShowsTheInputAndRaysZeroRemovesTheFan) {
    const int frames = 6;
    const double t = (frames - 1) / kFps;
    auto run = [&](const std::string& name, const std::vector<std::string>& sets) {
        std::vector<std::string> args = {"--size", "320x180", "--background", "black", "--no-panel",
                                         "--screenshot", dir_ / name, "--screenshot-after", std::to_string(frames),
                                         "--quit"};
        for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
        std::string err;
        EXPECT_EQ(RunPlayer(args, nullptr, &err), 0) << err;
        return Load(dir_ / name);
    };
    const Image input = DemoOverBlack(320, 180, t);
    const Image figure = render::DemoFigure(1).Render(320, 180, t, kBpm);

    // "Inertia" 0: no spring ride displacing the picture as the body moves.
    const Difference mix0 = Compare(run("mix0.png", {"Mix=0", "Inertia=0"}), input);
    EXPECT_TRUE(mix0.same()) << "mean " << mix0.mean << ", " << mix0.off << " values off, max " << mix0.max;

    const Image full = run("full.png", {});
    const Image noRays = run("norays.png", {"Rays=0"});
    const Difference fullVsInput = Compare(full, input);
    EXPECT_GT(fullVsInput.mean, 1.0) << "the effect changed nothing";
    const int litFull = LitAwayFromFigure(full, figure);
    const int litNoRays = LitAwayFromFigure(noRays, figure);
    EXPECT_GT(litFull, 400);
    EXPECT_LT(litNoRays * 5, litFull) << "with rays " << litFull << ", without " << litNoRays;
}

// The panel as a user drives it: a click at the left end of the "Rays"
// slider sets it to 0, and the fan goes.
TEST_F(PlayTest, PanelSliderClickedToZeroRemovesTheFan) {
    Player p;
    std::string error;
    ASSERT_TRUE(p.start({"--size", "800x600", "--background", "black", "--paused", "--events", "--screenshot",
                         dir_ / "panel.png"},
                        &error))
        << error;
    ASSERT_FALSE(p.waitFor("ready ").empty()) << Show(p);
    ASSERT_TRUE(p.hasControl("Rays")) << Show(p);
    const std::string window = WindowOf(p);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(p.waitFrames(3)) << Show(p);  // the plugin has settled on the still input

    ASSERT_TRUE(Xdotool({"key", "s"}));
    ASSERT_FALSE(p.waitFor("screenshot ").empty()) << Show(p);
    const Image before = Load(dir_ / "panel.png");

    const Rect rays = p.control("Rays");
    ASSERT_GT(rays.w, 20);
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window, std::to_string(rays.x + 2),
                         std::to_string(rays.y + rays.h / 2)}));
    ASSERT_TRUE(p.waitFrames(2)) << Show(p);
    ASSERT_TRUE(Xdotool({"click", "1"}));
    const std::string set = p.waitFor("set Rays=");
    ASSERT_EQ(set, "set Rays=0") << Show(p);
    ASSERT_TRUE(Xdotool({"mousemove", "--window", window, "790", "590"}));
    ASSERT_TRUE(p.waitFrames(3)) << Show(p);

    ASSERT_TRUE(Xdotool({"key", "s"}));
    ASSERT_FALSE(p.waitFor("screenshot ").empty()) << Show(p);
    const Image after = Load(dir_ / "panel-2.png");
    p.stop();

    // Right of the panel, where the picture is not covered.
    const Image figure = render::DemoFigure(1).Render(800, 600, 0.0, kBpm);
    const int fromX = p.panel().x + p.panel().w + 4;
    const int litBefore = LitAwayFromFigure(before, figure, fromX);
    const int litAfter = LitAwayFromFigure(after, figure, fromX);
    EXPECT_GT(litBefore, 400);
    EXPECT_LT(litAfter * 5, litBefore) << "with rays " << litBefore << ", without " << litAfter;
}

// An option menu on the panel: a click opens it, a click on an entry
// selects it, and the plugin answers the entry's value.
TEST_F(PlayTest, PanelMenuSwitchesAnOption) {
    Player p;
    std::string error;
    ASSERT_TRUE(p.start({"--size", "800x600", "--paused", "--events"}, &error)) << error;
    ASSERT_FALSE(p.waitFor("ready ").empty()) << Show(p);
    ASSERT_TRUE(p.hasControl("Motion_Mode")) << Show(p);
    const std::string window = WindowOf(p);
    ASSERT_FALSE(window.empty());
    auto click = [&](const Rect& r) {
        ASSERT_TRUE(Xdotool({"mousemove", "--window", window, std::to_string(r.x + r.w / 2),
                             std::to_string(r.y + r.h / 2)}));
        ASSERT_TRUE(p.waitFrames(2)) << Show(p);
        ASSERT_TRUE(Xdotool({"click", "1"}));
    };
    click(p.control("Motion_Mode"));
    ASSERT_FALSE(p.waitFor("control Motion_Mode=Motion ").empty()) << Show(p);
    ASSERT_TRUE(p.waitFrames(3)) << Show(p);  // the menu settles where it opens
    click(p.control("Motion_Mode=Motion"));
    EXPECT_EQ(p.waitFor("set Motion_Mode="), "set Motion_Mode=1 (Motion)") << Show(p);
    p.stop();
}

// Tab hides the panel, B shows the input alone, and a resized window is the
// new viewport: the plugin is told (resize), draws at the new size, and
// with "Mix" 0 the picture is the input at that size.
TEST_F(PlayTest, KeysAndResizeReachThePlugin) {
    Player p;
    std::string error;
    ASSERT_TRUE(p.start({"--size", "320x180", "--background", "black", "--paused", "--events", "--set", "Mix=0", "--set", "Inertia=0",
                         "--screenshot", dir_ / "win.png"},
                        &error))
        << error;
    ASSERT_FALSE(p.waitFor("ready ").empty()) << Show(p);
    const std::string window = WindowOf(p);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window}));
    ASSERT_TRUE(Xdotool({"key", "Tab"}));
    ASSERT_FALSE(p.waitFor("panel hidden").empty()) << Show(p);

    ASSERT_TRUE(Xdotool({"windowsize", window, "400", "240"}));
    ASSERT_EQ(p.waitFor("resize "), "resize 400x240") << Show(p);
    ASSERT_TRUE(p.waitFrames(3)) << Show(p);
    ASSERT_TRUE(Xdotool({"key", "s"}));
    ASSERT_FALSE(p.waitFor("screenshot ").empty()) << Show(p);
    const Image resized = Load(dir_ / "win.png");
    ASSERT_EQ(resized.width, 400);
    ASSERT_EQ(resized.height, 240);
    const Difference d = Compare(resized, DemoOverBlack(400, 240, 0.0));
    EXPECT_TRUE(d.same()) << "mean " << d.mean << ", " << d.off << " values off, max " << d.max;

    // Bypass shows the input alone: the same picture without the plugin.
    ASSERT_TRUE(Xdotool({"key", "b"}));
    ASSERT_FALSE(p.waitFor("bypass on").empty()) << Show(p);
    ASSERT_TRUE(p.waitFrames(2)) << Show(p);
    ASSERT_TRUE(Xdotool({"key", "s"}));
    ASSERT_FALSE(p.waitFor("screenshot ").empty()) << Show(p);
    const Difference bypass = Compare(Load(dir_ / "win-2.png"), DemoOverBlack(400, 240, 0.0));
    EXPECT_TRUE(bypass.same()) << "mean " << bypass.mean << ", " << bypass.off << " values off";
    p.stop();
}

// MIDI learn without a device: a fed "learn Rays" then a control change at
// 0 binds CC 74 to "Rays", moves it to 0 through the panel's path, and the
// fan goes; the binding is saved, and a later run that loads the map moves
// "Rays" with the same controller.
TEST_F(PlayTest, MidiLearnedControllerRemovesTheFanAndTheMapIsKept) {
    const int frames = 8;
    const double t = (frames - 1) / kFps;
    const std::string map = dir_ / "midi.json";
    auto run = [&](const std::string& name, const std::string& feed, std::string* out) {
        std::vector<std::string> args = {"--size", "320x180", "--background", "black", "--no-panel", "--events",
                                         "--screenshot", dir_ / name, "--screenshot-after", std::to_string(frames),
                                         "--quit"};
        if (!feed.empty()) {
            tooltest::WriteText(dir_ / (name + ".feed"), feed);
            args.insert(args.end(), {"--midi-map", map, "--midi-test-feed", dir_ / (name + ".feed")});
        }
        std::string err;
        EXPECT_EQ(RunPlayer(args, out, &err), 0) << err;
        EXPECT_EQ(err.find("warning"), std::string::npos) << err;
        return Load(dir_ / name);
    };
    const Image figure = render::DemoFigure(1).Render(320, 180, t, kBpm);
    std::string out;
    const int litFull = LitAwayFromFigure(run("full.png", "", &out), figure);
    EXPECT_GT(litFull, 400);

    const int litLearned = LitAwayFromFigure(run("learned.png", "learn Rays\nB0 4A 00\n", &out), figure);
    EXPECT_NE(out.find("midi learn Rays\n"), std::string::npos) << out;
    EXPECT_NE(out.find("midi bind Rays ch 1 CC 74\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set Rays=0\n"), std::string::npos) << out;
    EXPECT_LT(litLearned * 5, litFull) << "with rays " << litFull << ", after learn " << litLearned;

    // The saved map, loaded at the start: CC 74 at 127 then 0 on channel 1.
    const int litLoaded = LitAwayFromFigure(run("loaded.png", "B0 4A 7F\nB0 4A 00\n", &out), figure);
    EXPECT_NE(out.find("midi bind Rays ch 1 CC 74\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set Rays=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set Rays=0\n"), std::string::npos) << out;
    EXPECT_LT(litLoaded * 5, litFull) << "with rays " << litFull << ", from the map " << litLoaded;
}

// Learning from the panel: "MIDI learn" ticked, a click on the "Rays" slider
// arms it without moving it, and the next control change (at its top)
// binds and moves it.
TEST_F(PlayTest, PanelMidiLearnArmsTheClickedParameter) {
    tooltest::WriteText(dir_ / "learn.feed", "await learn\nB0 07 7F\n");
    Player p;
    std::string error;
    ASSERT_TRUE(p.start({"--size", "800x600", "--paused", "--events", "--midi-test-feed", dir_ / "learn.feed",
                         "--midi-map", dir_ / "midi.json"},
                        &error))
        << error;
    ASSERT_FALSE(p.waitFor("ready ").empty()) << Show(p);
    ASSERT_TRUE(p.hasControl("MIDI learn")) << Show(p);
    const std::string window = WindowOf(p);
    ASSERT_FALSE(window.empty());
    auto click = [&](const std::string& name) {
        const Rect r = p.control(name);
        ASSERT_TRUE(Xdotool({"mousemove", "--window", window, std::to_string(r.x + 8), std::to_string(r.y + r.h / 2)}));
        ASSERT_TRUE(p.waitFrames(2)) << Show(p);
        ASSERT_TRUE(Xdotool({"click", "1"}));
    };
    click("MIDI learn");
    ASSERT_TRUE(p.waitFrames(3)) << Show(p);
    click("Rays");  // near the slider's left end, which would set about 0
    EXPECT_EQ(p.waitFor("midi "), "midi learn Rays") << Show(p);
    EXPECT_EQ(p.waitFor("midi "), "midi bind Rays ch 1 CC 7") << Show(p);
    EXPECT_EQ(p.waitFor("set "), "set Rays=1") << Show(p);
    p.stop();
    for (const std::string& line : p.lines())
        EXPECT_TRUE(line.rfind("set ", 0) != 0 || line == "set Rays=1") << "the click moved a parameter: " << line;
    EXPECT_NE(tooltest::ReadText(dir_ / "midi.json").find("\"parameter\": \"Rays\""), std::string::npos);
}

// A map that failed to load is left as it is: the bindings learned in the
// session work, and one warning says they are not saved.
TEST_F(PlayTest, AMapThatFailedToLoadIsKeptAndSaidOnce) {
    const std::string bad = "{\"bindings\": [ {\"parameter\": \"Rays\"";
    tooltest::WriteText(dir_ / "bad.json", bad);
    tooltest::WriteText(dir_ / "learn.feed", "learn Rays\nB0 4A 00\nlearn Mix\nB0 07 7F\n");
    std::string out, err;
    ASSERT_EQ(RunPlayer({"--size", "160x90", "--no-panel", "--events", "--midi-map", dir_ / "bad.json",
                         "--midi-test-feed", dir_ / "learn.feed", "--screenshot", dir_ / "shot.png",
                         "--screenshot-after", "6", "--quit"},
                        &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("midi bind Rays ch 1 CC 74\n"), std::string::npos) << out;
    EXPECT_NE(out.find("midi bind Mix ch 1 CC 7\n"), std::string::npos) << out;
    EXPECT_EQ(tooltest::ReadText(dir_ / "bad.json"), bad);
    std::vector<std::string> warnings;
    for (const std::string& line : ErrorLines(err))
        if (line.rfind("ffgl-play: warning: ", 0) == 0) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 2u) << err;
    EXPECT_NE(warnings[0].find("malformed"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("not saved"), std::string::npos) << warnings[1];
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"bad.json", "learn.feed", "shot.png"}));
}

// A MIDI port that cannot be opened (no device, or a build without MIDI)
// and a malformed map each give one warning line; the player goes on.
TEST_F(PlayTest, MidiWithoutADeviceWarnsOnceAndPlays) {
    struct stat st {};
    if (::stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has a MIDI sequencer";
    tooltest::WriteText(dir_ / "bad.json", "{\"bindings\": [");
    tooltest::WriteText(dir_ / "empty.feed", "");
    std::string err;
    ASSERT_EQ(RunPlayer({"--size", "160x90", "--no-panel", "--midi-port", "0", "--midi-map", dir_ / "bad.json",
                         "--midi-test-feed", dir_ / "empty.feed", "--screenshot", dir_ / "shot.png",
                         "--screenshot-after", "2", "--quit"},
                        nullptr, &err),
              0)
        << err;
    const std::vector<std::string> lines = ErrorLines(err);
    std::vector<std::string> warnings;
    for (const std::string& line : lines)
        if (line.rfind("ffgl-play: warning: ", 0) == 0) warnings.push_back(line);
    // Nothing else on standard error but the screenshot line: the MIDI
    // driver's own messages are held back.
    EXPECT_EQ(lines.size(), warnings.size() + 1) << err;
    ASSERT_EQ(warnings.size(), 2u) << err;
    EXPECT_NE(warnings[0].find("playing without MIDI"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("bad.json"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[1].find("malformed"), std::string::npos) << warnings[1];
    EXPECT_EQ(Load(dir_ / "shot.png").width, 160);
}

// Errors a user can hit end with one clear line and a non-zero exit.
TEST(PlayErrors, OneClearLineAndANonZeroExit) {
    TempDir dir;
    tooltest::WriteText(dir / "broken.so", "not a shared library");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> unset;
        int code;
        std::string says;
    } cases[] = {
        {"no display", {"--screenshot-after", "1", "--quit"}, {"DISPLAY", "WAYLAND_DISPLAY"}, 1, "cannot open a window"},
        {"module that does not load", {"--plugin", dir / "broken.so"}, {}, 1, "cannot load module"},
        {"missing module", {"--plugin", dir / "none.so"}, {}, 1, "not found"},
        {"unknown parameter", {"--set", "Nonesuch=1"}, {}, 2, "Nonesuch"},
        {"missing input", {"-i", dir / "none.mp4"}, {}, 1, "none.mp4"},
        {"bad background", {"--background", "pink"}, {}, 2, "--background"},
        // Screenshots are PNG: another name is refused before anything runs.
        {"screenshot as JPEG", {"--screenshot", dir / "x.jpg", "--screenshot-after", "1", "--quit"}, {}, 2,
         "must end in .png"},
        {"screenshot without a type", {"--screenshot", dir / "shot", "--screenshot-after", "1", "--quit"}, {}, 2,
         "must end in .png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        const int code = RunPlayer(c.args, nullptr, &err, c.unset);
        EXPECT_EQ(code, c.code);
        const std::vector<std::string> lines = ErrorLines(err);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_EQ(lines[0].rfind("ffgl-play: error: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"broken.so"}) << "nothing was written";
}

}  // namespace
