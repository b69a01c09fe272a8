/*
 * Builds complete fragment shaders by joining an effect's GLSL with embedded library text, working
 * on strings alone. Declarations and switch macros come first, then the guarded functions, then
 * the common library, the effect and a closing part; all that follows the guarded functions goes
 * through the guarded rewrite. WithoutOptionalLooks and WithConstantUniforms edit finished text by
 * exact match, so they depend on how the matched lines are spelled.
 */
#include "framework/ShaderAssembly.h"

#include "ffgl/EmbeddedGlsl.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace zyn {
namespace {

bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_';
}

// The search resumes right after the inserted name, so new text is not scanned again. With "sqrt
// (x)" at 0, fxSqrt has six characters: pos becomes 5 and the next find starts at 6. In
// "inversesqrt(" the 'e' before the match rules it out.
void RewriteName(std::string& text, const std::string& name, const std::string& replacement) {
    std::size_t pos = text.find(name);
    while (pos != std::string::npos) {
        bool call = !(pos > 0 && IsIdentChar(text[pos - 1]));
        if (call) {
            std::size_t i = pos + name.size();
            if (i >= text.size()) {
                call = false;
            } else {
                while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
                call = i < text.size() && text[i] == '(';
            }
        }
        if (call) {
            text.replace(pos, name.size(), replacement);
            pos += replacement.size() - 1;
        }
        pos = text.find(name, pos + 1);
    }
}

// The from string must not be empty, or the loop would never end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    std::size_t pos = text.find(from);
    while (pos != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
    return text;
}

// The guarded functions stay outside the rewrite, which would redirect a plain sqrt call in them
// to fxSqrt as well. The effect's main is renamed before mainLine is appended, so the main in
// mainLine keeps its name.
std::string Variant(const char* head, const std::string& effectSource, const char* mainLine) {
    const std::string copy = RenameFirstMain(effectSource, "void fxUnusedMainZyn()");
    return std::string(head) + GuardedFunctions() +
           GuardedRewrite(CommonLibrary() + copy + "\n" + mainLine + "\n");
}

}  // namespace

std::string GuardedRewrite(const std::string& text) {
    static const char* const kNames[][2] = {
        {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"}, {"pow", "fxPow"},
        {"atan", "fxAtan"},             {"log2", "fxLog2"},           {"log", "fxLog"},
    };
    std::string out = text;
    // "log2(" is not taken for log, because the character after "log" is '2' and not '('.
    for (const auto& n : kNames) RewriteName(out, n[0], n[1]);
    return out;
}

std::string RenameFirstMain(const std::string& source, const std::string& replacement) {
    std::string out = source;
    const std::size_t pos = out.find("void main()");
    // 11 is the length of "void main()". Any other spelling, such as "void main(void)", does not
    // match and the source comes back unchanged.
    if (pos != std::string::npos) out.replace(pos, 11, replacement);
    return out;
}

std::string ReplaceInputUV(const std::string& source) { return ReplaceAll(source, "i_uv", "fxUV"); }

std::string SwitchBlock(const ShaderSwitches& s) {
    std::string out;
    // WithoutOptionalLooks searches for these lines verbatim, so their spacing and newline must
    // match its strings.
    out += std::string("#define FX_GENERIC_INERTIA ") + (s.genericInertia ? "1" : "0") + "\n";
    out += std::string("#define FX_MAKE_3D ") + (s.make3D ? "1" : "0") + "\n";
    out += std::string("#define FX_MOTION_REVEAL ") + (s.motionReveal ? "1" : "0") + "\n";
    out += std::string("#define FX_BRAND ") + (s.brand ? "1" : "0") + "\n";
    out += "vec2 fxUV;\n";
    out += "vec2 fxUV0;\n";
    out += "uniform sampler2D revealField;\n";
    out += "uniform sampler2D inertiaField;\n";
    out += "uniform float fxInertiaPre;\n";
    return out;
}

const std::string& GuardedFunctions() {
    static const std::string text(EmbeddedGlsl("shaderlib/guarded.glsl"));
    return text;
}

const std::string& CommonLibrary() {
    static const std::string text(EmbeddedGlsl("shaderlib/common.glsl"));
    return text;
}

const std::string& Wrapper() {
    static const std::string text(EmbeddedGlsl("shaderlib/wrapper.glsl"));
    return text;
}

std::string AssembleMain(const std::string& effectSource, const ShaderSwitches& switches) {
    // Both edits run on the effect alone, before the library and wrapper are joined on, so an i_uv
    // or a main in those keeps its name.
    const std::string prepared = ReplaceInputUV(RenameFirstMain(effectSource, "void fxMainZyn()"));
    return SwitchBlock(switches) + GuardedFunctions() + GuardedRewrite(CommonLibrary() + prepared + Wrapper());
}

std::string WithConstantUniforms(const std::string& fragment,
                                 const std::vector<std::pair<std::string, float>>& values) {
    std::string out = fragment;
    for (const auto& [name, value] : values) {
        const std::string declaration = "uniform float " + name + ";";
        // Only the first occurrence is examined. Non-finite values are skipped because printf's
        // "inf" and "nan" are not GLSL literals.
        const size_t at = out.find(declaration);
        // Only a whole declaration at the start of a line counts.
        if (!std::isfinite(value) || at == std::string::npos || (at > 0 && out[at - 1] != '\n')) continue;
        // Nine significant digits give the float back exactly; a literal
        // without a point or exponent would be an int.
        char literal[32];
        std::snprintf(literal, sizeof literal, "%.9g", static_cast<double>(value));
        std::string text = literal;
        // 2 prints as "2" and becomes "2.0"; 1e10 prints as "1e+10" and stays as it is.
        if (text.find_first_of(".en") == std::string::npos) text += ".0";
        out.replace(at, declaration.size(), "const float " + name + " = " + text + ";");
    }
    return out;
}

std::string AssemblePre(const std::string& effectSource) {
    return Variant("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n", effectSource,
                   "void main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }");
}

std::string AssembleState(const std::string& effectSource) {
    // The lower bound is 0 here, so negative results are lost, while the pre-pass keeps them down
    // to -65000.
    return Variant("#define FX_STATE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n", effectSource,
                   "void main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }");
}

std::string WithoutOptionalLooks(const std::string& mainText) {
    std::string out = mainText;
    for (const char* line : {"#define FX_MAKE_3D 1\n", "#define FX_MOTION_REVEAL 1\n"}) {
        const size_t at = out.find(line);
        // The line ends in "1\n", so length minus 2 is the digit: 21 - 2 = 19 for FX_MAKE_3D.
        // Swapping one character leaves the rest of the text in place.
        if (at != std::string::npos) out[at + std::char_traits<char>::length(line) - 2] = '0';
    }
    return out;
}

}  // namespace zyn
