// Habits of real hosts beyond the default state FFGL asks for: a host that
// keeps its own program, vertex array, buffer, textures and clear colour
// bound across the plugin's calls; a GL error the host left pending; a
// release with no GL context current; and every GL object the module made
// in a context gone once the last instance there is released.
#include "tests/blackbox/Blackbox.h"

#include <GL/glew.h>
#if !defined(_WIN32)
#include <EGL/egl.h>
#endif

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace blackbox {
namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

constexpr int kW = 64, kH = 36;

std::vector<uint8_t> Figure() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 20; x < 44; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = 200;
            p[1] = 120;
            p[2] = 60;
            p[3] = 255;
        }
    return px;
}

// Live GL objects of each kind among the names up to a bound, as one line.
std::string Census(GLuint upTo = 4096) {
    int counts[7] = {};
    for (GLuint n = 1; n <= upTo; ++n) {
        counts[0] += glIsTexture(n) ? 1 : 0;
        counts[1] += glIsFramebuffer(n) ? 1 : 0;
        counts[2] += glIsBuffer(n) ? 1 : 0;
        counts[3] += glIsVertexArray(n) ? 1 : 0;
        counts[4] += glIsProgram(n) ? 1 : 0;
        counts[5] += glIsShader(n) ? 1 : 0;
        counts[6] += glIsQuery(n) ? 1 : 0;
    }
    std::ostringstream s;
    s << "textures " << counts[0] << ", framebuffers " << counts[1] << ", buffers " << counts[2]
      << ", vertex arrays " << counts[3] << ", programs " << counts[4] << ", shaders " << counts[5]
      << ", queries " << counts[6];
    return s.str();
}

// Objects of the host's own, bound the way a live-coding tool or a game
// engine leaves them between its draws.
class HostBindings {
public:
    bool Make() {
        static const char* kVertex = "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";
        static const char* kFragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
        const GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(vs, 1, &kVertex, nullptr);
        glShaderSource(fs, 1, &kFragment, nullptr);
        glCompileShader(vs);
        glCompileShader(fs);
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        glDeleteShader(vs);
        glDeleteShader(fs);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &buffer_);
        glGenTextures(16, textures_);
        for (GLuint t : textures_) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return linked == GL_TRUE && glGetError() == GL_NO_ERROR;
    }
    // Binds everything: a texture on each of the 16 units, unit 5 active.
    void Bind() const {
        glUseProgram(program_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        for (GLuint u = 0; u < 16; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, textures_[u]);
        }
        glActiveTexture(GL_TEXTURE5);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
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
        glDeleteProgram(program_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteBuffers(1, &buffer_);
        glDeleteTextures(16, textures_);
    }

private:
    GLuint program_ = 0, vao_ = 0, buffer_ = 0;
    GLuint textures_[16] = {};
};

class HostHabits : public ::testing::Test {
protected:
    void SetUp() override {
        gl_ = std::make_unique<testsupport::GLTestContext>();
        ASSERT_TRUE(gl_->ok()) << gl_->error();
        module_ = SharedModule();
        ASSERT_NE(module_, nullptr);
        const auto px = Figure();
        ASSERT_TRUE(input_.create(px.data(), kW, kH)) << input_.error();
        ASSERT_TRUE(output_.create(kW, kH)) << output_.error();
    }
    void TearDown() override {
        input_.release();
        output_.release();
        gl_.reset();
    }
    std::unique_ptr<testsupport::GLTestContext> gl_;
    host::Module* module_ = nullptr;
    host::InputTexture input_;
    host::HostFramebuffer output_;
};

// Instantiation, frames on every output route and the release leave the
// host's own bindings and clear colour as they were.
TEST_F(HostHabits, TheHostsOwnBindingsSurviveEveryCall) {
    HostBindings mine;
    ASSERT_TRUE(mine.Make());
    const auto check = [&](const char* what, const auto& call) {
        output_.bind();
        glViewport(0, 0, kW, kH);
        mine.Bind();
        while (glGetError() != GL_NO_ERROR) {
        }
        const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
        call();
        const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
        EXPECT_EQ(before.diff(after), "") << what;
        EXPECT_EQ(after.error, static_cast<uint32_t>(GL_NO_ERROR)) << what;
    };
    host::Instance inst(*module_);
    check("instantiation", [&] { ASSERT_TRUE(inst.instantiate(0, 0, kW, kH)) << inst.error(); });
    struct Route {
        const char* what;
        float renderScale, material, debris, studio3D;
    };
    double t = 0.0;
    for (const Route& r : {Route{"full size", 1, 0, 0, 0}, Route{"50% with the copy back", 3, 0, 0, 0},
                           Route{"debris composite", 1, 2, 1, 1}, Route{"debris at 75%", 2, 9, 1, 0}}) {
        ASSERT_TRUE(inst.setParameter(IndexOf("Render_Scale"), r.renderScale));
        ASSERT_TRUE(inst.setParameter(IndexOf("Material"), r.material));
        ASSERT_TRUE(inst.setParameter(IndexOf("Debris"), r.debris));
        ASSERT_TRUE(inst.setParameter(IndexOf("Studio_3D"), r.studio3D));
        for (int f = 0; f < 2; ++f) {
            ASSERT_TRUE(inst.setTime(t += 1.0 / 60.0));
            check(r.what, [&] { EXPECT_TRUE(inst.process(&input_, output_.fbo())) << inst.error(); });
        }
    }
    check("release", [&] { EXPECT_TRUE(inst.deinstantiate()); });
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    mine.Release();
}

