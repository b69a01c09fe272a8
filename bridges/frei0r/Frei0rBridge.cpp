// A frei0r filter that hosts an FFGL 2.x effect module through its binary
// interface, so that ffmpeg, MLT (melt, Kdenlive, Shotcut) and GStreamer run
// the effect.
//
// The FFGL module is the file beside this one with the same name and the
// extension ".ffgl" (zyn_glintcast.so hosts zyn_glintcast.ffgl), else the
// installed effect module (bridges/common/ModuleBeside.h). It is loaded,
// initialised and asked for its parameters at f0r_init; no GL work happens
// before an instance's first frame. All GL work of the process runs on one
// worker thread that owns a headless context (host::GLWorker), in the order
// the frames arrive; each frei0r instance keeps its own FFGL instance.
//
// The effect's clock follows the media time the client gives with each frame
// (see f0r_init and ClockSeconds), so that a render is the same however fast
// it runs.
//
// Whatever goes wrong (module missing, not loadable, not initialising, no GL,
// an instance or a frame that fails) is said once on standard error and the
// frames pass through unchanged.
#include "bridges/common/MediaTime.h"
#include "bridges/common/ModuleBeside.h"
#include "bridges/frei0r/ParamTable.h"
#include "host/GLWorker.h"
#include "host/Host.h"
#include "host/ParamMap.h"
#include "host/PixelConvert.h"

#include "BuiltParams.h"  // kBuiltParams: made by the build beside this target

extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define ZYN_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr float kBpm = 120.0f;  // the tempo sent to the effect, as ffgl-render sends by default

// Frames handed with no usable time are counted at this rate instead (the
// rate of ffmpeg's image input and of PAL video; frei0r gives no rate).
constexpr double kCountedFps = 25.0;
// Later than any media time (about 127 years): ffmpeg's "no time" arrives
// as about -3.7e17 s and GStreamer's as about 1.8e10 s.
constexpr double kLatestTime = 4.0e9;

// Who calls f0r_update, from the file its code comes from. ffmpeg's frei0r
// filter (libavfilter) passes the time in milliseconds, MLT and GStreamer in
// seconds; MLT, when it renders on several threads, hands each instance every
// N-th frame.
enum class Caller { Other, Ffmpeg, Mlt };

Caller CallerOf(void* returnAddress) {
    Dl_info info{};
    if (!dladdr(returnAddress, &info) || !info.dli_fname) return Caller::Other;
    const std::string file = bridge::Basename(info.dli_fname);
    if (file.find("libavfilter") != std::string::npos || file.rfind("ffmpeg", 0) == 0) return Caller::Ffmpeg;
    if (file.find("libmlt") != std::string::npos) return Caller::Mlt;
    return Caller::Other;
}

// What a frei0r instance holds of one parameter.
struct ParamValue {
    float value = 0.0f;          // what is sent (numbers, switches, options)
    double fraction = 0.0;       // numbers: the last fraction given or reported
    std::string text;            // texts; options: the selected option's name
    bool setByHost = false;      // sent with every frame once set
};

struct BridgeInstance {
    int width = 0, height = 0;
    std::mutex m;  // values, between the client's threads
    std::vector<ParamValue> values;

    // Used on the GL worker only.
    std::unique_ptr<host::Instance> ffgl;
    host::InputTexture input;
    host::HostFramebuffer target;
    bool failed = false;
    bool haveTime = false;
    double lastTime = 0.0;
    std::array<double, 16> recent{};  // the last times rendered, a ring
    size_t recentCount = 0;
    bool warnedFrame = false;

    bool renderedBetween(double after, double before) const {
        for (size_t i = 0; i < recentCount && i < recent.size(); ++i)
            if (recent[i] > after && recent[i] < before) return true;
        return false;
    }

    // Frame buffers, on the client's thread.
    std::vector<uint8_t> in, out;
    bool callerKnown = false;
    Caller caller = Caller::Other;

