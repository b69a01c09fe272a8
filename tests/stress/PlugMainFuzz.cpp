// Seeded fuzzing of the built module through its exported plugMain, as a
// careless host would call it: every function code with null, small, valid
// and absurd inputs; frames with unusable input textures (unknown names,
// textures of other targets, buffer textures among them, colour above
// alpha) and odd viewports; frames and releases asked from a GL context other
// than the instance's own (one sharing nothing, one sharing its objects);
// parameters NaN, infinite or out of range; time going backwards, NaN or
// huge; instantiation without a current GL context. Instance identifiers and
// pointers are always ones a host may pass (null or live instances; null or
// real structures), since no plugin can check a wild pointer.
//
// Around every call the host's GL state is compared and the GL error flag
// read, in whichever of the three contexts the call is made, often with the
// host's own program, vertex array, buffer, textures and clear colour bound
// (as hosts that keep their bindings across the call leave them); after every frame drawn the host's float framebuffer is read back and
// must hold no NaN or infinity and no colour above alpha, whatever the input.
// A frame with a texture of another target than 2D must fail, and so must a
// frame or a release from another context (the instance stays); every display
// text must end within its 16 bytes; a string copied into a host buffer must
// stay within the size the host gave. Crashes and sanitizer reports end the
// process, which fails the test.
//
// Now and then an instance is made in one of the three contexts, draws three
// frames and is released, sometimes with no context current; after the next
// call in that context every GL object it made must be gone there (a census
// of the names alive, against the count before the first instance), and the
// process's resident memory after the last cycle is compared with the one
// after the first few.
//
// Frames, instantiations, releases and resizes cost milliseconds to seconds
// on a software rasteriser, every other call microseconds: the heavy calls,
// frames most of them, get at most four fifths of the time, so a run makes a
// great many cheap calls and still a few hundred frames.
//
// ZYN_FUZZ_SEED (default: from the clock), ZYN_FUZZ_SECONDS (time budget) and
// ZYN_FUZZ_CALLS (a fixed number of calls instead of the budget) set the run;
// the seed and call count printed at the start and end reproduce it.
#include "host/Host.h"
#include "tests/stress/StressSupport.h"
#include "tests/support/TestSupport.h"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZYN_FUZZ_DEFAULT_SECONDS
#define ZYN_FUZZ_DEFAULT_SECONDS 30
#endif

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::FFMixed;

constexpr size_t kMaxInstances = 3;
constexpr uint32_t kParamCount = 23;

// Names up to this bound are counted for the census of live GL objects.
constexpr GLuint kCensusBound = 4096;

// Instance cycles after which resident memory has reached its level: every
// context has built the programs its frames ask for, and the allocator holds
// what the largest textures took. It then moves by some 120 MB either way
// with the sizes of the live instances; an instance whose objects were
// left behind holds some 10 to 25 MB, so a leak in a third of the cycles
// goes past the slack below within about 50 more.
constexpr uint64_t kWarmupCycles = 50;
constexpr uint64_t kRssSlackBytes = 192ull << 20;

// Objects of the host's own in one context, bound before a call as a host
// that keeps its bindings leaves them.
struct HostObjects {
    GLuint program = 0, vao = 0, buffer = 0;
    GLuint textures[16] = {};

    bool Make() {
        static const char* kVertex = "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";
        static const char* kFragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
        const GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(vs, 1, &kVertex, nullptr);
        glShaderSource(fs, 1, &kFragment, nullptr);
        glCompileShader(vs);
        glCompileShader(fs);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // A generated name becomes an object at its first binding: bound
        // once here, the census before the first instance counts them.
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glBindVertexArray(0);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glGenTextures(16, textures);
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return linked == GL_TRUE;
    }
    // Binds a random part of them (`pick` gives 0 .. n-1), or none.
    template <class Pick>
    void Bind(Pick pick) const {
        const bool none = pick(3) == 0;
        glUseProgram(none || pick(2) ? 0 : program);
        glBindVertexArray(none || pick(2) ? 0 : vao);
        glBindBuffer(GL_ARRAY_BUFFER, none || pick(2) ? 0 : buffer);
        for (GLuint u = 0; u < 16; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, none || pick(3) == 0 ? 0 : textures[u]);
        }
        glActiveTexture(GL_TEXTURE0 + static_cast<GLuint>(none ? 0 : pick(16)));
        if (none) {
            glClearColor(0, 0, 0, 0);
        } else {
            glClearColor(0.125f * static_cast<float>(pick(8)), 0.5f, 0.25f, 1.0f);
        }
    }
    void Unbind() const {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (GLuint u = 0; u < 16; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glClearColor(0, 0, 0, 0);
    }
    void Release() {
        Unbind();
        glDeleteProgram(program);
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &buffer);
        glDeleteTextures(16, textures);
        program = vao = buffer = 0;
    }
};

class Fuzzer {
public:
    Fuzzer(host::Module& module, host::GLContext& context, uint64_t seed)
        : m_(module), context_(context), rng_(seed), start_(std::chrono::steady_clock::now()) {}

