// The effect's optional memory: the size rules, the echo history (slots,
// ages, refills, the capture interval), the state passes (iterations, value
// limits, resets and the state interval), the pre-pass, failures to make
// textures, the release in Clean, and the GL state the host finds afterwards.
// A small effect switches all of it on and shows what its main pass sees.
#include "framework/FXBase.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

TEST(EffectMemorySizes, CappedScaledSize) {
    struct Case {
        int w, h;
        float scale;
        int ew, eh;
    } cases[] = {
        {3840, 2160, 0.5f, 1920, 1080},  // exactly at the cap: no reduction
        {3840, 2160, 1.0f, 1920, 1080},  // f = 1/2
        {1920, 1080, 1.0f, 1920, 1080},
        {1920, 1080, 0.5f, 960, 540},
        {4096, 2160, 1.0f, 1982, 1045},  // f = 1/sqrt(4.2667), truncated
        {33, 17, 0.5f, 17, 9},           // 16.5 and 8.5 round away from zero
        {10, 6, 0.5f, 8, 8},             // never below 8
        {0, 0, 0.5f, 8, 8},
    };
    for (const auto& c : cases) {
        const zyn::MemorySize s = zyn::CappedScaledSize(c.w, c.h, c.scale);
        EXPECT_EQ(s.w, c.ew) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(s.h, c.eh) << c.w << "x" << c.h << " at " << c.scale;
    }
}

TEST(EffectMemorySizes, PreSize) {
    struct Case {
        int rw, rh;
        float scale;
        double budget;
        int fixedW, fixedH;
        int pw, ph;
    } cases[] = {
        {1920, 1080, 0.5f, 1036800.0, 0, 0, 1280, 720},   // never below 720 lines on large outputs
        {1280, 720, 0.5f, 1036800.0, 0, 0, 1280, 720},    // full size at 720 lines or fewer
        {3840, 2160, 0.5f, 1036800.0, 0, 0, 1357, 763},   // 1920 x 1080, then f = 1/sqrt(2)
        {1920, 1080, 0.75f, 1e9, 0, 0, 1440, 810},        // above 720 lines: the scale holds
        {1920, 1080, 0.75f, 1036800.0, 0, 0, 1357, 763},  // ... and the budget applies
        {1280, 720, 1.5f, 1e9, 0, 0, 1920, 1080},         // a scale above 1 is kept
        {100, 60, 0.5f, 1000.0, 0, 0, 82, 49},            // the budget is at least 4096
        {1920, 1080, 0.5f, 1036800.0, 300, 100, 300, 100},  // a fixed size replaces the result
        {16, 16, 0.25f, 1036800.0, 0, 0, 16, 16},
    };
    for (const auto& c : cases) {
        const zyn::MemorySize s = zyn::PreSizeFor(c.rw, c.rh, c.scale, c.budget, c.fixedW, c.fixedH);
        EXPECT_EQ(s.w, c.pw) << c.rw << "x" << c.rh << " at " << c.scale;
        EXPECT_EQ(s.h, c.ph) << c.rw << "x" << c.rh << " at " << c.scale;
    }
}

// The main pass shows, by "Show": 0..3 echoAt(k), 4 echoAge / 2, 5 the state
// texel / 8, 6 the pre-pass, 7 (pre width / 256, pre height / 256,
// stateDt * 15, echoCount / 4). The state shader counts passes in r, writes
// its pass number in g and stateDt in b ("StateMode" 0), or writes -1 and
// 10^6 ("StateMode" 1). The pre-pass writes its uv and resolution / 1000.
constexpr const char* kMemorySource = R"(// handles inertia itself
vec4 fxState(vec2 uv)
{
    vec4 prev = stateCell(uv);
    if (StateMode > 0.5) return vec4(-1.0, 1.0e6, 0.5, 1.0);
    return vec4(prev.r + 1.0, float(stateIter), stateDt, 1.0);
}
vec4 fxPre(vec2 uv) { return vec4(uv, resolution / 1000.0); }
void main()
{
    vec2 p = i_uv / maxUV;
    int k = int(Show + 0.5);
    if (k < 4) fragColor = echoAt(k, p);
    else if (k == 4) fragColor = echoAge / 2.0;
    else if (k == 5) fragColor = stateCell(p) / 8.0;
    else if (k == 6) fragColor = preAt(p);
    else fragColor = vec4(1.0 / preTexel / 256.0, stateDt * 15.0, float(echoCount) / 4.0);
}
)";

