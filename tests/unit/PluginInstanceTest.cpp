// In-process instantiation of Zyn Glintcast through the dispatcher, in a real
// GL 4.1 core context: programs shared per context, release, failures.
#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/Shader.h"
#include "host/Host.h"
#include "plugin/PlugMain.h"
#include "ffgl/ProgramRegistry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;

// The dispatcher answers with one mixed value that holds either FF_FAIL or the instance pointer,
// so the failure code is tested first and turned into null. Callers can then assert on the pointer
// alone. The viewport is a local and lives just for the duration of the call.
void* Instantiate(unsigned w, unsigned h) {
    ffgl::FFGLViewportStruct vp{0, 0, w, h};
    ffgl::FFMixed r = zyn::PlugMain(ffgl::FF_INSTANTIATE_GL, ffgl::MixedFromPointer(&vp), nullptr);
    return r.UIntValue == FF_FAIL ? nullptr : r.PointerValue;
}

// The instance travels in the dispatcher's third argument, and the status comes back in the
// integer member of the result.
uint32_t Deinstantiate(void* instance) {
    return zyn::PlugMain(ffgl::FF_DEINSTANTIATE_GL, ffgl::MixedFromUInt(0), instance).UIntValue;
}

class PluginInstanceTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so no test issues GL calls without
    // a working context. Glintcast is registered before each test, which makes it the plugin that
    // Instantiate reaches unless the test registers another.
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        zyn::RegisterGlintcast();
    }
    // googletest builds a new fixture for each test, so each starts with its own context, which
    // outlives the test body.
    testsupport::GLTestContext gl;
};

TEST_F(PluginInstanceTest, SecondInstanceInSameContextCompilesNothing) {
    // Counts are compared with this baseline and not with zero, so entries already in the registry
    // do not disturb the result.
    const std::size_t entriesBefore = zyn::programs::EntryCount();
    void* first = Instantiate(64, 36);
    ASSERT_NE(first, nullptr);
    const int linkedAfterFirst = ffglex::FFGLShader::LinkedProgramCount();
    const std::size_t entriesAfterFirst = zyn::programs::EntryCount();
    EXPECT_GT(entriesAfterFirst, entriesBefore);

    void* second = Instantiate(64, 36);
    ASSERT_NE(second, nullptr);
    // The two counts catch different mistakes: a rise in links means the texts were compiled
    // again, a rise in entries means a program was registered a second time.
    EXPECT_EQ(ffglex::FFGLShader::LinkedProgramCount(), linkedAfterFirst) << "second instance compiled programs";
    EXPECT_EQ(zyn::programs::EntryCount(), entriesAfterFirst);

    auto* g1 = static_cast<Quor_Glintcast*>(first);
    auto* g2 = static_cast<Quor_Glintcast*>(second);
    // The name is copied out because g1 is gone by the time the program is checked again.
    const GLuint mainProgram = g1->GetShader().GetGLID();
    EXPECT_EQ(g2->GetShader().GetGLID(), mainProgram);

    // Releasing the first leaves the second's programs alive.
    EXPECT_EQ(Deinstantiate(first), FF_SUCCESS);
    EXPECT_TRUE(glIsProgram(mainProgram));
    EXPECT_EQ(zyn::programs::EntryCount(), entriesAfterFirst);

    // Releasing the last deletes each shared program.
    EXPECT_EQ(Deinstantiate(second), FF_SUCCESS);
    // GL defers the deletion of a program that is still in use, so this also requires that the
    // program is not left current after the last release.
    EXPECT_FALSE(glIsProgram(mainProgram));
    EXPECT_EQ(zyn::programs::EntryCount(), entriesBefore);
}

TEST_F(PluginInstanceTest, TwoContextsGetTwoPrograms) {
    void* a = Instantiate(32, 32);
    ASSERT_NE(a, nullptr);
    const GLuint programA = static_cast<Quor_Glintcast*>(a)->GetShader().GetGLID();
    // The link count is compared here, not the program names, because separate contexts may hand
    // out the same number for different programs.
    const int linked = ffglex::FFGLShader::LinkedProgramCount();

    host::GLContext other;
    ASSERT_TRUE(other.create()) << other.error();
    ASSERT_TRUE(other.makeCurrent());
    void* b = Instantiate(32, 32);
    ASSERT_NE(b, nullptr);
    EXPECT_GT(ffglex::FFGLShader::LinkedProgramCount(), linked) << "a new context must compile its own programs";
    // The second instance is released while its own context is still current and before that
    // context is destroyed, since GL deletes names in the current context.
    EXPECT_EQ(Deinstantiate(b), FF_SUCCESS);
    other.destroy();

    // The name programA has meaning in the first context, so that one must be current again before
    // the query and the release.
    ASSERT_TRUE(gl.context().makeCurrent());
    EXPECT_TRUE(glIsProgram(programA));
    EXPECT_EQ(Deinstantiate(a), FF_SUCCESS);
}

