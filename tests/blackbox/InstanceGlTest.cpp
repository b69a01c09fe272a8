// Instances in a real GL 4.1 core context: instantiation, frames with an input
// texture whose allocated size is larger than the picture, the host's GL state
// around every GL call, failures without input, null inputs with a live
// instance, several instances in one context, calls from a context other than
// the instance's own, and the log callback.
#include "tests/blackbox/Blackbox.h"

#include <GL/glew.h>
#if !defined(_WIN32)
#include <EGL/egl.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace blackbox {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

constexpr int kPicW = 64, kPicH = 36;  // the picture
constexpr int kHwW = 128, kHwH = 64;   // the texture the host allocated for it

// A keyed figure: an opaque ellipse with a colour ramp, a half-transparent rim,
// transparent around it; premultiplied RGBA8, rows bottom-up.
std::vector<uint8_t> FigurePicture(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float dx = (x + 0.5f - w * 0.5f) / (w * 0.3f);
            const float dy = (y + 0.5f - h * 0.5f) / (h * 0.4f);
            const float d = std::sqrt(dx * dx + dy * dy);
            float a = d < 0.8f ? 1.0f : (d < 1.0f ? 0.5f : 0.0f);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(255.0f * a * x / (w - 1)));
            p[1] = static_cast<uint8_t>(std::lround(255.0f * a * y / (h - 1)));
            p[2] = static_cast<uint8_t>(std::lround(255.0f * a * 0.5f));
            p[3] = static_cast<uint8_t>(std::lround(255.0f * a));
        }
    }
    return px;
}

// Pixels whose colour exceeds their alpha (premultiplied output must not).
std::string PremultipliedViolations(const std::vector<uint8_t>& px, int w) {
    std::ostringstream out;
    int count = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        const int a = px[i + 3];
        if (px[i] > a + 1 || px[i + 1] > a + 1 || px[i + 2] > a + 1) {
            if (count < 5)
                out << "(" << (i / 4) % w << ", " << (i / 4) / w << ") = " << int(px[i]) << " " << int(px[i + 1])
                    << " " << int(px[i + 2]) << " " << a << "; ";
            ++count;
        }
    }
    if (count) out << count << " pixels with colour above alpha";
    return out.str();
}

// Counts pixels that still hold the sentinel (10, 200, 30, 40), a value no
// premultiplied output can produce.
int SentinelPixels(const std::vector<uint8_t>& px) {
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4)
        if (px[i] == 10 && px[i + 1] == 200 && px[i + 2] == 30 && px[i + 3] == 40) ++n;
    return n;
}

class GlFrames : public ::testing::Test {
protected:
    void SetUp() override {
        gl_ = std::make_unique<testsupport::GLTestContext>();
        ASSERT_TRUE(gl_->ok()) << "no GL 4.1 core context: " << gl_->error();
        module_ = SharedModule();
        ASSERT_NE(module_, nullptr);
        const auto picture = FigurePicture(kPicW, kPicH);
        ASSERT_TRUE(input_.create(picture.data(), kPicW, kPicH, kHwW, kHwH)) << input_.error();
        ASSERT_TRUE(output_.create(kPicW, kPicH)) << output_.error();
        ASSERT_TRUE(other_.create(8, 8)) << other_.error();
    }
    void TearDown() override {
        input_.release();
        output_.release();
        other_.release();
        gl_.reset();
    }

