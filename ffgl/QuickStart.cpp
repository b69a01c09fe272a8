/*
 * Runs an effect on top of its parameter list. AddParam has to fill the list before InitGL,
 * because the fragment text compiled there gains one uniform declaration per entry. InitGL also
 * joins the GL context, which DeInitGL leaves again. In between, ProcessOpenGL advances the clock,
 * uploads the clock and parameter values, then hands over to Update and Render. A parameter's
 * position in the list is also its index in the host's table, so both must grow together.
 */
#include "ffgl/QuickStart.h"

#include "ffgl/EmbeddedGlsl.h"
#include "ffgl/ProgramRegistry.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ffglqs {
namespace {

enum class ClockSource { Unset, Steady, Host };
ClockSource gClockSource = ClockSource::Unset;

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::MixedFromUInt;

}  // namespace

void Plugin::ResetClockSourceForTesting() { gClockSource = ClockSource::Unset; }

Plugin::Plugin() : created_(std::chrono::steady_clock::now()) {}

Plugin::~Plugin() = default;

const std::string& Plugin::EffectVertexShader() {
    static const std::string text(zyn::EmbeddedGlsl("ffgl/EffectVertex.glsl"));
    return text;
}

// The declared types have to match what UploadFrameUniforms sends: bool for boolean and event
// parameters, float for the rest, options included. A standard parameter named Speed adds "uniform
// float Speed;", so the effect's own text must not declare it again.
std::string Plugin::CompleteFragment(const std::string& text) const {
    static const std::string prologue(zyn::EmbeddedGlsl("ffgl/FragmentPrologue.glsl"));
    std::string out = prologue;
    for (const auto& p : params_) {
        switch (p->GetType()) {
        case ffgl::FF_TYPE_BOOLEAN:
        case ffgl::FF_TYPE_EVENT:
            out += "uniform bool " + p->GetName() + ";\n";
            break;
        default:
            out += "uniform float " + p->GetName() + ";\n";
            break;
        }
    }
    out += text;
    return out;
}

std::shared_ptr<Param> Plugin::GetParam(const std::string& name) const {
    for (const auto& p : params_)
        if (p->GetName() == name) return p;
    return nullptr;
}

void Plugin::AddParam(const std::shared_ptr<ParamRange>& param) {
    const unsigned index = static_cast<unsigned>(params_.size());
    params_.push_back(param);
    SetParamInfo(index, param->GetName().c_str(), ffgl::FF_TYPE_STANDARD, param->GetValue());
    SetParamRange(index, param->GetRange().min, param->GetRange().max);
}

void Plugin::AddParam(const std::shared_ptr<ParamOption>& param) {
    const unsigned index = static_cast<unsigned>(params_.size());
    params_.push_back(param);
    const auto& options = param->GetOptions();
    SetOptionParamInfo(index, param->GetName().c_str(), static_cast<unsigned>(options.size()), param->GetValue());
    // The element value is the position, not Option::value, because ParamOption::SetValue reads
    // the number it is given as an index.
    for (unsigned i = 0; i < options.size(); ++i)
        SetParamElementInfo(index, i, options[i].name.c_str(), static_cast<float>(i));
}

// Covers the parameters added so far. "Noise_Scale" is shown as "Noise Scale", while GetName keeps
// the underscore for the uniform.
void Plugin::SetParamDisplayNames() {
    for (unsigned i = 0; i < params_.size(); ++i) {
        std::string display = params_[i]->GetName();
        for (char& c : display)
            if (c == '_') c = ' ';
        SetParamDisplayName(i, display, false);
    }
}

ffgl::FFMixed Plugin::InitGL(const ffgl::FFGLViewportStruct* viewport) {
    // Everything made from here on lives in the current context.
    SetGLContext(platform::CurrentGLContext());
    // A repeated InitGL without a DeInitGL between must not count this instance twice, since only
    // one LeaveContext follows.
    if (!joinedContext_) {
        zyn::programs::JoinContext(GetGLContext());
        joinedContext_ = true;
    }
    const std::string fragment = CompleteFragment(fragmentShaderCode_);
    bool ok = shader_.Compile(EffectVertexShader(), fragment) && quad_.Initialise();
    if (ok) ok = Init().UIntValue == FF_SUCCESS;
    if (!ok) {
        // This reaches Clean() even when Init() failed or never ran, so an override has to cope
        // with resources that were not made.
        DeInitGL();
        return MixedFromUInt(FF_FAIL);
    }
    // Stored after Init(), so an effect that reads GetViewport() there still sees the earlier
    // size.
    if (viewport) viewport_ = *viewport;
    return MixedFromUInt(FF_SUCCESS);
}

ffgl::FFMixed Plugin::DeInitGL() {
    shader_.FreeGLResources();
    quad_.Release();
    Clean();
    // Leaving may delete the programs kept for the context, so the context recorded by InitGL has
    // to be current here. The flag keeps a second DeInitGL from lowering the count again.
    if (joinedContext_) {
        joinedContext_ = false;
        zyn::programs::LeaveContext(GetGLContext());
    }
    return MixedFromUInt(FF_SUCCESS);
}

