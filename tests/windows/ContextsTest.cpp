// The DLL under Windows' own GL calls: what instances share inside one WGL
// context, what they must not share across two unshared WGL contexts (the
// plugin keys its programs and pooled targets by the current WGL context),
// and that releasing every instance gives back every GL object the plugin
// made. Observed from the host side only, through the GL object names that
// exist in a context.
#include "tests/blackbox/Blackbox.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <GL/glew.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>

namespace blackbox {
namespace {

constexpr int kW = 64, kH = 36;

// Scan window for object names. GL drivers hand out small names; the tests
// check that every name they saw lies well inside the window, so a driver
// that numbered differently would fail loudly instead of hiding objects.
constexpr GLuint kNameWindow = 8192;

// The names of one kind of GL object that exist in the current context.
std::set<GLuint> LiveNames(const std::function<bool(GLuint)>& exists) {
    std::set<GLuint> names;
    for (GLuint n = 1; n < kNameWindow; ++n)
        if (exists(n)) names.insert(n);
    return names;
}

// Every kind of object an effect can make, by kind.
struct GlObjects {
    std::set<GLuint> programs, textures, framebuffers, vertexArrays, buffers, queries;

    static GlObjects Capture() {
        GlObjects o;
        o.programs = LiveNames([](GLuint n) { return glIsProgram(n) == GL_TRUE; });
        o.textures = LiveNames([](GLuint n) { return glIsTexture(n) == GL_TRUE; });
        o.framebuffers = LiveNames([](GLuint n) { return glIsFramebuffer(n) == GL_TRUE; });
        o.vertexArrays = LiveNames([](GLuint n) { return glIsVertexArray(n) == GL_TRUE; });
        o.buffers = LiveNames([](GLuint n) { return glIsBuffer(n) == GL_TRUE; });
        o.queries = LiveNames([](GLuint n) { return glIsQuery(n) == GL_TRUE; });
        return o;
    }

    GLuint highestName() const {
        GLuint h = 0;
        for (const auto* s : {&programs, &textures, &framebuffers, &vertexArrays, &buffers, &queries})
            if (!s->empty()) h = std::max(h, *s->rbegin());
        return h;
    }

    // Empty when equal; else one line per kind that differs.
    std::string diff(const GlObjects& after) const {
        std::ostringstream out;
        auto kind = [&](const char* name, const std::set<GLuint>& a, const std::set<GLuint>& b) {
            if (a == b) return;
            out << name << ":";
            for (GLuint n : b)
                if (!a.count(n)) out << " +" << n;
            for (GLuint n : a)
                if (!b.count(n)) out << " -" << n;
            out << "\n";
        };
        kind("programs", programs, after.programs);
        kind("textures", textures, after.textures);
        kind("framebuffers", framebuffers, after.framebuffers);
        kind("vertex arrays", vertexArrays, after.vertexArrays);
        kind("buffers", buffers, after.buffers);
        kind("queries", queries, after.queries);
        return out.str();
    }
};

// A keyed figure: an opaque ellipse with a colour ramp, transparent around
// it; premultiplied RGBA8, rows bottom-up.
std::vector<uint8_t> Figure() {
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const float dx = (x + 0.5f - kW * 0.5f) / (kW * 0.3f);
            const float dy = (y + 0.5f - kH * 0.5f) / (kH * 0.4f);
            if (dx * dx + dy * dy > 1.0f) continue;
            uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<uint8_t>(255 * x / (kW - 1));
            p[1] = static_cast<uint8_t>(255 * y / (kH - 1));
            p[2] = 128;
            p[3] = 255;
        }
    }
    return px;
}

// The host side of one context: the input picture and the output
// framebuffer, both made in that context.
struct HostSide {
    host::InputTexture input;
    host::HostFramebuffer output;

    void make() {
        const auto picture = Figure();
        ASSERT_TRUE(input.create(picture.data(), kW, kH, 128, 64)) << input.error();
        ASSERT_TRUE(output.create(kW, kH)) << output.error();
    }
};

