// Text assembly of effect shaders: the guarded rewrite, the main rename, the
// coordinate redirect and the exact layout of the complete main shader.
#include "effects/glintcast/Quor_Glintcast.h"
#include "ffgl/EmbeddedGlsl.h"
#include "framework/ShaderAssembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the rewrite table. The name becomes part of the test's own name, so it must be unique
// and use just letters, digits and underscores; in and out are GLSL snippets.
struct RewriteCase {
    const char* name;
    const char* in;
    const char* out;
};

class GuardedRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

// The whole string is compared, so the blank or tab between a name and its parenthesis has to
// survive the rewrite.
TEST_P(GuardedRewriteTest, RewritesOnlyCalls) {
    EXPECT_EQ(zyn::GuardedRewrite(GetParam().in), GetParam().out);
}

// A built-in is renamed when it stands as a whole word with its parenthesis on the same line. A
// letter, digit, underscore or dot in front blocks it, as in a2normalize(v) and v.normalize(w),
// and so does a line break before the parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardedRewriteTest,
    ::testing::Values(
        RewriteCase{"blank_before_paren", "x = smoothstep (a, b, t);", "x = fxSmoothstep (a, b, t);"},
        RewriteCase{"tab_before_paren", "x = sqrt\t(y);", "x = fxSqrt\t(y);"},
        RewriteCase{"newline_before_paren", "x = smoothstep\n(a, b, t);", "x = smoothstep\n(a, b, t);"},
        RewriteCase{"prefixed_identifier", "my_sqrt(x) + v.normalize(w)", "my_sqrt(x) + v.normalize(w)"},
        RewriteCase{"longer_identifier", "powder(x) + pow2(y) + sqrtx(z)", "powder(x) + pow2(y) + sqrtx(z)"},
        RewriteCase{"inversesqrt", "inversesqrt(x)", "inversesqrt(x)"},
        RewriteCase{"call_at_start", "pow(x, 2.0)", "fxPow(x, 2.0)"},
        RewriteCase{"name_at_end", "float pow", "float pow"},
        RewriteCase{"log2_and_log", "log2(a) + log(b)", "fxLog2(a) + fxLog(b)"},
        RewriteCase{"atan_two_args", "atan(y, x)", "fxAtan(y, x)"},
        RewriteCase{"repeated_calls", "pow(pow(a,b),c)", "fxPow(fxPow(a,b),c)"},
        RewriteCase{"normalize_digit_prefix", "a2normalize(v)", "a2normalize(v)"}),
    [](const ::testing::TestParamInfo<RewriteCase>& c) { return std::string(c.param.name); });

TEST(ShaderAssembly, GuardedFunctionsCallTheBuiltIns) {
    const std::string& guarded = zyn::GuardedFunctions();
    ASSERT_FALSE(guarded.empty());
    // The newline at both ends lets the block be joined between other sections without running
    // into their last or first line.
    EXPECT_EQ(guarded.front(), '\n');
    EXPECT_EQ(guarded.back(), '\n');
    // The search is case-sensitive, so the name fxPow( does not count as a hit for pow(.
    for (const char* builtin : {"pow(", "sqrt(", "log(", "log2(", "atan(", "length(", "step("})
        EXPECT_NE(guarded.find(builtin), std::string::npos) << builtin;
    // Assembly never passes the guarded functions through the rewrite: the
    // main text carries them verbatim.
    const std::string main = zyn::AssembleMain("void main() {}\n", {});
    // Rewriting this block would turn the pow( inside the guard into a call of fxPow itself, and
    // GLSL forbids recursion.
    EXPECT_NE(main.find(guarded), std::string::npos);
}

TEST(ShaderAssembly, RenamesOnlyTheFirstMainAndRedirectsInputUV) {
    // The comment mentions i_uv on purpose: the redirect works on plain text and reaches comments
    // too.
    const std::string source =
        "// sample at i_uv\nvoid main() { fragColor = texture(inputTexture, i_uv); }\nvoid main() {}\n";
    const std::string main = zyn::AssembleMain(source, {});
    EXPECT_NE(main.find("void fxMainZyn() { fragColor = texture(inputTexture, fxUV); }"), std::string::npos);
    EXPECT_NE(main.find("// sample at fxUV"), std::string::npos);
    // The second main of the effect stays; the wrapper's own main follows it.
    EXPECT_NE(main.find("}\nvoid main() {}\n"), std::string::npos);
    // The wrapper, appended after the redirect, still reads i_uv.
    const std::string& wrapper = zyn::Wrapper();
    // Without this check the next one could pass on a wrapper that has no i_uv to preserve.
    ASSERT_NE(wrapper.find("i_uv"), std::string::npos);
    // The wrapper does go through the guarded rewrite, so it is searched for in its rewritten
    // form.
    EXPECT_NE(main.find(zyn::GuardedRewrite(wrapper)), std::string::npos);
}

