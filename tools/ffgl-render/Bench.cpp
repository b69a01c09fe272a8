/*
 * Times three kinds of run at each requested size, one after the other: a plain copy, the plugin,
 * and the plugin with debris settings added. The same small set of pictures feeds all three, so
 * their medians can be divided by each other. RunBench holds the loop; its measure lambda does the
 * timing and its pluginRun lambda wraps that with a plugin instance and the wait for stage times.
 * The helpers above it turn samples into percentiles and format them as table cells or JSON.
 */
#include "tools/ffgl-render/Bench.h"

#include "tools/media/DemoFigure.h"
#include "tools/media/Image.h"
#include "tools/media/StderrTap.h"

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace render {
namespace {

// Linear interpolation between the two nearest samples; the input must be sorted ascending. For
// {10, 20, 30, 40} and q = 0.9, pos is 2.7, so the result is 30 + 10 * 0.7 = 37.
double Percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const double pos = q * static_cast<double>(sorted.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos));
    // Clamped so that q = 1 or a single sample does not read past the end.
    const size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - static_cast<double>(lo));
}

// The median is padded to nine characters so the figures line up under each other in the table,
// e.g. "     3.20 (3.10-3.45)".
std::string Cell(const FrameStats& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%9.2f (%.2f-%.2f)", s.median, s.p10, s.p90);
    return buf;
}

// The tap selects lines by this prefix; ParseStageLine expects only the text after it.
constexpr const char* kStagePrefix = "passes ms: ";

// "   12.34" or "   n/a" when the stage line did not come.
std::string StageText(const std::vector<std::pair<std::string, double>>& stages) {
    if (stages.empty()) return "n/a (the plugin printed no stage times)";
    std::string out;
    char buf[64];
    for (const auto& [name, ms] : stages) {
        std::snprintf(buf, sizeof buf, "%s%s %.2f", out.empty() ? "" : "  ", name.c_str(), ms);
        out += buf;
    }
    return out;
}

std::string StageJson(const std::vector<std::pair<std::string, double>>& stages) {
    std::string out = "{";
    char buf[96];
    for (const auto& [name, ms] : stages) {
        // The string starts as "{", so a size above 1 means an entry is already there and a comma
        // is due. No stages give "{}".
        std::snprintf(buf, sizeof buf, "%s\"%s\":%.3f", out.size() > 1 ? "," : "", name.c_str(), ms);
        out += buf;
    }
    return out + "}";
}

std::string StatsJson(const FrameStats& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"median\":%.3f,\"p10\":%.3f,\"p90\":%.3f,\"frames\":%d}", s.median, s.p10,
                  s.p90, s.count);
    return buf;
}

// The 1, 5 and 15 minute load averages, as the kernel reports them.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    // The empty string stands for an unreadable load: the report's heading prints "unknown" for it
    // and the JSON line carries an empty value.
    if (!(in >> a >> b >> c)) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", a, b, c);
    return buf;
}

}  // namespace

std::vector<std::pair<std::string, double>> ParseStageLine(const std::string& text) {
    std::vector<std::pair<std::string, double>> out;
    std::istringstream in(text);
    std::string name;
    double ms = 0;
    while (in >> name >> ms) out.emplace_back(name, ms);
    // The loop stops at the first failed read. In "stab 9.440 fields x" the x is not a number and
    // stays unread, so the stream is not at its end and the pair already read is dropped too.
    if (!in.eof()) out.clear();
    return out;
}

// Takes its own copy because the percentiles need sorted samples. No samples leave every figure at
// zero, which is why RunBench checks a median before dividing by it.
FrameStats Summarise(std::vector<double> ms) {
    FrameStats s;
    s.count = static_cast<int>(ms.size());
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.median = Percentile(ms, 0.5);
    s.p10 = Percentile(ms, 0.1);
    s.p90 = Percentile(ms, 0.9);
    s.min = ms.front();
    s.max = ms.back();
    return s;
}

// Stops at the first bad item, leaving the sizes before it in the list, so the list is only
// meaningful when the answer is true. An empty text yields no items and fails as "no sizes given".
bool ParseSizeList(const std::string& text, std::vector<std::pair<int, int>>& out, std::string* error) {
    out.clear();
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        int w = 0, h = 0;
        std::string problem;
        // An empty problem means the item is not of the form WxH; otherwise the problem is worded
        // to follow "is" in the message.
        if (!ParseSize(item, w, h, &problem)) {
            if (error)
                *error = problem.empty() ? "malformed size '" + item + "' in '" + text + "': expected WxH, e.g. 1280x720"
                                         : "size '" + item + "' in '" + text + "' is " + problem;
            return false;
        }
        out.emplace_back(w, h);
    }
    if (out.empty()) {
        if (error) *error = "no sizes given";
        return false;
    }
    return true;
}