    // The state a host has when it calls the module: output bound for drawing,
    // another framebuffer bound for reading, a viewport that is not the whole
    // framebuffer, everything else at GL's defaults except depth and stencil
    // testing, which the module must leave alone (neither framebuffer has a
    // depth or stencil buffer, so they change no drawing).
    void PrepareHostState() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output_.fbo());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, other_.fbo());
        glViewport(2, 1, kPicW - 4, kPicH - 3);
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glClearColor(0, 0, 0, 0);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void SetParams(host::Instance& inst, const std::vector<std::pair<const char*, float>>& params) {
        for (const auto& p : params) ASSERT_TRUE(inst.setParameter(IndexOf(p.first), p.second)) << inst.error();
    }

    // Runs `frames` frames into output_ (bound with a full viewport) and
    // answers the pixels of the last one.
    std::vector<uint8_t> Render(host::Instance& inst, int frames, double t0 = 0.0) {
        std::vector<uint8_t> px;
        for (int f = 0; f < frames; ++f) {
            host::Instance::FrameInput in;
            in.time = t0 + f / 60.0;
            in.barPhase = static_cast<float>(std::fmod(f * 0.05, 1.0));
            EXPECT_TRUE(inst.renderFrame(in, input_, output_)) << "frame " << f << ": " << inst.error();
        }
        px = output_.read();
        return px;
    }

    std::unique_ptr<testsupport::GLTestContext> gl_;
    host::Module* module_ = nullptr;
    host::InputTexture input_;
    host::HostFramebuffer output_, other_;
};

TEST_F(GlFrames, InstantiateProcessAndReleaseLeaveTheHostStateAlone) {
    struct Config {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
    };
    const Config configs[] = {
        {"defaults", {}},
        {"render scale 50%", {{"Render_Scale", 3}}},
        {"debris (Sparks)", {{"Render_Scale", 1}, {"Material", 9}, {"Debris", 1.0f}}},
        {"debris at 75%", {{"Render_Scale", 2}, {"Material", 2}, {"Debris", 1.0f}}},
        {"3D and motion reveal", {{"Material", 0}, {"Studio_3D", 1}, {"Motion_Mode", 1}, {"Motion", 1}}},
        {"full frame, luma key", {{"Scope", 0}, {"Mask_Source", 1}, {"Studio_3D", 0}, {"Motion_Mode", 0}}},
    };

    host::Instance inst(*module_);
    PrepareHostState();
    host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
    ASSERT_NE(before.drawFramebuffer, before.readFramebuffer);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
    EXPECT_EQ(before.diff(after), "") << "after instantiation (18)";

    double t = 0.0;
    for (const Config& c : configs) {
        SCOPED_TRACE(c.what);
        SetParams(inst, c.params);
        for (int f = 0; f < 3; ++f, t += 1.0 / 60.0) {
            ASSERT_TRUE(inst.setTime(t)) << inst.error();
            ASSERT_TRUE(inst.setBeatInfo(128.0f, static_cast<float>(std::fmod(t, 1.0)))) << inst.error();
            output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
            PrepareHostState();
            before = host::GLStateSnapshot::Capture();
            ASSERT_TRUE(inst.process(&input_, output_.fbo())) << inst.error();
            after = host::GLStateSnapshot::Capture();
            EXPECT_EQ(before.diff(after), "") << "after frame " << f << " (17)";
        }
    }
    PrepareHostState();
    before = host::GLStateSnapshot::Capture();
    EXPECT_TRUE(inst.deinstantiate()) << inst.error();
    after = host::GLStateSnapshot::Capture();
    EXPECT_EQ(before.diff(after), "") << "after de-instantiation (19)";
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
}

// Every frame writes the whole host viewport with premultiplied colour, on
// each output route (direct, scaled with a copy back, debris composite).
TEST_F(GlFrames, FramesFillTheViewportWithPremultipliedColour) {
    struct Config {
        const char* what;
        std::vector<std::pair<const char*, float>> params;
    };
    const Config configs[] = {
        {"defaults", {}},
        {"render scale 50%", {{"Render_Scale", 3}}},
        {"debris (Sand Dust via Auto)", {{"Render_Scale", 1}, {"Material", 1}, {"Debris", 1.0f}}},
    };
    for (const Config& c : configs) {
        SCOPED_TRACE(c.what);
        host::Instance inst(*module_);
        ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
        SetParams(inst, c.params);
        output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        const auto px = Render(inst, 4);
        EXPECT_EQ(SentinelPixels(px), 0) << "pixels of the host framebuffer left unwritten";
        EXPECT_EQ(PremultipliedViolations(px, kPicW), "");
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(inst.deinstantiate()) << inst.error();
    }
}