struct MemoryOptions {
    int echoes = 0;
    float echoScale = 0.5f;
    float interval = 0.1f;
    bool delayParam = false;
    bool state = false;
    float stateScale = 1.0f;
    int statePasses = 1;
    bool pre = false;
    float preScale = 0.5f;
    double budget = 1036800.0;
    int fixedW = 0, fixedH = 0;
    const char* source = kMemorySource;
};

class MemoryEffect : public zyn::FXBase {
public:
    explicit MemoryEffect(const MemoryOptions& o) {
        AddRangeParam("Motion_Sens", 0.0f, 0.0f, 1.0f);
        AddRangeParam("Show", 0.0f, 0.0f, 16.0f);
        AddRangeParam("StateMode", 0.0f, 0.0f, 4.0f);
        if (o.delayParam) AddRangeParam("Delay", 0.0f, 0.0f, 2.0f);
        if (o.echoes) EnableHistory(o.echoes, o.echoScale, o.interval);
        if (o.state) EnableState(o.stateScale, o.statePasses);
        if (o.pre) EnablePre(o.preScale, o.budget, o.fixedW, o.fixedH);
        SetupEffect(o.source, false, 0, 0);
    }

    // Texture names on the memory units when the main pass draws.
    std::array<GLint, 16> boundAtDraw{};
    void OnBeforeMainDraw() override {
        GLint active = GL_TEXTURE0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        for (GLuint unit : {4u, 8u, 9u, 10u, 11u, 12u}) {
            glActiveTexture(GL_TEXTURE0 + unit);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundAtDraw[unit]);
        }
        glActiveTexture(static_cast<GLenum>(active));
    }

    unsigned Index(const char* name) {
        for (unsigned i = 0; i < GetNumParams(); ++i)
            if (GetParamInfo(i)->name == name) return i;
        ADD_FAILURE() << name;
        return 0;
    }
    void Set(const char* name, float v) { SetFloatParameter(Index(name), v); }
};

// Makes the framebuffer names GL hands out 0 while armed, so every render
// target made meanwhile fails.
struct FramebufferFailure {
    static bool& Armed() {
        static bool armed = false;
        return armed;
    }
    static PFNGLGENFRAMEBUFFERSPROC& Real() {
        static PFNGLGENFRAMEBUFFERSPROC real = nullptr;
        return real;
    }
    static void GLAPIENTRY Gen(GLsizei n, GLuint* ids) {
        if (Armed()) {
            for (GLsizei i = 0; i < n; ++i) ids[i] = 0;
            return;
        }
        Real()(n, ids);
    }
    FramebufferFailure() {
        Real() = __glewGenFramebuffers;
        __glewGenFramebuffers = &Gen;
    }
    ~FramebufferFailure() {
        __glewGenFramebuffers = Real();
        Armed() = false;
    }
};

struct Rgba {
    uint8_t r, g, b, a;
};

class EffectMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.ok()) << gl.error(); }

    std::unique_ptr<MemoryEffect> Make(const MemoryOptions& o, unsigned w, unsigned h) {
        auto e = std::make_unique<MemoryEffect>(o);
        EXPECT_TRUE(testsupport::LoadPluginGL());
        ffgl::FFGLViewportStruct vp{0, 0, w, h};
        EXPECT_EQ(e->InitGL(&vp).UIntValue, FF_SUCCESS);
        // No stabilisation, so captures show the input as it is.
        e->Set("Edge_Smooth", 0.0f);
        return e;
    }

    uint32_t Frame(MemoryEffect& e, double t, host::InputTexture& input, host::HostFramebuffer& target) {
        e.SetTime(t);
        target.bind();
        glViewport(0, 0, target.width(), target.height());
        return testsupport::ProcessFrame(&e, input, target.fbo());
    }

    // The main pass's output at the middle of the target for one "Show" mode.
    Rgba Shown(MemoryEffect& e, float show, double t, host::InputTexture& input, host::HostFramebuffer& target) {
        e.Set("Show", show);
        EXPECT_EQ(Frame(e, t, input, target), FF_SUCCESS);
        const std::vector<uint8_t> out = target.read();
        const size_t i = (static_cast<size_t>(target.height() / 2) * target.width() + target.width() / 2) * 4;
        return {out[i], out[i + 1], out[i + 2], out[i + 3]};
    }

    static host::InputTexture Solid(uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(16 * 16 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = 255;
        }
        host::InputTexture t;
        EXPECT_TRUE(t.create(px.data(), 16, 16, 32, 32));  // the picture inside a larger allocation
        return t;
    }

    static std::vector<float> ReadFloat(const zyn::RenderTarget& t) {
        std::vector<float> px(static_cast<size_t>(t.width) * t.height * 4);
        GLint pack = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, t.texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, pack);
        return px;
    }

    testsupport::GLTestContext gl;
};

constexpr Rgba kA{200, 0, 0, 255}, kB{0, 200, 0, 255}, kC{0, 0, 200, 255}, kD{100, 100, 100, 255};

void ExpectColour(const Rgba& got, const Rgba& want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 2) << what;
    EXPECT_NEAR(got.g, want.g, 2) << what;
    EXPECT_NEAR(got.b, want.b, 2) << what;
    EXPECT_NEAR(got.a, want.a, 2) << what;
}

// Echo count 2, captures A, B, C: echoTex0 is the newest, the others repeat
// the oldest, with their ages.
TEST_F(EffectMemoryTest, EchoSlotsNewestFirstAndOldestRepeated) {
    host::InputTexture a = Solid(200, 0, 0), b = Solid(0, 200, 0), c = Solid(0, 0, 200);
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 32));
    MemoryOptions o;
    o.echoes = 2;
    auto e = Make(o, 64, 32);
    ExpectColour(Shown(*e, 0, 0.0, a, target), kA, "first capture");
    ExpectColour(Shown(*e, 1, 0.05, b, target), kA, "within the interval nothing is captured");
    ExpectColour(Shown(*e, 0, 0.2, b, target), kB, "second capture");
    ExpectColour(Shown(*e, 1, 0.4, c, target), kB, "after C, echoTex1");
    EXPECT_EQ(e->Memory().EchoSize().w, 32);
    EXPECT_EQ(e->Memory().EchoSize().h, 16);
    EXPECT_TRUE(e->Memory().EchoSlot(1).Exists());
    EXPECT_FALSE(e->Memory().EchoSlot(2).Exists()) << "only the first echo-count slots are made";
    // Further frames within the interval show the same history.
    ExpectColour(Shown(*e, 0, 0.45, c, target), kC, "echoTex0");
    ExpectColour(Shown(*e, 2, 0.45, c, target), kB, "echoTex2");
    ExpectColour(Shown(*e, 3, 0.45, c, target), kB, "echoTex3");
    const Rgba age = Shown(*e, 4, 0.45, c, target);  // ages / 2: 0.05, 0.25, 0.25, 0.25
    EXPECT_NEAR(age.r, 0.025 * 255, 1.5);
    EXPECT_NEAR(age.g, 0.125 * 255, 1.5);
    EXPECT_NEAR(age.b, 0.125 * 255, 1.5);
    EXPECT_NEAR(age.a, 0.125 * 255, 1.5);
    const Rgba info = Shown(*e, 7, 0.45, c, target);
    EXPECT_NEAR(info.a, 0.5 * 255, 1.5) << "echoCount";
    e->DeInitGL();
}

