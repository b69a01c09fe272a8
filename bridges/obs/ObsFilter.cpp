// An OBS Studio video filter ("FFGL Effect", id zyn_ffgl_filter) that hosts an
// FFGL 2.x effect module through its binary interface (host library only).
//
// The module is, by default, the file beside this one with the same name and
// the extension ".ffgl", else the installed effect module
// (bridges/common/ModuleBeside.h); the "FFGL module" property picks another. Its
// parameters become the filter's properties, saved in the scene collection
// under the parameter's name: numbers as sliders over their range (the value
// itself is saved), options as lists (the option's name is saved), switches
// as check boxes, texts as text fields.
//
// A frame: on OBS's graphics thread the filter's target is drawn, as OBS's
// own filters draw it, into a texture of ours (premultiplied alpha, which is
// what FFGL takes and gives; row 0 the bottom row, as FFGL expects) and
// handed to a worker thread whose GL context shares OBS's objects. The worker
// runs the FFGL instance on it, drawing into a framebuffer of its own whose
// colour attachment is one of two OBS textures. OBS's graphics thread never
// waits for the effect: each frame it draws the latest finished result with
// OBS's default effect, as OBS's own filters draw theirs, and, when the
// worker is free, hands it the current picture. A result shows at the first
// OBS frame after it is finished, so the effect's output lags by the time of
// one effect frame plus up to one OBS frame (measured and logged).
//
// With ZYN_OBS_FFGL_INLINE set in OBS's environment the same work runs on
// OBS's graphics thread in OBS's context instead (no latency; OBS waits for
// every effect frame); it is there to measure what the worker thread buys.
//
// Whatever goes wrong (module missing, not loadable, not initialising, no GL
// worker, an instance or a frame that fails) is logged once and shown in the
// properties, and the source passes through unchanged.
#include "bridges/common/MediaTime.h"
#include "bridges/common/ModuleBeside.h"
#include "host/GLContext.h"
#include "host/GLWorker.h"
#include "host/Host.h"
#include "host/ParamMap.h"
#include "ZynVersion.h"

#include <GL/glew.h>
#include <EGL/egl.h>

#include <obs-module.h>
#include <graphics/vec4.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

OBS_DECLARE_MODULE()

MODULE_EXPORT const char* obs_module_description(void) {
    return "FFGL Effect " ZYN_VERSION " (Zyn Glintcast): hosts an FFGL 2.x video effect module as a filter";
}

namespace {

constexpr const char* kId = "zyn_ffgl_filter";
constexpr const char* kModuleKey = "module_path";
constexpr const char* kStatusKey = "status";
constexpr float kBpm = 120.0f;  // the tempo sent to the effect, as ffgl-render sends by default

void Log(int level, const std::string& text) { blog(level, "[%s] %s", kId, text.c_str()); }

// Where the filter looks for its module when none is chosen: beside this
// plugin's file, then the installed effect module.
bridge::BesideModule Beside() { return bridge::ModuleBesideThisLibrary("zyn_ffgl_filter.so"); }

// The module used when none is chosen: the first of those places that holds
// one; empty when none does.
std::string DefaultModulePath() { return Beside().Found(); }

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// ---------------------------------------------------------------------------
// FFGL modules, loaded once per path for the whole process.
struct LoadedModule {
    std::string path;
    host::Module module;
    std::vector<host::ParamDesc> params;
    std::string pluginName;
    std::string problem;  // empty when the module is usable
    bool initialised = false;

    void load() {
        if (path.empty()) {
            problem = Beside().Missing();
            return;
        }
        if (!host::OpenModule(module, path, params, &problem)) return;
        initialised = true;
        pluginName = module.pluginName();
    }
};

// A parameter's value as OBS set it.
struct ParamValue {
    float value = 0.0f;  // numbers, switches, options
    std::string text;    // texts
};

// The process-wide state: the modules, the GL worker and the filters alive.
struct Shared {
    std::mutex m;
    std::map<std::string, std::shared_ptr<LoadedModule>> modules;
    std::unique_ptr<host::GLWorker> worker;
    bool glTried = false;
    std::string glProblem;  // why no GL work can be done
    bool inlineMode = std::getenv("ZYN_OBS_FFGL_INLINE") != nullptr;
    int filters = 0;

