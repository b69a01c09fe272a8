// Turns an effect's GLSL source into complete fragment shaders: the main
// shader (effect main renamed and called by the framework's wrapper), and the
// optional pre-pass and state variants. Pure text work, no GL.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zyn {

struct ShaderSwitches {
    bool genericInertia = false;
    bool make3D = false;
    bool motionReveal = false;
    bool brand = false;
};

// Redirects calls of smoothstep, normalize, sqrt, pow, atan, log2 and log to
// their guarded fx versions. A name counts as a call when it is not preceded by
// a letter, digit, '.' or '_' and is followed (after blanks or tabs only) by '('.
std::string GuardedRewrite(const std::string& text);

// Replaces the first "void main()" with the given replacement declaration.
std::string RenameFirstMain(const std::string& source, const std::string& replacement);
// Replaces every "i_uv" with "fxUV", left to right.
std::string ReplaceInputUV(const std::string& source);

std::string SwitchBlock(const ShaderSwitches& switches);
const std::string& GuardedFunctions();
const std::string& CommonLibrary();
const std::string& Wrapper();

std::string AssembleMain(const std::string& effectSource, const ShaderSwitches& switches);
// The assembled main text with the 3D relief and motion reveal switched off
// (their switch lines written as 0): the program for frames in which neither
// look is in use. Texts without those lines set to 1 come back unchanged.
std::string WithoutOptionalLooks(const std::string& mainText);
// A completed fragment text with each named float uniform declared as a
// constant of the given value instead ("uniform float N;" becomes
// "const float N = v;"), so the compiler drops what that value switches off.
// Names not declared as float uniforms are left alone.
std::string WithConstantUniforms(const std::string& fragment,
                                 const std::vector<std::pair<std::string, float>>& values);
std::string AssemblePre(const std::string& effectSource);
std::string AssembleState(const std::string& effectSource);

}  // namespace zyn