bool RunBench(PluginRunner& runner, const BenchOptions& opts, std::string* error) {
    const std::vector<ParamInfo>& params = runner.params();

    // Debris on: a material other than "None" ("Auto" when offered) and an
    // amount above the threshold at which it runs.
    std::vector<ParamSetting> debris = opts.settings;
    std::string debrisNote;
    if (const ParamInfo* mat = FindParam(params, "Material"); mat && mat->isOption() && mat->options.size() > 1) {
        // Option 0 is taken to be the "None" entry, so without an "Auto" the first option after it
        // is used.
        size_t pick = 1;
        for (size_t i = 0; i < mat->options.size(); ++i)
            if (mat->options[i] == "Auto") pick = i;
        debris.push_back({mat->index, false, mat->optionValues[pick], {}});
        debrisNote = "Material=" + mat->options[pick];
        if (const ParamInfo* amt = FindParam(params, "Debris")) {
            // The last numeric --set for the parameter wins over its default, matching the order
            // in which settings are sent.
            float v = amt->defaultValue;
            for (const ParamSetting& s : opts.settings)
                if (s.index == amt->index && !s.text) v = s.value;
            // Written as a negated comparison so that NaN is replaced as well. An amount of 0
            // becomes 0.35, while 0.2 is kept.
            if (!(v > 0.001f)) v = 0.35f;
            debris.push_back({amt->index, false, v, {}});
            char buf[48];
            std::snprintf(buf, sizeof buf, ", Debris=%g", static_cast<double>(v));
            debrisNote += buf;
        }
    } else {
        debrisNote = "the plugin has no Material choice; same as defaults";
    }

    host::PlainCopy copy;
    if (!copy.init()) {
        if (error) *error = "cannot set up the plain copy: " + copy.error();
        return false;
    }

    // The plugin's stage times arrive on standard error, one line per 30
    // frames; they are read there and shown under each size instead.
    StderrTap tap;
    const bool tapped = tap.start(kStagePrefix, false);
    bool stagesSeen = false;

    // Read before any rendering, so the figure shows what else the machine was doing rather than
    // the bench's own work.
    const std::string load = LoadAverage();
    std::printf("ffgl-render bench: %s, %d timed frames after %d warm-up frames, glFinish in every frame\n",
                runner.pluginName().c_str(), opts.frames, opts.warmup);
    std::printf("machine load average at the start (1, 5, 15 min): %s\n", load.empty() ? "unknown" : load.c_str());
    std::printf("times in ms: median (10th-90th percentile); debris run with %s\n", debrisNote.c_str());
    std::printf("%-11s %-28s %-28s %-8s %-28s %-8s %-8s\n", "size", "copy (floor)", "plugin", "ratio", "plugin+debris",
                "ratio", "/plugin");
    std::fflush(stdout);

    const int demoFrames = 8;
    for (const auto& [w, h] : opts.sizes) {
        // A few frames of the dancing figure, cycled, so the motion and body
        // passes see movement.
        DemoFigure figure(opts.seed);
        std::vector<std::vector<uint8_t>> pictures;
        for (int i = 0; i < demoFrames; ++i) {
            Image img = figure.Render(w, h, i / opts.fps, opts.bpm);
            // OpenGL takes the first row of the data as the bottom of the texture, hence the flip
            // before upload.
            host::FlipRows(img.px, w, h);
            pictures.push_back(std::move(img.px));
        }
        host::InputTexture input;
        host::HostFramebuffer fb;
        if (!input.create(pictures[0].data(), w, h) || !fb.create(w, h)) {
            if (error) *error = "cannot create " + std::to_string(w) + "x" + std::to_string(h) + " textures: " +
                                input.error() + fb.error();
            return false;
        }

        // Runs the frame function for the warm-up and the timed frames and summarises only the
        // latter: with 5 and 30 it runs 35 times and keeps i = 5 to 34. A failing frame ends the
        // run and leaves the statistics untouched.
        auto measure = [&](const std::function<bool(int)>& frame, FrameStats& out) -> bool {
            std::vector<double> times;
            for (int i = 0; i < opts.warmup + opts.frames; ++i) {
                input.update(pictures[static_cast<size_t>(i % demoFrames)].data());
                // Waits for the upload to complete before the clock starts; otherwise its cost
                // would fall into the timed frame.
                glFinish();
                const auto t0 = std::chrono::steady_clock::now();
                if (!frame(i)) return false;
                glFinish();
                const auto t1 = std::chrono::steady_clock::now();
                if (i >= opts.warmup) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            out = Summarise(std::move(times));
            return true;
        };

        FrameStats copyStats, plainStats, debrisStats;
        if (!measure([&](int) { return copy.draw(input, fb); }, copyStats)) {
            if (error) *error = "the plain copy failed: " + copy.error();
            return false;
        }
        using Stages = std::vector<std::pair<std::string, double>>;
        // Each run gets a new plugin instance, so nothing the instance built up with one group of
        // settings carries over to the next.
        auto pluginRun = [&](const std::vector<ParamSetting>& settings, FrameStats& out, Stages& stages) -> bool {
            std::unique_ptr<host::Instance> inst = runner.newInstance(w, h, error);
            if (!inst) return false;
            int frameNo = 0;
            long linesBefore = 0;
            auto frame = [&](int) {
                // Time follows the frame number, not the wall clock, so a slow machine renders the
                // same moments as a fast one: at 60 fps the fourth frame gets 0.05 s. The counter
                // also runs on through the untimed extra frames, keeping time moving forward.
                const double t = frameNo++ / opts.fps;
                fb.bind();
                inst->setTime(t);
                inst->setBeatInfo(static_cast<float>(opts.bpm), BarPhase(t, opts.bpm));
                for (const ParamSetting& s : settings) runner.sendSetting(*inst, s);
                // frameNo has already been raised, so with 5 warm-up frames this holds on the
                // sixth call, the first timed one. Lines counted up to here belong to the warm-up.
                if (frameNo == opts.warmup + 1) linesBefore = tap.count();
                return inst->process(&input, fb.fbo());
            };
            bool ok = measure(frame, out);
            // A stage line covers 30 frames and arrives a frame or two late:
            // the second line after the warm-up covers only this run's
            // frames. Untimed frames are added until it comes (or, from a
            // plugin that has printed none in 60 frames, no line will come).
            for (int extra = 0; ok && tapped && tap.count() < linesBefore + 2 && (stagesSeen || extra < 64); ++extra) {
                input.update(pictures[static_cast<size_t>(frameNo % demoFrames)].data());
                ok = frame(0);
                glFinish();
            }
            if (tap.count() >= linesBefore + 2) {
                stages = ParseStageLine(tap.latest());
                // Kept across runs and sizes: once the plugin has printed stage times, later runs
                // wait for them without the 64-frame limit.
                stagesSeen = true;
            }
            if (!ok && error) *error = "the plugin failed to process a frame at " + std::to_string(w) + "x" + std::to_string(h);
            // Reached on failure too, so the instance is shut down before its owner goes out of
            // scope.
            inst->deinstantiate();
            return ok;
        };
        Stages plainStages, debrisStages;
        if (!pluginRun(opts.settings, plainStats, plainStages) || !pluginRun(debris, debrisStats, debrisStages))
            return false;

        // A zero median gives a ratio of 0 rather than infinity, which JSON cannot hold. With
        // medians of 0.5 for the copy, 4 for the plugin and 6 with debris, the table shows 8.0x,
        // 12.0x and 1.50x.
        const double plainRatio = copyStats.median > 0 ? plainStats.median / copyStats.median : 0.0;
        const double debrisRatio = copyStats.median > 0 ? debrisStats.median / copyStats.median : 0.0;
        const double debrisOverPlain = plainStats.median > 0 ? debrisStats.median / plainStats.median : 0.0;
        char size[24], r1[16], r2[16], r3[16];
        std::snprintf(size, sizeof size, "%dx%d", w, h);
        std::snprintf(r1, sizeof r1, "%.1fx", plainRatio);
        std::snprintf(r2, sizeof r2, "%.1fx", debrisRatio);
        std::snprintf(r3, sizeof r3, "%.2fx", debrisOverPlain);
        std::printf("%-11s %-28s %-28s %-8s %-28s %-8s %-8s\n", size, Cell(copyStats).c_str(), Cell(plainStats).c_str(),
                    r1, Cell(debrisStats).c_str(), r2, r3);
        std::printf("  stages, plugin (GPU ms per frame):        %s\n", StageText(plainStages).c_str());
        std::printf("  stages, plugin+debris (GPU ms per frame): %s\n", StageText(debrisStages).c_str());
        std::printf("bench-json: {\"size\":\"%s\",\"width\":%d,\"height\":%d,\"load\":\"%s\",\"copy\":%s,"
                    "\"plugin\":%s,\"debris\":%s,\"plugin_over_copy\":%.3f,\"debris_over_plugin\":%.3f,"
                    "\"stages_plugin\":%s,\"stages_debris\":%s}\n",
                    size, w, h, load.c_str(), StatsJson(copyStats).c_str(), StatsJson(plainStats).c_str(),
                    StatsJson(debrisStats).c_str(), plainRatio, debrisOverPlain, StageJson(plainStages).c_str(),
                    StageJson(debrisStages).c_str());
        // Flushed after each size, so finished results are already out if a later, larger size
        // fails.
        std::fflush(stdout);
    }
    return true;
}

}  // namespace render