// After A, B, C (n = 2): a pause over 1.5 s, a time that went back or a new
// viewport size refills every slot with D at age 0; a pause of 1.4 s takes
// one capture only.
TEST_F(EffectMemoryTest, EchoRefillAfterPauseTimeJumpOrResize) {
    host::InputTexture a = Solid(200, 0, 0), b = Solid(0, 200, 0), c = Solid(0, 0, 200), d = Solid(100, 100, 100);
    struct Case {
        const char* what;
        double t;
        int w, h;
        bool fillAll;
    } cases[] = {{"pause of 1.6 s", 2.0, 64, 32, true},
                 {"host time back", 0.1, 64, 32, true},
                 {"viewport size change", 0.5, 48, 32, true},
                 {"pause of 1.4 s", 1.8, 64, 32, false}};
    for (const auto& k : cases) {
        host::HostFramebuffer target;
        ASSERT_TRUE(target.create(64, 32));
        MemoryOptions o;
        o.echoes = 2;
        auto e = Make(o, 64, 32);
        for (auto [t, in] : {std::pair<double, host::InputTexture*>{0.0, &a}, {0.2, &b}, {0.4, &c}})
            ASSERT_EQ(Frame(*e, t, *in, target), FF_SUCCESS);
        host::HostFramebuffer other;
        ASSERT_TRUE(other.create(k.w, k.h));
        ExpectColour(Shown(*e, 0, k.t, d, other), kD, k.what);
        ExpectColour(Shown(*e, 1, k.t, d, other), k.fillAll ? kD : kC, k.what);
        ExpectColour(Shown(*e, 3, k.t, d, other), k.fillAll ? kD : kC, k.what);
        const Rgba age = Shown(*e, 4, k.t, d, other);
        EXPECT_EQ(age.r, 0) << k.what;
        if (k.fillAll) {
            EXPECT_EQ(age.g, 0) << k.what;
            EXPECT_EQ(age.a, 0) << k.what;
            EXPECT_EQ(e->Memory().NextEchoSlot(), 0) << k.what;
        } else {
            EXPECT_NEAR(age.g, (1.8 - 0.4) / 2 * 255, 1.5) << k.what;
        }
        EXPECT_EQ(e->Memory().LastCaptureTime(), k.t) << k.what;
        e->DeInitGL();
    }
}

// The interval is "Delay" (at least 0.02 s) when the effect has that
// parameter, else the configured interval.
TEST_F(EffectMemoryTest, CaptureIntervalFollowsDelay) {
    host::InputTexture a = Solid(200, 0, 0), b = Solid(0, 200, 0), c = Solid(0, 0, 200);
    struct Case {
        bool delayParam;
        float delay;
        float interval;
        Rgba afterB;  // echoTex0 after B at 0.01 s
        Rgba afterC;  // echoTex0 after C at 0.03 s
    } cases[] = {{true, 0.0f, 0.1f, kA, kC},      // Delay 0 acts as 0.02 s
                 {true, 0.5f, 0.001f, kA, kA},    // Delay wins over the configured interval
                 {false, 0.0f, 0.005f, kB, kC}};  // the configured interval has no floor
    for (const auto& k : cases) {
        host::HostFramebuffer target;
        ASSERT_TRUE(target.create(64, 32));
        MemoryOptions o;
        o.echoes = 3;
        o.interval = k.interval;
        o.delayParam = k.delayParam;
        auto e = Make(o, 64, 32);
        if (k.delayParam) e->Set("Delay", k.delay);
        ASSERT_EQ(Frame(*e, 0.0, a, target), FF_SUCCESS);
        ExpectColour(Shown(*e, 0, 0.01, b, target), k.afterB, "after B");
        ExpectColour(Shown(*e, 0, 0.03, c, target), k.afterC, "after C");
        e->DeInitGL();
    }
}