    std::shared_ptr<LoadedModule> get(const std::string& path) {
        std::lock_guard<std::mutex> lock(m);
        auto it = modules.find(path);
        // A module that did not work is tried again (the file may have been fixed).
        if (it != modules.end() && it->second->problem.empty()) return it->second;
        auto mod = std::make_shared<LoadedModule>();
        mod->path = path;
        mod->load();
        if (mod->problem.empty()) {
            Log(LOG_INFO, "loaded FFGL module '" + mod->pluginName + "' from " + path + " (" +
                              std::to_string(mod->params.size()) + " parameters)");
        } else {
            Log(LOG_WARNING, mod->problem + "; the source passes through unchanged");
        }
        modules[path] = mod;
        return mod;
    }

    // Called on OBS's graphics thread with OBS's context current: loads the
    // GL entry points and, unless the work runs inline, starts the worker
    // with a context shared with OBS's. Answers whether GL work can be done.
    bool ensureGL() {
        std::lock_guard<std::mutex> lock(m);
        if (glTried) return glProblem.empty();
        glTried = true;
        std::string why;
        if (!host::LoadGLFunctions(&why)) {
            glProblem = "cannot load the OpenGL functions: " + why;
        } else if (!inlineMode) {
            host::GLContext::ShareWith share;
            share.display = eglGetCurrentDisplay();
            share.context = eglGetCurrentContext();
            if (share.context == EGL_NO_CONTEXT) {
                glProblem = "OBS's OpenGL context is not an EGL context; the effect needs OBS on EGL";
            } else {
                worker = std::make_unique<host::GLWorker>();
                if (!worker->start(share)) {
                    glProblem = "cannot start the GL worker: " + worker->error();
                    worker.reset();
                }
            }
        }
        if (glProblem.empty())
            Log(LOG_INFO, inlineMode ? "the FFGL work runs on OBS's graphics thread (ZYN_OBS_FFGL_INLINE)"
                                     : "the FFGL work runs on a worker thread with a context shared with OBS's");
        else
            Log(LOG_WARNING, glProblem + "; sources pass through unchanged");
        return glProblem.empty();
    }
};

Shared& TheShared() {
    static Shared* shared = new Shared();  // never destroyed: no teardown under a thread at exit
    return *shared;
}

// ---------------------------------------------------------------------------
// The GL state of OBS's context that the FFGL work may change, saved and put
// back (the inline mode only: the worker has a context of its own). OBS keeps
// sampler objects bound to its texture units; they would override the
// effect's own filtering, so they are unbound for the work. Blending, sRGB
// writes and the scissor, depth, stencil and cull tests are off for it.
class ScopedObsState {
public:
    static constexpr int kUnits = 8;  // the texture units OBS uses

    ScopedObsState() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
        for (int i = 0; i < kUnits; ++i) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[i]);
            glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[i]);
            glBindSampler(static_cast<GLuint>(i), 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor_);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
        for (int i = 0; i < kCaps; ++i) enabled_[i] = glIsEnabled(kCapList[i]);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (int i = 0; i < kCaps; ++i) glDisable(kCapList[i]);
    }

    ~ScopedObsState() {
        for (int i = 0; i < kCaps; ++i) {
            if (enabled_[i])
                glEnable(kCapList[i]);
            else
                glDisable(kCapList[i]);
        }
        glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
        glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
        glBindVertexArray(static_cast<GLuint>(vao_));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
        for (int i = 0; i < kUnits; ++i) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[i]));
            glBindSampler(static_cast<GLuint>(i), static_cast<GLuint>(samplers_[i]));
        }
        glActiveTexture(static_cast<GLenum>(activeTexture_));
        glUseProgram(static_cast<GLuint>(program_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo_));
    }

    ScopedObsState(const ScopedObsState&) = delete;
    ScopedObsState& operator=(const ScopedObsState&) = delete;

private:
    static constexpr int kCaps = 7;
    static constexpr GLenum kCapList[kCaps] = {GL_BLEND,      GL_SCISSOR_TEST, GL_DEPTH_TEST,        GL_STENCIL_TEST,
                                               GL_CULL_FACE, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD};
    GLint drawFbo_ = 0, readFbo_ = 0, viewport_[4] = {}, program_ = 0, activeTexture_ = GL_TEXTURE0;
    GLint textures_[kUnits] = {}, samplers_[kUnits] = {};
    GLint vao_ = 0, arrayBuffer_ = 0, packBuffer_ = 0, unpackBuffer_ = 0;
    GLint packAlignment_ = 4, unpackAlignment_ = 4, unpackRowLength_ = 0;
    GLfloat clearColor_[4] = {};
    GLboolean colorMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean enabled_[kCaps] = {};
};