// The buffer is shared by all instances, so the answer holds only until the next call.
char* Plugin::GetParameterDisplay(unsigned index) {
    static char buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    auto p = GetParam(index);
    if (!p || p->GetType() == ffgl::FF_TYPE_TEXT || p->GetType() == ffgl::FF_TYPE_FILE) return nullptr;
    // The value as "%f" gives it; a value too large for that to fit the
    // field (magnitude of 1e8 and above, since values are stored unclamped)
    // is shown in the shortest "%g" form that fits instead ("1e+09"). The
    // field always ends with a terminator: hosts read it as a C string.
    const double value = static_cast<double>(p->GetValue());
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    // The minus sign takes a place too: -12345678 needs 16 characters as "%f", one too many with
    // the terminator, and becomes "-1.234568e+07".
    for (int digits = 7; std::strlen(text) >= sizeof buffer && digits > 0; --digits)
        std::snprintf(text, sizeof text, "%.*g", digits, value);
    std::memcpy(buffer, text, std::min(sizeof buffer - 1, std::strlen(text)));
    return buffer;
}

ffgl::FFMixed Plugin::SetFloatParameter(unsigned index, float value) {
    auto p = GetParam(index);
    if (!p) return MixedFromUInt(FF_FAIL);
    p->SetValue(value);
    return MixedFromUInt(FF_SUCCESS);
}

// The object's class decides, not its type code. A null value stores an empty text and still
// succeeds.
ffgl::FFMixed Plugin::SetTextParameter(unsigned index, const char* value) {
    auto p = GetParam(index);
    auto* text = p ? dynamic_cast<ParamText*>(p.get()) : nullptr;
    if (!text) return MixedFromUInt(FF_FAIL);
    text->SetText(value);
    return MixedFromUInt(FF_SUCCESS);
}

// An option set to 2.7 among four answers 2.7 here, while the shader receives 2.
float Plugin::GetFloatParameter(unsigned index) {
    auto p = GetParam(index);
    return p ? p->GetValue() : 0.0f;
}

// Points into the parameter's own string, so a later SetTextParameter can invalidate it.
char* Plugin::GetTextParameter(unsigned index) {
    auto p = GetParam(index);
    auto* text = p ? dynamic_cast<ParamText*>(p.get()) : nullptr;
    return text ? const_cast<char*>(text->GetText().c_str()) : nullptr;
}

// The next steady frame's deltaTime_ contains the whole shift, as that branch does not limit it.
void Plugin::AgeSteadyClockForTesting(double seconds) {
    created_ -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

void Plugin::AdvanceClock() {
    frame_ += 1;
    if (gClockSource == ClockSource::Unset)
        gClockSource = std::getenv("FX_DEMO_CLOCK") ? ClockSource::Host : ClockSource::Steady;
    double t;
    if (gClockSource == ClockSource::Host) {
        clockSeconds_ = std::isfinite(hostTime_) ? hostTime_ : 0.0;
        t = std::fmod(hostTime_, 4096.0);
        double dt = t - prevSeconds_;
        // The wrap from 4095.99 to 0.01 gives a negative step and counts as 0; a jump from 10 to
        // 12 counts as 0.25.
        deltaTime_ = static_cast<float>(dt < 0.0 ? 0.0 : (dt > 0.25 ? 0.25 : dt));
    } else {
        // Seconds since construction, handed on modulo 4096 s like the host
        // time: in 32-bit floats a clock of days loses the precision of a
        // frame, and the hashes and sines fed from it lose their variety.
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - created_).count();
        // Taken from the unwrapped time: going from 4095.99 to 4096.01 gives 0.02, although time_
        // falls back to 0.01.
        deltaTime_ = static_cast<float>(elapsed - prevSeconds_);
        prevSeconds_ = elapsed;
        clockSeconds_ = elapsed;
        time_ = static_cast<float>(std::fmod(elapsed, 4096.0));
        return;
    }
    prevSeconds_ = t;
    time_ = static_cast<float>(t);
}

void Plugin::UploadFrameUniforms(ffglex::FFGLShader& program) const {
    program.Set("time", time_);
    program.Set("deltaTime", deltaTime_);
    program.Set("frame", frame_);
    program.Set("resolution", static_cast<float>(viewport_.width), static_cast<float>(viewport_.height));
    program.Set("bpm", bpm_);
    program.Set("phase", barPhase_);
    for (const auto& p : params_) {
        switch (p->GetType()) {
        case ffgl::FF_TYPE_BOOLEAN:
        case ffgl::FF_TYPE_EVENT:
            program.Set(p->GetName().c_str(), p->GetEffectValue() > 0.5f ? 1 : 0);
            break;
        default:
            program.Set(p->GetName().c_str(), p->GetEffectValue());
            break;
        }
    }
}

ffgl::FFMixed Plugin::ProcessOpenGL(ffgl::ProcessOpenGLStruct* pGL) {
    // Comes before the readiness check, so time and frame count move on even for a frame that
    // fails.
    AdvanceClock();
    if (!shader_.IsReady()) return MixedFromUInt(FF_FAIL);
    shader_.Use();
    UploadFrameUniforms(shader_);
    // Runs after the upload with the program bound: it can overwrite uniforms, but a parameter it
    // changes reaches its uniform only at the next upload.
    Update();
    ffgl::FFMixed result = Render(pGL);
    glUseProgram(0);
    return result;
}

}  // namespace ffglqs