// One pass per frame runs as stateIter 0; with three passes the main pass
// sees the state of the third.
TEST_F(EffectMemoryTest, StatePassesAndWhatTheMainPassSees) {
    host::InputTexture in = Solid(10, 10, 10);
    struct Case {
        int passes;
        float count;
        float lastIter;
    } cases[] = {{1, 1.0f, 0.0f}, {3, 3.0f, 2.0f}};
    for (const auto& k : cases) {
        host::HostFramebuffer target;
        ASSERT_TRUE(target.create(40, 20));
        MemoryOptions o;
        o.state = true;
        o.statePasses = k.passes;
        o.stateScale = 0.5f;
        auto e = Make(o, 40, 20);
        const Rgba seen = Shown(*e, 5, 1.0, in, target);
        EXPECT_EQ(e->Memory().StateSize().w, 20);
        EXPECT_EQ(e->Memory().StateSize().h, 10);
        EXPECT_NEAR(seen.r, k.count / 8 * 255, 1.5) << k.passes << " passes";
        EXPECT_NEAR(seen.g, k.lastIter / 8 * 255, 1.5) << k.passes << " passes";
        const std::vector<float> px = ReadFloat(e->Memory().StatePair().Current());
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_EQ(px[i], k.count);
            ASSERT_EQ(px[i + 1], k.lastIter);
        }
        // The next frame builds on it.
        const Rgba next = Shown(*e, 5, 1.0 + 1.0 / 60.0, in, target);
        EXPECT_NEAR(next.r, 2 * k.count / 8 * 255, 1.5);
        e->DeInitGL();
    }
}

TEST_F(EffectMemoryTest, StateValuesAreLimitedToZeroAnd65000) {
    host::InputTexture in = Solid(10, 10, 10);
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(32, 32));
    MemoryOptions o;
    o.state = true;
    auto e = Make(o, 32, 32);
    e->Set("StateMode", 1.0f);
    ASSERT_EQ(Frame(*e, 0.0, in, target), FF_SUCCESS);
    const std::vector<float> px = ReadFloat(e->Memory().StatePair().Current());
    ASSERT_EQ(px.size(), 32u * 32u * 4u);
    EXPECT_EQ(px[0], 0.0f) << "-1 is stored as 0";
    // 65000 lies between two 16-bit float values 32 apart.
    EXPECT_NEAR(px[1], 65000.0f, 32.0f) << "10^6 is stored as 65000";
    EXPECT_FALSE(std::isinf(px[1]));
    EXPECT_EQ(px[2], 0.5f);
    e->DeInitGL();
}

// The state restarts on a first frame, a host time that goes back, a pause
// over 1 s and a new viewport size; stateDt is the host interval limited to
// 1/240 ... 1/15 s, 1/60 s on a restart.
TEST_F(EffectMemoryTest, StateResetsAndInterval) {
    host::InputTexture in = Solid(10, 10, 10);
    host::HostFramebuffer target, wide;
    ASSERT_TRUE(target.create(32, 32));
    ASSERT_TRUE(wide.create(48, 32));
    MemoryOptions o;
    o.state = true;
    auto e = Make(o, 32, 32);
    struct Step {
        double t;
        bool wide;
        float count;
        float dt;
    } steps[] = {
        {5.0, false, 1, 1.0f / 60},      // first frame
        {5.001, false, 2, 1.0f / 240},   // limited below
        {5.5, false, 3, 1.0f / 15},      // limited above, no restart
        {5.51, false, 4, 0.01f},
        {5.25, false, 1, 1.0f / 60},     // time went back
        {6.25, false, 2, 1.0f / 15},     // exactly 1 s: no restart
        {7.5, false, 1, 1.0f / 60},      // over 1 s
        {7.52, true, 1, 1.0f / 60},      // new viewport size
        {7.54, true, 2, 0.02f},
    };
    for (const auto& s : steps) {
        host::HostFramebuffer& fb = s.wide ? wide : target;
        const Rgba info = Shown(*e, 7, s.t, in, fb);
        EXPECT_NEAR(e->Memory().StateDt(), s.dt, 1e-5) << "t = " << s.t;
        EXPECT_EQ(e->Memory().LastStateTime(), s.t);
        EXPECT_NEAR(info.b, s.dt * 15 * 255, 1.5) << "stateDt in the main pass at t = " << s.t;
        const std::vector<float> px = ReadFloat(e->Memory().StatePair().Current());
        EXPECT_EQ(px[0], s.count) << "t = " << s.t;
        EXPECT_NEAR(px[2], s.dt, 5e-5) << "stateDt in the state pass at t = " << s.t;
    }
    e->DeInitGL();
}