// ---------------------------------------------------------------------------
// One frame of work, as the graphics thread hands it over.
struct Job {
    uint32_t inTexture = 0;   // OBS's texture: premultiplied alpha, row 0 at the bottom
    uint32_t outTexture = 0;  // OBS's texture the result goes into
    int outIndex = 0;
    int width = 0, height = 0;
    GLsync ready = nullptr;  // signalled when the input is drawn
    double seconds = 0.0;
    uint64_t capturedAt = 0;  // OBS's frame time, ns
    std::shared_ptr<LoadedModule> module;
    std::vector<ParamValue> values;
};

struct Filter {
    obs_source_t* source = nullptr;

    // Set by update() (OBS's UI thread), read by the graphics thread.
    std::mutex m;
    std::shared_ptr<LoadedModule> module;
    std::vector<ParamValue> values;
    std::string frameProblem;  // why frames pass through, once a frame failed

    bool live = false;  // created: a changed module asks OBS for new properties

    // The graphics thread's.
    std::shared_ptr<LoadedModule> renderModule;  // the module of the frames below
    gs_texrender_t* capture = nullptr;
    gs_texture_t* out[2] = {nullptr, nullptr};
    uint32_t outWidth = 0, outHeight = 0;
    int shown = -1;  // the out texture holding the latest finished frame
    bool started = false;
    uint64_t startTime = 0;
    bool failed = false;

    // Between the graphics thread and the worker: a job in flight and its result.
    std::atomic<bool> busy{false};
    std::mutex resultM;
    bool haveResult = false;
    bool resultOk = false;
    int resultIndex = 0;
    uint64_t resultCapturedAt = 0;
    double resultMs = 0.0;
    std::string resultError;

    // The worker's (or, inline, the graphics thread's).
    std::unique_ptr<host::Instance> instance;
    std::shared_ptr<LoadedModule> instanceModule;
    int instanceWidth = 0, instanceHeight = 0;
    GLuint fbo[2] = {0, 0};  // one per output texture
    bool saidGLError = false;

    // Figures for the log.
    uint64_t stateChecks = 0, stateChanges = 0;  // inline frames, and those that changed OBS's GL state
    uint64_t frames = 0;
    double workMs = 0.0;
    uint64_t firstShown = 0, lastShown = 0;
    double latencyFrames = 0.0;

    // The filtered source's name, taken at the first frame.
    std::string parentName;
    // Log lines name the source and the filter ("'Camera' / 'FFGL Effect'"),
    // so that two filters on one source can be told apart; the filter's name
    // alone while it belongs to no source yet.
    std::string name() const {
        std::string parent = parentName;
        if (parent.empty() && source)
            if (obs_source_t* p = obs_filter_get_parent(source))
                if (const char* n = obs_source_get_name(p)) parent = n;
        const char* own = source ? obs_source_get_name(source) : nullptr;
        const std::string filter = "'" + std::string(own ? own : "?") + "'";
        return parent.empty() ? filter : "'" + parent + "' / " + filter;
    }

    void say(int level, const std::string& text) { Log(level, name() + ": " + text); }

    // Settings that name no option, each said once ("Material=Glitter"), and
    // what waits to be said until the filter belongs to a source.
    std::set<std::string> saidOptions;
    std::vector<std::pair<int, std::string>> pendingSay;

    // Releases the FFGL instance and our GL objects in the current context.
    void releaseWorkObjects() {
        if (instance) instance->deinstantiate();
        instance.reset();
        instanceModule.reset();
        glDeleteFramebuffers(2, fbo);
        fbo[0] = fbo[1] = 0;
    }
};

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
    return buf;
}