// With "Mix" at 0 the output is the input picture itself, so the module must
// read only the picture part of the larger allocated texture, the right way up.
TEST_F(GlFrames, MixZeroGivesTheInputPictureFromAPaddedTexture) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    SetParams(inst, {{"Mix", 0.0f}, {"Inertia", 0.0f}});
    const auto px = Render(inst, 3);
    const auto picture = FigurePicture(kPicW, kPicH);
    ASSERT_EQ(px.size(), picture.size());
    int bad = 0;
    std::ostringstream first;
    for (size_t i = 0; i < px.size(); ++i) {
        if (std::abs(int(px[i]) - int(picture[i])) > 2) {
            if (bad++ < 4)
                first << "pixel (" << (i / 4) % kPicW << ", " << (i / 4) / kPicW << ") channel " << i % 4 << ": "
                      << int(px[i]) << " expected " << int(picture[i]) << "; ";
        }
    }
    EXPECT_EQ(bad, 0) << first.str();
    EXPECT_TRUE(inst.deinstantiate());
}

TEST_F(GlFrames, FrameWithoutInputFailsAndDrawsNothing) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
    output_.bind();
    EXPECT_FALSE(inst.process(static_cast<const host::InputTexture*>(nullptr), output_.fbo()))
        << "zero input textures";
    ffgl::FFGLTextureStruct* missing[1] = {nullptr};
    ffgl::ProcessOpenGLStruct p{1, missing, output_.fbo()};
    EXPECT_EQ(module_->callPtr(ffgl::FF_PROCESS_OPENGL, &p, inst.id()), FF_FAIL) << "input 0 missing";
    p = ffgl::ProcessOpenGLStruct{1, nullptr, output_.fbo()};
    EXPECT_EQ(module_->callPtr(ffgl::FF_PROCESS_OPENGL, &p, inst.id()), FF_FAIL) << "no texture list";
    EXPECT_EQ(module_->callPtr(ffgl::FF_PROCESS_OPENGL, nullptr, inst.id()), FF_FAIL) << "null input";
    EXPECT_EQ(SentinelPixels(output_.read()), kPicW * kPicH) << "a failed frame drew into the host framebuffer";
    // The instance still draws afterwards.
    EXPECT_TRUE(inst.process(&input_, output_.fbo())) << inst.error();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(inst.deinstantiate());
}

