// The desktop GLSL texts as an ES context (WebGL2) gets them: the version
// line becomes "#version 300 es" with the default precisions, a #line keeps
// the driver's line numbers those of the desktop text, and nothing else moves.
#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/GlslVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EsCase {
    const char* name;
    std::string in;
    std::string out;  // empty: the text comes back unchanged
};

class GlslForESTest : public ::testing::TestWithParam<EsCase> {};

TEST_P(GlslForESTest, RewritesOnlyALeadingDesktopVersionLine) {
    const EsCase& c = GetParam();
    EXPECT_EQ(ffglex::GlslForES(c.in), c.out.empty() ? c.in : c.out);
}

const std::string kHeader = ffglex::kGlslEsHeader;

INSTANTIATE_TEST_SUITE_P(
    Cases, GlslForESTest,
    ::testing::Values(
        EsCase{"first_line", "#version 410 core\nvoid main() {}\n", kHeader + "#line 2\nvoid main() {}\n"},
        // The fragment prologue: a newline and two tabs before each line.
        EsCase{"after_blank_space", "\n\t\t#version 410 core\n\t\tout vec4 fragColor;",
               kHeader + "#line 3\n\t\tout vec4 fragColor;"},
        EsCase{"version_line_only", "#version 410 core", kHeader + "#line 2\n"},
        EsCase{"crlf", "#version 410 core\r\nvoid main() {}", kHeader + "#line 2\nvoid main() {}"},
        EsCase{"no_version", "uniform float x;\nvoid main() {}", ""},
        EsCase{"other_version", "#version 330 core\nvoid main() {}", ""},
        EsCase{"longer_profile_word", "#version 410 corex\nvoid main() {}", ""},
        EsCase{"comment_first", "// note\n#version 410 core\nvoid main() {}", ""},
        EsCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<EsCase>& c) { return std::string(c.param.name); });

// Every shipped text that opens with the desktop version line keeps the rest
// of its text byte for byte.
TEST(GlslForES, ShippedTextsKeepTheirBody) {
    for (const char* name : {"ffgl/EffectVertex.glsl", "glres/PlainVertex.glsl", "debris/Sim.glsl", "passes/Lowpass.glsl"}) {
        const std::string text(zyn::EmbeddedGlsl(name));
        ASSERT_FALSE(text.empty()) << name;
        const std::string es = ffglex::GlslForES(text);
        ASSERT_EQ(es.rfind(kHeader, 0), 0u) << name;
        const std::string body = text.substr(text.find('\n') + 1);
        EXPECT_EQ(es.substr(es.size() - body.size()), body) << name;
    }
}

}  // namespace
