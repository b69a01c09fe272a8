// The ffgl-render command: renders a clip through an FFGL 2.x effect module
// without a host application and writes pictures and video.
#include "tools/ffgl-render/RenderTool.h"

#include "tools/ffgl-render/Bench.h"
#include "tools/ffgl-render/FrameWriter.h"
#include "tools/ffgl-render/Progress.h"
#include "tools/media/CommandLine.h"
#include "tools/media/ContactSheet.h"
#include "tools/media/FramePattern.h"
#include "tools/media/FrameSink.h"
#include "tools/media/FrameSource.h"
#include "tools/media/Image.h"
#include "tools/media/MadeFolders.h"
#include "tools/media/MakeSink.h"
#include "tools/media/ModulePath.h"
#include "tools/media/OpenSource.h"
#include "tools/media/PluginParams.h"
#include "tools/media/PluginRunner.h"
#include "tools/media/Publisher.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render {
namespace {

// Number of the last signal caught, 0 while there is none. The handler only stores it, since
// little else is allowed inside a signal handler. Run polls it before each frame and once more
// before the outputs are put in place, and adds it to 128 for the exit code: SIGINT is 2, so
// Ctrl-C gives 130.
std::atomic<int> g_signal{0};
extern "C" void OnSignal(int sig) { g_signal = sig; }

// Takes six hex digits, with or without a leading '#', and leaves `out` untouched when it answers
// false.
bool ParseColour(const std::string& text, Rgb8& out) {
    std::string t = text;
    if (!t.empty() && t[0] == '#') t.erase(0, 1);
    // Checked before the conversion because strtoul alone is too lenient: it skips leading blanks,
    // takes a sign or an "0x" prefix, and stops quietly at the first bad character.
    if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const unsigned long v = std::strtoul(t.c_str(), nullptr, 16);
    // The casts keep the low 8 bits. For "#FF8000" v is 0xFF8000: v >> 16 is 0xFF, v >> 8 is
    // 0xFF80 and is cut to 0x80, and v itself is cut to 0x00.
    out.r = static_cast<uint8_t>(v >> 16);
    out.g = static_cast<uint8_t>(v >> 8);
    out.b = static_cast<uint8_t>(v);
    return true;
}

// The values the command line writes into. The initial values are the defaults, and
// capture_default_str shows some of them in the help. Whether --size and --fps were really given
// cannot be told from here, so that is passed to Run separately.
struct Options {
    std::string input = "demo";
    std::vector<std::string> outputs;
    std::string plugin;
    std::string contactSheet;
    int sheetFrames = 12;
    int sheetColumns = 4;
    std::string size;
    double fps = 30.0;
    // 0 stands for "not given", here and in `seconds`. The range checks on both options refuse 0,
    // so a user cannot enter it.
    long frames = 0;
    double seconds = 0.0;
    double bpm = 120.0;
    std::vector<std::string> sets;
    uint32_t seed = 1;
    std::string codec = "auto";
    std::string background = "#000000";
    long startNumber = 1;
    bool listParams = false;
    bool printValues = false;
    bool bench = false;
    int benchFrames = 30;
    int benchWarmup = 5;
    std::string benchSizes = "1280x720,1920x1080,3840x2160";
    bool noProgress = false;
};

// Answers the code it is given, so that a caller can report and leave in one statement. Its
// address also goes to ParseCommandLine, which always passes a code because the default argument
// does not exist through a function pointer.
int Fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "ffgl-render: error: %s\n", message.c_str());
    return code;
}

// One line per parameter: index, name and value, separated by tabs, with text in quotes. It
// dereferences the runner's instance, so it must run after instantiate and before release.
void PrintValues(PluginRunner& runner) {
    for (const ParamInfo& p : runner.params()) {
        if (p.isText()) {
            const ffgl::FFMixed v =
                runner.module().call(ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(p.index), runner.instance()->id());
            // The one result carries either a status code or a pointer, so FF_FAIL is ruled out
            // before the pointer is used. A failure or a null pointer prints as an empty string.
            const char* s = v.UIntValue != ffgl::FF_FAIL && v.PointerValue ? static_cast<const char*>(v.PointerValue) : "";
            std::printf("%u\t%s\t\"%s\"\n", p.index, p.name.c_str(), s);
        } else {
            std::printf("%u\t%s\t%s\n", p.index, p.name.c_str(), DescribeValue(p, runner.value(p.index)).c_str());
        }
    }
    std::fflush(stdout);
}