const char* kVertex = "#version 410 core\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n";

// Programs kept for a context stay with it, but only so many: one more than
// that gives back the one kept longest ago (its GL program is deleted), and
// the context's last instance gives back the rest.
TEST_F(PluginInstanceTest, AContextKeepsABoundedSetOfPrograms) {
    int key = 0;
    // The address of a local serves as a key no other live object shares, so the kept count starts
    // from nothing.
    void* const context = &key;  // a context of the test's own, with the GL context current
    zyn::programs::JoinContext(context);
    std::vector<GLuint> names;
    // The bound is inclusive, so one program too many is made: with a limit of 4, i runs from 0 to
    // 4, names[0] is given back and names[1] becomes the oldest one left.
    for (std::size_t i = 0; i <= zyn::programs::kMaxKeptPerContext; ++i) {
        const GLuint program = glCreateProgram();
        zyn::ProgramEntry* entry = zyn::programs::Register(context, "kept " + std::to_string(i), program);
        // Keeping must come before the release, or the builder's reference would be the last one
        // and the program would go with it. The distinct key texts stop the entries from being
        // shared.
        zyn::programs::KeepForContext(entry);
        zyn::programs::Release(entry);  // the builder goes; the context's reference stays
        names.push_back(program);
    }
    EXPECT_EQ(zyn::programs::KeptCount(context), zyn::programs::kMaxKeptPerContext);
    EXPECT_FALSE(glIsProgram(names.front())) << "the program kept longest ago was not given back";
    EXPECT_TRUE(glIsProgram(names[1]));
    EXPECT_TRUE(glIsProgram(names.back()));
    // This balances the single JoinContext above, so it counts as the last instance leaving.
    zyn::programs::LeaveContext(context);
    EXPECT_EQ(zyn::programs::KeptCount(context), 0u);
    for (GLuint program : names) EXPECT_FALSE(glIsProgram(program));
    // Deleting a name GL no longer knows raises GL_INVALID_VALUE, so this also shows that no
    // program was deleted twice.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PluginInstanceTest, ShaderObjectCompiledTwiceReleasesItsFirstProgram) {
    ffglex::FFGLShader s;
    const std::string red = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\n";
    const std::string green = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    ASSERT_TRUE(s.Compile(kVertex, red));
    const GLuint first = s.GetGLID();
    const std::size_t entries = zyn::programs::EntryCount();
    ASSERT_TRUE(s.Compile(kVertex, green));
    // GL may reuse a freed name, so the names are sure to differ only if the new program is
    // created before the old one is deleted.
    EXPECT_NE(s.GetGLID(), first);
    EXPECT_FALSE(glIsProgram(first));
    // One entry came and one went, so the total stands still.
    EXPECT_EQ(zyn::programs::EntryCount(), entries);
    s.FreeGLResources();
    EXPECT_EQ(zyn::programs::EntryCount(), entries - 1);
}

TEST_F(PluginInstanceTest, SameTextsInOneInstanceShareAndUniformCacheFollowsProgram) {
    const std::string frag =
        "#version 410 core\nuniform float k;\nout vec4 c;\nvoid main() { c = vec4(k); }\n";
    ffglex::FFGLShader a, b;
    ASSERT_TRUE(a.Compile(kVertex, frag));
    const int linked = ffglex::FFGLShader::LinkedProgramCount();
    ASSERT_TRUE(b.Compile(kVertex, frag));
    EXPECT_EQ(ffglex::FFGLShader::LinkedProgramCount(), linked);
    EXPECT_EQ(a.GetGLID(), b.GetGLID());
    // The fragment output depends on k, so the linker keeps it active and it has a location; an
    // unknown name gives -1, as in GL itself.
    EXPECT_GE(a.FindUniform("k"), 0);
    EXPECT_EQ(a.FindUniform("missing"), -1);
    a.FreeGLResources();
    // The second shader object holds its own reference, so freeing the first leaves the shared
    // program alive.
    EXPECT_TRUE(glIsProgram(b.GetGLID()));
    EXPECT_EQ(a.FindUniform("k"), -1) << "cache cleared with the program";
}

