// The headless host's own behaviour with modules that are not FFGL plugins,
// and its GL helpers, checked without the module under test.
#include "tests/blackbox/Blackbox.h"

#include <GL/glew.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace blackbox {
namespace {

TEST(HostModule, MissingFileIsAClearError) {
    host::Module m;
    EXPECT_FALSE(m.load("/nonexistent/dir/NoSuchPlugin.so"));
    EXPECT_FALSE(m.loaded());
    EXPECT_NE(m.error().find("cannot load module '/nonexistent/dir/NoSuchPlugin.so'"), std::string::npos)
        << m.error();
    // Calls on a module that did not load answer FF_FAIL instead of crashing.
    EXPECT_EQ(m.callUInt(ffgl::FF_GET_NUM_PARAMETERS), ffgl::FF_FAIL);
    EXPECT_EQ(m.info(), nullptr);
    EXPECT_FALSE(m.parameterName(0).has_value());
    EXPECT_FALSE(m.initialise());
}

TEST(HostModule, FileThatIsNoLibraryIsAClearError) {
    const auto path = std::filesystem::temp_directory_path() / "zyn_host_not_a_library.so";
    {
        std::ofstream f(path);
        f << "not an ELF file\n";
    }
    host::Module m;
    EXPECT_FALSE(m.load(path.string()));
    EXPECT_NE(m.error().find("cannot load module"), std::string::npos) << m.error();
    std::filesystem::remove(path);
}

#if !defined(_WIN32)
TEST(HostModule, LibraryWithoutPlugMainIsAClearError) {
    // The GLEW library this test links against is a real shared library that
    // is no FFGL plugin.
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&glewGetErrorString), &where), 0);
    ASSERT_NE(where.dli_fname, nullptr);
    host::Module m;
    EXPECT_FALSE(m.load(where.dli_fname));
    EXPECT_FALSE(m.loaded());
    EXPECT_NE(m.error().find("does not export plugMain"), std::string::npos) << m.error();
}
#endif

TEST(HostModule, ModuleUnderTestExportsBothEntryPoints) {
    host::Module m;
    ASSERT_TRUE(m.load(testsupport::ModulePath())) << m.error();
    EXPECT_TRUE(m.loaded());
    EXPECT_TRUE(m.hasSetLogCallback());
}

// The host's GL helpers: the padded input texture, the plain copy and the
// read-back agree on orientation and on which part of the texture is the
// picture.
TEST(HostGl, PlainCopyReproducesThePictureOfAPaddedTexture) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    const int w = 5, h = 3;
    std::vector<uint8_t> px(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        px[i * 4 + 0] = static_cast<uint8_t>(i * 10);
        px[i * 4 + 1] = static_cast<uint8_t>(255 - i * 10);
        px[i * 4 + 2] = static_cast<uint8_t>(i * 3);
        px[i * 4 + 3] = 255;
    }
    host::InputTexture tex;
    ASSERT_TRUE(tex.create(px.data(), w, h, 8, 4)) << tex.error();
    host::HostFramebuffer fb;
    ASSERT_TRUE(fb.create(w, h)) << fb.error();
    host::PlainCopy copy;
    ASSERT_TRUE(copy.init()) << copy.error();
    host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
    ASSERT_TRUE(copy.draw(tex, fb)) << copy.error();
    EXPECT_EQ(before.diff(host::GLStateSnapshot::Capture()), "") << "the plain copy must restore what it binds";
    EXPECT_EQ(fb.read(), px);
    // The padding is transparent black: the whole texture read through a
    // framebuffer of the allocated size.
    host::HostFramebuffer whole;
    ASSERT_TRUE(whole.create(8, 4));
    GLuint readFbo = 0;
    glGenFramebuffers(1, &readFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, readFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex.id(), 0);
    const auto all = host::ReadPixels(readFbo, 0, 0, 8, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &readFbo);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint8_t expected = (x < w && y < h) ? px[(y * w + x) * 4 + c] : 0;
                ASSERT_EQ(all[(y * 8 + x) * 4 + c], expected) << x << "," << y << " channel " << c;
            }
}

TEST(HostGl, SnapshotNamesEachDifference) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    host::HostFramebuffer a, b;
    ASSERT_TRUE(a.create(4, 4));
    ASSERT_TRUE(b.create(4, 4));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 4, 4);
    const host::GLStateSnapshot before = host::GLStateSnapshot::Capture();
    EXPECT_EQ(before.diff(host::GLStateSnapshot::Capture()), "");
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, a.fbo());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, b.fbo());
    glViewport(1, 2, 3, 4);
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, a.colorTexture());
    glClearColor(0.5f, 0, 0, 1);
    glEnable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 999999);  // not a texture name in core: GL_INVALID_OPERATION
    const host::GLStateSnapshot after = host::GLStateSnapshot::Capture();
    const std::string d = before.diff(after);
    for (const char* expected : {"draw framebuffer", "read framebuffer", "viewport", "active texture unit: 0 -> 5",
                                 "texture 2D on unit 5", "clear colour", "blend enabled", "GL error"})
        EXPECT_NE(d.find(expected), std::string::npos) << "missing \"" << expected << "\" in:\n" << d;
    EXPECT_EQ(d.find("texture 2D on unit 0"), std::string::npos) << d;
    EXPECT_EQ(after.activeTexture, GL_TEXTURE5) << "capturing must not change the active unit";
    // Put the defaults back for the next test in this context.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace
}  // namespace blackbox