// Goes from cheap checks to costly ones: option values, output names, the input, the module, then
// the GL context. After that it lists, benches, prints values or renders. Answers 2 for a bad
// value, 1 for other failures and 128 plus the signal number when interrupted.
int Run(const Options& o, bool widthGiven, bool fpsGiven, MadeFolders& folders) {
    // The effect clock follows the host time we send rather than the wall
    // clock, so a render is the same however fast it runs.
    ::setenv("FX_DEMO_CLOCK", "1", 0);

    // These stand when --size is absent and no source is opened, as with --print-values alone.
    // Otherwise the source's own size replaces them below.
    int width = 640, height = 360;
    std::string problem;
    // An empty `problem` after a failure means the text could not be read as a size. A filled one
    // says why a readable size was refused.
    if (widthGiven && !ParseSize(o.size, width, height, &problem))
        return Fail(problem.empty() ? "malformed --size '" + o.size + "': expected WxH, e.g. 640x360"
                                    : "--size '" + o.size + "' is " + problem,
                    2);
    Rgb8 background;
    if (!ParseColour(o.background, background))
        return Fail("malformed --background '" + o.background + "': expected #RRGGBB", 2);
    BenchOptions bench;
    std::string err;
    if (o.bench && !ParseSizeList(o.benchSizes, bench.sizes, &err)) return Fail(err, 2);

    const bool wantsRender = !o.outputs.empty() || !o.contactSheet.empty();
    if (!wantsRender && !o.listParams && !o.printValues && !o.bench)
        return Fail("nothing to do: give --output, --contact-sheet, --list-params, --print-values or --bench", 2);
    if (!o.contactSheet.empty() && FramePattern::LooksLikePattern(o.contactSheet))
        return Fail("--contact-sheet takes one PNG file name, not a pattern", 2);
    if (!o.contactSheet.empty()) {
        // The length test matters: for a name shorter than four characters, size() - 4 would wrap
        // to a huge position and substr would throw.
        std::string ext = o.contactSheet.size() >= 4 ? o.contactSheet.substr(o.contactSheet.size() - 4) : "";
        // Lowercased so that "SHEET.PNG" passes too. The unsigned char cast is needed because
        // tolower is undefined for negative values, which bytes outside ASCII can be.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".png") return Fail("--contact-sheet is written as PNG: '" + o.contactSheet + "' must end in .png", 2);
    }

    OutputOptions outOpts;
    outOpts.background = background;
    outOpts.startNumber = o.startNumber;
    outOpts.folders = &folders;
    // "auto" matches no branch and leaves the codec at its OutputOptions default. Other words
    // cannot get here, as the option accepts only its four names.
    if (o.codec == "h264") outOpts.codec = VideoCodec::H264;
    else if (o.codec == "prores4444") outOpts.codec = VideoCodec::ProRes4444;
    else if (o.codec == "qtrle") outOpts.codec = VideoCodec::QtRle;

    // Check the output names before any work is done.
    for (const std::string& path : o.outputs)
        if (!MakeSink(path, outOpts, &err)) return Fail(err, 2);

    // The input, before the plugin: a bad file is reported without waiting
    // for a module and a GL context.
    std::unique_ptr<FrameSource> source;
    // --list-params and --bench win over rendering and need no input. The source stays null for
    // them and for --print-values alone, so code that uses it without a test must lie behind those
    // early returns.
    if (wantsRender && !o.listParams && !o.bench) {
        source = OpenSource(o.input, o.seed, width, height, o.fps, fpsGiven, o.bpm, &err);
        if (!source) return Fail(err);
        if (!widthGiven) {
            width = source->width();
            height = source->height();
        }
    }
    // An explicit --fps wins, then the source's own rate if it has one, then 30.
    const double fps = fpsGiven ? o.fps : (source && source->fps() > 0 ? source->fps() : 30.0);
    // The rate is known only once the source is open, which is why the sinks to keep are made
    // here. Those made by the earlier check were dropped at once.
    outOpts.fps = fps;
    std::vector<std::unique_ptr<FrameSink>> sinks;
    for (const std::string& path : o.outputs) sinks.push_back(MakeSink(path, outOpts, &err));

    // The bench shows the plugin's own stage times: the module reads the
    // switch when it is loaded.
    if (o.bench) ::setenv("FX_PASS_TIMES", "1", 0);

    PluginRunner runner;
    const std::string pluginPath = o.plugin.empty() ? DefaultPluginPath() : o.plugin;
    if (!runner.load(pluginPath, &err)) return Fail(err);

    // Names are matched against the loaded module's own parameters, so this has to follow load. It
    // still comes before any GL context, so a mistyped --set fails early.
    std::vector<ParamSetting> settings;
    for (const std::string& s : o.sets) {
        ParamSetting ps;
        if (!ResolveSetting(runner.params(), s, ps, &err)) return Fail(err, 2);
        settings.push_back(ps);
    }

    // Nothing is drawn here, so a tiny instance will do. Failing to get one is only a note, and
    // the exit code stays 0.
    if (o.listParams) {
        // Display names need an instance; without one they are derived from
        // the names.
        if (runner.createContext(&err) && runner.instantiate(64, 36, &err)) {
        } else {
            std::fprintf(stderr, "ffgl-render: note: %s; display names derived from the names\n", err.c_str());
        }
        std::printf("%s: %zu parameters\n%s", runner.pluginName().c_str(), runner.params().size(),
                    FormatParamTable(runner.params()).c_str());
        std::fflush(stdout);
        return 0;
    }

    if (o.bench) {
        // Only the context is made here, no instance, since the bench brings its own list of
        // sizes.
        if (!runner.createContext(&err)) return Fail(err);
        bench.frames = o.benchFrames;
        bench.warmup = o.benchWarmup;
        bench.seed = o.seed;
        bench.bpm = o.bpm;
        // Without --fps the bench uses 60, not the 30 that `fps` falls back to.
        bench.fps = fpsGiven ? o.fps : 60.0;
        bench.settings = settings;
        if (!RunBench(runner, bench, &err)) return Fail(err);
        return 0;
    }

    // --frames is taken as it is and --seconds is rounded to frames, but never below one: 0.5 s at
    // 30 fps is 15 frames, while 0.001 s rounds to 0 and becomes 1. With neither, an endless
    // source gets 3 s, which is 90 frames at 30 fps, and a finite one keeps -1.
    long total = -1;  // -1: until the input ends
    if (o.frames > 0) total = o.frames;
    else if (o.seconds > 0) total = std::max(1L, std::lround(o.seconds * fps));
    else if (!source || !source->finite()) total = std::lround(3.0 * fps);

    if (!runner.createContext(&err)) return Fail(err);
    if (!runner.instantiate(width, height, &err)) return Fail(err);

    if (!wantsRender) {
        // --print-values alone: send the values as a host would, read back.
        for (const ParamSetting& s : settings) runner.sendSetting(*runner.instance(), s);
        PrintValues(runner);
        return 0;
    }

    std::unique_ptr<ContactSheet> sheet;
    if (!o.contactSheet.empty()) {
        // 480 is the widest a thumbnail gets: a 640x360 frame is kept as 480x270, and a narrower
        // frame keeps its width.
        sheet = std::make_unique<ContactSheet>(o.contactSheet, o.sheetFrames, o.sheetColumns, 480, &folders);
        // Must come before the first frame, because the sheet picks its evenly spaced cells as the
        // frames pass. A count of zero or less means unknown.
        sheet->expect(total >= 0 ? total : source->expectedFrames());
    }

    // Frames are written on a thread of their own while the next is drawn.
    std::vector<FrameSink*> outputs;
    // The writer holds plain pointers. The sinks and the sheet are declared before it, so they are
    // destroyed after it on every return.
    for (auto& s : sinks) outputs.push_back(s.get());
    if (sheet) outputs.push_back(sheet.get());
    FrameWriter writer(outputs);
    // The writer is stopped before any output is dropped: it may still be
    // writing to them.
    auto abortAll = [&] {
        // The caller already has its own message in `err`, so what Finish reports goes to a
        // separate string and cannot overwrite it.
        std::string ignored;
        writer.Finish(&ignored);
        for (auto& s : sinks) s->abort();
        if (sheet) sheet->abort();
    };

    Progress progress(total, !o.noProgress && ::isatty(STDERR_FILENO));
    Image in, out;
    long frame = 0;
    for (; total < 0 || frame < total; ++frame) {
        if (g_signal) {
            progress.finish();
            abortAll();
            return Fail("interrupted; nothing was written", 128 + g_signal);
        }
        // An empty `err` is what tells the end of the input from a failure when next answers
        // false, so nothing may be left over from before.
        err.clear();
        if (!source->next(in, &err)) {
            if (!err.empty()) {
                progress.finish();
                abortAll();
                return Fail(err);
            }
            break;  // the input has ended
        }
        // The instance was made for width x height, so a frame of another size, as when --size
        // differs from the input, is scaled to fit.
        if (in.width != width || in.height != height) in = ResizePremultiplied(in, width, height);
        // Worked out from the frame number rather than summed up, so rounding errors do not build
        // up: frame 45 at 30 fps is at 1.5 s.
        const double t = frame / fps;
        bool ok = runner.renderFrame(in, t, static_cast<float>(o.bpm), BarPhase(t, o.bpm), settings, out, &err);
        // `out` is moved away here and filled again on the next pass. A failure reported now can
        // belong to an earlier frame, since writing lags behind drawing.
        if (ok) ok = writer.Submit(std::move(out), frame, &err);
        if (!ok) {
            progress.finish();
            abortAll();
            return Fail(err);
        }
        progress.update(frame + 1);
    }
    progress.finish();
    // The last frame may still be on its way, so its failure shows only here. The outputs belong
    // to the writer's thread until this returns, and prepare below uses them from this one.
    if (!writer.Finish(&err)) {
        abortAll();
        return Fail(err);
    }
    // The input ended before its first frame. Stopping here keeps empty outputs from being
    // published.
    if (frame == 0) {
        abortAll();
        return Fail("no frames to render");
    }
    // After the writer is done but before release, since reading the values needs the live
    // instance.
    if (o.printValues) PrintValues(runner);
    runner.release();

    // All outputs or none: each is completed under a temporary name, then
    // all are put in place together. A failure anywhere leaves every file
    // that stood under an output's name as it was.
    Publisher batch;
    for (auto& sink : sinks) {
        if (!sink->prepare(batch, &err)) {
            abortAll();
            return Fail(err);
        }
    }
    if (sheet && !sheet->prepare(batch, &err)) {
        abortAll();
        return Fail(err);
    }
    // The last look at the signal: one that arrives later no longer stops the outputs from being
    // put in place.
    if (g_signal) return Fail("interrupted; nothing was written", 128 + g_signal);
    if (!batch.commit(&err)) return Fail(err);
    // Trouble the input met without stopping (damage the decoder concealed)
    // is the user's to know about.
    if (const std::string warning = source->warning(); !warning.empty())
        std::fprintf(stderr, "ffgl-render: warning: %s\n", warning.c_str());
    // The summary goes to standard error, which leaves standard output to the values of
    // --print-values.
    std::fprintf(stderr, "ffgl-render: %ld frames at %dx%d, %g fps", frame, width, height, fps);
    for (const std::string& path : o.outputs) std::fprintf(stderr, " -> %s", path.c_str());
    if (!o.contactSheet.empty()) std::fprintf(stderr, " (contact sheet %s)", o.contactSheet.c_str());
    std::fprintf(stderr, "\n");
    return 0;
}

}  // namespace