// The pre-pass is drawn at its own size, sees the render size as its
// resolution, and the main pass reads it as preTex with preTexel.
TEST_F(EffectMemoryTest, PrePassSizeContentAndBinding) {
    host::InputTexture in = Solid(10, 10, 10);
    struct Case {
        int w, h;
        float scale;
        double budget;
        int fixedW, fixedH;
        int pw, ph;
        GLenum format;
    } cases[] = {{128, 64, 0.5f, 4096.0, 0, 0, 90, 45, GL_RGBA16F},  // full size, then the budget
                 {64, 32, 0.5f, 1036800.0, 0, 0, 64, 32, GL_RGBA16F},
                 {64, 32, 0.5f, 1036800.0, 20, 10, 20, 10, GL_RGBA32F}};
    for (const auto& k : cases) {
        host::HostFramebuffer target;
        ASSERT_TRUE(target.create(k.w, k.h));
        MemoryOptions o;
        o.pre = true;
        o.preScale = k.scale;
        o.budget = k.budget;
        o.fixedW = k.fixedW;
        o.fixedH = k.fixedH;
        auto e = Make(o, static_cast<unsigned>(k.w), static_cast<unsigned>(k.h));
        const Rgba seen = Shown(*e, 6, 0.0, in, target);
        const zyn::RenderTarget& pre = e->Memory().PreTexture();
        ASSERT_EQ(static_cast<int>(pre.width), k.pw);
        ASSERT_EQ(static_cast<int>(pre.height), k.ph);
        EXPECT_EQ(pre.internalFormat, k.format);
        const std::vector<float> px = ReadFloat(pre);
        int bad = 0;
        for (int y = 0; y < k.ph; ++y)
            for (int x = 0; x < k.pw; ++x) {
                const float* p = &px[(static_cast<size_t>(y) * k.pw + x) * 4];
                if (std::fabs(p[0] - (x + 0.5f) / k.pw) > 1e-3f || std::fabs(p[1] - (y + 0.5f) / k.ph) > 1e-3f ||
                    std::fabs(p[2] - k.w / 1000.0f) > 1e-3f || std::fabs(p[3] - k.h / 1000.0f) > 1e-3f)
                    ++bad;
            }
        EXPECT_EQ(bad, 0) << k.w << "x" << k.h;
        // The middle pixel of the host picture, through preTex.
        EXPECT_NEAR(seen.r, (k.w / 2 + 0.5) / k.w * 255, 1.5);
        EXPECT_NEAR(seen.g, (k.h / 2 + 0.5) / k.h * 255, 1.5);
        const Rgba texel = Shown(*e, 7, 0.1, in, target);
        EXPECT_NEAR(texel.r, k.pw / 256.0 * 255, 1.5) << "preTexel.x";
        EXPECT_NEAR(texel.g, k.ph / 256.0 * 255, 1.5) << "preTexel.y";
        e->DeInitGL();
    }
}