    // The effect's clock, on the client's thread: the media time given with
    // each frame, or, once a frame came with none, a count of frames.
    uint64_t framesSeen = 0;
    double lastGiven = 0.0;    // the last time given (seconds)
    bool counting = false;
    double countBase = 0.0;    // the time of the first counted frame
    uint64_t countFrom = 0;    // its number
};

// The process-wide state: the module and the worker. Allocated once and never
// destroyed, so that nothing is torn down under a thread at process exit
// (MLT and GStreamer never call f0r_deinit).
struct Bridge {
    std::mutex m;
    int inits = 0;
    bool attempted = false;
    bool ready = false;  // module loaded, initialised, parameters known
    std::string name;    // this file's name without ".so"
    std::string modulePath;
    std::string pluginName;
    std::string problem;  // why frames pass through
    host::Module module;
    std::vector<host::ParamDesc> params;
    std::vector<std::string> explanations;
    std::unique_ptr<host::GLWorker> worker;
    bool workerFailed = false;
    int liveInstances = 0;
    std::atomic<bool> warnedOrder{false};  // said once per process
    // Settings already said to be refused ("Material=Glitter", "Dot"), so
    // that clients that set every parameter at every frame (MLT) hear it
    // once. Under sayM.
    std::mutex sayM;
    std::set<std::string> saidSettings;

    // Says `text` unless `key` was said before in this process.
    void sayOnce(const std::string& key, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(sayM);
            if (!saidSettings.insert(key).second) return;
        }
        say(text);
    }
    // The instances alive, for telling MLT's shared frames (read on the
    // worker, changed under listM).
    std::mutex listM;
    std::vector<BridgeInstance*> instances;

    void say(const std::string& text) {
        std::fprintf(stderr, "%s (frei0r): %s\n", name.c_str(), text.c_str());
        std::fflush(stderr);
    }

    static std::string Num(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }

    void describe() {
        explanations.clear();
        for (const host::ParamDesc& p : params) {
            std::string e = p.displayName;
            switch (p.kind) {
                case host::ParamDesc::Kind::Number:
                    e += ": 0..1 over " + Num(p.min) + " .. " + Num(p.max) + " (value = " + Num(p.min) +
                         " + x * " + Num(static_cast<double>(p.max) - p.min) + "), default " +
                         Num(p.defaultValue);
                    break;
                case host::ParamDesc::Kind::Switch:
                    e += ": on or off, default " + std::string(host::ToSwitch(p.defaultValue) ? "on" : "off");
                    break;
                case host::ParamDesc::Kind::Option: {
                    e += ": one of ";
                    for (size_t i = 0; i < p.options.size(); ++i)
                        e += (i ? ", " : "") + p.options[i] + " (" + std::to_string(i) + ")";
                    e += "; default " + host::OptionNameFor(p, p.defaultValue);
                    break;
                }
                case host::ParamDesc::Kind::Text: e += ": text, default \"" + p.defaultText + "\""; break;
            }
            explanations.push_back(e);
        }
    }

    void load() {
        attempted = true;
        const bridge::BesideModule beside = bridge::ModuleBesideThisLibrary("zyn_glintcast.so");
        name = beside.name;
        modulePath = beside.Found();
        if (modulePath.empty()) problem = beside.Missing();
        if (modulePath.empty() || !host::OpenModule(module, modulePath, params, &problem)) {
            // The parameters of the module this bridge was built for are
            // still declared, so that settings given for them do not stop
            // the client; the frames pass through.
            params = frei0rbridge::ParseParamTable(kBuiltParams);
            describe();
            say(problem + "; frames pass through unchanged");
            return;
        }
        pluginName = module.pluginName();
        describe();
        ready = true;
    }

    // The worker, started at the first frame of any instance. Caller holds m.
    host::GLWorker* gl() {
        if (worker && worker->running()) return worker.get();
        if (workerFailed) return nullptr;
        if (!worker) worker = std::make_unique<host::GLWorker>();
        if (!worker->start()) {
            workerFailed = true;
            say(worker->error() + "; frames pass through unchanged");
            return nullptr;
        }
        return worker.get();
    }

    // At the last f0r_deinit: the module's GL goes on the worker, which is
    // joined before the client may unload this library.
    void shutdown() {
        if (worker && worker->running() && ready) worker->run([this] { module.deinitialise(); });
        else if (ready) module.deinitialise();
        if (worker) worker->stop();
        worker.reset();
        module.unload();
        params.clear();
        explanations.clear();
        ready = false;
        attempted = false;
        workerFailed = false;
        problem.clear();
    }
};