    bool Setup(std::string* error) {
        // Input pictures: valid premultiplied colour, some padded inside a
        // larger allocation, plus a one-texel and a tall one.
        struct Size {
            int w, h, hw, hh;
            bool straight;  // colour not premultiplied: above alpha in places, as some hosts send
        } sizes[] = {{64, 36, 0, 0, false}, {96, 54, 128, 64, false}, {1, 1, 0, 0, false}, {16, 256, 0, 0, false},
                     {40, 30, 64, 32, false}, {64, 36, 0, 0, true}, {1, 1, 0, 0, true}};
        for (const Size& s : sizes) {
            std::vector<uint8_t> px(static_cast<size_t>(s.w) * s.h * 4);
            for (size_t i = 0; i < px.size(); i += 4) {
                const uint8_t a = static_cast<uint8_t>(Pick(4) == 0 ? 0 : Uniform(0, 255));
                for (int c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(s.straight ? Uniform(0, 255) : Uniform(0, a));
                px[i + 3] = a;
            }
            if (s.straight && s.w == 1) px = {255, 153, 204, 0};  // the plainest case: colour over no alpha
            inputs_.emplace_back();
            if (!inputs_.back().create(px.data(), s.w, s.h, s.hw, s.hh)) {
                *error = "input texture: " + inputs_.back().error();
                return false;
            }
        }
        glGenTextures(1, &deleted_);
        glBindTexture(GL_TEXTURE_2D, deleted_);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &deleted_);
        // Textures of other targets, which no frame may take as its input.
        for (GLenum target : {GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_RECTANGLE}) {
            GLuint name = 0;
            glGenTextures(1, &name);
            glBindTexture(target, name);
            if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY)
                glTexImage3D(target, 0, GL_RGBA8, 64, 36, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            else if (target == GL_TEXTURE_CUBE_MAP)
                for (int face = 0; face < 6; ++face)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 36, 36, 0, GL_RGBA,
                                 GL_UNSIGNED_BYTE, nullptr);
            else
                glTexImage2D(target, 0, GL_RGBA8, 64, 36, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glBindTexture(target, 0);
            otherTargets_.push_back(name);
        }
        // A buffer texture: texels in a 4 KiB buffer object.
        glGenBuffers(1, &texelBuffer_);
        glBindBuffer(GL_TEXTURE_BUFFER, texelBuffer_);
        glBufferData(GL_TEXTURE_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
        GLuint bufferTexture = 0;
        glGenTextures(1, &bufferTexture);
        glBindTexture(GL_TEXTURE_BUFFER, bufferTexture);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, texelBuffer_);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
        otherTargets_.push_back(bufferTexture);
        if (!floatTarget_.Create(96, 64) || !byteTarget_.create(80, 45)) {
            *error = "host framebuffers";
            return false;
        }
        // Two other contexts a host may call from: one sharing nothing with
        // the instances' context, one sharing its objects. Each has an input
        // and a framebuffer of its own (framebuffers are never shared).
        if (!foreign_[0].context.create() ||
            !foreign_[1].context.createShared({eglGetCurrentDisplay(), context_.handle()})) {
            *error = "other GL contexts: " + foreign_[0].context.error() + foreign_[1].context.error();
            return false;
        }
        const uint8_t texel[4] = {100, 50, 25, 200};
        for (Foreign& f : foreign_) {
            if (!f.context.makeCurrent() || !f.input.create(texel, 1, 1, 0, 0) || !f.target.create(32, 18) ||
                !f.objects.Make()) {
                *error = "input, framebuffer and host objects in another context";
                return false;
            }
        }
        if (!context_.makeCurrent() || !objects_.Make()) {
            *error = "the test's GL context could not be made current again";
            return false;
        }
        // What each context holds before the first instance.
        for (int k = 0; k < 3; ++k) {
            if (!MakeCurrent(k)) {
                *error = "a context could not be made current";
                return false;
            }
            censusCounts_[k] = stress::GLObjectCounts::Take(kCensusBound);
            census_[k] = censusCounts_[k].Text();
        }
        MakeCurrent(0);
        while (glGetError() != GL_NO_ERROR) {
        }
        return true;
    }