// Runs one job in the current context (the worker's or, inline, OBS's): the
// FFGL instance reads OBS's capture texture and draws into a framebuffer of
// ours whose colour attachment is OBS's output texture. Both hold
// premultiplied alpha, as OBS's filter chain does, so no conversion is needed.
bool RunJob(Filter& f, Job& j, std::string& error) {
    if (j.ready) {
        glClientWaitSync(j.ready, GL_SYNC_FLUSH_COMMANDS_BIT, 5000000000ull);
        glDeleteSync(j.ready);
        j.ready = nullptr;
    }
    LoadedModule& mod = *j.module;
    if (!f.instance || f.instanceModule != j.module || f.instanceWidth != j.width || f.instanceHeight != j.height) {
        if (f.instance) f.instance->deinstantiate();
        f.instance = std::make_unique<host::Instance>(mod.module);
        f.instanceModule = j.module;
        f.instanceWidth = j.width;
        f.instanceHeight = j.height;
        if (!f.instance->instantiate(0, 0, static_cast<uint32_t>(j.width), static_cast<uint32_t>(j.height))) {
            error = "the FFGL module failed to create an instance at " + std::to_string(j.width) + "x" +
                    std::to_string(j.height) + " (" + f.instance->error() + ")";
            f.instance.reset();
            f.instanceModule.reset();
            return false;
        }
        f.say(LOG_INFO, "FFGL instance made: '" + mod.pluginName + "' at " + std::to_string(j.width) + "x" +
                            std::to_string(j.height) +
                            (TheShared().inlineMode ? " on OBS's graphics thread" : " on the worker thread"));
    }
    GLint drawFbo = 0, readFbo = 0, viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint& fbo = f.fbo[j.outIndex];
    if (!fbo) glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, j.outTexture, 0);
    bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!ok) error = "OBS's output texture cannot be drawn into (framebuffer incomplete)";
    if (ok) {
        glViewport(0, 0, j.width, j.height);
        GLfloat clear[4] = {};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        ok = f.instance->setTime(j.seconds) && f.instance->setBeatInfo(kBpm, host::BarPhase(j.seconds, kBpm));
        for (size_t i = 0; ok && i < mod.params.size() && i < j.values.size(); ++i) {
            const host::ParamDesc& p = mod.params[i];
            // A text the module refuses is no reason to drop the frame.
            if (p.kind == host::ParamDesc::Kind::Text)
                f.instance->setText(p.index, j.values[i].text);
            else
                ok = f.instance->setParameter(p.index, j.values[i].value);
        }
        // OBS's 8-bit textures have an sRGB format; OBS reads them without
        // decoding unless it asks otherwise, and so must the effect.
        GLint bound = 0, decode = GL_DECODE_EXT;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, j.inTexture);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, &decode);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
        ffgl::FFGLTextureStruct input{};
        input.Width = input.HardwareWidth = static_cast<uint32_t>(j.width);
        input.Height = input.HardwareHeight = static_cast<uint32_t>(j.height);
        input.Handle = j.inTexture;
        ok = ok && f.instance->process(&input, fbo);
        if (!ok) error = "the FFGL frame failed (" + f.instance->error() + ")";
        glBindTexture(GL_TEXTURE_2D, j.inTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SRGB_DECODE_EXT, decode);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (const GLenum e = glGetError(); e != GL_NO_ERROR && !f.saidGLError) {
        f.saidGLError = true;  // the frame's own answer decides; this is only said
        f.say(LOG_WARNING, "OpenGL error " + Hex(e) + " during the effect's frame (said once)");
    }
    // Finished before OBS is told: OBS draws the texture from its own context.
    if (ok) glFinish();
    return ok;
}

// The job on the worker (or inline) with its result handed back.
void Work(Filter& f, Job j) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    bool ok = false;
    try {
        ok = RunJob(f, j, error);
    } catch (...) {
        error = "the FFGL frame threw an exception";
    }
    if (j.ready) glDeleteSync(j.ready);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard<std::mutex> lock(f.resultM);
        f.haveResult = true;
        f.resultOk = ok;
        f.resultIndex = j.outIndex;
        f.resultCapturedAt = j.capturedAt;
        f.resultMs = ms;
        f.resultError = error;
    }
    f.busy.store(false, std::memory_order_release);
}

uint64_t FrameIntervalNs() {
    obs_video_info ovi{};
    if (obs_get_video_info(&ovi) && ovi.fps_num > 0)
        return static_cast<uint64_t>(1e9 * ovi.fps_den / ovi.fps_num);
    return 33333333;
}