Bridge& TheBridge() {
    static Bridge* bridge = new Bridge();
    return *bridge;
}

// Sends the instance's values set by the host. Worker thread, instance alive.
void SendValues(Bridge& b, BridgeInstance& bi) {
    std::lock_guard<std::mutex> lock(bi.m);
    for (size_t i = 0; i < bi.values.size() && i < b.params.size(); ++i) {
        const ParamValue& v = bi.values[i];
        if (!v.setByHost) continue;
        const host::ParamDesc& p = b.params[i];
        if (p.kind == host::ParamDesc::Kind::Text)
            bi.ffgl->setText(p.index, v.text);
        else
            bi.ffgl->setParameter(p.index, v.value);
    }
}

bool Instantiate(Bridge& b, BridgeInstance& bi) {
    bi.ffgl = std::make_unique<host::Instance>(b.module);
    if (!bi.ffgl->instantiate(0, 0, static_cast<uint32_t>(bi.width), static_cast<uint32_t>(bi.height))) {
        b.say("the FFGL module failed to create an instance at " + std::to_string(bi.width) + "x" +
              std::to_string(bi.height) + " (" + bi.ffgl->error() + "); frames pass through unchanged");
        bi.ffgl.reset();
        return false;
    }
    return true;
}

// One frame on the worker: bi.in (premultiplied, bottom-up) -> bi.out.
bool RenderOnWorker(Bridge& b, BridgeInstance& bi, double seconds) {
    if (bi.failed) return false;
    // A frame before the last one, or (from MLT) after a frame of the same
    // size that went to another instance: the history belongs to another
    // sequence of frames. Start it again rather than smear them together.
    // (The same time again is no step back: MLT renders a clip's last frame
    // more than once.)
    bool shared = false;
    if (bi.ffgl && bi.haveTime && bi.caller == Caller::Mlt && seconds > bi.lastTime) {
        std::lock_guard<std::mutex> lock(b.listM);
        for (const BridgeInstance* other : b.instances)
            if (other != &bi && other->width == bi.width && other->height == bi.height &&
                other->renderedBetween(bi.lastTime, seconds))
                shared = true;
    }
    if (bi.ffgl && bi.haveTime && (seconds < bi.lastTime || shared)) {
        if (!b.warnedOrder.exchange(true)) {
            b.say("frames arrive out of order (" + Bridge::Num(seconds) + " s after " + Bridge::Num(bi.lastTime) +
                  (shared ? " s, the frames between went to another instance" : " s") +
                  "); the effect's history restarts at each such frame. In MLT render with real_time=-1 "
                  "(one thread, frames in order)");
        }
        bi.ffgl->deinstantiate();
        bi.ffgl.reset();
    }
    bi.haveTime = true;
    bi.lastTime = seconds;
    bi.recent[bi.recentCount++ % bi.recent.size()] = seconds;
    if (!bi.ffgl && !Instantiate(b, bi)) {
        bi.failed = true;
        return false;
    }
    const bool sized = bi.input.id() != 0 && bi.input.width() == bi.width && bi.input.height() == bi.height;
    if (!(sized ? bi.input.update(bi.in.data()) : bi.input.create(bi.in.data(), bi.width, bi.height))) return false;
    if (bi.target.fbo() == 0 && !bi.target.create(bi.width, bi.height)) return false;
    bi.target.clear(0, 0, 0, 0);
    bi.target.bind();
    bi.ffgl->setTime(seconds);
    bi.ffgl->setBeatInfo(kBpm, host::BarPhase(seconds, kBpm));
    SendValues(b, bi);
    const bool ok = bi.ffgl->process(&bi.input, bi.target.fbo());
    bi.out = bi.target.read();
    return ok && bi.out.size() == bi.in.size();
}