TEST_F(PluginInstanceTest, FailedFragmentCompileLogsAndLeavesNoEntry) {
    const std::size_t entries = zyn::programs::EntryCount();
    ffglex::FFGLShader s;
    testing::internal::CaptureStdout();
    const bool ok = s.Compile(kVertex, "#version 410 core\nvoid main() { this is not glsl; }\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("Fragment Shader error: ", 0), 0u) << out;
    // The prefix with its newline is 24 characters, so at least one more must come from the
    // driver.
    EXPECT_GT(out.size(), std::string("Fragment Shader error: \n").size()) << "driver message missing";
    EXPECT_EQ(zyn::programs::EntryCount(), entries);
    EXPECT_EQ(s.GetGLID(), 0u);

    testing::internal::CaptureStdout();
    // The fragment text is valid here, so the failure belongs to the vertex stage alone.
    EXPECT_FALSE(s.Compile("#version 410 core\nvoid main() { nope }\n", "#version 410 core\nvoid main() {}\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Vertex Shader error: ", 0), 0u);

    // Both stages broken: one attempt reports both, each with the driver's
    // whole log, however long.
    std::string manyErrors = "#version 410 core\nout vec4 c;\nvoid main() {\n";
    // Each error names a different identifier, numbered 0 to 39, so finding number 39 in the
    // output shows that the log reaches its end.
    for (int i = 0; i < 40; ++i)
        manyErrors += "  c = vec4(undeclared_value_with_a_rather_long_name_" + std::to_string(i) + ");\n";
    manyErrors += "}\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(s.Compile("#version 410 core\nvoid main() { nope }\n", manyErrors));
    const std::string both = testing::internal::GetCapturedStdout();
    EXPECT_EQ(both.rfind("Vertex Shader error: ", 0), 0u) << both;
    const std::size_t frag = both.find("Fragment Shader error: ");
    // This must be fatal, because subtracting npos below would wrap around to a meaningless
    // length.
    ASSERT_NE(frag, std::string::npos) << both;
    // The length is measured from the fragment marker, so the vertex log does not count. The 40
    // identifiers alone come to 1710 characters, well above the limit.
    EXPECT_GT(both.size() - frag, 1100u) << "fragment log cut short";
    EXPECT_NE(both.find("undeclared_value_with_a_rather_long_name_39"), std::string::npos) << both;
    EXPECT_FALSE(s.Compile("", "x")) << "empty vertex text";
    EXPECT_FALSE(s.Compile(kVertex, "")) << "empty fragment text without varyings";
}

// An effect whose source does not compile fails its instantiation cleanly.
class BrokenEffect : public zyn::FXBase {
public:
    BrokenEffect() { SetupEffect("void main() { fragColor = undefined_symbol; }\n", false, 0, 0); }
};

TEST_F(PluginInstanceTest, BrokenEffectFailsInstantiationAndLogsToStdoutOnly) {
    host::LogRecord::Reset();
    // The factory hands over an object and reports success, so the null instance expected below
    // cannot be blamed on object creation.
    zyn::RegistrationRecord record{"TST1", "Broken", "", "", 1, 0, [](CFFGLPlugin** out) -> ffgl::FFMixed {
                                       *out = new BrokenEffect();
                                       return ffgl::MixedFromUInt(FF_SUCCESS);
                                   }};
    // SetUp registers without deinitialising, so a test that swaps the plugin makes this call
    // itself, both before its own registration and before putting Glintcast back.
    zyn::PlugMain(ffgl::FF_DEINITIALISE, ffgl::MixedFromUInt(0), nullptr);
    zyn::RegisterPlugin(record);
    const std::size_t entries = zyn::programs::EntryCount();
    testing::internal::CaptureStdout();
    void* inst = Instantiate(32, 32);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(inst, nullptr);
    EXPECT_NE(out.find("Fragment Shader error: "), std::string::npos);
    EXPECT_EQ(zyn::programs::EntryCount(), entries) << "a failed instantiation leaves no program behind";
    zyn::PlugMain(ffgl::FF_DEINITIALISE, ffgl::MixedFromUInt(0), nullptr);
    zyn::RegisterGlintcast();
}

// A plugin whose object cannot be made has no prototype: the parameter
// queries answered from it fail and write nothing.
TEST_F(PluginInstanceTest, QueriesWithoutAPrototypeFail) {
    zyn::RegistrationRecord record{"TST2", "NoObject", "", "", 1, 0, [](CFFGLPlugin** out) -> ffgl::FFMixed {
                                       *out = nullptr;
                                       return ffgl::MixedFromUInt(FF_FAIL);
                                   }};
    zyn::PlugMain(ffgl::FF_DEINITIALISE, ffgl::MixedFromUInt(0), nullptr);
    zyn::RegisterPlugin(record);
    char buffer[8];
    // Filling the buffer with a visible character makes any write to its first byte show, even
    // that of a lone terminator.
    std::memset(buffer, '#', sizeof buffer);
    ffgl::GetStringStruct q{};
    q.parameterNumber = 0;
    q.stringStruct.address = buffer;
    q.stringStruct.maxToWrite = sizeof buffer;
    // No instance is passed, so the answer has to come from the prototype, which the failing
    // factory never supplied.
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_GET_NUM_PARAMETERS, ffgl::MixedFromUInt(0), nullptr).UIntValue, FF_FAIL);
    EXPECT_EQ(zyn::PlugMain(ffgl::FF_GET_PARAMETER_GROUP, ffgl::MixedFromPointer(&q), nullptr).UIntValue, FF_FAIL);
    EXPECT_EQ(buffer[0], '#') << "nothing written";
    zyn::PlugMain(ffgl::FF_DEINITIALISE, ffgl::MixedFromUInt(0), nullptr);
    zyn::RegisterGlintcast();
}

}  // namespace