// Renders `frames` frames of `inst` at the given "Render_Scale" option into
// the host's framebuffer, first filled with a colour no premultiplied output
// has, and checks that the last one covers the framebuffer with
// premultiplied colour and raised no GL error.
void RenderAndCheck(host::Instance& inst, HostSide& side, float renderScale, int frames, double t0) {
    ASSERT_TRUE(inst.setParameter(IndexOf("Render_Scale"), renderScale)) << inst.error();
    side.output.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
    for (int f = 0; f < frames; ++f) {
        host::Instance::FrameInput in;
        in.time = t0 + f / 60.0;
        ASSERT_TRUE(inst.renderFrame(in, side.input, side.output)) << "frame " << f << ": " << inst.error();
    }
    const auto px = side.output.read();
    int sentinel = 0, aboveAlpha = 0, covered = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i] == 10 && px[i + 1] == 200 && px[i + 2] == 30 && px[i + 3] == 40) ++sentinel;
        const int a = px[i + 3];
        if (px[i] > a + 1 || px[i + 1] > a + 1 || px[i + 2] > a + 1) ++aboveAlpha;
        if (a > 0) ++covered;
    }
    EXPECT_EQ(sentinel, 0) << "pixels of the host framebuffer left unwritten";
    EXPECT_EQ(aboveAlpha, 0) << "pixels with colour above alpha";
    EXPECT_GT(covered, kW * kH / 10) << "the figure is missing from the output";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// "Render_Scale" options.
constexpr float kFull = 1.0f;
constexpr float kHalf = 3.0f;

// A second instance in the same context compiles no program and makes no
// pooled target of its own for the same frames; releasing both gives back
// everything the plugin made, whichever goes first.
TEST(WindowsContexts, SecondInstanceInOneContextSharesAndBothReleaseCleanly) {
    for (int firstReleased = 0; firstReleased < 2; ++firstReleased) {
        SCOPED_TRACE("instance " + std::string(firstReleased == 0 ? "A" : "B") + " released first");
        testsupport::GLTestContext gl;
        ASSERT_TRUE(gl.ok()) << gl.error();
        host::Module* module = SharedModule();
        ASSERT_NE(module, nullptr);
        HostSide side;
        side.make();
        if (::testing::Test::HasFatalFailure()) return;
        const GlObjects before = GlObjects::Capture();

        host::Instance a(*module), b(*module);
        ASSERT_TRUE(a.instantiate(0, 0, kW, kH)) << a.error();
        RenderAndCheck(a, side, kFull, 2, 0.0);
        RenderAndCheck(a, side, kHalf, 2, 1.0);
        const GlObjects withA = GlObjects::Capture();
        EXPECT_GT(withA.programs.size(), before.programs.size()) << "instance A compiled no program";
        EXPECT_LT(withA.highestName(), kNameWindow / 2) << "object names outside the scanned window";

        ASSERT_TRUE(b.instantiate(0, 0, kW, kH)) << b.error();
        RenderAndCheck(b, side, kFull, 2, 0.0);
        RenderAndCheck(b, side, kHalf, 2, 1.0);
        const GlObjects withBoth = GlObjects::Capture();
        EXPECT_EQ(withBoth.programs, withA.programs) << "instance B compiled programs of its own:\n"
                                                     << withA.diff(withBoth);

        host::Instance& gone = firstReleased == 0 ? a : b;
        host::Instance& kept = firstReleased == 0 ? b : a;
        EXPECT_TRUE(gone.deinstantiate()) << gone.error();
        EXPECT_EQ(GlObjects::Capture().programs, withA.programs) << "shared programs released too early";
        RenderAndCheck(kept, side, kHalf, 2, 2.0);
        EXPECT_TRUE(kept.deinstantiate()) << kept.error();
        EXPECT_EQ(before.diff(GlObjects::Capture()), "") << "GL objects left behind after both instances";
    }
}

