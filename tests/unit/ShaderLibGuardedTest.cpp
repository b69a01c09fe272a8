// The guarded built-ins, reached the way effects reach them: plain calls in
// text that goes through the guarded rewrite.
#include "tests/support/TestSupport.h"
#include "tests/unit/CpuShaderRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using cpuref::vec4;

namespace {

// One case per output pixel; `zero` is a uniform so that nothing is folded
// at compile time.
constexpr const char* kBody = R"(
uniform float zero;
void main() {
    int c = int(gl_FragCoord.x);
    float z = zero;
    vec4 r = vec4(0.0);
    if (c == 0) r = vec4(pow(-2.0 + z, 0.5), pow(z, -1.0), pow(vec2(-1.0 + z, z), vec2(2.0, 0.5)));
    else if (c == 1) r = vec4(pow(vec3(-8.0 + z, 4.0, 2.0), vec3(1.0 / 3.0, 0.5, 2.0)), pow(vec4(-1.0 + z), vec4(0.5)).w);
    else if (c == 2) r = vec4(sqrt(-4.0 + z), sqrt(vec2(-1.0 + z, 4.0)), sqrt(vec3(-9.0 + z, 9.0, z)).y);
    else if (c == 3) r = sqrt(vec4(-9.0 + z, 9.0, z, -z));
    else if (c == 4) r = vec4(log(z), log(-1.0 + z), log2(z), log2(8.0 + z));
    else if (c == 5) r = vec4(log(vec3(-1.0 + z, 1.0, z)), log2(vec3(-1.0 + z, 8.0, 2.0)).x);
    else if (c == 6) r = vec4(normalize(vec2(z)), normalize(vec2(3.0, 4.0) + z));
    else if (c == 7) r = vec4(normalize(vec3(z)), 0.0);
    else if (c == 8) r = normalize(vec4(z));
    else if (c == 9) r = normalize(vec4(0.0, 0.0, 0.0, 2.0) + z);
    else if (c == 10) r = vec4(smoothstep(0.5, 0.5, 0.4 + z), smoothstep(0.5, 0.5, 0.5 + z),
                               smoothstep(0.5, 0.5, 0.6 + z), smoothstep(0.2, 0.6, 0.4 + z));
    else if (c == 11) r = vec4(smoothstep(vec3(0.5), vec3(0.5 + z), vec3(0.4, 0.5, 0.6)), smoothstep(1.0, z, 0.25));
    else if (c == 12) r = smoothstep(z, 1.0, vec4(-1.0, 0.25, 0.5, 2.0));
    else if (c == 13) r = vec4(smoothstep(vec2(z, 1.0), vec2(1.0, 1.0 + z), vec2(0.25, 0.9)),
                               smoothstep(z, 1.0, vec2(0.75, 0.1)));
    else if (c == 14) r = vec4(atan(z, z), atan(1.0, z), atan(z, -1.0), atan(1.0 + z));
    else if (c == 15) r = vec4(inversesqrt(4.0 + z), smoothstep (0.5, 0.5, 0.5 + z), pow(2.0, 3.0 + z), 0.0);
    fragColor = r;
}
)";

// Draws a 16 by 1 image in which the column number picks the branch of the shader, then compares
// column c with row c of the table. A new case needs a branch, a table row and a larger width
// together.
TEST(ShaderLibGuarded, BuiltInsGiveFiniteGuardedValues) {
    testsupport::GLTestContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    std::string log;
    // A program of 0 means the build failed, and the log then goes into the failure message.
    GLuint prog = gpuref::BuildProgram(gpuref::LibraryShader(kBody), &log);
    ASSERT_NE(prog, 0u) << log;
    // The results come back as an image in main memory, so the program can be deleted before the
    // values are checked.
    cpuref::Image out = gpuref::Run(prog, 16, 1, {}, [](GLuint p) { gpuref::U1(p, "zero", 0.0f); });
    glDeleteProgram(prog);

    // The guarded logs use 1e-30 in place of smaller arguments, so log gives about -69.08 and log2
    // about -99.66 for 0 and for -1.
    const float kLn = std::log(1e-30f), kLg2 = std::log2(1e-30f);
    const float kPi = 3.14159265f;
    struct Case {
        const char* what;
        vec4 want;
    };
    // pow also raises its base to at least 1e-30: exponent 0.5 gives 1e-15, exponent -1 gives
    // 1e30, and exponent 2 gives 1e-60, which underflows to 0. The smoothstep values follow t * t
    // * (3 - 2t): t = 0.25 gives 0.15625, t = 0.1 gives 0.028, and reversed edges 1 and 0 at 0.25
    // give t = 0.75 and so 0.84375.
    const Case cases[16] = {
        {"pow: negative base, zero base with negative exponent, vec2", {1e-15f, 1e30f, 0.0f, 1e-15f}},
        {"pow vec3, vec4", {1e-10f, 2.0f, 4.0f, 1e-15f}},
        {"sqrt float, vec2, vec3", {0.0f, 0.0f, 2.0f, 3.0f}},
        {"sqrt vec4", {0.0f, 3.0f, 0.0f, 0.0f}},
        {"log and log2 of 0 and -1", {kLn, kLn, kLg2, 3.0f}},
        {"log vec3, log2 vec3", {kLn, 0.0f, kLn, kLg2}},
        {"normalize vec2: zero gives zero", {0.0f, 0.0f, 0.6f, 0.8f}},
        {"normalize vec3: zero gives +z", {0.0f, 0.0f, 1.0f, 0.0f}},
        {"normalize vec4: zero gives zero", {0.0f, 0.0f, 0.0f, 0.0f}},
        {"normalize vec4", {0.0f, 0.0f, 0.0f, 1.0f}},
        {"smoothstep with a == b is a step at a", {0.0f, 1.0f, 1.0f, 0.5f}},
        {"smoothstep vector edges equal; reversed edges", {0.0f, 1.0f, 1.0f, 0.84375f}},
        {"smoothstep float edges over vec4", {0.0f, 0.15625f, 0.5f, 1.0f}},
        {"smoothstep vec2 edges (second equal), float edges over vec2", {0.15625f, 0.0f, 0.84375f, 0.028f}},
        {"atan(0, 0) is 0; other quadrants as atan", {0.0f, kPi / 2, kPi, kPi / 4}},
        {"inversesqrt untouched; blank before the parenthesis still guarded", {0.5f, 1.0f, 8.0f, 0.0f}},
    };
    for (int c = 0; c < 16; ++c) {
        vec4 g = out.texel(c, 0);
        const float got[4] = {g.x, g.y, g.z, g.w};
        const float want[4] = {cases[c].want.x, cases[c].want.y, cases[c].want.z, cases[c].want.w};
        for (int k = 0; k < 4; ++k) {
            // Tested apart from the value so that a NaN or infinity is reported as such and not
            // just as a wrong number.
            EXPECT_TRUE(std::isfinite(got[k])) << cases[c].what << " component " << k;
            // The tolerance is relative for large values and a flat 1e-4 below magnitude 1: the
            // 1e30 case may be off by 1e26, while 1e-15 just has to come out near zero.
            EXPECT_NEAR(got[k], want[k], 1e-4f * std::max(1.0f, std::fabs(want[k])))
                << cases[c].what << " component " << k;
        }
    }
}

}  // namespace
