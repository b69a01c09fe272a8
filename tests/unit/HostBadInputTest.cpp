// What a host hands the plugin that it must survive: viewports of any size and
// aspect, input textures GL does not know or cannot hold, option values
// between options, a reveal program that does not compile, an index past the
// last parameter and a long link log. Every case ends with the host's GL state
// as it was and no GL error left behind.
#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/HostFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

constexpr uint32_t kMix = 7, kMotionMode = 8, kMotion = 9, kDebris = 13, kMaterial = 16, kScope = 19, kRenderScale = 22;

void* Instantiate(uint32_t w, uint32_t h) {
    ffgl::FFGLViewportStruct vp{0, 0, w, h};
    ffgl::FFMixed r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr);
    return r.UIntValue == FF_FAIL ? nullptr : r.PointerValue;
}

void Deinstantiate(void* instance) {
    if (instance) zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance);
}

uint32_t Resize(void* instance, uint32_t w, uint32_t h) {
    ffgl::FFGLViewportStruct vp{0, 0, w, h};
    return zyn::PlugMain(ffgl::FF_RESIZE, ffgl::MixedFromPointer(&vp), instance).UIntValue;
}

uint32_t SetParam(void* instance, uint32_t index, float value) {
    ffgl::SetParameterStruct s{index, ffgl::MixedFromFloat(value)};
    return zyn::PlugMain(ffgl::FF_SET_PARAMETER, ffgl::MixedFromPointer(&s), instance).UIntValue;
}

Quor_Glintcast& Effect(void* instance) { return *static_cast<Quor_Glintcast*>(instance); }

class HostBadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        ASSERT_TRUE(testsupport::LoadPluginGL());
    }
    void TearDown() override { Deinstantiate(instance); }

    // An opaque picture of one colour.
    static std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = 255;
        }
        return px;
    }

    testsupport::GLTestContext gl;
    void* instance = nullptr;
};

// Plugin viewports of every aspect, given at instantiation or by a resize:
// the frame is drawn, the field fits the context (and the fields' own limit)
// and keeps the viewport's aspect as far as whole texels allow.
TEST_F(HostBadInputTest, AnyViewportAspectRendersWithFieldWithinTheLimit) {
    struct Case {
        uint32_t createW, createH;
        uint32_t resizeW, resizeH;  // 0 x 0: no resize
    } cases[] = {
        {96, 54, 1, 100000},          // field height 48,000,000
        {7, 273590309, 0, 0},         // 480 * H / W does not fit an int
        {32, 2048, 0, 0},             // an LED column
        {64, 36, 2048, 32},           // back to landscape by a resize
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
        {100000, 1, 0, 0},
    };
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    ASSERT_GE(maxTexture, zyn::kFieldMaxSide);
    const int limit = zyn::kFieldMaxSide;
    const auto input = Solid(32, 64, 200, 40, 40);
    host::InputTexture tex;
    ASSERT_TRUE(tex.create(input.data(), 32, 64));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(32, 64));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.createW) + "x" + std::to_string(c.createH) + " resized to " +
                     std::to_string(c.resizeW) + "x" + std::to_string(c.resizeH));
        instance = Instantiate(c.createW, c.createH);
        ASSERT_NE(instance, nullptr);
        if (c.resizeW) {
            ASSERT_EQ(Resize(instance, c.resizeW, c.resizeH), FF_SUCCESS);
        }
        const testsupport::WatchedFrame w = testsupport::RunWatchedFrame(instance, tex, target.fbo(), target.fbo());
        EXPECT_EQ(w.result, FF_SUCCESS);
        EXPECT_EQ(w.error, 0u);
        EXPECT_EQ(w.changed, "");
        const auto& a = Effect(instance).Analysis();
        EXPECT_GE(a.FieldW(), 1);
        EXPECT_LE(a.FieldW(), limit);
        EXPECT_GE(a.FieldH(), 16);
        EXPECT_LE(a.FieldH(), limit);
        const double vw = c.resizeW ? c.resizeW : c.createW, vh = c.resizeW ? c.resizeH : c.createH;
        if (480.0 * vh / vw > limit) {
            EXPECT_EQ(a.FieldH(), limit) << "a too-tall field is as tall as allowed";
            if (a.FieldW() >= 100) {
                EXPECT_NEAR(a.FieldW() / static_cast<double>(a.FieldH()), vw / vh, vw / vh * 0.01);
            }
        } else if (480.0 * vh / vw >= 16) {
            EXPECT_EQ(a.FieldW(), 480);
            EXPECT_EQ(a.FieldH(), static_cast<int>(std::lround(480.0 * vh / vw)));
        }
        Deinstantiate(instance);
        instance = nullptr;
    }
}