// A GL error the host left pending is still there for the host after a
// frame, whatever the input: a 2D texture, a texture of another target, a
// buffer texture (with and without a buffer), a name GL does not know.
TEST_F(HostHabits, TheHostsPendingErrorSurvivesEveryInputKind) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kW, kH)) << inst.error();
    struct Case {
        const char* what;
        GLenum target;  // 0: the host's 2D input; GL_NONE + 1: a name GL does not know
        bool withBuffer;
    };
    for (const Case& c : {Case{"2D input", 0, false}, Case{"3D texture", GL_TEXTURE_3D, false},
                          Case{"cube map", GL_TEXTURE_CUBE_MAP, false},
                          Case{"rectangle texture", GL_TEXTURE_RECTANGLE, false},
                          Case{"buffer texture", GL_TEXTURE_BUFFER, true},
                          Case{"buffer texture without a buffer", GL_TEXTURE_BUFFER, false},
                          Case{"2D texture without a picture", GL_TEXTURE_2D, false},
                          Case{"unknown name", 1, false}}) {
        SCOPED_TRACE(c.what);
        GLuint name = c.target == 1 ? 987654u : input_.id(), buffer = 0;
        if (c.target > 1) {
            glGenTextures(1, &name);
            glBindTexture(c.target, name);
            if (c.target == GL_TEXTURE_BUFFER) {
                if (c.withBuffer) {
                    glGenBuffers(1, &buffer);
                    glBindBuffer(GL_TEXTURE_BUFFER, buffer);
                    glBufferData(GL_TEXTURE_BUFFER, 4096, nullptr, GL_STATIC_DRAW);
                    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA8, buffer);
                    glBindBuffer(GL_TEXTURE_BUFFER, 0);
                }
            } else if (c.target == GL_TEXTURE_3D) {
                glTexImage3D(c.target, 0, GL_RGBA8, kW, kH, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            } else if (c.target == GL_TEXTURE_CUBE_MAP) {
                for (int face = 0; face < 6; ++face)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, kH, kH, 0, GL_RGBA,
                                 GL_UNSIGNED_BYTE, nullptr);
            } else if (c.target == GL_TEXTURE_RECTANGLE) {
                glTexImage2D(c.target, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            }
            glBindTexture(c.target, 0);
        }
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        ffgl::FFGLTextureStruct tex{kW, kH, kW, kH, name};
        output_.bind();
        glEnable(0xFFFFu);  // the host's own mistake: GL_INVALID_ENUM, not read yet
        const bool drawn = inst.process(&tex, output_.fbo());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "the host's error was taken";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "an error of the module's own was left";
        EXPECT_EQ(drawn, c.target == 0) << "only the 2D input draws";
        if (c.target > 1) glDeleteTextures(1, &name);
        if (buffer) glDeleteBuffers(1, &buffer);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(inst.deinstantiate());
}

// A host drawing one instance in two windows by turns: the refused frames of
// the second window give one log line, not one each.
TEST_F(HostHabits, FramesRefusedByTurnsGiveOneLogLine) {
    host::Instance inst(*module_);
    ASSERT_TRUE(inst.instantiate(0, 0, kW, kH)) << inst.error();
    host::GLContext other;
    ASSERT_TRUE(other.create()) << other.error();
    ASSERT_TRUE(other.makeCurrent());
    host::InputTexture otherInput;
    const auto px = Figure();
    ASSERT_TRUE(otherInput.create(px.data(), kW, kH));
    ASSERT_TRUE(gl_->context().makeCurrent());
    testing::internal::CaptureStdout();
    int refused = 0;
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(inst.process(&input_, output_.fbo())) << inst.error();
        ASSERT_TRUE(other.makeCurrent());
        refused += inst.process(&otherInput, 0) ? 0 : 1;
        ASSERT_TRUE(gl_->context().makeCurrent());
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, 12);
    size_t lines = 0;
    for (size_t at = log.find("other than the instance's own"); at != std::string::npos;
         at = log.find("other than the instance's own", at + 1))
        ++lines;
    EXPECT_LE(lines, 1u) << log;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(inst.deinstantiate());
    ASSERT_TRUE(other.makeCurrent());
    otherInput.release();
    other.destroy();
    ASSERT_TRUE(gl_->context().makeCurrent());
}