// A texture that cannot be made leaves its size at 0 x 0; nothing is drawn
// into it, the main pass binds nothing for it, and the next frame tries again.
TEST_F(EffectMemoryTest, FailedTexturesAreSkippedAndRetried) {
    host::InputTexture in = Solid(10, 10, 10);
    host::HostFramebuffer target, wide;
    ASSERT_TRUE(target.create(64, 32));
    ASSERT_TRUE(wide.create(48, 32));
    MemoryOptions o;
    o.echoes = 2;
    o.state = true;
    o.pre = true;
    auto e = Make(o, 64, 32);
    ASSERT_EQ(Frame(*e, 0.0, in, target), FF_SUCCESS);
    for (GLuint unit : {4u, 8u, 9u, 10u, 11u, 12u}) EXPECT_NE(e->boundAtDraw[unit], 0) << unit;

    FramebufferFailure failure;
    FramebufferFailure::Armed() = true;
    e->boundAtDraw.fill(-1);
    ASSERT_EQ(Frame(*e, 0.1, in, wide), FF_SUCCESS);  // every memory size changes
    FramebufferFailure::Armed() = false;
    EXPECT_TRUE(e->Memory().EchoSize().Empty());
    EXPECT_TRUE(e->Memory().StateSize().Empty());
    EXPECT_TRUE(e->Memory().PreSize().Empty());
    EXPECT_FALSE(e->Memory().PreTexture().Exists());
    EXPECT_EQ(e->Memory().LastCaptureTime(), 0.0) << "nothing captured";
    EXPECT_EQ(e->Memory().LastStateTime(), 0.1) << "the state timing still follows the host";
    for (GLuint unit : {4u, 8u, 9u, 10u, 11u, 12u}) EXPECT_EQ(e->boundAtDraw[unit], 0) << unit;

    ASSERT_EQ(Frame(*e, 0.2, in, wide), FF_SUCCESS);
    EXPECT_EQ(e->Memory().EchoSize().w, 24);
    EXPECT_EQ(e->Memory().StateSize().w, 48);
    EXPECT_EQ(e->Memory().PreSize().w, 48);
    EXPECT_EQ(e->Memory().LastCaptureTime(), 0.2);
    EXPECT_EQ(e->Memory().EchoCaptureTime(1), 0.2) << "new slots are filled at once";
    for (GLuint unit : {4u, 8u, 9u, 10u, 11u, 12u}) EXPECT_NE(e->boundAtDraw[unit], 0) << unit;
    e->DeInitGL();
}

// Init compiles exactly the programs switched on and fails when one of them
// does not compile.
TEST_F(EffectMemoryTest, InitCompilesWhatIsSwitchedOn) {
    static constexpr const char* kNoEntries =
        "// handles inertia itself\nvoid main() { fragColor = vec4(1.0); }\n";
    struct Case {
        bool state, pre;
        int echoes;
        const char* source;
        bool ok;
    } cases[] = {{false, false, 0, kNoEntries, true},
                 {true, false, 0, kMemorySource, true},
                 {false, true, 4, kMemorySource, true},
                 {true, false, 0, kNoEntries, false},  // no fxState
                 {false, true, 0, kNoEntries, false},  // no fxPre
                 {false, false, 1, kNoEntries, true}};
    for (const auto& k : cases) {
        MemoryOptions o;
        o.state = k.state;
        o.pre = k.pre;
        o.echoes = k.echoes;
        o.source = k.source;
        MemoryEffect e(o);
        EXPECT_EQ(e.StateSource().empty(), !k.state);
        EXPECT_EQ(e.PreSource().empty(), !k.pre);
        ASSERT_TRUE(testsupport::LoadPluginGL());
        ffgl::FFGLViewportStruct vp{0, 0, 32, 32};
        const bool ok = e.InitGL(&vp).UIntValue == FF_SUCCESS;
        EXPECT_EQ(ok, k.ok) << k.state << k.pre << k.echoes;
        if (ok) {
            EXPECT_EQ(e.Memory().StateProgramReady(), k.state);
            EXPECT_EQ(e.Memory().PreProgramReady(), k.pre);
            EXPECT_EQ(e.Memory().EchoProgramReady(), k.echoes > 0);
            e.DeInitGL();
        }
        EXPECT_FALSE(e.Memory().StateProgramReady());
        EXPECT_FALSE(e.Memory().EchoProgramReady());
    }
}