// A texture name made for another target than 2D cannot be the input: the
// frame is refused, nothing is drawn and no GL error is left in the host's
// context; the instance draws a 2D input afterwards.
TEST_F(GlFrames, InputOfAnotherTextureTargetIsRefused) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    struct Case {
        const char* what;
        GLenum target;
    };
    for (const Case& c : {Case{"3D texture", GL_TEXTURE_3D}, Case{"2D array texture", GL_TEXTURE_2D_ARRAY},
                          Case{"cube map", GL_TEXTURE_CUBE_MAP}, Case{"rectangle texture", GL_TEXTURE_RECTANGLE},
                          Case{"buffer texture", GL_TEXTURE_BUFFER}}) {
        GLuint name = 0, buffer = 0;
        glGenTextures(1, &name);
        glBindTexture(c.target, name);
        if (c.target == GL_TEXTURE_BUFFER) {
            // Texels in a 4 KiB buffer object, as a host with compute work may hold them.
            glGenBuffers(1, &buffer);
            glBindBuffer(GL_TEXTURE_BUFFER, buffer);
            glBufferData(GL_TEXTURE_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
            glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
            glBindBuffer(GL_TEXTURE_BUFFER, 0);
        } else if (c.target == GL_TEXTURE_3D || c.target == GL_TEXTURE_2D_ARRAY)
            glTexImage3D(c.target, 0, GL_RGBA8, kPicW, kPicH, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        else if (c.target == GL_TEXTURE_CUBE_MAP)
            for (int face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, kPicW, kPicW, 0, GL_RGBA,
                             GL_UNSIGNED_BYTE, nullptr);
        else
            glTexImage2D(c.target, 0, GL_RGBA8, kPicW, kPicH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(c.target, 0);
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what << ": making the texture";

        ffgl::FFGLTextureStruct tex{static_cast<uint32_t>(kPicW), static_cast<uint32_t>(kPicH),
                                    static_cast<uint32_t>(kPicW), static_cast<uint32_t>(kPicH), name};
        output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        output_.bind();
        EXPECT_FALSE(inst.process(&tex, output_.fbo())) << c.what;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what << ": error left in the host's context";
        EXPECT_EQ(SentinelPixels(output_.read()), kPicW * kPicH) << c.what << ": a refused frame drew";
        glDeleteTextures(1, &name);
        if (buffer) glDeleteBuffers(1, &buffer);
    }
    EXPECT_TRUE(inst.process(&input_, output_.fbo())) << inst.error();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(inst.deinstantiate());
}

TEST_F(GlFrames, InstantiationNeedsAViewport) {
    ffgl::FFMixed r = module_->call(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(nullptr), nullptr);
    EXPECT_EQ(r.UIntValue, FF_FAIL);
}

TEST_F(GlFrames, ResizeThenDrawAtTheNewSize) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    Render(inst, 2);
    ASSERT_TRUE(inst.resize(0, 0, 96, 40)) << inst.error();
    host::HostFramebuffer bigger;
    ASSERT_TRUE(bigger.create(96, 40)) << bigger.error();
    bigger.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
    host::Instance::FrameInput in;
    in.time = 1.0;
    ASSERT_TRUE(inst.renderFrame(in, input_, bigger)) << inst.error();
    const auto px = bigger.read();
    EXPECT_EQ(SentinelPixels(px), 0);
    EXPECT_EQ(PremultipliedViolations(px, 96), "");
    EXPECT_TRUE(inst.deinstantiate());
}

// Codes that need an instance and succeed with one.
TEST_F(GlFrames, InstanceCodesAnswerWithAnInstance) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    void* id = inst.id();
    EXPECT_EQ(module_->callUInt(ffgl::FF_GET_INPUT_STATUS, 0, id), 1u);
    EXPECT_EQ(module_->callUInt(ffgl::FF_GET_INPUT_STATUS, 1, id), FF_FAIL);
    EXPECT_EQ(module_->callUInt(ffgl::FF_GET_INPUT_STATUS, 0xFFFFFFFFu, id), FF_FAIL);
    EXPECT_EQ(module_->callUInt(ffgl::FF_CONNECT, 0, id), FF_SUCCESS);
    EXPECT_EQ(module_->callUInt(ffgl::FF_DISCONNECT, 0, id), FF_SUCCESS);
    ffgl::SetHostinfoStruct hostInfo{"zyn headless host", "1.0"};
    EXPECT_EQ(module_->callPtr(ffgl::FF_SET_HOST_INFO, &hostInfo, id), FF_SUCCESS);
    EXPECT_EQ(module_->callUInt(ffgl::FF_SET_SAMPLE_RATE, 48000, id), FF_SUCCESS);
    EXPECT_EQ(module_->callPtr(ffgl::FF_SET_TIME, nullptr, id), FF_FAIL) << "set time with a null pointer";
    EXPECT_TRUE(inst.setTime(12.5));
    EXPECT_TRUE(inst.setBeatInfo(90.0f, 0.25f));
    EXPECT_EQ(module_->callUInt(ffgl::FF_GET_PRAMETER_VISIBILITY, IndexOf("Material"), id), 1u);

    // Element values: stored for valid indices, FF_FAIL outside.
    ffgl::SetParameterElementValueStruct element{IndexOf("Material"), 3, ffgl::MixedFromFloat(7.0f)};
    EXPECT_EQ(module_->callPtr(ffgl::FF_SET_PARAMETER_ELEMENT_VALUE, &element, id), FF_SUCCESS);
    element.ElementNumber = 12;
    EXPECT_EQ(module_->callPtr(ffgl::FF_SET_PARAMETER_ELEMENT_VALUE, &element, id), FF_FAIL);
    element = {static_cast<uint32_t>(ExpectedParams().size()), 0, ffgl::MixedFromFloat(1.0f)};
    EXPECT_EQ(module_->callPtr(ffgl::FF_SET_PARAMETER_ELEMENT_VALUE, &element, id), FF_FAIL);

    // Nothing raises parameter events: the count query answers 0 and a list
    // query writes none.
    ffgl::GetParamEventsStruct events{99, nullptr};
    EXPECT_EQ(module_->callPtr(ffgl::FF_GET_PARAMETER_EVENTS, &events, id), FF_SUCCESS);
    EXPECT_EQ(events.numEvents, 0u);
    ffgl::ParamEventStruct entries[4] = {};
    events = {4, entries};
    EXPECT_EQ(module_->callPtr(ffgl::FF_GET_PARAMETER_EVENTS, &events, id), FF_SUCCESS);
    EXPECT_EQ(events.numEvents, 0u);
    EXPECT_TRUE(inst.deinstantiate());
}