// Graphics thread: takes the worker's latest result, if any.
void Collect(Filter& f) {
    if (f.busy.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(f.resultM);
    if (!f.haveResult) return;
    f.haveResult = false;
    if (!f.resultOk) {
        f.failed = true;
        {
            std::lock_guard<std::mutex> g(f.m);
            f.frameProblem = f.resultError;
        }
        f.say(LOG_WARNING, f.resultError + "; the source passes through unchanged");
        return;
    }
    f.shown = f.resultIndex;
    const uint64_t now = obs_get_video_frame_time();
    if (f.frames == 0) {
        f.firstShown = now;
        f.say(LOG_INFO, "first effect frame shown");
    }
    f.lastShown = now;
    ++f.frames;
    f.workMs += f.resultMs;
    if (now >= f.resultCapturedAt)
        f.latencyFrames += static_cast<double>(now - f.resultCapturedAt) / static_cast<double>(FrameIntervalNs());
}

// Graphics thread: draws the filter's target into our capture texture the
// way OBS's filter chain hands it on (premultiplied alpha), copied as it is
// (no blending), upside down so that row 0 is the picture's bottom row.
bool Capture(Filter& f, uint32_t w, uint32_t h) {
    if (!f.capture) f.capture = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    if (!f.capture) return false;
    gs_texrender_reset(f.capture);
    if (!gs_texrender_begin(f.capture, w, h)) return false;
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, -100.0f, 100.0f);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    const bool srgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(false);
    const bool linear = gs_set_linear_srgb(false);  // the values copied as they are
    bool drawn = false;
    if (obs_source_process_filter_begin(f.source, GS_RGBA, OBS_NO_DIRECT_RENDERING)) {
        obs_source_process_filter_end(f.source, obs_get_base_effect(OBS_EFFECT_DEFAULT), w, h);
        drawn = true;
    }
    gs_set_linear_srgb(linear);
    gs_enable_framebuffer_srgb(srgb);
    gs_blend_state_pop();
    gs_texrender_end(f.capture);
    return drawn;
}

bool EnsureOutputs(Filter& f, uint32_t w, uint32_t h) {
    if (f.out[0] && f.outWidth == w && f.outHeight == h) return true;
    for (gs_texture_t*& t : f.out) {
        if (t) gs_texture_destroy(t);
        t = gs_texture_create(w, h, GS_RGBA, 1, nullptr, 0);
    }
    f.outWidth = w;
    f.outHeight = h;
    f.shown = -1;
    return f.out[0] && f.out[1];
}

GLuint GLName(gs_texture_t* t) {
    void* obj = t ? gs_texture_get_obj(t) : nullptr;
    return obj ? *static_cast<GLuint*>(obj) : 0;
}

// ---------------------------------------------------------------------------
// The OBS callbacks.

const char* GetName(void*) { return "FFGL Effect"; }

// The parameters' defaults of a module, under their names.
void SetDefaults(obs_data_t* settings, const LoadedModule& mod) {
    for (const host::ParamDesc& p : mod.params) {
        const char* key = p.name.c_str();
        switch (p.kind) {
            case host::ParamDesc::Kind::Number: obs_data_set_default_double(settings, key, p.defaultValue); break;
            case host::ParamDesc::Kind::Switch:
                obs_data_set_default_bool(settings, key, host::ToSwitch(p.defaultValue));
                break;
            case host::ParamDesc::Kind::Option:
                obs_data_set_default_string(settings, key, host::OptionNameFor(p, p.defaultValue).c_str());
                break;
            case host::ParamDesc::Kind::Text: obs_data_set_default_string(settings, key, p.defaultText.c_str()); break;
        }
    }
}

// The filter type's defaults (OBS's Defaults button, scripts): those of the
// module beside this plugin.
void GetDefaults(obs_data_t* settings) {
    obs_data_set_default_string(settings, kModuleKey, "");
    SetDefaults(settings, *TheShared().get(DefaultModulePath()));
}