    void Teardown() {
        MakeCurrent(0);
        for (void* i : live_) Call(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), i, "teardown");
        live_.clear();
        Call(ffgl::FF_DEINITIALISE, ffgl::MixedFromUInt(0), nullptr, "teardown");
        // Every instance is gone: so is every object the module made, in
        // each context.
        for (int k = 0; k < 3 && failure_.empty(); ++k) {
            MakeCurrent(k);
            // A call that makes no prototype again after code 2.
            Call(ffgl::FF_GET_INFO, ffgl::MixedFromUInt(0), nullptr, "a query after the last release");
            const std::string now = stress::GLObjectCounts::Take(kCensusBound).Text();
            if (now != census_[k])
                Fail("GL objects left in context " + std::to_string(k) + " after every instance was released: " +
                     now + " (before the first instance: " + census_[k] + ")");
        }
        MakeCurrent(0);
        objects_.Release();
        floatTarget_.Release();
        byteTarget_.release();
        inputs_.clear();
        glDeleteTextures(static_cast<GLsizei>(otherTargets_.size()), otherTargets_.data());
        otherTargets_.clear();
        glDeleteBuffers(1, &texelBuffer_);
        for (Foreign& f : foreign_) {
            if (!f.context.makeCurrent()) continue;
            f.objects.Release();
            f.input.release();
            f.target.release();
            f.context.destroy();
        }
        context_.makeCurrent();
    }

    // One fuzzed call; false once a fault was found (failure() says which).
    bool Step() {
        const double elapsed = Seconds(start_);
        if (heavySeconds_ <= 0.8 * elapsed && Pick(100) < 30) {
            const auto t0 = std::chrono::steady_clock::now();
            const int r = Pick(100);
            const bool ok = r < 82 ? Frame()
                            : r < 84 ? Cycle()
                            : r < 88 ? FromAnotherContext()
                            : r < 92 ? Instantiate()
                            : r < 95 ? Release()
                            : r < 99 ? Resize()
                                     : InstantiateWithoutContext();
            heavySeconds_ += Seconds(t0);
            return ok;
        }
        const int r = Pick(100);
        if (r < 35) return SetParameter();
        if (r < 50) return SetTime();
        return OtherCode();
    }

    // The host's first instantiation comes before it made its context
    // current: it fails, and the next one, with a context, succeeds.
    bool FirstInstantiationWithoutContext() {
        if (!InstantiateWithoutContext()) return false;
        ffgl::FFGLViewportStruct v{0, 0, 64, 36};
        const FFMixed r = Call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&v), nullptr,
                               "instantiate 64x36 with a context, after one without");
        if (r.UIntValue == FF_FAIL || !r.PointerValue) {
            Fail("an instantiation with a context failed after one without");
            return false;
        }
        live_.push_back(r.PointerValue);
        tall_[r.PointerValue] = 0;
        viewport_[r.PointerValue] = v;
        return failure_.empty();
    }

    uint64_t calls() const { return calls_; }
    uint64_t cycles() const { return cycles_; }
    uint64_t rssAfterWarmup() const { return rssAfterWarmup_; }
    uint64_t rssAfterLastCycle() const { return rssAfterLastCycle_; }
    double heavySeconds() const { return heavySeconds_; }
    double slowest() const { return slowest_; }
    const std::string& slowestCall() const { return slowestCall_; }
    uint64_t frames() const { return frames_; }
    uint64_t framesDrawn() const { return framesDrawn_; }
    const std::string& failure() const { return failure_; }