// Every GL object the module made in a context is gone once the last
// instance there is released, in each of three contexts (one sharing the
// first one's objects), also after the main-pass variants a frame's values
// ask for were built, and also for an instance the host released while no
// context was current: its objects go at the next call made in its context.
TEST_F(HostHabits, NoObjectOutlivesTheLastInstanceOfAContext) {
    std::vector<std::unique_ptr<host::GLContext>> owned;
    std::vector<host::GLContext*> contexts{&gl_->context()};
    owned.push_back(std::make_unique<host::GLContext>());
    ASSERT_TRUE(owned.back()->create()) << owned.back()->error();
    contexts.push_back(owned.back().get());
#if !defined(_WIN32)
    owned.push_back(std::make_unique<host::GLContext>());
    ASSERT_TRUE(owned.back()->createShared({eglGetCurrentDisplay(), gl_->context().handle()}))
        << owned.back()->error();
    contexts.push_back(owned.back().get());
#endif
    const auto px = Figure();
    struct Own {
        host::InputTexture input;
        host::HostFramebuffer output;
        std::string before;
    };
    std::vector<Own> own(contexts.size());
    for (size_t k = 0; k < contexts.size(); ++k) {
        ASSERT_TRUE(contexts[k]->makeCurrent());
        ASSERT_TRUE(own[k].input.create(px.data(), kW, kH));
        ASSERT_TRUE(own[k].output.create(kW, kH));
    }
    for (size_t k = 0; k < contexts.size(); ++k) {
        ASSERT_TRUE(contexts[k]->makeCurrent());
        own[k].before = Census();
    }
    for (int round = 0; round < 2; ++round) {
        const bool withoutContext = round == 1;
        SCOPED_TRACE(withoutContext ? "second instance released with no context current" : "plain releases");
        for (size_t k = 0; k < contexts.size(); ++k) {
            ASSERT_TRUE(contexts[k]->makeCurrent());
            host::Instance a(*module_), b(*module_);
            ASSERT_TRUE(a.instantiate(0, 0, kW, kH)) << a.error();
            ASSERT_TRUE(b.instantiate(0, 0, kW, kH)) << b.error();
            double t = 0.0;
            // Values that switch looks off and on, debris and the 50% route.
            const std::vector<std::vector<std::pair<uint32_t, float>>> looks = {
                {{IndexOf("Studio_3D"), 0.0f}, {IndexOf("Motion_Mode"), 0.0f}},
                {{IndexOf("Studio_3D"), 1.0f}, {IndexOf("Volume_3D"), 0.0f}},
                {{IndexOf("Material"), 2.0f}, {IndexOf("Debris"), 1.0f}, {IndexOf("Render_Scale"), 3.0f}},
            };
            for (const auto& values : looks) {
                host::Instance::FrameInput f;
                f.time = t += 1.0 / 30.0;
                f.params = values;
                ASSERT_TRUE(a.renderFrame(f, own[k].input, own[k].output)) << a.error();
                ASSERT_TRUE(b.renderFrame(f, own[k].input, own[k].output)) << b.error();
            }
            EXPECT_TRUE(a.deinstantiate());
            if (withoutContext) {
                host::GLContext::releaseCurrent();
                EXPECT_TRUE(b.deinstantiate()) << "a release with no context current";
                ASSERT_TRUE(contexts[k]->makeCurrent());
                EXPECT_NE(Census(), own[k].before) << "context " << k << ": nothing was held back";
                // Any call made in the context lets the held-back objects go.
                EXPECT_NE(module_->parameterCount(), FF_FAIL);
            } else {
                EXPECT_TRUE(b.deinstantiate());
            }
            EXPECT_EQ(Census(), own[k].before) << "context " << k;
        }
    }
    for (size_t k = 0; k < contexts.size(); ++k) {
        ASSERT_TRUE(contexts[k]->makeCurrent());
        own[k].input.release();
        own[k].output.release();
    }
    ASSERT_TRUE(gl_->context().makeCurrent());
    for (auto& c : owned) c->destroy();
    ASSERT_TRUE(gl_->context().makeCurrent());
}

}  // namespace
}  // namespace blackbox