void PassThrough(const BridgeInstance& bi, const uint32_t* inframe, uint32_t* outframe) {
    if (inframe && outframe && inframe != outframe)
        std::memcpy(outframe, inframe, static_cast<size_t>(bi.width) * bi.height * 4);
}

// ffmpeg's way around what its frei0r filter does to frames whose width is
// not a multiple of 64 pixels: pad them to one around the filter, with
// transparent pixels, so that the border joins nothing of a keyed figure.
std::string FfmpegPadding(const BridgeInstance& bi) {
    return "-vf \"pad=ceil(iw/64)*64:ih:color=black@0,frei0r=...,crop=" + std::to_string(bi.width) + ":" +
           std::to_string(bi.height) + ":0:0\"";
}

// The effect's time for a frame the client gave `given` seconds with. A
// time that is no media time (not finite, beyond any media's length, or,
// from ffmpeg, which never shows a frame twice, the same as the frame
// before's) makes the instance count frames from then on, at kCountedFps,
// going on from the last time it had; said once.
double ClockSeconds(Bridge& b, BridgeInstance& bi, double given) {
    const uint64_t n = bi.framesSeen++;
    if (!bi.counting) {
        const bool far = !std::isfinite(given) || std::fabs(given) > kLatestTime;
        const bool stuck = bi.caller == Caller::Ffmpeg && n > 0 && given == bi.lastGiven;
        if (!far && !stuck) {
            bi.lastGiven = given;
            return given;
        }
        bi.counting = true;
        bi.countBase = n > 0 ? bi.lastGiven + 1.0 / kCountedFps : 0.0;
        bi.countFrom = n;
        std::string text = "frames come with no usable time (" + Bridge::Num(given) + " s at frame " +
                           std::to_string(n + 1) + "); the effect's clock counts frames instead, at " +
                           Bridge::Num(kCountedFps) + " a second";
        if (bi.caller == Caller::Ffmpeg)
            text += ". ffmpeg's frei0r filter drops the time of frames whose width is not a multiple of 64 "
                    "pixels; to keep it, pad the width around the filter: " + FfmpegPadding(bi);
        b.sayOnce("no usable time", text);
    }
    return bi.countBase + static_cast<double>(n - bi.countFrom) / kCountedFps;
}

void Update(BridgeInstance& bi, double time, const uint32_t* inframe, uint32_t* outframe, void* caller) {
    Bridge& b = TheBridge();
    if (!inframe || !outframe) return;
    if (!bi.callerKnown) {
        bi.callerKnown = true;
        bi.caller = CallerOf(caller);
        // ffmpeg 5.1's frei0r filter copies frames whose width is not a
        // multiple of 64 pixels into frames of its own whose rows are padded
        // to 64 bytes, and hands their first plane over as if the rows were
        // packed: unless the width is a multiple of 16 pixels the picture
        // comes out sheared, for any frei0r filter. Nothing here can tell
        // the padding; say so once.
        if (bi.caller == Caller::Ffmpeg && (bi.width * 4) % 64 != 0) {
            b.say("ffmpeg pads the rows of frames " + std::to_string(bi.width) +
                  " pixels wide, so the picture comes out sheared; pad the width to a multiple of 64 around the "
                  "filter: " + FfmpegPadding(bi));
        }
    }
    // (In whole units of the client's clock, frame times are a little off
    // n / rate: MediaFrameTime takes that away.)
    const double seconds =
        ClockSeconds(b, bi, bridge::MediaFrameTime(bi.caller == Caller::Ffmpeg ? time / 1000.0 : time));
    host::GLWorker* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(b.m);
        if (b.ready && !bi.failed) worker = b.gl();
    }
    if (!worker) {
        PassThrough(bi, inframe, outframe);
        return;
    }
    const size_t bytes = static_cast<size_t>(bi.width) * bi.height * 4;
    bi.in.resize(bytes);
    host::StraightTopDownToPremultipliedBottomUp(reinterpret_cast<const uint8_t*>(inframe), bi.width, bi.height,
                                                 bi.in.data());
    bool ok = false;
    const bool ran = worker->run([&] { ok = RenderOnWorker(b, bi, seconds); });
    if (!ran || !ok) {
        if (!bi.failed && !bi.warnedFrame) {
            bi.warnedFrame = true;
            b.say("a frame at " + Bridge::Num(seconds) + " s failed; it passes through unchanged (said once)");
        }
        PassThrough(bi, inframe, outframe);
        return;
    }
    host::PremultipliedBottomUpToStraightTopDown(bi.out.data(), bi.width, bi.height,
                                                 reinterpret_cast<uint8_t*>(outframe));
}

}  // namespace