private:
    static double Seconds(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    }

    // ---- random helpers
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }
    int Uniform(int lo, int hi) { return lo + Pick(hi - lo + 1); }
    template <class T>
    T OneOf(std::initializer_list<T> list) {
        return *(list.begin() + Pick(static_cast<int>(list.size())));
    }

    float AbsurdFloat() {
        switch (Pick(12)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return std::numeric_limits<float>::infinity();
        case 2: return -std::numeric_limits<float>::infinity();
        case 3: return OneOf({1e30f, -1e30f, 3.4e38f, -3.4e38f});
        case 4: return OneOf({-0.5f, -1.0f, 0.4999f, 0.5f, 1.5f, 2.5f, 3.6f, 11.99f, 12.0f, 13.0f});
        case 5: return std::numeric_limits<float>::denorm_min();
        case 6: return -0.0f;
        case 7: return static_cast<float>(Uniform(0, 12));
        default: return static_cast<float>(Uniform(-2000, 14000)) / 1000.0f;
        }
    }
    uint32_t Index() {
        switch (Pick(6)) {
        case 0: return OneOf({kParamCount, kParamCount + 1, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu});
        default: return static_cast<uint32_t>(Uniform(0, kParamCount - 1));
        }
    }
    uint32_t ViewportSide() {
        switch (Pick(12)) {
        case 0: return 0;
        case 1: return OneOf({1u, 2u, 7u, 15u});
        case 2: return OneOf({2048u, 4096u, 16384u, 16385u, 100000u, 273590309u, 0x7FFFFFFFu, 0xFFFFFFFFu});
        default: return static_cast<uint32_t>(Uniform(16, 200));
        }
    }
    static bool Tall(const ffgl::FFGLViewportStruct& v) {
        return 480.0 * std::max<double>(v.height, 1.0) / std::max<double>(v.width, 1.0) > 1024.0;
    }
    void* AnyInstance(int nullPercent) {
        if (live_.empty() || Pick(100) < nullPercent) return nullptr;
        return live_[static_cast<size_t>(Pick(static_cast<int>(live_.size())))];
    }

    // ---- the call with its checks
    FFMixed Call(uint32_t code, FFMixed input, void* instance, const std::string& what) {
        ++calls_;
        lastCall_ = "code " + std::to_string(code) + " (" + what + ")";
        BindHostObjects();
        while (glGetError() != GL_NO_ERROR) {
        }
        const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
        const auto t0 = std::chrono::steady_clock::now();
        const FFMixed answer = m_.call(code, input, instance);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (dt > slowest_) {
            slowest_ = dt;
            slowestCall_ = lastCall_;
        }
        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        if (after.error != GL_NO_ERROR) Fail("GL error " + std::to_string(after.error) + " left by " + lastCall_);
        const std::string changed = before.diff(after);
        if (!changed.empty()) Fail("host GL state changed by " + lastCall_ + ":\n" + changed);
        return answer;
    }
    // The host's own objects of the current context, bound at random.
    void BindHostObjects() {
        if (current_ < 0) return;
        const HostObjects& o = current_ == 0 ? objects_ : foreign_[current_ - 1].objects;
        o.Bind([this](int n) { return Pick(n); });
    }
    // Makes context k current: 0 the instances' own, 1 one sharing nothing
    // with it, 2 one sharing its objects.
    bool MakeCurrent(int k) {
        host::GLContext& c = k == 0 ? context_ : foreign_[k - 1].context;
        const bool ok = c.makeCurrent();
        current_ = ok ? k : -1;
        return ok;
    }

    // An instance made in one of the three contexts, three frames, and its
    // release, now and then with no context current; then the context's
    // census must be back where it was (the other two contexts hold no
    // instance of the fuzz's own, and in the first one the live instances
    // are counted only at the end).
    bool Cycle() {
        const int k = Pick(3);
        if (!MakeCurrent(k)) {
            Fail("a context could not be made current");
            return false;
        }
        host::HostFramebuffer& target = k == 0 ? byteTarget_ : foreign_[k - 1].target;
        const host::InputTexture& input = k == 0 ? inputs_[0] : foreign_[k - 1].input;
        ffgl::FFGLViewportStruct v{0, 0, static_cast<uint32_t>(Uniform(16, 96)), static_cast<uint32_t>(Uniform(16, 64))};
        const std::string where = " (cycle in context " + std::to_string(k) + ")";
        const FFMixed r = Call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&v), nullptr, "instantiate" + where);
        void* instance = r.UIntValue != FF_FAIL ? r.PointerValue : nullptr;
        if (!instance) Fail("an instantiation failed" + where);
        for (int f = 0; instance && f < 3 && failure_.empty(); ++f) {
            SetParameter(instance);
            double t = clock_ += 1.0 / 30.0;
            Call(ffgl::FF_SET_TIME, ffgl::MixedFromPointer(&t), instance, "set time" + where);
            ffgl::FFGLTextureStruct tex = input.ffglStruct();
            ffgl::FFGLTextureStruct* list[1] = {&tex};
            ffgl::ProcessOpenGLStruct pgl{1, list, target.fbo()};
            glBindFramebuffer(GL_FRAMEBUFFER, target.fbo());
            glViewport(0, 0, 32, 18);
            ++frames_;
            if (Call(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), instance, "frame" + where).UIntValue ==
                FF_SUCCESS)
                ++framesDrawn_;
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        if (instance) {
            if (Pick(3) == 0) {
                ++calls_;
                lastCall_ = "code 19 (release with no context current" + where + ")";
                host::GLContext::releaseCurrent();
                const FFMixed answer = m_.call(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance);
                if (answer.UIntValue != FF_SUCCESS) Fail("a release with no context current failed" + where);
                MakeCurrent(k);
                // The next call in the context, whatever it is, lets the
                // released instance's objects go.
                Call(ffgl::FF_GET_NUM_PARAMETERS, ffgl::MixedFromUInt(0), nullptr, "a query" + where);
            } else {
                Call(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance, "release" + where);
            }
        }
        // The context sharing nothing is counted whole. The shared one
        // sees the first context's textures, buffers and programs (and, on
        // Mesa, framebuffers), held by the live instances there: only the
        // kinds it keeps to itself, vertex arrays and queries, are counted.
        if (k != 0 && failure_.empty()) {
            const stress::GLObjectCounts now = stress::GLObjectCounts::Take(kCensusBound);
            const stress::GLObjectCounts& was = censusCounts_[k];
            const bool same = k == 1 ? now.Text() == was.Text()
                                     : now.vertexArrays == was.vertexArrays && now.queries == was.queries;
            if (!same)
                Fail("GL objects left in context " + std::to_string(k) + " after " + lastCall_ + ": " + now.Text() +
                     " (before: " + was.Text() + ")");
        }
        ++cycles_;
        if (cycles_ == kWarmupCycles) rssAfterWarmup_ = stress::ResidentBytes();
        rssAfterLastCycle_ = stress::ResidentBytes();
        if (!MakeCurrent(0)) {
            Fail("the test's GL context could not be made current again");
            return false;
        }
        return failure_.empty();
    }

    void Fail(const std::string& what) {
        if (failure_.empty()) failure_ = "call " + std::to_string(calls_) + ": " + what;
    }

    // ---- the kinds of call
    bool Frame() {
        void* instance = AnyInstance(5);
        // A plugin viewport far taller than wide gives fields of the largest
        // texture height, whose frames take seconds on a software renderer:
        // such an instance draws a frame or two, then mostly gets a usual size.
        if (instance && tall_[instance] > 1 && Pick(4) != 0) {
            ffgl::FFGLViewportStruct v{0, 0, static_cast<uint32_t>(Uniform(100, 200)), static_cast<uint32_t>(Uniform(16, 100))};
            Call(ffgl::FF_RESIZE, ffgl::MixedFromPointer(&v), instance, "resize to a usual size");
            tall_[instance] = 0;
            viewport_[instance] = v;
            if (!failure_.empty()) return false;
        }
        if (instance && tall_[instance] > 0) ++tall_[instance];
        std::string pluginViewport = "none";
        if (instance) {
            const auto& v = viewport_[instance];
            pluginViewport = std::to_string(v.width) + "x" + std::to_string(v.height);
        }
        // The host's framebuffer and viewport.
        const bool useFloat = Pick(3) != 0;
        const GLuint fbo = useFloat ? floatTarget_.fbo() : byteTarget_.fbo();
        const int fw = useFloat ? floatTarget_.width() : byteTarget_.width();
        const int fh = useFloat ? floatTarget_.height() : byteTarget_.height();
        GLint vp[4] = {0, 0, fw, fh};
        switch (Pick(8)) {
        case 0: vp[0] = Uniform(0, fw / 2); vp[1] = Uniform(0, fh / 2); vp[2] = Uniform(0, fw); vp[3] = Uniform(0, fh); break;
        case 1: vp[2] = Uniform(fw, 400); vp[3] = Uniform(fh, 300); break;
        case 2: vp[2] = OneOf({0, 1, 2}); break;
        case 3: vp[2] = 8; vp[3] = 512; break;
        default: break;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        if (useFloat) {
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }

        // The input record.
        const host::InputTexture& in = inputs_[static_cast<size_t>(Pick(static_cast<int>(inputs_.size())))];
        ffgl::FFGLTextureStruct tex = in.ffglStruct();
        std::string inputWhat = "input " + std::to_string(in.width()) + "x" + std::to_string(in.height());
        bool mustFail = false;
        switch (Pick(14)) {
        case 6:
            tex.Handle = otherTargets_[static_cast<size_t>(Pick(static_cast<int>(otherTargets_.size())))];
            inputWhat = "texture of another target";
            mustFail = true;
            break;
        case 0: tex.Handle = deleted_; inputWhat = "deleted texture"; break;
        case 1: tex.Handle = OneOf({0u, 987654u, 0xFFFFFFFFu}); inputWhat = "unknown texture"; break;
        case 2: tex.HardwareWidth = OneOf({0u, 1u, 100000u, 0x80000000u, 0xFFFFFFFFu}); inputWhat = "odd allocated width"; break;
        case 3: tex.HardwareHeight = OneOf({0u, 1u, 100000u, 0xFFFFFFFFu}); inputWhat = "odd allocated height"; break;
        case 4: tex.Width = OneOf({0u, 1u, 100000u, 0xFFFFFFFFu}); inputWhat = "odd picture width"; break;
        case 5: tex.Height = OneOf({0u, 3u, 100000u}); inputWhat = "odd picture height"; break;
        default: break;
        }
        ffgl::FFGLTextureStruct* list[2] = {&tex, &tex};
        ffgl::ProcessOpenGLStruct pgl{1, list, fbo};
        const void* input = &pgl;
        switch (Pick(20)) {
        case 0: input = nullptr; break;
        case 1: pgl.numInputTextures = 0; break;
        case 2: pgl.numInputTextures = 2; break;
        case 3: pgl.inputTextures = nullptr; break;
        case 4: list[0] = nullptr; break;
        case 5: pgl.HostFBO = OneOf({0u, 12345u}); break;
        default: break;
        }
        ++frames_;
        std::ostringstream what;
 what << "frame, plugin viewport " << pluginViewport << ", " << inputWhat << ", host viewport " << vp[0] << "," << vp[1] << " " << vp[2] << "x" << vp[3]
             << (useFloat ? " float" : " rgba8") << " target";
        const FFMixed answer = Call(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(input), instance, what.str());
        if (mustFail && answer.UIntValue != FF_FAIL) Fail("a frame took " + lastCall_);
        if (answer.UIntValue == FF_SUCCESS) {
            ++framesDrawn_;
            CheckOutput(fbo, fw, fh, vp);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return failure_.empty();
    }

    // No NaN or infinity and no colour above alpha in what the frame drew.
    void CheckOutput(GLuint fbo, int fw, int fh, const GLint vp[4]) {
        const int x0 = std::max(0, vp[0]), y0 = std::max(0, vp[1]);
        const int x1 = std::min(fw, vp[0] + vp[2]), y1 = std::min(fh, vp[1] + vp[3]);
        if (x1 <= x0 || y1 <= y0) return;
        std::vector<float> px(static_cast<size_t>(x1 - x0) * (y1 - y0) * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x0, y0, x1 - x0, y1 - y0, GL_RGBA, GL_FLOAT, px.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            const float a = px[i + 3];
            for (int c = 0; c < 4; ++c) {
                if (!std::isfinite(px[i + c])) {
                    Fail("NaN or infinity in the output after " + lastCall_);
                    return;
                }
            }
            // One step of 8 bits, for the byte target's rounding.
            if (std::max({px[i], px[i + 1], px[i + 2]}) > a + 1.0f / 255.0f + 1e-4f) {
                std::ostringstream s;
                s << "colour above alpha (" << px[i] << ", " << px[i + 1] << ", " << px[i + 2] << ", " << a
                  << ") after " << lastCall_;
                Fail(s.str());
                return;
            }
        }
    }

    bool SetParameter() { return SetParameter(AnyInstance(5)); }
    bool SetParameter(void* instance) {
        const uint32_t index = Index();
        const float value = AbsurdFloat();
        ffgl::SetParameterStruct s{index, ffgl::MixedFromFloat(value)};
        std::ostringstream what;
        what << "set parameter " << index << " to " << value;
        Call(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(Pick(20) == 0 ? nullptr : &s), instance, what.str());
        return failure_.empty();
    }

    bool Instantiate() {
        if (live_.size() >= kMaxInstances) return Release();
        ffgl::FFGLViewportStruct v{static_cast<uint32_t>(Uniform(0, 10)), static_cast<uint32_t>(Uniform(0, 10)),
                                   ViewportSide(), ViewportSide()};
        std::ostringstream what;
        what << "instantiate " << v.width << "x" << v.height;
        const FFMixed r = Call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(Pick(30) == 0 ? nullptr : &v),
                               nullptr, what.str());
        if (r.UIntValue != FF_FAIL && r.PointerValue) {
            live_.push_back(r.PointerValue);
            tall_[r.PointerValue] = Tall(v) ? 1 : 0;
            viewport_[r.PointerValue] = v;
        }
        return failure_.empty();
    }

    // A frame or a release of a live instance asked from another context:
    // both fail, with no error and no changed state in that context, and the
    // instance stays.
    bool FromAnotherContext() {
        void* instance = AnyInstance(0);
        if (!instance) return Instantiate();
        const int which = Pick(2);
        Foreign& f = foreign_[which];
        const std::string where = which == 0 ? "a context sharing nothing" : "a shared context";
        if (!MakeCurrent(which + 1)) {
            Fail("another GL context could not be made current");
            return false;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, f.target.fbo());
        glViewport(0, 0, Pick(2) ? 0 : 32, 18);
        FFMixed answer;
        const bool release = Pick(4) == 0;
        if (release) {
            answer = Call(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance, "release from " + where);
        } else {
            // From the shared context the instance's own input is readable;
            // either way the instance must not draw.
            const host::InputTexture& in =
                &f == &foreign_[1] && Pick(2) ? inputs_[static_cast<size_t>(Pick(static_cast<int>(inputs_.size())))]
                                              : f.input;
            ffgl::FFGLTextureStruct tex = in.ffglStruct();
            ffgl::FFGLTextureStruct* list[1] = {&tex};
            ffgl::ProcessOpenGLStruct pgl{1, list, f.target.fbo()};
            ++frames_;
            answer = Call(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), instance, "frame from " + where);
        }
        if (answer.UIntValue != FF_FAIL) {
            Fail("another context's call succeeded: " + lastCall_);
            if (release) live_.erase(std::find(live_.begin(), live_.end(), instance));
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!MakeCurrent(0)) {
            Fail("the test's GL context could not be made current again");
            return false;
        }
        return failure_.empty();
    }

    // An instantiation while no GL context is current: it must fail, and
    // nothing may break for the calls that follow once the context is back.
    bool InstantiateWithoutContext() {
        ++calls_;
        lastCall_ = "code 18 (instantiate without a current GL context)";
        host::GLContext::releaseCurrent();
        ffgl::FFGLViewportStruct v{0, 0, 64, 36};
        const FFMixed r = m_.call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&v), nullptr);
        if (!context_.makeCurrent()) {
            Fail("the test's GL context could not be made current again");
            return false;
        }
        if (r.UIntValue != FF_FAIL) {
            Fail("an instantiation without a GL context answered success");
            if (r.PointerValue) live_.push_back(r.PointerValue);
        }
        return failure_.empty();
    }

    bool Release() {
        // The last instance takes its compiled programs with it and the next
        // instantiation compiles them all again, which costs seconds on a
        // software renderer: it goes only now and then.
        void* instance = AnyInstance(10);
        if (instance && live_.size() == 1 && Pick(10) != 0) instance = nullptr;
        Call(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance, "release");
        if (instance) live_.erase(std::find(live_.begin(), live_.end(), instance));
        return failure_.empty();
    }

    bool SetTime() {
        void* instance = AnyInstance(5);
        double t;
        switch (Pick(8)) {
        case 0: t = std::numeric_limits<double>::quiet_NaN(); break;
        case 1: t = OneOf({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}); break;
        case 2: t = OneOf({1e15, 86400.0 * 365, 4095.999, 4096.0, -1.0, -1e9}); break;
        case 3: t = clock_ - Uniform(0, 5000) / 1000.0; break;  // backwards
        default: t = clock_ += Uniform(0, 100) / 1000.0; break;
        }
        Call(ffgl::FF_SET_TIME, ffgl::MixedFromPointer(Pick(20) == 0 ? nullptr : &t), instance,
             "set time " + std::to_string(t));
        return failure_.empty();
    }

    bool Resize() {
        void* instance = AnyInstance(5);
        ffgl::FFGLViewportStruct v{static_cast<uint32_t>(Uniform(0, 10)), 0, ViewportSide(), ViewportSide()};
        const bool given = Pick(20) != 0;
        const FFMixed r = Call(ffgl::FF_RESIZE, ffgl::MixedFromPointer(given ? &v : nullptr), instance,
                               "resize " + std::to_string(v.width) + "x" + std::to_string(v.height));
        if (instance && given && r.UIntValue == FF_SUCCESS) {
            tall_[instance] = Tall(v) ? 1 : 0;
            viewport_[instance] = v;
        }
        return failure_.empty();
    }

    // Every other code, with the structure it reads, or a plain number.
    bool OtherCode() {
        static const uint32_t codes[] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14, 15, 16, 21, 22,
                                         24, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                         47, 48, 49, 50, 51, 52, 99, 0x7FFFFFFF, 0xFFFFFFFF};
        const uint32_t code = codes[Pick(static_cast<int>(sizeof codes / sizeof codes[0]))];
        void* instance = AnyInstance(25);
        // Structures any of these codes may read or write.
        ffgl::GetParameterElementNameStruct element{Index(), static_cast<uint32_t>(OneOf({0, 1, 3, 11, 12, 1000}))};
        ffgl::SetParameterElementValueStruct elementValue{element.ParameterNumber, element.ElementNumber,
                                                          ffgl::MixedFromFloat(AbsurdFloat())};
        ffgl::SetBeatinfoStruct beat{AbsurdFloat(), AbsurdFloat()};
        static const char* texts[] = {nullptr, "", "Fuzz Host", "1.0"};
        ffgl::SetHostinfoStruct hostInfo{texts[Pick(4)], texts[Pick(4)]};
        ffgl::GetRangeStruct range{Index(), {-7.0f, -7.0f}};
        ffgl::GetThumbnailStruct thumb{7, 7, nullptr};
        ffgl::ParamEventStruct events[32];
        ffgl::GetParamEventsStruct eventQuery{static_cast<uint32_t>(Uniform(0, 32)), Pick(3) == 0 ? nullptr : events};
        char text[64];
        std::memset(text, 0x5A, sizeof text);
        const uint32_t textSize = static_cast<uint32_t>(Uniform(0, sizeof text));
        ffgl::GetStringStruct stringQuery{Index(), {text, textSize}};

        FFMixed input = ffgl::MixedFromUInt(0);
        const bool takesPointer = code == 35 || code == 36 || code == 37 || code == 38 || code == 39 || code == 41 ||
                                  code == 42 || code == 46 || code == 50 || code == 51;
        if (takesPointer && Pick(10) != 0) {
            switch (code) {
            case 35: case 36: input = ffgl::MixedFromPointer(&element); break;
            case 37: input = ffgl::MixedFromPointer(&elementValue); break;
            case 38: input = ffgl::MixedFromPointer(&beat); break;
            case 39: input = ffgl::MixedFromPointer(&hostInfo); break;
            case 41: input = ffgl::MixedFromPointer(&range); break;
            case 42: input = ffgl::MixedFromPointer(&thumb); break;
            case 46: input = ffgl::MixedFromPointer(&eventQuery); break;
            default: input = ffgl::MixedFromPointer(&stringQuery); break;
            }
        } else if (!takesPointer) {
            // A number: an index, a capability, a sample rate, or noise.
            input = ffgl::MixedFromUInt(Pick(3) == 0 ? static_cast<uint32_t>(rng_()) : Index());
        }
        const FFMixed answer = Call(code, input, instance, "query");
        // Text answers must be readable text.
        if ((code == 5 || code == 35) && answer.PointerValue && answer.UIntValue != FF_FAIL)
            (void)std::strlen(static_cast<const char*>(answer.PointerValue));
        // A display text ends within its 16-byte field, whatever the value.
        if (code == ffgl::FF_GET_PARAMETER_DISPLAY && answer.UIntValue != FF_FAIL && answer.PointerValue &&
            !std::memchr(answer.PointerValue, 0, 16))
            Fail("display text without a terminator within 16 bytes after " + lastCall_);
        // A string copied into the host's buffer stays within its size.
        if (code == 50 || code == 51) {
            for (size_t i = textSize; i < sizeof text; ++i)
                if (text[i] != 0x5A) {
                    Fail("wrote past the host's " + std::to_string(textSize) + "-byte buffer: " + lastCall_);
                    break;
                }
        }
        return failure_.empty();
    }

    host::Module& m_;
    host::GLContext& context_;
    std::mt19937_64 rng_;
    std::chrono::steady_clock::time_point start_;
    double heavySeconds_ = 0.0;
    std::vector<GLuint> otherTargets_;
    GLuint texelBuffer_ = 0;
    struct Foreign {
        host::GLContext context;
        host::InputTexture input;
        host::HostFramebuffer target;
        HostObjects objects;
    };
    HostObjects objects_;  // the host's own in the instances' context
    int current_ = 0;      // the context current: 0, 1, 2, or -1 for none
    std::string census_[3];
    stress::GLObjectCounts censusCounts_[3];
    uint64_t cycles_ = 0, rssAfterWarmup_ = 0, rssAfterLastCycle_ = 0;
    Foreign foreign_[2];
    std::vector<void*> live_;
    std::map<void*, ffgl::FFGLViewportStruct> viewport_;
    std::map<void*, int> tall_;  // frames drawn since an instance got a tall viewport, 0 when it has none
    std::vector<host::InputTexture> inputs_;
    GLuint deleted_ = 0;
    stress::FloatTarget floatTarget_;
    host::HostFramebuffer byteTarget_;
    double clock_ = 0.0;
    uint64_t calls_ = 0, frames_ = 0, framesDrawn_ = 0;
    std::string lastCall_;
    double slowest_ = 0.0;
    std::string slowestCall_;
    std::string failure_;
};