// Two instances in one context share what they can; releasing one leaves the
// other drawing.
TEST_F(GlFrames, TwoInstancesInOneContext) {
    for (int firstReleased = 0; firstReleased < 2; ++firstReleased) {
        SCOPED_TRACE("release instance " + std::to_string(firstReleased) + " first");
        host::Instance a(*module_), b(*module_);
        ASSERT_TRUE(a.instantiate(0, 0, kPicW, kPicH)) << a.error();
        ASSERT_TRUE(b.instantiate(0, 0, kPicW, kPicH)) << b.error();
        EXPECT_NE(a.id(), b.id());
        ASSERT_TRUE(a.setParameter(IndexOf("Mix"), 0.5f));
        EXPECT_FLOAT_EQ(b.getParameter(IndexOf("Mix")), 1.0f) << "instances share parameter values";
        Render(a, 2);
        Render(b, 2);
        host::Instance& gone = firstReleased == 0 ? a : b;
        host::Instance& kept = firstReleased == 0 ? b : a;
        EXPECT_TRUE(gone.deinstantiate()) << gone.error();
        output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        const auto px = Render(kept, 2, 1.0);
        EXPECT_EQ(SentinelPixels(px), 0) << "the remaining instance no longer draws";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_TRUE(kept.deinstantiate()) << kept.error();
    }
}

