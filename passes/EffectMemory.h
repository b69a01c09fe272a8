// The optional memory an effect can ask for: a floating-point state that its
// own state shader rewrites every frame, a short history of captured input
// frames (echoes), and a pre-pass that draws the smooth, expensive part of
// the look once per frame at reduced size. Each is off unless the effect
// switches it on while it is constructed.
#pragma once

#include "ffgl/ScreenQuad.h"
#include "ffgl/Shader.h"
#include "glres/RenderTarget.h"

#include <functional>
#include <string>

namespace zyn {

constexpr int kMaxEchoes = 4;

struct MemoryConfig {
    bool stateEnabled = false;
    float stateScale = 1.0f;  // relative to the host viewport
    int statePasses = 1;
    int echoCount = 0;        // 0 = off, at most kMaxEchoes
    float echoScale = 0.5f;   // relative to the host viewport
    float echoInterval = 0.1f;  // seconds
    bool preEnabled = false;
    float preScale = 0.5f;    // relative to the render size
    double prePixelBudget = 1036800.0;
    int preFixedW = 0, preFixedH = 0;  // 0 = none
};

struct MemorySize {
    int w = 0, h = 0;
    bool operator==(const MemorySize& o) const { return w == o.w && h == o.h; }
    bool operator!=(const MemorySize& o) const { return !(*this == o); }
    bool Empty() const { return w == 0 || h == 0; }
};

// Size of the state and echo textures: the viewport scaled, at least 8 texels,
// and no more than 1920 x 1080 texels' worth.
MemorySize CappedScaledSize(int viewportW, int viewportH, float scale);
// Size of the pre-pass texture for a render size (see the comment in the
// source for the 720-line rules and the pixel budget).
MemorySize PreSizeFor(int renderW, int renderH, float scale, double pixelBudget, int fixedW, int fixedH);

// What the frame driver hands the memory passes each frame.
struct MemoryFrame {
    int hostW = 0, hostH = 0;          // host viewport size of this frame
    int renderW = 0, renderH = 0;
    double now = 0.0;                  // the host time, seconds
    GLuint inputPicture = 0;           // the stabilised copy when stabilisation ran
    float maxUV[2] = {1.0f, 1.0f};
    GLuint maskField = 0;
    int fieldW = 480;
    int fieldH = 16;
    GLuint motionField = 0;            // 0 when the motion passes are off
    GLuint physField = 0;
    float beatClock = 0.0f;
    bool hasDelay = false;             // the effect has a "Delay" parameter
    float delay = 0.0f;                // its value, seconds
    // Uploads the per-frame values the main program gets from the SDK (time,
    // clock, beat, parameters) to a variant program.
    std::function<void(ffglex::FFGLShader&)> uploadStandard;
};

class EffectMemory {
public:
    void Configure(const MemoryConfig& config) { config_ = config; }
    const MemoryConfig& Config() const { return config_; }

    // Compiles the state variant, the pre variant and the echo capture
    // program, each only when its feature is on. Answers false at the first
    // failure. The variant texts are complete fragment shaders.
    bool CompilePrograms(const std::string& effectVertex, const std::string& plainVertex,
                         const std::string& stateFragment, const std::string& preFragment);

    // The three passes, in frame order. Each leaves the viewport and every
    // binding as it found them.
    void CaptureEchoes(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad);
    void RunPre(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad);
    void RunState(const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad);

    // Main-pass bindings of whatever exists (the program is in use), and
    // their undoing. Unbind leaves some unit other than 0 active; the caller
    // goes back to unit 0.
    void BindForMain(ffglex::FFGLShader& shader, double now) const;
    void UnbindFromMain() const;

    // Release in the order of the framework's clean-up. The capture time of
    // each echo slot is kept.
    void ReleaseStateAndEchoPrograms();
    void ReleaseEchoes();
    void ReleaseState();
    void ReleasePre();

    // Records, readable by tests.
    MemorySize EchoSize() const { return echoSize_; }
    int NextEchoSlot() const { return nextEcho_; }
    double EchoCaptureTime(int slot) const { return echoTime_[slot & 3]; }
    double LastCaptureTime() const { return lastCapture_; }
    const RenderTarget& EchoSlot(int slot) const { return echoes_[slot & 3]; }
    // The slot the i-th echo of the main pass shows.
    int EchoSlotFor(int i) const;
    MemorySize StateSize() const { return stateSize_; }
    double LastStateTime() const { return lastStateTime_; }
    float StateDt() const { return stateDt_; }
    const TargetPair& StatePair() const { return statePair_; }
    MemorySize PreSize() const { return preSize_; }
    const RenderTarget& PreTexture() const { return pre_; }
    bool StateProgramReady() const { return stateProgram_.IsReady(); }
    bool PreProgramReady() const { return preProgram_.IsReady(); }
    bool EchoProgramReady() const { return echoProgram_.IsReady(); }

private:
    void SetCommonInputs(ffglex::FFGLShader& program, const MemoryFrame& frame) const;
    void DrawEcho(int slot, const MemoryFrame& frame, const ffglex::FFGLScreenQuad& quad);

    MemoryConfig config_;
    ffglex::FFGLShader stateProgram_, preProgram_, echoProgram_;

    RenderTarget echoes_[kMaxEchoes];
    MemorySize echoSize_;
    int nextEcho_ = 0;
    double echoTime_[kMaxEchoes] = {0.0, 0.0, 0.0, 0.0};
    double lastCapture_ = -1.0;

    TargetPair statePair_;
    MemorySize stateSize_;
    double lastStateTime_ = -1.0;
    float stateDt_ = 1.0f / 60.0f;

    RenderTarget pre_;
    MemorySize preSize_;
};

}  // namespace zyn