// Two unshared contexts, the second one already holding program objects of
// the host under the very names the plugin's programs have in the first. An
// instance there must compile its own programs: reusing the first context's
// names would draw with the host's empty programs, and releasing them would
// delete the host's objects.
TEST(WindowsContexts, InstancesInTwoContextsKeepTheirOwnPrograms) {
    testsupport::GLTestContext gl1;
    ASSERT_TRUE(gl1.ok()) << gl1.error();
    host::Module* module = SharedModule();
    ASSERT_NE(module, nullptr);
    HostSide side1;
    side1.make();
    if (::testing::Test::HasFatalFailure()) return;
    host::Instance a(*module);
    ASSERT_TRUE(a.instantiate(0, 0, kW, kH)) << a.error();
    RenderAndCheck(a, side1, kFull, 2, 0.0);
    RenderAndCheck(a, side1, kHalf, 2, 1.0);
    const GlObjects inFirst = GlObjects::Capture();
    ASSERT_FALSE(inFirst.programs.empty());

    host::GLContext ctx2;
    ASSERT_TRUE(ctx2.create()) << ctx2.error();
    ASSERT_TRUE(ctx2.makeCurrent()) << ctx2.error();
    EXPECT_NE(wglGetCurrentContext(), static_cast<HGLRC>(gl1.context().handle()));
    // Empty program objects of the host covering every name the plugin uses
    // in the first context.
    std::set<GLuint> hostPrograms;
    for (GLuint i = 0; i < kNameWindow && (hostPrograms.empty() || *hostPrograms.rbegin() < *inFirst.programs.rbegin());
         ++i)
        hostPrograms.insert(glCreateProgram());
    for (GLuint n : inFirst.programs) ASSERT_TRUE(glIsProgram(n)) << "program name " << n << " not taken";

    {
        HostSide side2;
        side2.make();
        if (::testing::Test::HasFatalFailure()) return;
        const GlObjects before2 = GlObjects::Capture();
        // The first context's instance, asked for a frame or a release from
        // this one, refuses both and leaves the host's same-named programs
        // and this context's GL state alone.
        side2.output.clear(10 / 255.f, 200 / 255.f, 30 / 255.f, 40 / 255.f);
        EXPECT_FALSE(a.process(&side2.input, side2.output.fbo())) << "a frame from another context";
        EXPECT_EQ(module->callUInt(ffgl::FF_DEINSTANTIATE_GL, 0, a.id()), ffgl::FF_FAIL)
            << "a release from another context";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(before2.diff(GlObjects::Capture()), "") << "objects made or deleted by the refused calls";
        const auto untouched = side2.output.read();
        for (size_t i = 0; i + 3 < untouched.size(); i += 4)
            ASSERT_TRUE(untouched[i] == 10 && untouched[i + 1] == 200 && untouched[i + 2] == 30 &&
                        untouched[i + 3] == 40)
                << "a refused frame drew at pixel " << i / 4;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        host::Instance b(*module);
        ASSERT_TRUE(b.instantiate(0, 0, kW, kH)) << b.error();
        RenderAndCheck(b, side2, kFull, 2, 0.0);
        RenderAndCheck(b, side2, kHalf, 2, 1.0);
        const GlObjects inSecond = GlObjects::Capture();
        EXPECT_GT(inSecond.programs.size(), before2.programs.size()) << "no program compiled in the second context";

        // Back to the first context: its instance still draws.
        ASSERT_TRUE(gl1.context().makeCurrent());
        RenderAndCheck(a, side1, kFull, 2, 2.0);
        EXPECT_TRUE(a.deinstantiate()) << a.error();

        ASSERT_TRUE(ctx2.makeCurrent());
        RenderAndCheck(b, side2, kHalf, 2, 3.0);
        EXPECT_TRUE(b.deinstantiate()) << b.error();
        EXPECT_EQ(before2.diff(GlObjects::Capture()), "") << "GL objects left behind in the second context";
        for (GLuint n : hostPrograms) EXPECT_TRUE(glIsProgram(n)) << "the host's program " << n << " was deleted";
    }
    for (GLuint n : hostPrograms) glDeleteProgram(n);
    ctx2.destroy();
    ASSERT_TRUE(gl1.context().makeCurrent());
}

// The host's loader on Windows: a real DLL that is no FFGL plugin.
TEST(WindowsHost, SystemLibraryWithoutPlugMainIsAClearError) {
    host::Module m;
    EXPECT_FALSE(m.load("kernel32.dll"));
    EXPECT_FALSE(m.loaded());
    EXPECT_NE(m.error().find("does not export plugMain"), std::string::npos) << m.error();
}

}  // namespace
}  // namespace blackbox