ZYN_FREI0R_EXPORT int f0r_init(void) {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> lock(b.m);
    // frei0r clients render media and give its time with every frame: the
    // effect's clock follows that time (the module reads this switch at its
    // first frame) rather than the machine's, so that a render does not
    // depend on how fast it runs. A value the user set is kept.
    if (b.inits == 0) setenv("FX_DEMO_CLOCK", "1", 0);
    ++b.inits;
    if (!b.attempted) b.load();
    return 1;  // a missing module still gives a working (pass-through) filter
}

ZYN_FREI0R_EXPORT void f0r_deinit(void) {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> lock(b.m);
    if (b.inits == 0) return;
    if (--b.inits == 0 && b.liveInstances == 0) b.shutdown();
}

ZYN_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> lock(b.m);
    if (!b.attempted) b.load();
    static std::string name, explanation;
    name = b.name;
    explanation = b.ready ? b.pluginName + ", an FFGL effect (" + b.modulePath + ")"
                          : "FFGL effect not available: " + b.problem;
    info->name = name.c_str();
    info->author = "FFGL host bridge";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = static_cast<int>(b.params.size());
    info->explanation = explanation.c_str();
}

ZYN_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> lock(b.m);
    if (index < 0 || static_cast<size_t>(index) >= b.params.size()) return;
    const host::ParamDesc& p = b.params[static_cast<size_t>(index)];
    info->name = p.name.c_str();
    info->explanation = b.explanations[static_cast<size_t>(index)].c_str();
    switch (p.kind) {
        case host::ParamDesc::Kind::Number: info->type = F0R_PARAM_DOUBLE; break;
        case host::ParamDesc::Kind::Switch: info->type = F0R_PARAM_BOOL; break;
        case host::ParamDesc::Kind::Option:
        case host::ParamDesc::Kind::Text: info->type = F0R_PARAM_STRING; break;
    }
}

ZYN_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
    Bridge& b = TheBridge();
    auto* bi = new BridgeInstance();
    bi->width = static_cast<int>(width);
    bi->height = static_cast<int>(height);
    std::lock_guard<std::mutex> lock(b.m);
    ++b.liveInstances;
    {
        std::lock_guard<std::mutex> list(b.listM);
        b.instances.push_back(bi);
    }
    for (const host::ParamDesc& p : b.params) {
        ParamValue v;
        v.value = p.defaultValue;
        v.fraction = host::ToFraction(p, p.defaultValue);
        if (p.kind == host::ParamDesc::Kind::Text) v.text = p.defaultText;
        if (p.kind == host::ParamDesc::Kind::Option) v.text = host::OptionNameFor(p, p.defaultValue);
        bi->values.push_back(v);
    }
    return bi;
}

ZYN_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    auto* bi = static_cast<BridgeInstance*>(instance);
    if (!bi) return;
    Bridge& b = TheBridge();
    std::lock_guard<std::mutex> lock(b.m);
    {
        std::lock_guard<std::mutex> list(b.listM);
        b.instances.erase(std::remove(b.instances.begin(), b.instances.end(), bi), b.instances.end());
    }
    if (b.worker && b.worker->running()) {
        b.worker->run([bi] {
            if (bi->ffgl) bi->ffgl->deinstantiate();
            bi->ffgl.reset();
            bi->input.release();
            bi->target.release();
        });
    }
    delete bi;
    if (--b.liveInstances == 0 && b.inits == 0 && b.attempted) b.shutdown();
}

