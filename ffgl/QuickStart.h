// Quick-start layer: a plugin that owns its parameter objects, one effect
// program with the per-frame standard uniforms, a screen quad and a clock.
#pragma once

#include "ffgl/Params.h"
#include "ffgl/PluginBase.h"
#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ffglqs {

class Plugin : public CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override;

    ffgl::FFMixed InitGL(const ffgl::FFGLViewportStruct* viewport) override;
    ffgl::FFMixed DeInitGL() override;
    char* GetParameterDisplay(unsigned index) override;
    ffgl::FFMixed SetFloatParameter(unsigned index, float value) override;
    ffgl::FFMixed SetTextParameter(unsigned index, const char* value) override;
    float GetFloatParameter(unsigned index) override;
    char* GetTextParameter(unsigned index) override;
    ffgl::FFMixed ProcessOpenGL(ffgl::ProcessOpenGLStruct* pGL) override;
    void SetSampleRate(unsigned rate) override { sampleRate_ = rate; }

    // The effect's own GL set-up, after the effect program compiled.
    virtual ffgl::FFMixed Init() { return ffgl::MixedFromUInt(ffgl::FF_SUCCESS); }
    // Per-frame update before drawing.
    virtual void Update() {}
    // Draws one frame with the effect program bound.
    virtual ffgl::FFMixed Render(ffgl::ProcessOpenGLStruct* pGL) = 0;
    // The effect's own GL release.
    virtual void Clean() {}

    // Parameter list and lookup.
    const std::vector<std::shared_ptr<Param>>& GetParams() const { return params_; }
    std::shared_ptr<Param> GetParam(const std::string& name) const;
    std::shared_ptr<Param> GetParam(unsigned index) const {
        return index < params_.size() ? params_[index] : nullptr;
    }

    // The fragment text as compiled: prologue, one uniform per parameter, then
    // the effect's fragment text.
    std::string CompleteFragment(const std::string& text) const;
    static const std::string& EffectVertexShader();

    ffglex::FFGLShader& GetShader() { return shader_; }
    const ffglex::FFGLScreenQuad& GetQuad() const { return quad_; }
    float GetTime() const { return time_; }
    float GetDeltaTime() const { return deltaTime_; }
    // The effect clock in seconds, not wrapped, in double precision: the host
    // time as sent, or the seconds since construction. Terms of the look that
    // run with the clock are reduced from it to a phase within their own
    // period, so no wrap of the clock shows on screen. 0 for a host time
    // that is not finite.
    double GetClockSeconds() const { return clockSeconds_; }
    int GetFrame() const { return frame_; }

    // The clock source is chosen once per process at the first frame; tests
    // can forget that choice to try the other source.
    static void ResetClockSourceForTesting();
    // Moves this instance's construction time back, so the steady clock reads
    // as if the instance had run that many seconds longer (long-run tests).
    void AgeSteadyClockForTesting(double seconds);

protected:
    void AddParam(const std::shared_ptr<ParamRange>& param);
    void AddParam(const std::shared_ptr<ParamOption>& param);
    void SetFragmentShader(std::string text) { fragmentShaderCode_ = std::move(text); }
    const std::string& GetFragmentShader() const { return fragmentShaderCode_; }
    void SetParamDisplayNames();
    // Sets this frame's standard values (time, deltaTime, frame, resolution,
    // bpm, phase) and one uniform per parameter on a program in use.
    void UploadFrameUniforms(ffglex::FFGLShader& program) const;

private:
    void AdvanceClock();

    std::vector<std::shared_ptr<Param>> params_;
    std::string fragmentShaderCode_;
    ffglex::FFGLShader shader_;
    ffglex::FFGLScreenQuad quad_;
    unsigned sampleRate_ = 0;

    std::chrono::steady_clock::time_point created_;
    float time_ = 0.0f;
    float deltaTime_ = 0.0f;
    double prevSeconds_ = 0.0;
    double clockSeconds_ = 0.0;
    int frame_ = 0;
    bool joinedContext_ = false;  // counted among the instances of its context
};

// An effect: one input, the effect fragment prologue.
class Effect : public Plugin {
public:
    Effect() {
        SetMinInputs(1);
        SetMaxInputs(1);
    }
};

}  // namespace ffglqs