// The pre and state variants append a main of their own that calls fxPre or fxState, so the
// effect's main is renamed to stay out of the way. Unlike the main text they leave i_uv in the
// effect alone.
TEST(ShaderAssembly, VariantsKeepEffectMainUnusedAndInputUV) {
    const std::string source = "vec4 fxPre(vec2 p) { return texture(inputTexture, i_uv); }\nvoid main() {}\n";
    const std::string pre = zyn::AssemblePre(source);
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(pre.rfind("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n", 0), 0u);
    EXPECT_NE(pre.find("void fxUnusedMainZyn() {}"), std::string::npos);
    EXPECT_NE(pre.find("texture(inputTexture, i_uv)"), std::string::npos);
    const std::string tail =
        "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
    EXPECT_EQ(pre.substr(pre.size() - tail.size()), tail);
    // The source defines no fxState, which does not matter here because the text is assembled but
    // never compiled.
    const std::string state = zyn::AssembleState(source);
    EXPECT_EQ(state.rfind("#define FX_STATE 1\n", 0), 0u);
    // The state clamp starts at 0.0, whereas the pre clamp also lets negative values through down
    // to -65000.
    const std::string stateTail =
        "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";
    EXPECT_EQ(state.substr(state.size() - stateTail.size()), stateTail);
}

// The complete main shader of Glintcast, as compiled, in its exact layout.
TEST(ShaderAssembly, GlintcastMainShaderLayout) {
    Quor_Glintcast effect;
    const std::string full = effect.CompleteFragment(effect.MainSource());

    // The expected text is built up from its pieces in layout order: prologue, parameter uniforms,
    // switches, guarded functions, then the rewritten library, effect and wrapper.
    std::string expected(zyn::EmbeddedGlsl("ffgl/FragmentPrologue.glsl"));
    // GLSL allows nothing but white space and comments before #version, so the prologue has to
    // come first.
    EXPECT_EQ(expected.rfind("\n\t\t#version 410 core\n\t\tout vec4 fragColor;\n\t\tuniform vec2 resolution;\n", 0), 0u);
    // The order counts as much as the names, because the uniform lines below are generated from
    // this list in sequence.
    const std::vector<const char*> names = {
        "Density",     "Dot",     "Rays",    "Speed",    "Scatter",     "Hue",    "Volume_3D",
        "Mix",         "Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay", "Studio_3D", "Debris",
        "Collide",     "Ground",  "Material", "Edge_Smooth", "Inertia", "Scope", "Mask_Source",
        "Luma_Key",    "Render_Scale"};
    ASSERT_EQ(effect.GetParams().size(), names.size());
    for (const char* n : names) expected += std::string("uniform float ") + n + ";\n";
    expected +=
        "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n#define FX_BRAND 0\n"
        "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n";
    // Added before the rewritten part and outside the GuardedRewrite call, so its built-in calls
    // keep their names.
    expected += zyn::GuardedFunctions();
    std::string effectPart = Quor_Glintcast::Source();
    const auto mainPos = effectPart.find("void main()");
    ASSERT_NE(mainPos, std::string::npos);
    // 11 is the length of "void main()". The rename and the redirect are done on the effect alone,
    // before the wrapper is joined on, so that the wrapper keeps its own main and i_uv.
    effectPart.replace(mainPos, 11, "void fxMainZyn()");
    // Both names have four characters, so the search resumes right behind the replaced text.
    for (auto p = effectPart.find("i_uv"); p != std::string::npos; p = effectPart.find("i_uv", p + 4))
        effectPart.replace(p, 4, "fxUV");
    expected += zyn::GuardedRewrite(zyn::CommonLibrary() + effectPart + zyn::Wrapper());
    EXPECT_EQ(full, expected);

    // The pieces are really there, and in order.
    const auto lib = full.find("// ---------------------------------------------------------------- ZynFX common");
    const auto helpers = full.find("// ---------------------------------------------------------------- Quor helpers");
    const auto fxMain = full.find("void fxMainZyn()");
    // Searching from the end finds the wrapper's main, which is the last part of the text.
    const auto wrapperMain = full.rfind("void main()");
    // These must be fatal: npos is the largest size_t, so a missing piece on the right of a
    // less-than check below would pass as being in order.
    ASSERT_NE(lib, std::string::npos);
    ASSERT_NE(helpers, std::string::npos);
    ASSERT_NE(fxMain, std::string::npos);
    ASSERT_NE(wrapperMain, std::string::npos);
    EXPECT_LT(lib, helpers);
    EXPECT_LT(helpers, fxMain);
    EXPECT_LT(fxMain, wrapperMain);
    EXPECT_EQ(full.find("void main()"), wrapperMain) << "only the wrapper's main remains";
}

}  // namespace

// The program for frames without relief and reveal differs from the main
// text in those two switch values only.
TEST(ShaderAssembly, WithoutOptionalLooksTurnsOffReliefAndRevealOnly) {
    // The flags switch on inertia, relief and reveal and leave brand off, so there are two looks
    // to turn off.
    const std::string main = zyn::AssembleMain("void main() { fragColor = vec4(1.0); }\n", {true, true, true, false});
    const std::string lean = zyn::WithoutOptionalLooks(main);
    // Equal length is required before the loop below may use one index for both strings.
    ASSERT_EQ(lean.size(), main.size());
    EXPECT_NE(lean.find("#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0\n"
                        "#define FX_BRAND 0\n"),
              std::string::npos);
    size_t changed = 0;
    // The comparison adds 0 or 1, so the sum counts differing characters; two switches going from
    // 1 to 0 give exactly 2.
    for (size_t i = 0; i < main.size(); ++i) changed += main[i] != lean[i];
    EXPECT_EQ(changed, 2u);
    // Without those looks there is nothing to turn off.
    const std::string plain = zyn::AssembleMain("void main() { fragColor = vec4(1.0); }\n", {true, false, false, false});
    EXPECT_EQ(zyn::WithoutOptionalLooks(plain), plain);
}