// Clean gives back every memory texture and program and resets the records
// (the capture times stay); the next initialisation and frame make them anew.
TEST_F(EffectMemoryTest, CleanReleasesAndTheNextFrameRecreates) {
    host::InputTexture in = Solid(10, 10, 10);
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 32));
    MemoryOptions o;
    o.echoes = 3;
    o.state = true;
    o.pre = true;
    auto e = Make(o, 64, 32);
    ASSERT_EQ(Frame(*e, 1.0, in, target), FF_SUCCESS);
    ASSERT_EQ(Frame(*e, 1.2, in, target), FF_SUCCESS);
    const zyn::EffectMemory& m = e->Memory();
    std::vector<GLuint> names = {m.EchoSlot(0).texture, m.EchoSlot(1).texture, m.EchoSlot(2).texture,
                                 m.StatePair().t[0].texture, m.StatePair().t[1].texture, m.PreTexture().texture};
    for (GLuint n : names) ASSERT_TRUE(glIsTexture(n));
    EXPECT_EQ(m.NextEchoSlot(), 1);

    e->DeInitGL();
    for (GLuint n : names) EXPECT_FALSE(glIsTexture(n));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.EchoSlot(i).Exists());
    EXPECT_FALSE(m.StatePair().t[0].Exists());
    EXPECT_FALSE(m.StatePair().t[1].Exists());
    EXPECT_FALSE(m.PreTexture().Exists());
    EXPECT_TRUE(m.EchoSize().Empty());
    EXPECT_TRUE(m.StateSize().Empty());
    EXPECT_TRUE(m.PreSize().Empty());
    EXPECT_EQ(m.NextEchoSlot(), 0);
    EXPECT_EQ(m.LastCaptureTime(), -1.0);
    EXPECT_EQ(m.LastStateTime(), -1.0);
    EXPECT_FALSE(m.StateProgramReady() || m.PreProgramReady() || m.EchoProgramReady());
    EXPECT_EQ(m.EchoCaptureTime(0), 1.2) << "capture times survive";
    EXPECT_EQ(m.EchoCaptureTime(1), 1.0);

    ffgl::FFGLViewportStruct vp{0, 0, 64, 32};
    ASSERT_EQ(e->InitGL(&vp).UIntValue, FF_SUCCESS);
    ASSERT_EQ(Frame(*e, 1.3, in, target), FF_SUCCESS);
    EXPECT_TRUE(m.EchoSlot(2).Exists());
    EXPECT_TRUE(m.StatePair().t[1].Exists());
    EXPECT_TRUE(m.PreTexture().Exists());
    EXPECT_EQ(m.EchoSize().w, 32);
    EXPECT_EQ(m.StateSize().w, 64);
    EXPECT_EQ(m.PreSize().w, 64);
    EXPECT_EQ(m.EchoCaptureTime(2), 1.3) << "a fresh history is filled at once";
    EXPECT_EQ(m.StateDt(), 1.0f / 60.0f);
    e->DeInitGL();
}

// The host's framebuffers, viewport, texture bindings and active unit are
// as it left them, with everything switched on, at full and reduced scale.
TEST_F(EffectMemoryTest, HostGLStateUntouched) {
    host::InputTexture in = Solid(10, 10, 10);
    host::HostFramebuffer target, readSide;
    ASSERT_TRUE(target.create(64, 32));
    ASSERT_TRUE(readSide.create(8, 8));
    MemoryOptions o;
    o.echoes = 4;
    o.state = true;
    o.statePasses = 2;
    o.pre = true;
    for (float option : {1.0f, 3.0f}) {
        auto e = Make(o, 64, 32);
        e->Set("Render_Scale", option);
        for (int frame = 0; frame < 3; ++frame) {
            e->SetTime(0.2 * frame);
            const testsupport::WatchedFrame w = testsupport::RunWatchedFrame(e.get(), in, target.fbo(), readSide.fbo());
            ASSERT_EQ(w.result, FF_SUCCESS);
            EXPECT_EQ(w.changed, "") << "render scale option " << option;
            EXPECT_EQ(w.error, 0u);
        }
        EXPECT_EQ(e->Memory().EchoSize().w, 29) << "echoes follow the host viewport (58 x 28)";
        EXPECT_EQ(e->Memory().StateSize().w, 58);
        e->DeInitGL();
    }
}

}  // namespace