int RunRenderTool(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a pipe whose reader has died, such as ffmpeg, fails with an
    // error that can be reported and cleaned up after, instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // By default these two would end the process on the spot, skipping the cleanup in Run.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Options o;
    CLI::App app{"Renders a clip through an FFGL 2.x effect module (by default Zyn Glintcast), headless, and\n"
                 "writes PNG pictures, video or a contact sheet.",
                 "ffgl-render"};
    app.get_formatter()->column_width(34);
    AddVersionFlag(app, "ffgl-render");
    app.add_option("-i,--input", o.input,
                   "demo (the built-in dancing figure), a PNG file, a PNG sequence (frame_%04d.png) or a video file")
        ->capture_default_str();
    // An option bound to a vector would otherwise swallow the arguments after it. This way each -o
    // takes one value, as in "-o a.png -o b.mp4"; --set works the same way.
    app.add_option("-o,--output", o.outputs,
                   "out.png (the last frame), a sequence frames/f_%04d.png, out.mp4 / .mkv (H.264, over the "
                   "background colour) or out.mov (ProRes 4444 with alpha); repeat to write several at once")
        ->allow_extra_args(false);
    app.add_option("--plugin", o.plugin, "FFGL module to load (default: the Zyn Glintcast module beside the tool, of its build, else the installed one)");
    app.add_flag("--list-params", o.listParams, "print the plugin's parameters and exit");
    app.add_flag("--print-values", o.printValues,
                 "after setting (and rendering), print every parameter's value as the plugin reports it");
    app.add_option("--size", o.size, "render size WxH (default: the input's size; 640x360 for the demo)");
    app.add_option("--fps", o.fps, "frames per second (default: the video's rate, else 30)")
        ->check(CLI::Range(0.001, 1000.0));
    auto* framesOpt = app.add_option("--frames", o.frames, "number of frames")->check(CLI::Range(1L, 10000000L));
    auto* secondsOpt = app.add_option("--seconds", o.seconds, "length in seconds (default: 3 s, or the whole input)")
                           ->check(CLI::Range(0.001, 1e6));
    // Giving both is refused as a mistake, so the order in which Run tests them does not matter.
    framesOpt->excludes(secondsOpt);
    app.add_option("--bpm", o.bpm, "tempo sent to the plugin and danced to by the demo")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    app.add_option("--set", o.sets,
                   "NAME=VALUE, by parameter name or display name, any case; options by name, e.g. "
                   "--set \"Material=Sand Dust\"")
        ->allow_extra_args(false);
    app.add_option("--seed", o.seed, "seed of the demo figure")->capture_default_str();
    app.add_option("--contact-sheet", o.contactSheet, "also write a grid of evenly spaced frames (PNG)");
    app.add_option("--sheet-frames", o.sheetFrames, "frames on the contact sheet")
        ->capture_default_str()
        ->check(CLI::Range(1, 400));
    app.add_option("--sheet-columns", o.sheetColumns, "columns of the contact sheet")
        ->capture_default_str()
        ->check(CLI::Range(1, 40));
    app.add_option("--codec", o.codec, "video codec: auto, h264, prores4444 (alpha) or qtrle (alpha)")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "h264", "prores4444", "qtrle"}));
    app.add_option("--background", o.background, "colour under transparent parts in H.264 video")
        ->capture_default_str();
    app.add_option("--start-number", o.startNumber, "first number of an output PNG sequence")
        ->capture_default_str()
        ->check(CLI::Range(0L, 100000000L));
    app.add_flag("--no-progress", o.noProgress, "no progress bar even on a terminal");
    app.add_flag("--bench", o.bench,
                 "measure frame times: plain copy, plugin, plugin with debris, with the plugin's own stage times "
                 "(FX_PASS_TIMES) and a JSON line per size");
    app.add_option("--bench-frames", o.benchFrames, "timed frames per run")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    app.add_option("--bench-warmup", o.benchWarmup, "untimed frames before each run")
        ->capture_default_str()
        ->check(CLI::Range(0, 100000));
    app.add_option("--bench-sizes", o.benchSizes, "sizes to measure")->capture_default_str();

    if (const auto done = ParseCommandLine(app, argc, argv, Fail)) return *done;
    // An option given with an empty value is a mistake (an unset shell
    // variable, say), never a request for the default.
    const std::pair<const char*, const char*> needValues[] = {
        {"--input", "demo, a PNG file, a PNG sequence or a video file"},
        {"--output", "a file name such as out.mp4 or frames/f_%04d.png"},
        {"--plugin", "the path of an FFGL module"},
        {"--size", "WxH, e.g. 640x360"},
        {"--contact-sheet", "a PNG file name"},
        {"--background", "#RRGGBB"},
    };
    // results() holds the raw text from the command line and is empty for an option not given, so
    // the defaults are not tested here. get_option throws for an unknown name, so the names in the
    // table must match the options added above.
    for (const auto& [name, expected] : needValues)
        for (const std::string& v : app.get_option(name)->results())
            if (v.empty()) return Fail(std::string(name) + " is empty: expected " + expected, 2);
    // A failed run leaves no folder it made on the way to its outputs (their
    // files are gone by the time Run returns).
    MadeFolders folders;
    const int code = Run(o, app.count("--size") > 0, app.count("--fps") > 0, folders);
    if (code != 0) folders.removeEmpty();
    return code;
}

}  // namespace render