TEST(FieldSize, FitsTheLimitAndKeepsTheAspect) {
    struct Case {
        int w, h, limit;
        int fieldW, fieldH;
    } cases[] = {
        {1920, 1080, 16384, 480, 270}, {1080, 1920, 16384, 480, 853}, {100000, 1, 16384, 480, 16},
        {32, 2048, 16384, 256, 16384}, {31, 1080, 16384, 470, 16384}, {7, 273590309, 16384, 1, 16384},
        {0, 0, 16384, 480, 480},       {1, 34, 16384, 480, 16320},    {1, 35, 16384, 468, 16384},
        {1080, 1920, 2048, 480, 853},  {32, 2048, 2048, 32, 2048},    {7, 178, 2048, 81, 2048},
    };
    for (const auto& c : cases) {
        const zyn::FieldSize s = zyn::FieldSizeFor(c.w, c.h, c.limit);
        EXPECT_EQ(s.width, c.fieldW) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.fieldH) << c.w << "x" << c.h;
    }
    EXPECT_EQ(zyn::FieldHeightFor(7, 273590309), 2147483647) << "limited, not wrapped";
    EXPECT_EQ(zyn::FieldSizeFor(64, 36, 0).width, 0) << "no limit known: no field";
}

// Input records GL cannot use fail the frame and leave no error and no
// changed binding behind.
TEST_F(HostBadInputTest, UnusableInputTexturesFailTheFrameCleanly) {
    instance = Instantiate(64, 36);
    ASSERT_NE(instance, nullptr);
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 36));
    host::InputTexture good;
    ASSERT_TRUE(good.create(nullptr, 64, 36));
    GLuint deleted = 0;
    glGenTextures(1, &deleted);
    glBindTexture(GL_TEXTURE_2D, deleted);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deleted);
    struct Case {
        const char* what;
        ffgl::FFGLTextureStruct tex;
    } cases[] = {
        {"deleted texture", {64, 36, 64, 36, deleted}},
        {"unknown name", {64, 36, 64, 36, 987654}},
        {"texture 0", {64, 36, 64, 36, 0}},
        {"allocated width beyond the limit", {64, 36, 100000, 36, good.id()}},
        {"allocated height beyond the limit", {64, 36, 64, 0x80000000u, good.id()}},
        {"picture height beyond the limit", {64, 100000, 0, 0, good.id()}},
        {"no picture width", {0, 36, 64, 36, good.id()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ffgl::FFGLTextureStruct tex = c.tex;
        ffgl::FFGLTextureStruct* list[] = {&tex};
        ffgl::ProcessOpenGLStruct pgl{1, list, target.fbo()};
        glBindFramebuffer(GL_FRAMEBUFFER, target.fbo());
        glViewport(3, 2, 58, 28);
        while (glGetError() != GL_NO_ERROR) {
        }
        const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
        EXPECT_EQ(zyn::PlugMain(ffgl::FF_PROCESS_OPENGL, ffgl::MixedFromPointer(&pgl), instance).UIntValue, FF_FAIL);
        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        EXPECT_EQ(after.error, 0u);
        EXPECT_EQ(before.diff(after), "");
    }
    // A usable input after them draws, and an error the host left pending is
    // still there for the host to read.
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo());
    glEnable(0x7FFF);  // GL_INVALID_ENUM, the host's own
    EXPECT_EQ(testsupport::ProcessFrame(instance, good, target.fbo()), FF_SUCCESS);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A plugin viewport without area: a valid frame that draws nothing.
TEST_F(HostBadInputTest, ViewportWithoutAreaGivesABlankValidFrame) {
    const auto input = Solid(64, 36, 10, 200, 10);
    host::InputTexture tex;
    ASSERT_TRUE(tex.create(input.data(), 64, 36));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 36));
    struct Case {
        uint32_t createW, createH, resizeW, resizeH;
    } cases[] = {{0, 36, 0, 0}, {64, 36, 64, 0}, {64, 36, 0, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.createW) + "x" + std::to_string(c.createH) + " then " +
                     std::to_string(c.resizeW) + "x" + std::to_string(c.resizeH));
        instance = Instantiate(c.createW, c.createH);
        ASSERT_NE(instance, nullptr);
        if (c.resizeW || c.resizeH) {
            ASSERT_EQ(Resize(instance, c.resizeW, c.resizeH), FF_SUCCESS);
        }
        target.clear(0.25f, 0.5f, 0.75f, 1.0f);
        const std::vector<uint8_t> cleared = target.read();
        const testsupport::WatchedFrame w = testsupport::RunWatchedFrame(instance, tex, target.fbo(), target.fbo());
        EXPECT_EQ(w.result, FF_SUCCESS);
        EXPECT_EQ(w.error, 0u);
        EXPECT_EQ(w.changed, "");
        EXPECT_TRUE(target.read() == cleared) << "nothing drawn";
        Deinstantiate(instance);
        instance = nullptr;
    }
}