// An instance belongs to the context it was made in. A frame or a release
// asked from another context (one sharing nothing, one sharing the
// instance's textures, one holding an instance of its own with the same
// object names) fails, leaves no error and no changed
// state there, draws nothing, and disturbs no other instance; back in its
// own context the instance draws again. The refusals of all of them, in
// well under a minute, give one log line.
TEST_F(GlFrames, CallsFromAnotherContextFailAndTouchNothing) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    Render(inst, 2);
    enum class Kind { Unshared, Shared, WithInstance };
    struct Case {
        const char* what;
        Kind kind;
    };
    const auto picture = FigurePicture(kPicW, kPicH);
    size_t lines = 0;
    for (const Case& c : {Case{"a context sharing nothing", Kind::Unshared},
                          Case{"a context sharing the instance's objects", Kind::Shared},
                          Case{"a context with an instance of its own", Kind::WithInstance}}) {
        SCOPED_TRACE(c.what);
        host::GLContext other;
        if (c.kind == Kind::Shared) {
#if defined(_WIN32)
            continue;  // a context sharing another's objects is made through EGL only
#else
            ASSERT_TRUE(other.createShared({eglGetCurrentDisplay(), gl_->context().handle()})) << other.error();
#endif
        } else {
            ASSERT_TRUE(other.create()) << other.error();
        }
        ASSERT_TRUE(other.makeCurrent());
        {
            host::InputTexture in;
            host::HostFramebuffer fb;
            ASSERT_TRUE(in.create(picture.data(), kPicW, kPicH, 0, 0)) << in.error();
            ASSERT_TRUE(fb.create(kPicW, kPicH)) << fb.error();
            host::Instance own(*module_);
            if (c.kind == Kind::WithInstance) {
                ASSERT_TRUE(own.instantiate(0, 0, kPicW, kPicH)) << own.error();
                ASSERT_TRUE(own.process(&in, fb.fbo())) << own.error();
            }
            fb.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
            fb.bind();
            glViewport(0, 0, 0, kPicH);  // no width: nothing may be drawn
            while (glGetError() != GL_NO_ERROR) {
            }
            const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
            testing::internal::CaptureStdout();
            EXPECT_FALSE(inst.process(&in, fb.fbo()));
            EXPECT_FALSE(inst.process(&in, fb.fbo()));
            EXPECT_EQ(module_->callUInt(ffgl::FF_DEINSTANTIATE_GL, 0, inst.id()), FF_FAIL)
                << "a release from another context";
            const std::string log = testing::internal::GetCapturedStdout();
            const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
            EXPECT_EQ(after.error, static_cast<uint32_t>(GL_NO_ERROR));
            EXPECT_EQ(before.diff(after), "");
            glViewport(0, 0, kPicW, kPicH);
            EXPECT_EQ(SentinelPixels(fb.read()), kPicW * kPicH) << "a refused frame drew";
            for (size_t at = log.find("other than the instance's own"); at != std::string::npos;
                 at = log.find("other than the instance's own", at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << "one log line a minute for the refused calls:\n" << log;
            if (c.kind == Kind::WithInstance) {
                // The context's own instance still draws, from its own objects.
                fb.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
                EXPECT_TRUE(own.process(&in, fb.fbo())) << own.error();
                EXPECT_EQ(SentinelPixels(fb.read()), 0);
                EXPECT_TRUE(own.deinstantiate()) << own.error();
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            fb.release();
            in.release();
        }
        other.destroy();
        ASSERT_TRUE(gl_->context().makeCurrent());
        output_.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        const auto px = Render(inst, 1, 1.0);
        EXPECT_EQ(SentinelPixels(px), 0) << "the instance draws again in its own context";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(inst.deinstantiate()) << inst.error();
}

// Every code from 0 to 255 with a zero input and a live instance; the instance
// is released last. In a child process, so that a crash names the code.
TEST(GlFramesDeathTest, EveryCodeWithNullInputAndALiveInstanceSurvives) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::GLTestContext gl;
            host::Module* m = SharedModule();
            if (!gl.ok() || !m) std::_Exit(2);
            host::Instance inst(*m);
            if (!inst.instantiate(0, 0, 32, 32)) std::_Exit(3);
            host::HostFramebuffer fb;
            if (!fb.create(32, 32)) std::_Exit(4);
            fb.bind();
            for (uint32_t code = 0; code <= 255; ++code) {
                if (code == ffgl::FF_DEINSTANTIATE_GL) continue;
                std::fprintf(stderr, "calling code %u\n", code);
                m->call(code, ffgl::MixedFromUInt(0), inst.id());
            }
            std::fprintf(stderr, "calling code 19\n");
            std::_Exit(inst.deinstantiate() ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

// The module never writes to the host's log: not while answering queries, not
// for failures, not while drawing.
TEST_F(GlFrames, HostLogCallbackIsNeverCalled) {
    ASSERT_TRUE(module_->hasSetLogCallback()) << "the module must export SetLogCallback";
    host::LogRecord::Reset();
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kPicW, kPicH)) << inst.error();
    SetParams(inst, {{"Material", 20}, {"Debris", 1}, {"Render_Scale", 3}});
    Render(inst, 3);
    inst.process(static_cast<const host::InputTexture*>(nullptr), output_.fbo());
    module_->callUInt(ffgl::FF_INSTANTIATE_GL, 0, nullptr);
    module_->callUInt(3, 0, nullptr);
    module_->callUInt(ffgl::FF_GET_PARAMETER_NAME, 1000);
    module_->setParameter(inst.id(), 1000, 1.0f);
    module_->callUInt(ffgl::FF_DEINITIALISE);
    module_->callUInt(ffgl::FF_INITIALISE_V2);
    EXPECT_TRUE(inst.deinstantiate());
    EXPECT_EQ(host::LogRecord::Count(), 0) << "first message: "
                                           << (host::LogRecord::Messages().empty()
                                                   ? std::string()
                                                   : host::LogRecord::Messages().front());
}

}  // namespace
}  // namespace blackbox