void Update(void* data, obs_data_t* settings) {
    auto& f = *static_cast<Filter*>(data);
    std::string path = obs_data_get_string(settings, kModuleKey);
    if (path.empty()) path = DefaultModulePath();
    std::shared_ptr<LoadedModule> mod;
    {
        std::lock_guard<std::mutex> lock(f.m);
        mod = f.module;
    }
    const bool changed = !mod || mod->path != path || !mod->problem.empty();
    if (changed) mod = TheShared().get(path);
    SetDefaults(settings, *mod);
    std::vector<ParamValue> values(mod->params.size());
    std::vector<std::string> warnings;
    for (size_t i = 0; i < mod->params.size(); ++i) {
        const host::ParamDesc& p = mod->params[i];
        const char* key = p.name.c_str();
        switch (p.kind) {
            case host::ParamDesc::Kind::Number:
                values[i].value = static_cast<float>(obs_data_get_double(settings, key));
                break;
            case host::ParamDesc::Kind::Switch:
                values[i].value = host::FromSwitch(obs_data_get_bool(settings, key));
                break;
            case host::ParamDesc::Kind::Option: {
                const std::string chosen = obs_data_get_string(settings, key);
                const std::optional<float> v = host::OptionValueFor(p, chosen);
                if (!v && f.saidOptions.insert(p.name + "=" + chosen).second)
                    warnings.push_back("'" + chosen + "' is no option of " + p.name + "; " +
                                       host::OptionNameFor(p, p.defaultValue) + " is used");
                values[i].value = v ? *v : p.defaultValue;
                break;
            }
            case host::ParamDesc::Kind::Text: values[i].text = obs_data_get_string(settings, key); break;
        }
    }
    // Said now if the filter belongs to a source, else at its first frame.
    const bool placed = obs_filter_get_parent(f.source) != nullptr;
    for (const std::string& w : warnings)
        if (placed) f.say(LOG_WARNING, w);
    {
        std::lock_guard<std::mutex> lock(f.m);
        if (changed) f.frameProblem.clear();
        f.module = mod;
        f.values = std::move(values);
        if (!placed)
            for (std::string& w : warnings) f.pendingSay.emplace_back(LOG_WARNING, std::move(w));
    }
    // A module of its own asks for other properties.
    if (changed && f.live) obs_source_update_properties(f.source);
}

void* Create(obs_data_t* settings, obs_source_t* source) {
    auto* f = new Filter();
    f->source = source;
    {
        Shared& s = TheShared();
        std::lock_guard<std::mutex> lock(s.m);
        ++s.filters;
    }
    Update(f, settings);
    f->live = true;
    return f;
}

// The last filter gone: the modules are deinitialised where their GL lives
// and the worker stops. OBS may call this on any thread.
void TearDownShared() {
    Shared& s = TheShared();
    std::map<std::string, std::shared_ptr<LoadedModule>> modules;
    std::unique_ptr<host::GLWorker> worker;
    bool inlineGL = false;
    {
        std::lock_guard<std::mutex> lock(s.m);
        if (s.filters > 0) return;
        modules.swap(s.modules);
        worker = std::move(s.worker);
        inlineGL = s.inlineMode && s.glTried && s.glProblem.empty();
        s.glTried = false;
        s.glProblem.clear();
    }
    auto deinit = [&modules] {
        for (auto& entry : modules)
            if (entry.second->initialised) {
                entry.second->module.deinitialise();
                entry.second->initialised = false;
            }
    };
    if (worker) {
        worker->run(deinit);
        worker->stop();
    } else if (inlineGL) {
        obs_enter_graphics();
        {
            ScopedObsState state;
            deinit();
        }
        obs_leave_graphics();
    } else {
        deinit();
    }
}

void Destroy(void* data) {
    auto* f = static_cast<Filter*>(data);
    Shared& s = TheShared();
    host::GLWorker* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.m);
        worker = s.worker.get();
    }
    // After any job still in flight (the worker runs jobs in order).
    if (worker) {
        worker->run([f] { f->releaseWorkObjects(); });
    } else {
        obs_enter_graphics();
        if (f->instance || f->fbo[0] || f->fbo[1]) {
            ScopedObsState state;
            f->releaseWorkObjects();
        }
        obs_leave_graphics();
    }
    obs_enter_graphics();
    if (f->capture) gs_texrender_destroy(f->capture);
    for (gs_texture_t* t : f->out)
        if (t) gs_texture_destroy(t);
    obs_leave_graphics();
    if (f->frames > 0) {
        const double span = static_cast<double>(f->lastShown - f->firstShown) / 1e9;
        const double fps = f->frames > 1 && span > 0 ? static_cast<double>(f->frames - 1) / span : 0.0;
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "effect frames shown: %llu, %.2f fps over %.2f s; FFGL work %.1f ms per frame; latency %.2f "
                      "OBS frames from capture to display (%s)",
                      static_cast<unsigned long long>(f->frames), fps, span, f->workMs / static_cast<double>(f->frames),
                      f->latencyFrames / static_cast<double>(f->frames), s.inlineMode ? "inline" : "worker thread");
        f->say(LOG_INFO, buf);
    }
    if (f->stateChecks > 0)
        f->say(f->stateChanges ? LOG_WARNING : LOG_INFO,
               "OBS's GL state compared around " + std::to_string(f->stateChecks) + " inline frames: " +
                   (f->stateChanges ? "changed by " + std::to_string(f->stateChanges) : std::string("unchanged")));
    delete f;
    {
        std::lock_guard<std::mutex> lock(s.m);
        --s.filters;
    }
    TearDownShared();
}