// The option the host shows is the option that runs: the index is the stored
// value truncated, for the route, the render scale and the shader alike; the
// stored value stays as the host gave it.
TEST_F(HostBadInputTest, OptionBetweenIndicesRunsTheOptionShown) {
    instance = Instantiate(64, 36);
    ASSERT_NE(instance, nullptr);
    host::InputTexture tex;
    ASSERT_TRUE(tex.create(nullptr, 64, 36));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 36));
    struct Case {
        float material, renderScale, scope;
        zyn::OutputRoute route;
        float scale;
    } cases[] = {
        {-0.5f, 0.0f, 0.7f, zyn::OutputRoute::Host, 1.0f},          // "None", "Full Frame"
        {0.6f, 3.6f, 1.9f, zyn::OutputRoute::ScaledTarget, 0.5f},   // "None", "50%", "Person"
        {1.6f, 1.0f, 1.0f, zyn::OutputRoute::EffectTarget, 1.0f},   // "Auto", "Full"
        {0.0f, 2.5f, -0.5f, zyn::OutputRoute::ScaledTarget, 0.75f}, // "75%", "Full Frame"
        {0.0f, 0.6f, 0.0f, zyn::OutputRoute::Host, 1.0f},           // "Auto" at a small size
    };
    ASSERT_EQ(SetParam(instance, kDebris, 1.0f), FF_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE("Material " + std::to_string(c.material) + ", Render_Scale " + std::to_string(c.renderScale));
        ASSERT_EQ(SetParam(instance, kMaterial, c.material), FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kRenderScale, c.renderScale), FF_SUCCESS);
        ASSERT_EQ(SetParam(instance, kScope, c.scope), FF_SUCCESS);
        const testsupport::WatchedFrame w = testsupport::RunWatchedFrame(instance, tex, target.fbo(), target.fbo());
        ASSERT_EQ(w.result, FF_SUCCESS);
        EXPECT_EQ(static_cast<int>(Effect(instance).LastFrame().route), static_cast<int>(c.route));
        EXPECT_EQ(Effect(instance).LastFrame().renderScale, c.scale);
        const float stored =
            ffgl::FloatFromMixed(zyn::PlugMain(ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(kMaterial), instance));
        EXPECT_EQ(stored, c.material) << "the stored value is the host's";
        // The shader receives the index too.
        const GLuint program = Effect(instance).GetShader().GetGLID();
        const GLint location = glGetUniformLocation(program, "Scope");
        ASSERT_GE(location, 0);
        float uniform = -1.0f;
        glGetUniformfv(program, location, &uniform);
        EXPECT_EQ(uniform, std::trunc(c.scope) == 1.0f ? 1.0f : 0.0f);
    }
}

// GL entry points replaced for one test through GLEW's function pointers.
struct GlShim {
    static PFNGLSHADERSOURCEPROC& RealShaderSource() {
        static PFNGLSHADERSOURCEPROC f = nullptr;
        return f;
    }
    static PFNGLGETPROGRAMIVPROC& RealGetProgramiv() {
        static PFNGLGETPROGRAMIVPROC f = nullptr;
        return f;
    }
    static PFNGLGETPROGRAMINFOLOGPROC& RealGetProgramInfoLog() {
        static PFNGLGETPROGRAMINFOLOGPROC f = nullptr;
        return f;
    }