TEST(PlugMainFuzz, NoFaultWithinTheBudget) {
    const uint64_t seed = stress::EnvNumber(
        "ZYN_FUZZ_SEED", static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const uint64_t budgetSeconds = stress::EnvNumber("ZYN_FUZZ_SECONDS", ZYN_FUZZ_DEFAULT_SECONDS);
    const uint64_t fixedCalls = stress::EnvNumber("ZYN_FUZZ_CALLS", 0);
    std::printf("plugMain fuzz: seed %llu, %s %llu\n", static_cast<unsigned long long>(seed),
                fixedCalls ? "calls" : "seconds",
                static_cast<unsigned long long>(fixedCalls ? fixedCalls : budgetSeconds));
    std::fflush(stdout);

    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    host::Module module;
    ASSERT_TRUE(module.load(testsupport::ModulePath())) << module.error();
    Fuzzer fuzzer(module, gl.context(), seed);
    std::string error;
    ASSERT_TRUE(fuzzer.Setup(&error)) << error;
    fuzzer.FirstInstantiationWithoutContext();

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint64_t nextReport = 10000;
    while (fuzzer.failure().empty() &&
           (fixedCalls ? fuzzer.calls() < fixedCalls : elapsed() < static_cast<double>(budgetSeconds))) {
        if (!fuzzer.Step()) break;
        if (fuzzer.calls() >= nextReport) {
            std::printf("  %llu calls, %llu frames, %llu instance cycles, %.0f s, resident memory %.1f MB\n",
                        static_cast<unsigned long long>(fuzzer.calls()), static_cast<unsigned long long>(fuzzer.frames()),
                        static_cast<unsigned long long>(fuzzer.cycles()), elapsed(),
                        stress::ResidentBytes() / 1048576.0);
            std::fflush(stdout);
            nextReport += 10000;
        }
    }
    fuzzer.Teardown();
    const double seconds = elapsed();
    std::printf("plugMain fuzz: seed %llu, %llu calls (%llu frames, %llu drawn) in %.1f s: %.0f calls per second; "
                "%.1f s in frames, instantiations, releases and resizes\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(fuzzer.calls()),
                static_cast<unsigned long long>(fuzzer.frames()), static_cast<unsigned long long>(fuzzer.framesDrawn()),
                seconds, static_cast<double>(fuzzer.calls()) / std::max(seconds, 1e-9), fuzzer.heavySeconds());
    std::printf("plugMain fuzz: slowest call %.2f s: %s\n", fuzzer.slowest(), fuzzer.slowestCall().c_str());
    if (fuzzer.rssAfterWarmup() > 0)
        std::printf("plugMain fuzz: %llu instance cycles; resident memory %.1f MB after the fiftieth, %.1f MB after the last\n",
                    static_cast<unsigned long long>(fuzzer.cycles()), fuzzer.rssAfterWarmup() / 1048576.0,
                    fuzzer.rssAfterLastCycle() / 1048576.0);
    else  // fewer than fifty cycles: no reading after the warm-up to give
        std::printf("plugMain fuzz: %llu instance cycles; resident memory %.1f MB after the last\n",
                    static_cast<unsigned long long>(fuzzer.cycles()), fuzzer.rssAfterLastCycle() / 1048576.0);
#if !defined(__SANITIZE_ADDRESS__)
    // Only a run long enough to tell a leak from the swings (the address
    // sanitizer's quarantine makes resident memory climb anyway).
    if (fuzzer.cycles() >= 2 * kWarmupCycles) {
        EXPECT_LE(fuzzer.rssAfterLastCycle(), fuzzer.rssAfterWarmup() + kRssSlackBytes)
            << "resident memory grew with the instances made";
    }
#endif
    EXPECT_EQ(fuzzer.failure(), "") << "reproduce with ZYN_FUZZ_SEED=" << seed << " ZYN_FUZZ_CALLS=" << fuzzer.calls();
    EXPECT_GT(fuzzer.framesDrawn(), 0u) << "the fuzz drew no frame at all";
    module.unload();
}

}  // namespace