// The parameter a get or set call names: its description and this
// instance's value; null for an instance, pointer or index no client should
// pass.
struct ParamSlot {
    BridgeInstance* instance = nullptr;
    const host::ParamDesc* desc = nullptr;
    ParamValue* value = nullptr;
};
static ParamSlot SlotFor(f0r_instance_t instance, f0r_param_t param, int index) {
    auto* bi = static_cast<BridgeInstance*>(instance);
    Bridge& b = TheBridge();
    if (!bi || !param || index < 0 || static_cast<size_t>(index) >= bi->values.size() ||
        static_cast<size_t>(index) >= b.params.size())
        return {};
    return {bi, &b.params[static_cast<size_t>(index)], &bi->values[static_cast<size_t>(index)]};
}

ZYN_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    const ParamSlot slot = SlotFor(instance, param, index);
    if (!slot.instance) return;
    Bridge& b = TheBridge();
    const host::ParamDesc& p = *slot.desc;
    std::lock_guard<std::mutex> lock(slot.instance->m);
    ParamValue& v = *slot.value;
    switch (p.kind) {
        case host::ParamDesc::Kind::Number: {
            double f = *static_cast<const double*>(param);
            if (!std::isfinite(f)) return;
            // frei0r numbers are fractions 0..1 of the range: others are
            // clamped to it, and said once.
            if (f < 0.0 || f > 1.0) {
                const double clamped = f < 0.0 ? 0.0 : 1.0;
                b.sayOnce(p.name, p.name + "=" + Bridge::Num(f) + " is outside 0..1 (the fraction of " +
                                      Bridge::Num(p.min) + " .. " + Bridge::Num(p.max) + "); " +
                                      Bridge::Num(clamped) + " is used");
                f = clamped;
            }
            // The fraction this bridge reported for the value keeps the
            // value exact (clients hand back what they read).
            if (f != v.fraction) {
                v.fraction = f;
                v.value = host::FromFraction(p, f);
            }
            break;
        }
        case host::ParamDesc::Kind::Switch: v.value = host::FromSwitch(*static_cast<const double*>(param) >= 0.5); break;
        case host::ParamDesc::Kind::Option: {
            const char* text = *static_cast<char* const*>(param);
            if (!text) return;
            const std::optional<float> value = host::OptionValueFor(p, text);
            if (!value) {
                b.sayOnce(p.name + "=" + text, "'" + std::string(text) + "' is no option of " + p.name +
                                                   "; it stays " + v.text);
                return;
            }
            v.value = *value;
            v.text = host::OptionNameFor(p, *value);
            break;
        }
        case host::ParamDesc::Kind::Text: {
            const char* text = *static_cast<char* const*>(param);
            v.text = text ? text : "";
            break;
        }
    }
    v.setByHost = true;
}

ZYN_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    const ParamSlot slot = SlotFor(instance, param, index);
    if (!slot.instance) return;
    const host::ParamDesc& p = *slot.desc;
    std::lock_guard<std::mutex> lock(slot.instance->m);
    ParamValue& v = *slot.value;
    switch (p.kind) {
        case host::ParamDesc::Kind::Number: *static_cast<double*>(param) = v.fraction; break;
        case host::ParamDesc::Kind::Switch: *static_cast<double*>(param) = host::ToSwitch(v.value) ? 1.0 : 0.0; break;
        case host::ParamDesc::Kind::Option:
        case host::ParamDesc::Kind::Text: *static_cast<const char**>(param) = v.text.c_str(); break;
    }
}

ZYN_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    auto* bi = static_cast<BridgeInstance*>(instance);
    if (bi) Update(*bi, time, inframe, outframe, __builtin_return_address(0));
}

ZYN_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                   const uint32_t* inframe2, const uint32_t* inframe3, uint32_t* outframe) {
    auto* bi = static_cast<BridgeInstance*>(instance);
    if (bi) Update(*bi, time, inframe1, outframe, __builtin_return_address(0));
}