    // The reveal pass's fragment text does not compile.
    static void GLAPIENTRY BreakReveal(GLuint shader, GLsizei count, const GLchar* const* text, const GLint* length) {
        std::string joined;
        for (GLsizei i = 0; i < count; ++i)
            joined += length && length[i] >= 0 ? std::string(text[i], static_cast<size_t>(length[i])) : text[i];
        if (joined.find("uniform sampler2D histTex;") != std::string::npos) {
            static const char* broken = "#version 410 core\nvoid main() { no such thing; }\n";
            RealShaderSource()(shader, 1, &broken, nullptr);
            return;
        }
        RealShaderSource()(shader, count, text, length);
    }
    // Every link fails, with a log of 3000 characters.
    static void GLAPIENTRY FailLink(GLuint program, GLenum pname, GLint* value) {
        if (pname == GL_LINK_STATUS) {
            *value = GL_FALSE;
            return;
        }
        if (pname == GL_INFO_LOG_LENGTH) {
            *value = 3001;
            return;
        }
        RealGetProgramiv()(program, pname, value);
    }
    static void GLAPIENTRY LongLog(GLuint, GLsizei bufSize, GLsizei* length, GLchar* log) {
        const GLsizei n = bufSize > 0 ? std::min<GLsizei>(bufSize - 1, 3000) : 0;
        for (GLsizei i = 0; i < n; ++i) log[i] = static_cast<GLchar>('a' + i % 26);
        if (bufSize > 0) log[n] = 0;
        if (length) *length = n;
    }
};

TEST_F(HostBadInputTest, RevealWithoutItsProgramReadsNoMotion) {
    GlShim::RealShaderSource() = __glewShaderSource;
    __glewShaderSource = &GlShim::BreakReveal;
    instance = Instantiate(64, 36);
    const auto input = Solid(64, 36, 255, 0, 0);
    host::InputTexture tex;
    ASSERT_TRUE(tex.create(input.data(), 64, 36));
    host::HostFramebuffer target;
    ASSERT_TRUE(target.create(64, 36));
    std::vector<uint8_t> out;
    if (instance) {
        SetParam(instance, kMotionMode, 1.0f);
        SetParam(instance, kMotion, 1.0f);
        SetParam(instance, kMix, 1.0f);
        for (int i = 0; i < 3; ++i) {
            target.clear(0, 0, 0, 0);
            target.bind();
            EXPECT_EQ(testsupport::ProcessFrame(instance, tex, target.fbo()), FF_SUCCESS);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        out = target.read();
    }
    __glewShaderSource = GlShim::RealShaderSource();
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(Effect(instance).Analysis().RevealCompileFailed());
    // Nothing moved, so only the input shows: the input's red channel is not
    // taken for motion.
    int worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(input[i])));
    EXPECT_LE(worst, 2);
}

TEST_F(HostBadInputTest, LinkLogKeeps1023Characters) {
    GlShim::RealGetProgramiv() = __glewGetProgramiv;
    GlShim::RealGetProgramInfoLog() = __glewGetProgramInfoLog;
    __glewGetProgramiv = &GlShim::FailLink;
    __glewGetProgramInfoLog = &GlShim::LongLog;
    ffglex::FFGLShader s;
    testing::internal::CaptureStdout();
    const bool ok = s.Compile("#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                              "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    const std::string out = testing::internal::GetCapturedStdout();
    __glewGetProgramiv = GlShim::RealGetProgramiv();
    __glewGetProgramInfoLog = GlShim::RealGetProgramInfoLog();
    EXPECT_FALSE(ok);
    const std::string prefix = "Fragment Shader error: ";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    std::string log = out.substr(prefix.size());
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
    EXPECT_EQ(log.size(), 1023u);
}

// Code 9 with an index that names no parameter answers FF_FAIL, as every
// other code that takes a parameter index does; the host tells a failure
// from a value by that answer.
TEST_F(HostBadInputTest, GetParameterPastTheLastFails) {
    instance = Instantiate(64, 36);
    ASSERT_NE(instance, nullptr);
    const uint32_t count = zyn::PlugMain(ffgl::FF_GET_NUM_PARAMETERS, ffgl::MixedFromUInt(0), nullptr).UIntValue;
    ASSERT_EQ(count, 23u);
    for (uint32_t index : {count, count + 1, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(zyn::PlugMain(ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(index), instance).UIntValue, FF_FAIL)
            << index;
        EXPECT_EQ(zyn::PlugMain(ffgl::FF_GET_PARAMETER_TYPE, ffgl::MixedFromUInt(index), nullptr).UIntValue,
                  FF_FAIL);
    }
    EXPECT_NE(zyn::PlugMain(ffgl::FF_GET_PARAMETER, ffgl::MixedFromUInt(count - 1), instance).UIntValue, FF_FAIL);
}

}  // namespace