// Draws the filter's target as it is, as if the filter were not there. OBS
// takes a filter out of its source on another thread while the graphics
// thread may be drawing it, and its skip reads the filter's parent and
// target without checking them: both are read again just before it, and a
// filter that lost them draws nothing, as OBS's own filters do.
void Skip(Filter& f) {
    if (obs_filter_get_target(f.source) && obs_filter_get_parent(f.source)) obs_source_skip_video_filter(f.source);
}

void Render(void* data, gs_effect_t*) {
    auto& f = *static_cast<Filter*>(data);
    obs_source_t* target = obs_filter_get_target(f.source);
    obs_source_t* parent = obs_filter_get_parent(f.source);
    const uint32_t w = target ? obs_source_get_base_width(target) : 0;
    const uint32_t h = target ? obs_source_get_base_height(target) : 0;
    // A filter just removed from its source (or not yet attached) is still
    // asked to draw now and then: with no parent or target there is nothing
    // to draw.
    if (!target || !parent) return;
    std::shared_ptr<LoadedModule> mod;
    std::vector<ParamValue> values;
    std::vector<std::pair<int, std::string>> pending;  // what waited for the source's name
    {
        std::lock_guard<std::mutex> lock(f.m);
        mod = f.module;
        values = f.values;
        pending.swap(f.pendingSay);
    }
    if (f.parentName.empty() && !f.started) {
        const char* n = obs_source_get_name(parent);
        if (n) f.parentName = n;
    }
    for (const auto& [level, text] : pending) f.say(level, text);
    Shared& s = TheShared();
    if (w == 0 || h == 0 || !mod || !mod->problem.empty() || !s.ensureGL()) {
        Skip(f);
        return;
    }
    Collect(f);
    if (mod != f.renderModule) {  // another module: its own chance
        f.renderModule = mod;
        f.failed = false;
        f.shown = -1;
    }
    if (f.failed) {
        Skip(f);
        return;
    }
    if (!f.busy.load(std::memory_order_acquire) && EnsureOutputs(f, w, h) && Capture(f, w, h)) {
        const uint64_t now = obs_get_video_frame_time();
        if (!f.started) {
            f.started = true;
            f.startTime = now;
        }
        Job j;
        j.inTexture = GLName(gs_texrender_get_texture(f.capture));
        j.outIndex = f.shown == 0 ? 1 : 0;
        j.outTexture = GLName(f.out[j.outIndex]);
        j.width = static_cast<int>(w);
        j.height = static_cast<int>(h);
        j.seconds = bridge::MediaFrameTime(static_cast<double>(now - f.startTime) / 1e9);
        j.capturedAt = now;
        j.module = mod;
        j.values = std::move(values);
        if (j.inTexture && j.outTexture) {
            f.busy.store(true, std::memory_order_release);
            if (s.inlineMode) {
                // The work runs in OBS's context: the state OBS relies on is
                // compared around it (the host library's snapshot) as well
                // as saved and put back.
                const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
                {
                    ScopedObsState state;
                    Work(f, std::move(j));
                }
                const std::string changed = before.diff(host::GLStateSnapshot::Capture());
                ++f.stateChecks;
                if (!changed.empty()) {
                    ++f.stateChanges;
                    if (f.stateChanges == 1) f.say(LOG_WARNING, "the effect's frame changed OBS's GL state: " + changed);
                }
            } else {
                j.ready = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
                Filter* fp = &f;
                if (!s.worker->post([fp, j]() mutable { Work(*fp, std::move(j)); })) {
                    if (j.ready) glDeleteSync(j.ready);
                    f.busy.store(false, std::memory_order_release);
                }
            }
            Collect(f);
        }
        if (f.failed) {
            Skip(f);
            return;
        }
    }
    if (f.shown < 0 || f.outWidth != w || f.outHeight != h) {
        Skip(f);  // no finished frame yet
        return;
    }
    // Drawn as OBS 29 draws its own filters' results: premultiplied alpha
    // blending whatever the caller set (with the caller's blending the
    // picture comes out multiplied by its alpha twice wherever it is
    // partly transparent); where the caller draws in linear light (a
    // scene does) the texture is read as sRGB and written back as sRGB,
    // so that partly transparent pixels blend with what lies below in
    // linear light, as OBS blends its own filters' results; elsewhere the
    // texture's values are drawn as they are.
    gs_texture_t* tex = f.out[f.shown];
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    const bool linear = gs_get_linear_srgb();
    const bool srgb = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(linear);
    gs_blend_state_push();
    gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
    if (linear)
        gs_effect_set_texture_srgb(gs_effect_get_param_by_name(effect, "image"), tex);
    else
        gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), tex);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(tex, GS_FLIP_V, w, h);
    gs_blend_state_pop();
    gs_enable_framebuffer_srgb(srgb);
}

// OBS asks with no filter (data null) when a script or another plugin wants
// the filter type's properties: those of a filter with no module loaded yet.
obs_properties_t* GetProperties(void* data) {
    auto* f = static_cast<Filter*>(data);
    std::shared_ptr<LoadedModule> mod;
    std::string frameProblem;
    if (f) {
        std::lock_guard<std::mutex> lock(f->m);
        mod = f->module;
        frameProblem = f->frameProblem;
    }
    std::string glProblem;
    {
        Shared& s = TheShared();
        std::lock_guard<std::mutex> lock(s.m);
        glProblem = s.glProblem;
    }
    obs_properties_t* props = obs_properties_create();
    const bridge::BesideModule beside = Beside();
    const std::string found = beside.Found(), def = found.empty() ? beside.ffgl : found;
    const size_t slash = def.find_last_of('/');
    obs_property_t* path = obs_properties_add_path(props, kModuleKey, "FFGL module",
                                                   OBS_PATH_FILE, "FFGL modules (*.so *.ffgl);;All files (*)",
                                                   slash == std::string::npos ? nullptr : def.substr(0, slash).c_str());
    obs_property_set_long_description(path, ("An FFGL 2.x module; empty: the first of " + beside.Searched()).c_str());
    std::string problem = mod ? mod->problem : "";
    if (problem.empty()) problem = frameProblem;
    if (problem.empty()) problem = glProblem;
    const size_t fileAt = mod ? mod->path.find_last_of('/') : std::string::npos;
    const std::string status =
        !problem.empty() ? "Not working: " + problem + ". The source passes through unchanged."
        : !mod           ? std::string("No FFGL module loaded yet")
                         : "Hosting '" + mod->pluginName + "' (" +
                     (fileAt == std::string::npos ? mod->path : mod->path.substr(fileAt + 1)) + ")";
    obs_property_t* info = obs_properties_add_text(props, kStatusKey, status.c_str(), OBS_TEXT_INFO);
    obs_property_text_set_info_type(info, problem.empty() ? OBS_TEXT_INFO_NORMAL : OBS_TEXT_INFO_ERROR);
    obs_property_text_set_info_word_wrap(info, true);
    if (!mod || !mod->problem.empty()) return props;
    for (const host::ParamDesc& p : mod->params) {
        const char* key = p.name.c_str();
        const char* label = p.displayName.c_str();
        switch (p.kind) {
            case host::ParamDesc::Kind::Number: {
                const double step = std::max(1e-4, (static_cast<double>(p.max) - p.min) / 1000.0);
                obs_properties_add_float_slider(props, key, label, p.min, p.max, step);
                break;
            }
            case host::ParamDesc::Kind::Switch: obs_properties_add_bool(props, key, label); break;
            case host::ParamDesc::Kind::Option: {
                obs_property_t* list =
                    obs_properties_add_list(props, key, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
                for (const std::string& o : p.options) obs_property_list_add_string(list, o.c_str(), o.c_str());
                break;
            }
            case host::ParamDesc::Kind::Text: obs_properties_add_text(props, key, label, OBS_TEXT_DEFAULT); break;
        }
    }
    return props;
}

}  // namespace

MODULE_EXPORT bool obs_module_load(void) {
    obs_source_info info{};
    info.id = kId;
    info.type = OBS_SOURCE_TYPE_FILTER;
    // sRGB aware, as OBS's own filters are: OBS then tells the filter (in
    // gs_get_linear_srgb) when the caller draws in linear light.
    info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_SRGB;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.video_render = Render;
    info.get_properties = GetProperties;
    info.get_defaults = GetDefaults;
    obs_register_source(&info);
    // Which module a new filter will host, or where none was found: the
    // first thing to read in OBS's log when the filter does not work.
    const bridge::BesideModule beside = Beside();
    const std::string found = beside.Found();
    Log(LOG_INFO, "\"FFGL Effect\" " ZYN_VERSION " registered from " + beside.library + "; default module: " +
                      (found.empty() ? "none (looked for " + beside.Searched() + ")" : found));
    return true;
}
